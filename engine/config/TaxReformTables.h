#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace engine {

// The IBS/CBS declaration of one RPS, field by field as the TX2 batch and the TXT import name
// them; an empty text means "not declared".
struct IbsCbsDeclaration
{
    std::string FinNFSe, IndFinal, CIndOp, TpOper, TpEnteGov, IndDest, CstIbsCbs, CClassTrib, CCredPres, CodigoNBS,
        DestCpfCnpj, DestRazaoSocial, DestEmail;
    bool Empty() const;
};

struct TaxCode
{
    std::string Code, Description;
};

// The code tables of the consumption-tax reform as installed under
// <engine folder>/ReformaTributaria/, written by scripts/tax-reform-tables.py. A new table
// version is a new set of files, never new code.
//
// ReformaTributaria.ini, [cIndOp] InicioAnexoVII=AAAA-MM-DD (default 2026-10-01): from that
// competence on, cIndOp is checked against the Anexo VII table, before it against Anexo C. Which
// one the national service applies is not settled, so an office can move the date without an update.
class TaxReformTables
{
public:
    // Throws EmvlNFSeException with a Portuguese message when a file is missing or malformed.
    static TaxReformTables Load(const std::filesystem::path& engineFolder);

    // Empty when the declaration may leave; otherwise one Portuguese sentence naming the field,
    // the value, the table and its version (and the national service's rule code where one is
    // known), ready for a .RET "Erro=". An empty declaration is valid: the RPS carries no group.
    std::string Refusal(const IbsCbsDeclaration& d, const std::string& competenceIsoDate) const;

    // Pick lists: the codes allowed for the NFS-e and valid at the competence. Tables:
    // "cClassTrib", "CST", "cCredPres", "cIndOp", and the value lists "finNFSe", "indFinal",
    // "tpOper", "tpEnteGov", "indDest". An unknown table name throws EmvlNFSeException.
    std::vector<TaxCode> Codes(const std::string& table, const std::string& competenceIsoDate) const;

    // Suggestions ("cClassTrib", "cIndOp" or "NBS") for a service item ("1.01", "01.01",
    // "0101", "11.02.01") from the item x NBS x cIndOp x cClassTrib correlation. The correlation
    // is an unfinished publication: it suggests, it never refuses.
    std::vector<TaxCode> Suggestions(const std::string& serviceItem, const std::string& table) const;

    // The version the files carry; "cIndOp" names both tables and the switch date.
    std::string Version(const std::string& table) const;

    // The first competence checked against Anexo VII.
    const std::string& IndOpSwitchDate() const { return m_indOpSwitch; }

    struct ClassTrib
    {
        std::string Cst;
        bool NFSe = false, TribRegular = false, CredPres = false;
        std::string Start, End, Description;
    };
    struct CredPres
    {
        std::string StartCbs, EndCbs, StartIbs, EndIbs, Description;
    };
    struct IndOp
    {
        bool NFSe = false;
        std::string Description;
    };
    struct Correlation
    {
        std::string Item, Nbs, IndOp, ClassTrib, NbsDescription;
    };

private:
    const std::map<std::string, IndOp>& IndOpTable(const std::string& competence, std::string* version) const;
    std::string DomainRefusal(const std::string& field, const std::string& domain, const std::string& value) const;
    std::string CodeRefusal(const IbsCbsDeclaration& d, const std::string& competence) const;
    std::string RecipientRefusal(const IbsCbsDeclaration& d) const;

    std::map<std::string, ClassTrib> m_classTrib;
    std::map<std::string, std::string> m_cst;
    std::map<std::string, CredPres> m_credPres;
    std::map<std::string, IndOp> m_indOpC, m_indOpVII;
    std::vector<Correlation> m_correlation;
    // Value list name (finNFSe, indFinal…) to its codes and their descriptions, in file order.
    std::map<std::string, std::vector<TaxCode>> m_domains;
    std::map<std::string, std::string> m_versions;
    std::string m_indOpSwitch = "2026-10-01";
};

} // namespace engine
