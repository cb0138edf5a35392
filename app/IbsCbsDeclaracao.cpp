/*
 * Pairs each of the thirteen IBS/CBS declaration keys with a second name, reads and trims their
 * values, fills defaults and builds the engine's declaration. Position ties everything together:
 * ValoresIbsCbs, CamposIbsCbs and the presentes flags share one order. ParaDeclaracao and
 * AplicarPadrao address fields by index, so reordering the table changes what they read and write.
 */
#include "app/IbsCbsDeclaracao.h"

#include "engine/config/TaxReformTables.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

namespace app {

const std::array<CampoIbsCbs, 13>& CamposIbsCbs()
{
    // AplicarPadrao relies on index 0 being FinNFSe, 5 IndDest and 10 DestCpfCnpj, and
    // ParaDeclaracao passes the values in this order.
    static const std::array<CampoIbsCbs, 13> campos {{
        {"FinNFSe", "RPS_FINNFSE"},
        {"IndFinal", "RPS_INDFINAL"},
        {"CIndOp", "RPS_CINDOP"},
        {"TpOper", "RPS_TPOPER"},
        {"TpEnteGov", "RPS_TPENTEGOV"},
        {"IndDest", "RPS_INDDEST"},
        {"CstIbsCbs", "RPS_CSTIBSCBS"},
        {"CClassTrib", "RPS_CCLASSTRIB"},
        {"CCredPres", "RPS_CCREDPRES"},
        {"CodigoNBS", "RPS_CODIGONBS"},
        {"DestCpfCnpj", "DEST_CPFCNPJ"},
        {"DestRazaoSocial", "DEST_RAZAOSOCIAL"},
        {"DestEmail", "DEST_EMAIL"},
    }};
    return campos;
}

ValoresIbsCbs LerValoresIbsCbs(const std::function<std::string(const CampoIbsCbs&)>& valor)
{
    ValoresIbsCbs valores;
    for (size_t i = 0; i < valores.size(); ++i) {
        // Each value is trimmed, so one made only of blanks counts as empty for DeclaracaoVazia
        // and AplicarPadrao.
        valores[i] = std::string(platform::Trim(valor(CamposIbsCbs()[i])));
    }
    return valores;
}

bool DeclaracaoVazia(const ValoresIbsCbs& valores)
{
    for (const std::string& valor : valores) {
        if (!valor.empty()) {
            return false;
        }
    }
    return true;
}

engine::IbsCbsDeclaration ParaDeclaracao(const ValoresIbsCbs& v)
{
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
}

engine::TaxReformTables CarregarTabelasIbsCbs(const std::string& programFolder)
{
    // The tables are loaded from NFSe/Engine under the program folder, with the path turned to
    // native separators.
    return engine::TaxReformTables::Load(platform::JoinPath(programFolder, platform::NativePath("NFSe\\Engine\\")));
}

void AplicarPadrao(ValoresIbsCbs& valores, const std::vector<bool>& presentes, const PadraoIbsCbs& padrao)
{
    const std::pair<std::string_view, const std::string*> padroes[] = {
        {"CIndOp", &padrao.CIndOp},
        {"CstIbsCbs", &padrao.Cst},
        {"CClassTrib", &padrao.CClassTrib},
        {"CodigoNBS", &padrao.CodigoNBS},
    };
    for (size_t i = 0; i < valores.size(); ++i) {
        for (const auto& [chave, valor] : padroes) {
            if (chave == CamposIbsCbs()[i].Chave && (i >= presentes.size() || !presentes[i])) {
                valores[i] = *valor;
            }
        }
    }
    // Defaults are applied before this check, so a declaration made only of defaults still gets
    // FinNFSe and IndDest filled; a declaration left fully empty gets nothing added.
    if (DeclaracaoVazia(valores)) {
        return;
    }
    // The group cannot go without these two: regular note, and the taker as the recipient
    // unless someone else is named.
    const auto absent = [&](size_t i) { return (i >= presentes.size() || !presentes[i]) && valores[i].empty(); };
    const size_t fin = 0, indDest = 5, destDoc = 10;
    if (absent(fin)) {
        valores[fin] = "0";
    }
    if (absent(indDest)) {
        // IndDest becomes "1" when a recipient document is given and "0" otherwise.
        valores[indDest] = valores[destDoc].empty() ? "0" : "1";
    }
}

std::string ChaveItemServico(std::string_view item)
{
    std::string chave;
    // Keeps only digits and dots: " 01.07 " becomes "01.07".
    for (const char c : platform::Trim(item)) {
        if ((c >= '0' && c <= '9') || c == '.') {
            chave += c;
        }
    }
    // "01.07" and "1.07" are the same item.
    while (chave.size() > 1 && chave[0] == '0' && chave[1] != '.') {
        // Leading zeros are dropped while a digit still follows, so "01.07" gives "1.07", "00.5"
        // gives "0.5", and "0.5" is kept as it is.
        chave.erase(0, 1);
    }
    return chave;
}

} // namespace app
