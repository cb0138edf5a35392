/*
 * Loads the IBS/CBS code tables from tab-separated files under ReformaTributaria and a settings
 * file, keeps them in maps keyed by code, and uses them to check one RPS declaration and to build
 * pick lists. ReadTable requires a "versao" line and a "colunas" line before any row, and Load
 * reads each field by column name. Refusal runs its checks in a fixed order: shape and range of
 * the competence, value lists, CodeRefusal, then RecipientRefusal. It returns the first message it
 * gets, or empty when every check passes. The competence picks the cIndOp table (Anexo C or VII)
 * by string comparison with the switch date.
 */
#include "engine/config/TaxReformTables.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace engine {

namespace {

// Before this competence the national service takes no IBS/CBS data at all.
constexpr std::string_view kFirstCompetence = "2026-01-01";

// One table file: "versao", "colunas" and the rows, each field looked up by its column name so
// that a column added by a later script does not move the others.
struct TableFile
{
    // Used only to name the file in error messages.
    std::string Name;
    std::string Version;
    // The names after the "colunas" label; every stored row has exactly this many fields.
    std::vector<std::string> Columns;
    std::vector<std::vector<std::string>> Rows;

    // This is a linear search by name, and a column the file lacks throws naming both the file and
    // the column.
    size_t Column(const std::string& name) const
    {
        const auto it = std::find(Columns.begin(), Columns.end(), name);
        if (it == Columns.end()) {
            throw EmvlNFSeException(platform::Format(
                "A tabela da reforma tributária %s não tem a coluna \"%s\": reinstale os arquivos.", Name, name));
        }
        return static_cast<size_t>(it - Columns.begin());
    }
};

// Always yields at least one field, and empty fields are kept: "a\t\tb" gives three fields, and a
// trailing tab gives an empty last field.
std::vector<std::string> SplitTabs(std::string_view line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

TableFile ReadTable(const std::filesystem::path& folder, const std::string& name)
{
    const std::filesystem::path path = folder / name;
    // A missing file, or a directory under that name, throws the not-found exception instead of a
    // read error.
    if (!std::filesystem::is_regular_file(path)) {
        throw EmvlNFSeFileNotFoundException(
            platform::Format("A tabela da reforma tributária %s não foi encontrada em %s.", name, folder.string()));
    }
    TableFile table;
    table.Name = name;
    const auto malformed = [&](size_t lineNumber) {
        return EmvlNFSeException(
            platform::Format("A tabela da reforma tributária %s está malformada na linha %d: reinstale os arquivos.",
                             name, static_cast<int>(lineNumber)));
    };
    const std::vector<std::string> lines = platform::SplitLines(ReadTextFile(path.string()));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string> fields = SplitTabs(line);
        // A "versao" line counts only before "colunas" and with exactly one value; any line that
        // is not a header needs the columns already known and the same field count, or it throws
        // with its 1-based line.
        if (fields.front() == "versao" && table.Columns.empty() && fields.size() == 2) {
            table.Version = fields[1];
        } else if (fields.front() == "colunas" && table.Columns.empty() && fields.size() > 1) {
            table.Columns.assign(fields.begin() + 1, fields.end());
        } else if (table.Columns.empty() || fields.size() != table.Columns.size()) {
            throw malformed(i + 1);
        } else {
            table.Rows.push_back(std::move(fields));
        }
    }
    // A file without both headers throws, naming its last line.
    if (table.Version.empty() || table.Columns.empty()) {
        throw malformed(lines.size());
    }
    return table;
}

bool IsCode(std::string_view text, size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape only: digits and dashes in the YYYY-MM-DD positions, with no calendar check.
bool IsIsoDate(std::string_view text)
{
    return text.size() == 10 && IsCode(text.substr(0, 4), 4) && text[4] == '-' && IsCode(text.substr(5, 2), 2) &&
        text[7] == '-' && IsCode(text.substr(8, 2), 2);
}

// Validity as the tables give it: an empty end is open, and the end day still counts.
bool ValidAt(const std::string& start, const std::string& end, const std::string& date)
{
    // Plain string comparison orders YYYY-MM-DD dates correctly, so this is a date comparison; an
    // empty start is never valid.
    return !start.empty() && start <= date && (end.empty() || date <= end);
}

// "01.01", "1.01", "0101" and "11.02.01" name the item and sub-item 0101 / 1102.
std::string ItemKey(const std::string& serviceItem)
{
    const std::string_view item = platform::Trim(serviceItem);
    // Without a dot, the first four digits form the key: "0101" and "110201" give "0101" and
    // "1102", and "101" gives an empty key.
    if (item.find('.') == std::string_view::npos) {
        const std::string digits = platform::DigitsOnly(item);
        return digits.size() >= 4 ? digits.substr(0, 4) : std::string();
    }
    const size_t dot = item.find('.');
    const std::string first = platform::DigitsOnly(item.substr(0, dot));
    std::string_view rest = item.substr(dot + 1);
    const std::string second = platform::DigitsOnly(rest.substr(0, rest.find('.')));
    // Each part must have one or two digits and is left-padded with zeros: "1.1" gives "0101", and
    // "123.01" gives an empty key.
    if (first.empty() || first.size() > 2 || second.empty() || second.size() > 2) {
        return {};
    }
    return std::string(2 - first.size(), '0') + first + std::string(2 - second.size(), '0') + second;
}

std::string Describe(const std::string& field, const std::string& value)
{
    return platform::Format("O campo %s (\"%s\")", field, value);
}

} // namespace

bool IbsCbsDeclaration::Empty() const
{
    // Whitespace-only text counts as undeclared, so a single non-blank field makes the whole
    // declaration non-empty.
    for (const std::string* field : {&FinNFSe, &IndFinal, &CIndOp, &TpOper, &TpEnteGov, &IndDest, &CstIbsCbs,
                                     &CClassTrib, &CCredPres, &CodigoNBS, &DestCpfCnpj, &DestRazaoSocial, &DestEmail}) {
        if (!platform::Trim(*field).empty()) {
            return false;
        }
    }
    return true;
}

TaxReformTables TaxReformTables::Load(const std::filesystem::path& engineFolder)
{
    const std::filesystem::path folder = engineFolder / "ReformaTributaria";
    TaxReformTables tables;

    // The files are read in a fixed order, and the first missing or malformed one throws before
    // the settings file is read.
    const TableFile classTrib = ReadTable(folder, "cClassTrib.txt");
    {
        // Column positions are resolved once, before the rows, so a missing column throws even
        // when the file has no rows.
        const size_t code = classTrib.Column("codigo"), cst = classTrib.Column("cst"), nfse = classTrib.Column("nfse"),
                     regular = classTrib.Column("tribRegular"), credPres = classTrib.Column("credPres"),
                     start = classTrib.Column("inicio"), end = classTrib.Column("fim"),
                     description = classTrib.Column("descricao");
        for (const auto& row : classTrib.Rows) {
            // A flag is true only for the exact text "1", and a repeated code overwrites the
            // earlier row.
            tables.m_classTrib[row[code]] = {row[cst],   row[nfse] == "1", row[regular] == "1", row[credPres] == "1",
                                             row[start], row[end],         row[description]};
        }
        tables.m_versions["cClassTrib"] = classTrib.Version;
    }

    const TableFile cst = ReadTable(folder, "CST.txt");
    for (const auto& row : cst.Rows) {
        // Columns here are looked up per row, so a missing column throws only when the file has at
        // least one row.
        tables.m_cst[row[cst.Column("codigo")]] = row[cst.Column("descricao")];
    }
    tables.m_versions["CST"] = cst.Version;

    const TableFile credPres = ReadTable(folder, "cCredPres.txt");
    for (const auto& row : credPres.Rows) {
        tables.m_credPres[row[credPres.Column("codigo")]] = {
            row[credPres.Column("inicioCBS")], row[credPres.Column("fimCBS")], row[credPres.Column("inicioIBS")],
            row[credPres.Column("fimIBS")], row[credPres.Column("descricao")]};
    }
    tables.m_versions["cCredPres"] = credPres.Version;

    const auto readIndOp = [&](const std::string& name, std::map<std::string, IndOp>& into) {
        const TableFile file = ReadTable(folder, name);
        for (const auto& row : file.Rows) {
            // Fills the given map and returns the file's version, so each annex keeps its own
            // version entry.
            into[row[file.Column("codigo")]] = {row[file.Column("nfse")] == "1", row[file.Column("descricao")]};
        }
        return file.Version;
    };
    tables.m_versions["cIndOp-AnexoC"] = readIndOp("cIndOp-AnexoC.txt", tables.m_indOpC);
    tables.m_versions["cIndOp-AnexoVII"] = readIndOp("cIndOp-AnexoVII.txt", tables.m_indOpVII);

    const TableFile correlation = ReadTable(folder, "Correlacao.txt");
    for (const auto& row : correlation.Rows) {
        tables.m_correlation.push_back({row[correlation.Column("item")], row[correlation.Column("nbs")],
                                        row[correlation.Column("cIndOp")], row[correlation.Column("cClassTrib")],
                                        row[correlation.Column("descricaoNBS")]});
    }
    tables.m_versions["Correlacao"] = correlation.Version;

    const TableFile domains = ReadTable(folder, "Dominios.txt");
    for (const auto& row : domains.Rows) {
        tables.m_domains[row[domains.Column("campo")]].push_back(
            {row[domains.Column("codigo")], row[domains.Column("descricao")]});
    }
    tables.m_versions["Dominios"] = domains.Version;

    const platform::IniFile settings((folder / "ReformaTributaria.ini").string());
    // The field default is passed as the default value; the value read is trimmed and then must
    // have the YYYY-MM-DD shape.
    const std::string switchDate(platform::Trim(settings.ReadString("cIndOp", "InicioAnexoVII", tables.m_indOpSwitch)));
    if (!IsIsoDate(switchDate)) {
        throw EmvlNFSeException(platform::Format(
            "ReformaTributaria.ini: a data [cIndOp] InicioAnexoVII \"%s\" não está no formato AAAA-MM-DD.",
            switchDate));
    }
    tables.m_indOpSwitch = switchDate;
    return tables;
}

const std::map<std::string, TaxReformTables::IndOp>& TaxReformTables::IndOpTable(const std::string& competence,
                                                                                 std::string* version) const
{
    // The switch day itself already uses Anexo VII, and every earlier competence uses Anexo C.
    const bool annexVII = competence >= m_indOpSwitch;
    if (version) {
        *version = m_versions.at(annexVII ? "cIndOp-AnexoVII" : "cIndOp-AnexoC");
    }
    return annexVII ? m_indOpVII : m_indOpC;
}

std::string TaxReformTables::DomainRefusal(const std::string& field, const std::string& domain,
                                           const std::string& value) const
{
    // An undeclared value is left to later checks; only a filled-in value must belong to the list.
    if (value.empty()) {
        return {};
    }
    // at() throws std::out_of_range when Dominios.txt has no list of that name. A refused value
    // gets the accepted codes in file order, such as "1, 2".
    const auto& codes = m_domains.at(domain);
    if (std::any_of(codes.begin(), codes.end(), [&](const TaxCode& c) { return c.Code == value; })) {
        return {};
    }
    std::string allowed;
    for (const TaxCode& c : codes) {
        allowed += (allowed.empty() ? "" : ", ") + c.Code;
    }
    return platform::Format("%s não é um valor de %s na lista %s (valores aceitos: %s).", Describe(field, value),
                            domain, m_versions.at("Dominios"), allowed);
}

std::string TaxReformTables::Refusal(const IbsCbsDeclaration& d, const std::string& competenceIsoDate) const
{
    if (d.Empty()) {
        return {};
    }
    // The shape is checked first, because the comparison that follows is meaningful only for
    // YYYY-MM-DD text.
    if (!IsIsoDate(competenceIsoDate)) {
        return platform::Format("A data de competência \"%s\" não é uma data AAAA-MM-DD: o grupo IBS/CBS não pode "
                                "ser conferido.",
                                competenceIsoDate);
    }
    if (competenceIsoDate < kFirstCompetence) {
        return platform::Format("A competência %s é anterior a %s: o IBS e a CBS não podem ser declarados nela "
                                "(regra E0850).",
                                competenceIsoDate, kFirstCompetence);
    }
    for (const auto& [field, domain, value] :
         {std::tuple {"FinNFSe", "finNFSe", &d.FinNFSe}, std::tuple {"IndFinal", "indFinal", &d.IndFinal},
          std::tuple {"TpOper", "tpOper", &d.TpOper}, std::tuple {"TpEnteGov", "tpEnteGov", &d.TpEnteGov},
          std::tuple {"IndDest", "indDest", &d.IndDest}}) {
        // Values are trimmed before comparison, and the first refused field ends the check.
        std::string refusal = DomainRefusal(field, domain, std::string(platform::Trim(*value)));
        if (!refusal.empty()) {
            return refusal;
        }
    }
    std::string refusal = CodeRefusal(d, competenceIsoDate);
    // Recipient fields are checked only after every code has passed.
    return refusal.empty() ? RecipientRefusal(d) : refusal;
}

std::string TaxReformTables::CodeRefusal(const IbsCbsDeclaration& d, const std::string& competence) const
{
    const std::string indOp(platform::Trim(d.CIndOp));
    std::string indOpVersion;
    // The table and its version are picked before the emptiness test, so messages name the version
    // that applies to this competence.
    const auto& indOpTable = IndOpTable(competence, &indOpVersion);
    if (indOp.empty()) {
        return "O campo CIndOp é obrigatório quando o RPS declara o IBS e a CBS.";
    }
    const auto op = indOpTable.find(indOp);
    if (op == indOpTable.end()) {
        return platform::Format("%s não está na tabela cIndOp %s, que vale para a competência %s (regra E0901).",
                                Describe("CIndOp", indOp), indOpVersion, competence);
    }
    if (!op->second.NFSe) {
        return platform::Format("%s não é permitido para a NFS-e na tabela cIndOp %s (regra E0901).",
                                Describe("CIndOp", indOp), indOpVersion);
    }

    const std::string cst(platform::Trim(d.CstIbsCbs));
    const std::string cstVersion = m_versions.at("CST");
    if (cst.empty()) {
        return "O campo CstIbsCbs é obrigatório quando o RPS declara o IBS e a CBS.";
    }
    if (!m_cst.contains(cst)) {
        return platform::Format("%s não está na tabela CST %s.", Describe("CstIbsCbs", cst), cstVersion);
    }

    const std::string code(platform::Trim(d.CClassTrib));
    const std::string version = m_versions.at("cClassTrib");
    if (code.empty()) {
        return "O campo CClassTrib é obrigatório quando o RPS declara o IBS e a CBS.";
    }
    const auto classTrib = m_classTrib.find(code);
    if (classTrib == m_classTrib.end()) {
        return platform::Format("%s não está na tabela cClassTrib %s.", Describe("CClassTrib", code), version);
    }
    const ClassTrib& row = classTrib->second;
    if (!row.NFSe) {
        return platform::Format("%s não é permitido para a NFS-e na tabela cClassTrib %s (regra E0958).",
                                Describe("CClassTrib", code), version);
    }
    if (!ValidAt(row.Start, row.End, competence)) {
        return platform::Format("%s não vale na competência %s pela tabela cClassTrib %s (vigência %s a %s).",
                                Describe("CClassTrib", code), competence, version, row.Start,
                                row.End.empty() ? std::string("indeterminada") : row.End);
    }
    // The declared CST must equal the one this classification belongs to, after trimming.
    if (row.Cst != cst) {
        return platform::Format("%s pertence ao CST %s na tabela cClassTrib %s, e o campo CstIbsCbs diz %s.",
                                Describe("CClassTrib", code), row.Cst, version, cst);
    }
    // The RPS has no fields for the regular-taxation group; a code that needs it would be refused.
    if (row.TribRegular) {
        return platform::Format("%s exige o grupo de tributação regular (gTribRegular) na tabela cClassTrib %s, "
                                "que o RPS não informa (regra E0964).",
                                Describe("CClassTrib", code), version);
    }

    const std::string credPres(platform::Trim(d.CCredPres));
    // CCredPres is optional, but when given it must exist, the classification must admit presumed
    // credit, and the code must be valid in the CBS window or the IBS window.
    if (!credPres.empty()) {
        const std::string credVersion = m_versions.at("cCredPres");
        const auto credit = m_credPres.find(credPres);
        if (credit == m_credPres.end()) {
            return platform::Format("%s não está na tabela cCredPres %s.", Describe("CCredPres", credPres),
                                    credVersion);
        }
        if (!row.CredPres) {
            return platform::Format("%s não é aceito com o cClassTrib %s, que não admite crédito presumido na "
                                    "tabela cClassTrib %s.",
                                    Describe("CCredPres", credPres), code, version);
        }
        const CredPres& c = credit->second;
        if (!ValidAt(c.StartCbs, c.EndCbs, competence) && !ValidAt(c.StartIbs, c.EndIbs, competence)) {
            return platform::Format("%s não vale na competência %s pela tabela cCredPres %s.",
                                    Describe("CCredPres", credPres), competence, credVersion);
        }
    }

    const std::string nbs(platform::Trim(d.CodigoNBS));
    if (nbs.empty()) {
        return "O campo CodigoNBS é obrigatório quando o RPS declara o IBS e a CBS (regra E0322).";
    }
    const std::string nbsDigits = platform::DigitsOnly(nbs);
    // Exactly nine digits, with dots and spaces allowed between them: "123456789" passes, and
    // "12.345.678-9" is refused for its dash.
    if (nbsDigits.size() != 9 || nbs.find_first_not_of("0123456789. ") != std::string::npos) {
        return platform::Format("%s não é um código NBS de 9 dígitos.", Describe("CodigoNBS", nbs));
    }
    return {};
}

std::string TaxReformTables::RecipientRefusal(const IbsCbsDeclaration& d) const
{
    const std::string document(platform::Trim(d.DestCpfCnpj));
    // Only the trimmed text "1" means a separate recipient; any other value, blank included,
    // forbids every Dest field.
    const bool otherRecipient = platform::Trim(d.IndDest) == "1";
    if (!otherRecipient) {
        if (!document.empty() || !platform::Trim(d.DestRazaoSocial).empty() || !platform::Trim(d.DestEmail).empty()) {
            return "Os campos Dest… só valem com IndDest 1 (destinatário diferente do tomador).";
        }
        return {};
    }
    if (document.empty() || platform::Trim(d.DestRazaoSocial).empty()) {
        return "Com IndDest 1 (destinatário diferente do tomador), os campos DestCpfCnpj e DestRazaoSocial são "
               "obrigatórios.";
    }
    const std::string digits = platform::DigitsOnly(document);
    // A CPF or CNPJ is judged by its digit count (11 or 14) and by the characters allowed, so
    // "123.456.789-01" passes; check digits are not verified.
    if ((digits.size() != 11 && digits.size() != 14) ||
        document.find_first_not_of("0123456789./- ") != std::string::npos) {
        return platform::Format("%s não é um CPF (11 dígitos) nem um CNPJ (14 dígitos).",
                                Describe("DestCpfCnpj", document));
    }
    const std::string email(platform::Trim(d.DestEmail));
    // An e-mail needs only an '@' and no space.
    if (!email.empty() && (email.find('@') == std::string::npos || email.find(' ') != std::string::npos)) {
        return platform::Format("%s não é um endereço de e-mail.", Describe("DestEmail", email));
    }
    return {};
}

std::vector<TaxCode> TaxReformTables::Codes(const std::string& table, const std::string& competenceIsoDate) const
{
    std::vector<TaxCode> codes;
    // Both lists come from classifications allowed for the NFS-e and valid at the competence. CST
    // gives each distinct CST they use, in sorted order, with an empty description when CST.txt
    // lacks it.
    if (table == "cClassTrib" || table == "CST") {
        std::set<std::string> csts;
        for (const auto& [code, row] : m_classTrib) {
            if (row.NFSe && ValidAt(row.Start, row.End, competenceIsoDate)) {
                if (table == "cClassTrib") {
                    codes.push_back({code, row.Description});
                }
                csts.insert(row.Cst);
            }
        }
        if (table == "CST") {
            for (const std::string& cst : csts) {
                const auto it = m_cst.find(cst);
                codes.push_back({cst, it == m_cst.end() ? std::string() : it->second});
            }
        }
    } else if (table == "cCredPres") {
        for (const auto& [code, c] : m_credPres) {
            // A credit code is listed when either its CBS window or its IBS window covers the
            // competence.
            if (ValidAt(c.StartCbs, c.EndCbs, competenceIsoDate) || ValidAt(c.StartIbs, c.EndIbs, competenceIsoDate)) {
                codes.push_back({code, c.Description});
            }
        }
    } else if (table == "cIndOp") {
        for (const auto& [code, op] : IndOpTable(competenceIsoDate, nullptr)) {
            if (op.NFSe) {
                codes.push_back({code, op.Description});
            }
        }
    } else if (const auto domain = m_domains.find(table); domain != m_domains.end()) {
        // Value lists are returned whole, in file order, and the competence does not filter them.
        codes = domain->second;
    } else {
        throw EmvlNFSeException(platform::Format("Tabela da reforma tributária desconhecida: %s.", table));
    }
    return codes;
}

std::vector<TaxCode> TaxReformTables::Suggestions(const std::string& serviceItem, const std::string& table) const
{
    if (table != "cClassTrib" && table != "cIndOp" && table != "NBS") {
        throw EmvlNFSeException(platform::Format("Tabela de sugestões desconhecida: %s.", table));
    }
    const std::string item = ItemKey(serviceItem);
    std::vector<TaxCode> suggestions;
    std::set<std::string> seen;
    for (const Correlation& row : m_correlation) {
        // A service item that gives no key matches nothing, so the result is empty.
        if (item.empty() || row.Item != item) {
            continue;
        }
        TaxCode code;
        if (table == "NBS") {
            code = {row.Nbs, row.NbsDescription};
        } else if (table == "cIndOp") {
            const auto vii = m_indOpVII.find(row.IndOp);
            const auto c = m_indOpC.find(row.IndOp);
            // The description comes from Anexo VII when that table has the code, and from Anexo C
            // otherwise, whatever the competence.
            code = {row.IndOp,
                    vii != m_indOpVII.end()   ? vii->second.Description
                        : c != m_indOpC.end() ? c->second.Description
                                              : std::string()};
        } else {
            const auto it = m_classTrib.find(row.ClassTrib);
            code = {row.ClassTrib, it == m_classTrib.end() ? std::string() : it->second.Description};
        }
        // Suggestions keep correlation order, and empty or repeated codes are dropped.
        if (!code.Code.empty() && seen.insert(code.Code).second) {
            suggestions.push_back(std::move(code));
        }
    }
    return suggestions;
}

std::string TaxReformTables::Version(const std::string& table) const
{
    if (table == "cIndOp") {
        // For cIndOp, both annex versions are returned around the switch date, while the per-annex
        // keys can still be asked for by name below.
        return platform::Format("%s até a véspera de %s, %s a partir de %s", m_versions.at("cIndOp-AnexoC"),
                                m_indOpSwitch, m_versions.at("cIndOp-AnexoVII"), m_indOpSwitch);
    }
    const auto it = m_versions.find(table);
    if (it == m_versions.end()) {
        throw EmvlNFSeException(platform::Format("Tabela da reforma tributária desconhecida: %s.", table));
    }
    return it->second;
}

} // namespace engine
