/*
 * Builds the Ginfes and Devel collections and the helpers their requests share. Ginfes
 * registration starts from the Abrasf set, applies its table row, then adds the lot and consult
 * requests with signing kinds 8 to 11, a cancel that signs its whole request with kind 12, and
 * proxy steps. Devel runs the whole Ginfes registration first, then registers the same operation
 * names again with Devel class names and unsigned consults. The proxy steps rework answers: an A02
 * lot answer turns state 3 into 2, and a cancel by key reads the note number before '_' and judges
 * the answer by Sucesso and MensagemRetorno.
 */
#include "providers/mvlGinfesCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/mvlSignerX.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

namespace providers {
namespace {

// The signing component's node kinds of the provider's signed requests.
constexpr int kSituacaoLote = 8;
constexpr int kLote = 9;
constexpr int kNfsePorRps = 10;
constexpr int kNfse = 11;
// Only the cancel request uses this kind, through SignWholeRequest.
constexpr int kCancelamento = 12;

// This is the message given to Refused for the synchronous send through the proxy in
// RegisterCommon.
constexpr std::string_view kSemEnvioSincrono = "Envio Síncrono de NFS-e não disponível para este padrão";

// The class names each collection shows for its requests.
struct RequestNames
{
    const char* Envio;
    const char* Situacao;
    const char* Lote;
    const char* Rps;
    const char* Nfse;
};
constexpr RequestNames kGinfesNames {"TmvlEnviarLoteRPSGinfes", "TmvlConsultarSituacaoLoteRpsGinfes",
                                     "TmvlConsultarLoteRpsGinfes", "TmvlConsultarNFSePorRpsGinfes",
                                     "TmvlConsultarNFSeGinfes"};
// Devel uses the same templates as Ginfes, so the two request sets differ only in these names and
// in their signing kinds.
constexpr RequestNames kDevelNames {"TmvlEnviarLoteRPSDevel", "TmvlConsultarSituacaoLoteRpsDevel",
                                    "TmvlConsultarLoteRpsDevel", "TmvlConsultarNFSePorRpsDevel",
                                    "TmvlConsultarNFSeDevel"};

// The requests in their environment's template; a kind of 0 leaves a consult unsigned.
template <int SituacaoKind, int LoteKind, int RpsKind, int NfseKind>
void RegisterRequests(TmvlCollection& collection, const RequestNames& names)
{
    // The lot send gets kind 0 whatever the template arguments are, and it takes a third argument
    // false that the consults leave at its default.
    collection.Registrar(
        std::make_unique<TmvlPedidoGinfes<TmvlEnviarLoteRPSAbrasf, 0>>(names.Envio, "RecepcionarLoteRps.xml", false),
        "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlPedidoGinfes<TmvlConsultarSituacaoLoteRpsAbrasf, SituacaoKind>>(
                             names.Situacao, "ConsultarSituacaoLoteRpsEnv.xml"),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(
        std::make_unique<TmvlPedidoGinfes<TmvlConsultarLoteRpsAbrasf, LoteKind>>(names.Lote, "ConsultarLoteRpsEnv.xml"),
        "ConsultarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlPedidoGinfes<TmvlConsultarNFSePorRpsAbrasf, RpsKind>>(
                             names.Rps, "ConsultarNfsePorRpsEnv.xml"),
                         "ConsultarNFSePorRPS", true);
    collection.Registrar(
        std::make_unique<TmvlPedidoGinfes<TmvlConsultarNFSeAbrasf, NfseKind>>(names.Nfse, "ConsultarNfseEnv.xml"),
        "ConsultarNFSe", true);
}

} // namespace

std::string SignWholeRequest(TmvlNFSeAbrasf& engine, std::string_view xml, int nodeKind)
{
    TmvlSignerX signer;
    signer.SetRemoveAccents(engine.RemoverAcentos());
    // The lambda holds the engine by reference, so the signer must not outlive this call; here it
    // is a local.
    signer.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
    signer.SetIdAttribute({});
    signer.SetSecondOption(3);
    signer.SetSignatureOption(0);
    signer.SetNodeKind(nodeKind);
    // Signed as it will travel: compacting after signing would change signed text.
    return signer.Sign(CompactXml(xml), {});
}

// Returns empty or whitespace answers and SOAP faults unchanged; any other answer has its SOAP
// body cut out and then unescaped.
std::string UnescapedAnswer(std::string_view answer)
{
    // A fault is read as the transport gave it.
    if (platform::ContainsIgnoringCase(answer, ":Fault>") || platform::Trim(answer).empty()) {
        return std::string(answer);
    }
    return TmvlNFSeAbrasf::DesescaparRetorno(ExtractSoapBody(answer));
}

} // namespace providers

namespace {

// This runs at the end of the Ginfes registration, so Devel, which runs that registration first,
// gets these three requests too.
void RegisterCommon(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlEnviar_ProxyNFSeGinfes>(), "Enviar_ViaProxy", true);
    collection.Registrar(providers::Refused<EmvlNFSeOperacaoIndisponivelException>(
                             std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>(), providers::kSemEnvioSincrono),
                         "EnviarSincrono_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeGinfes>(), "GerarRegisterXml", true);
}

} // namespace

void TmvlGinfesCollection::RegistrarItens()
{
    // The Abrasf set goes in first; the row and each later Registrar call here follow it.
    TmvlAbrasfCollection::RegistrarItens();
    providers::ApplyCollectionRow(*this, providers::RowOf<TmvlGinfesCollection>());
    providers::RegisterRequests<providers::kSituacaoLote, providers::kLote, providers::kNfsePorRps, providers::kNfse>(
        *this, providers::kGinfesNames);
    // Kind 0 leaves the wrapper unsigned, because MontarXMLEnvio signs the whole cancel itself
    // with kCancelamento.
    Registrar(
        std::make_unique<TmvlPedidoGinfes<TmvlCancelarNFSeGinfes, 0>>("TmvlCancelarNFSeGinfes", "CancelarNfseEnv.xml"),
        "CancelarNFSe", true);
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeGinfes>(), "ConsultarLote_ViaProxy", true);
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeGinfes>(), "CancelarNota_ViaProxy", true);
    RegisterCommon(*this);
}

void TmvlDevelCollection::RegistrarItens()
{
    // Everything Ginfes registers is in place before Devel registers its own requests under the
    // same operation names.
    TmvlGinfesCollection::RegistrarItens();
    providers::ApplyCollectionRow(*this, providers::RowOf<TmvlDevelCollection>());
    // All four consults are built unsigned in Devel.
    providers::RegisterRequests<0, 0, 0, 0>(*this, providers::kDevelNames);
    Registrar(
        std::make_unique<TmvlPedidoGinfes<TmvlCancelarNFSeGinfes, 0>>("TmvlCancelarNFSeDevel", "CancelarNfseEnv.xml"),
        "CancelarNFSe", true);
    Registrar(
        std::make_unique<providers::Renamed<TmvlConsultarLote_ProxyNFSeGinfes>>("TmvlConsultarLote_ProxyNFSeDevel"),
        "ConsultarLote_ViaProxy", true);
    Registrar(std::make_unique<TmvlAssinarXmlDevel>(), "AssinarXML_ViaProxy", true);
}

std::string TmvlCancelarNFSeGinfes::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return providers::AsNFSeError([&] {
        // The template values go in this order: the city's CNPJ or CPF, the municipal registration
        // and the note number, each escaped.
        const std::string xml =
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {EscapeXml(CnpjOrCpfForCity(engine.Cidade(), engine.CNPJ())),
                          EscapeXml(engine.InscricaoMunicipal()), EscapeXml(Parametros().Value("NumeroNFSe", true))});
        const std::string signedXml = providers::SignWholeRequest(engine, xml, providers::kCancelamento);
        // The kept request is the signed XML without the envelope; the envelope and TratarTexto
        // work on text that is already signed.
        SetXmlEnvio(signedXml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(signedXml)));
    });
}

void TmvlConsultarLote_ProxyNFSeGinfes::Executar(TmvlNFSeAbrasf& engine)
{
    TmvlConsultarLote_ProxyNFSeAbrasf::Executar(engine);
    // Callers that do not ask for the header get the base answer untouched.
    if (!providers::WantsHeader(Parametros())) {
        return;
    }
    const std::string response = GetResponse();
    const std::string codigo(platform::Trim(
        providers::NodeText(response, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])")));
    // Only the exact text <SituacaoLote>3</SituacaoLote> is rewritten, so a state written with
    // spaces or a prefix stays 3.
    if (codigo == "A02") {
        SetResponse(platform::ReplaceAll(response, "<SituacaoLote>3</SituacaoLote>", "<SituacaoLote>2</SituacaoLote>"));
    }
}

void TmvlCancelarNota_ProxyNFSeGinfes::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string chave = Parametros().Value("ChaveNota");
    // A key "123_X" gives "123"; a key with no '_' gives the whole key; a key starting with '_'
    // gives "" and the check below throws.
    const std::string numero = chave.substr(0, chave.find('_'));
    if (platform::Trim(numero).empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter valor da chave do Cancelamento de NFSe");
    }
    // The cancel goes through the collection's CancelarNFSe operation, so it uses the signed
    // cancel registered above.
    const std::string answer = providers::RunOperation(engine, "CancelarNFSe", {{"NumeroNFSe", numero}});
    if (!providers::WantsHeader(Parametros())) {
        SetResponse(answer);
        return;
    }
    const std::string xml = RootOuterXml(providers::CleanAnswer(answer));
    // An answer with both Sucesso true and a MensagemRetorno counts as cancelled and refused at
    // once; obs is then empty because cancelada wins.
    const bool cancelada = providers::NodeExists(xml, R"(//*[local-name()="Sucesso" and text()="true"])");
    const bool recusada = providers::NodeExists(xml, R"(//*[local-name()="Sucesso" and text()="false"])") ||
        providers::NodeExists(xml, R"(//*[local-name()="MensagemRetorno"])");
    const std::string obs = cancelada
        ? std::string()
        : providers::NodeText(xml, R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])");
    SetResponse(providers::CancelResult(cancelada, recusada, obs, xml));
}

void TmvlEnviar_ProxyNFSeGinfes::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    // The lot is checked against the v03 lot schema in the collection's lot namespace.
    providers::CheckCollectionSchema(engine, lote, "servico_enviar_lote_rps_envio_v03.xsd",
                                     providers::kGinfesLotNamespace);
}

std::string TmvlGerarRegisterXmlNFSeGinfes::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                                const std::string& rpsLogEnvio)
{
    std::string answer = ExtractEmbeddedXml(xml);
    // When the note path finds nothing, bare ns4:InfNfse nodes are wrapped in CompNfse so the base
    // step can find them.
    if (!providers::NodeExists(answer, NoteXPath())) {
        answer = providers::WrapBareNotes(answer, "ns4:InfNfse", "CompNfse");
    }
    return TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(engine, answer, rpsLogEnvio);
}

void TmvlAssinarXmlDevel::ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const
{
    signer.SetSecondOption(2);
    signer.SetSignatureOption(0);
    // Devel signs RPS with kind 3, placing the signature by InfDeclaracaoPrestacaoServico.
    kinds.RpsKind = 3;
    kinds.RpsIdXPath = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
}
