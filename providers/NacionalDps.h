#pragma once

#include "engine/config/TaxReformTables.h"
#include "engine/crypto/XmlSigner.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The national DPS (Declaração de Prestação de Serviço): one service document per request,
// in the national NFS-e namespace, written from a TX2 batch.
namespace providers::nacional {

inline constexpr std::string_view kNamespace = "http://www.sped.fazenda.gov.br/nfse";

// One TX2 record (the batch header or an RPS): keys without case, values UTF-8 as read.
class Tx2Record
{
public:
    void Set(std::string_view key, std::string_view value);
    // The trimmed value; empty when the key is missing.
    std::string Get(std::string_view key) const;

private:
    std::map<std::string, std::string> m_values; // key in lower case
};

struct Tx2Batch
{
    Tx2Record Header;
    std::vector<Tx2Record> Rps;
};

// The INCLUIR … SALVAR header and every INCLUIRRPS … SALVARRPS record of a TX2 text.
Tx2Batch ParseTx2(std::string_view text);

// What the desktop's TX2 cannot give as the DPS wants it, read from the city's section of
// nfseLocais.ini.
struct DpsSettings
{
    std::string Versao = "1.01";               // VersaoDPS: "1.00" or "1.01"
    std::string TipoAmbiente = "2";            // 1 production, 2 restricted production
    std::string Serie;                         // SerieDPS: digits; the TX2's series when it is digits
    std::string CodigoTributacaoNacional;      // six digits for every DPS, else item+subitem+breakdown
    std::string DesdobroNacional = "01";       // the national breakdown of the service subitem
    std::string RegimeApuracaoSimplesNacional; // regApTribSN for ME/EPP (1, 2 or 3)
    std::string PercentualTributosSN;          // pTotTribSN: ME/EPP may not leave the total untold
    std::string VersaoAplicativo = "Notavia";
    std::string FusoHorario = "-03:00";
    // The city's defaults for the tax-reform group of layout 1.01, under the RPS's own fields
    // (FinNFSe, CIndOp, CstIbsCbs…): a field the RPS leaves empty takes the setting.
    std::string IbsCbsIndicadorOperacao; // cIndOp, six digits
    std::string IbsCbsCst;               // CST, three digits
    std::string IbsCbsClassificacao;     // cClassTrib, six digits
    std::string IbsCbsConsumoFinal;      // indFinal: 1 personal use or consumption, 0 not; empty leaves it out
    std::string CodigoMunicipioEmissor;  // the city's IBGE code when the TX2 has none
};

// The RPS keys of a substitute note: the access key of the note it replaces, the reason's code
// (01 to 05, or 99 "other", the default) and its words (15 to 255 characters; required for 99).
inline constexpr std::string_view kTx2ChaveSubstituida = "ChaveNFSeSubstituida";
inline constexpr std::string_view kTx2CodigoMotivoSubstituicao = "CodigoMotivoSubstituicao";
inline constexpr std::string_view kTx2MotivoSubstituicao = "MotivoSubstituicao";

// "DPS" + IBGE code (7) + 1 CPF / 2 CNPJ + registration (14, zero-padded) + series (5) +
// number (15): 45 characters. Bad parts fail with a Portuguese message.
std::string DpsId(std::string_view codigoMunicipio, std::string_view cpfCnpj, std::string_view serie,
                  std::string_view numero);

// The RPS's IBS/CBS declaration: its own fields, and the city's settings under those it leaves
// empty. Empty when neither declares anything: the DPS then carries no group.
engine::IbsCbsDeclaration IbsCbsOf(const Tx2Record& rps, const DpsSettings& settings);

// The unsigned DPS of one RPS of the batch, UTF-8, default namespace, no prefixes. With the
// tables, a declaration they refuse fails with their sentence; without them only the shape of
// the codes is checked (the collection always passes them).
std::string BuildDps(const Tx2Record& header, const Tx2Record& rps, const DpsSettings& settings,
                     const engine::TaxReformTables* tables = nullptr);

// The unsigned DPS made a substitute: the `subst` group naming the note it replaces and the
// reason, checked as the RPS keys above are. A text of several DPS is refused: one note
// replaces one note.
std::string AddSubstitution(std::string_view dps, std::string_view chaveSubstituida, std::string_view codigoMotivo,
                            std::string_view motivo);

// The DPS with an enveloped signature of infDPS placed after it; the digest is the signer's.
std::string SignDps(std::string_view dps, const engine::XmlSigner& signer);

// The cancellation of an NFS-e (event 101101) as its author asks it.
struct CancelRequest
{
    std::string ChaveAcesso;
    std::string CpfCnpjAutor;
    std::string CodigoMotivo = "1"; // 1 error in the issue, 2 service not rendered, 9 other
    std::string Motivo;             // 15 to 255 characters
    std::string DataHora;           // "2026-12-10T14:05:09" local time
};

// "PRE" + access key (50) + event type (6).
std::string EventRequestId(std::string_view chaveAcesso, std::string_view tipoEvento);

// The unsigned pedRegEvento; bad parts fail with a Portuguese message.
std::string BuildCancelEvent(const CancelRequest& request, const DpsSettings& settings);

// The document with an enveloped signature of its first child `element` (carrying Id).
std::string SignInfo(std::string_view xml, std::string_view element, const engine::XmlSigner& signer);

// A decimal of the layout ("38.80", "0.9") in hundredths, and back ("38.80"); nullopt when the
// text is not a plain decimal. Read without the locale, which a Qt program may have changed.
std::optional<long long> Hundredths(std::string_view text);
std::string FromHundredths(long long hundredths);

// The Id of the first infDPS of a text ("DPS" and 42 digits or capitals, as the 2026 CNPJ has
// letters), whatever its prefix; empty when it has none.
std::string DpsIdIn(std::string_view xml);

// The access key of a national NFS-e: its infNFSe Id without "NFS". Empty when the document has
// none of the published form (50 digits, or capitals where the 2026 CNPJ has them): a key names
// requests and files.
std::string AccessKeyOf(std::string_view nfseXml);

// Whether a text is an access key of that form.
bool IsAccessKey(std::string_view text);

// The published check digit of an access key: modulus 11 over its first 49 digits.
char AccessKeyCheckDigit(std::string_view first49);

} // namespace providers::nacional
