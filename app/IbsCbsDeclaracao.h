#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
struct IbsCbsDeclaration;
class TaxReformTables;
} // namespace engine

namespace app {

// One field of an RPS's IBS/CBS declaration: the same name serves as the import file's key and
// as the TX2 field of the RPS, and the column keeps it in NFSE_RPS.
struct CampoIbsCbs
{
    const char* Chave;
    const char* Coluna;
};

// In the order the TX2 carries them.
const std::array<CampoIbsCbs, 13>& CamposIbsCbs();

// The declaration as text, one value per field of CamposIbsCbs(); empty means not declared.
using ValoresIbsCbs = std::array<std::string, 13>;

// Reads each field through `valor` (given the key), trimmed.
ValoresIbsCbs LerValoresIbsCbs(const std::function<std::string(const CampoIbsCbs&)>& valor);

bool DeclaracaoVazia(const ValoresIbsCbs& valores);

engine::IbsCbsDeclaration ParaDeclaracao(const ValoresIbsCbs& valores);

// The code tables installed with the program's engine; raises when they are missing or broken.
engine::TaxReformTables CarregarTabelasIbsCbs(const std::string& programFolder);

// The issuer's defaults for one service item; empty fields give nothing.
struct PadraoIbsCbs
{
    std::string CIndOp;
    std::string Cst;
    std::string CClassTrib;
    std::string CodigoNBS;
};

// Fills the fields the file left out with the issuer's defaults: absent keys take them, a key
// given empty stays empty (the integrator said "not declared"). A file that declares nothing and
// an issuer without defaults leave the RPS without the group.
void AplicarPadrao(ValoresIbsCbs& valores, const std::vector<bool>& presentes, const PadraoIbsCbs& padrao);

// The service item as the defaults are keyed: digits and the dot, "1.07" and "01.07" alike.
std::string ChaveItemServico(std::string_view item);

} // namespace app
