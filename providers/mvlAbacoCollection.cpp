/*
 * Sets up the Abaco collection and the steps its cities need beyond the ABRASF reference.
 * RegisterAbaco wraps most reference operations in an outer template, puts Abaco versions in place
 * of the cancel, the register and two proxies, and registers the synchronous send wrapped in
 * Refused. The abaco helpers undo the escaping of answers and take the message out of its
 * Nfsedadosmsg element. The register class does this before handing the text to the reference
 * code. The cancel signs its inner request and then places it in the outer template.
 */
#include "providers/mvlAbacoCollection.h"

#include "engine/base/ShippedRules.h"
#include "engine/base/mvlExceptions.h"
#include "engine/crypto/OstreloX.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

constexpr std::string_view kDataXPath = R"(//*[local-name()="Nfsedadosmsg"])";

template <class Base>
std::unique_ptr<TmvlCollectionItem> Outer(const char* modelo, bool escapar = true)
{
    // `escapar` defaults to true; within RegisterAbaco only the lot send passes false.
    return std::make_unique<TmvlModeloExternoAbaco<Base>>(modelo, escapar);
}

void RegisterAbaco(TmvlCollection& collection)
{
    // A lot reaches the send escaped already when the city escapes.
    collection.Registrar(Outer<TmvlEnviarLoteRPSAbrasf>("EnviarLoteRpsEnvioEnv.xml", false), "EnviarLoteRPS", true);
    collection.Registrar(Outer<TmvlConsultarSituacaoLoteRpsAbrasf>("ConsultarSituacaoLoteRpsEnv.xml"),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(Outer<TmvlConsultarLoteRpsAbrasf>("ConsultarLoteRPSEnv.xml"), "ConsultarLoteRPS", true);
    collection.Registrar(Outer<TmvlConsultarNFSePorRpsAbrasf>("ConsultarNfsePorRpsEnv.xml"), "ConsultarNFSePorRPS",
                         true);
    collection.Registrar(Outer<TmvlConsultarNFSeAbrasf>("ConsultarNFSeEnv.xml"), "ConsultarNFSe", true);
    collection.Registrar(Outer<TmvlCancelarNFSeAbaco>("CancelarNfseEnv.xml"), "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlAssinarXML>(), "AssinarXML", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbaco>(), "GerarRegisterXml", true);
    collection.Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeAbaco>(), "ConsultarLote_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeAbaco>(), "CancelarNota_ViaProxy", true);
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(
                             std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>(), kEnvioSincronoIndisponivel),
                         "EnviarSincrono_ViaProxy", true);
}

std::string OrDefault(std::string_view value, std::string_view fallback)
{
    // Blank values take the fallback, and other values come back trimmed. Example: "  " with
    // fallback "0" gives "0".
    const std::string trimmed(platform::Trim(value));
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

} // namespace

namespace abaco {

std::string UnescapedAnswer(std::string_view answer)
{
    // Bare ampersands left after unescaping are escaped again so the text can still be parsed.
    std::string xml = EscapeBareAmpersands(UnescapeXml(answer));
    // The message's own declaration, once unescaped, may stand only at the document's start.
    for (size_t at = xml.find("<?xml", 1); at != std::string::npos; at = xml.find("<?xml", at)) {
        const size_t end = xml.find("?>", at);
        // An unterminated declaration ends the cleanup and stays in the text.
        if (end == std::string::npos) {
            break;
        }
        xml.erase(at, end + 2 - at);
    }
    return xml;
}

std::string DataMessage(const std::string& xml)
{
    TmvlXPath doc;
    if (!doc.TryLoadXML(xml) || !doc.SelectNode(kDataXPath)) {
        // Text that does not parse, or has no Nfsedadosmsg element, is returned unchanged.
        return xml;
    }
    const engine::XmlNode data = doc.CurrentNode();
    // The message travels escaped as the element's text, or as markup once unescaped.
    const std::string text(platform::Trim(data.Text()));
    // Markup wins over text: the first child's XML is returned even when text is present too, and
    // an element that is empty returns the whole input.
    if (!data.Children().empty()) {
        return data.Children().front().Xml();
    }
    return text.empty() ? xml : text;
}

} // namespace abaco

void CustomiseAbaco(TmvlCollection& collection)
{
    RegisterAbaco(collection);
}

} // namespace providers

std::string TmvlCancelarNFSeAbaco::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return providers::AsNFSeError([&] {
        const std::string numero = Parametros().Value("NumeroNFSe", true);
        const std::string ibge = providers::OrDefault(Parametros().Value("CodigoMunicipioIBGE"), "0");
        // A blank cancel code defaults to "MC01", and a code of "0" is mapped to it as well.
        std::string codigo = providers::OrDefault(Parametros().Value("CodigoCancelamento"), "MC01");
        if (codigo == "0") {
            codigo = "MC01";
        }
        const std::string pedido =
            FillTemplate(providers::CompactTemplate(engine, "PedidoCancelamento.xml"),
                         {EscapeXml(numero), EscapeXml(numero), EscapeXml(engine.CNPJ()),
                          EscapeXml(engine.InscricaoMunicipal()), EscapeXml(ibge), EscapeXml(codigo), ""});
        OstreloX component;
        // An empty certificate path is passed as empty rather than expanded.
        component.SetCaminhoCertificado(engine.CaminhoCertificado().empty()
                                            ? std::string()
                                            : engine.Utility().ExpandPath(engine.CaminhoCertificado()));
        component.SetSenhaCertificado(engine.SenhaCertificado());
        component.SetElementName("InfPedidoCancelamento");
        component.SetIdAttribute(engine.ConfiguracoesWebService().IdTag);
        component.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
        // Only the InfPedidoCancelamento element is signed, with the configured id attribute and
        // the engine's selected signer; the signed text fills the outer template unescaped.
        const std::string signedXml = component.Sign(CompactXml(pedido), numero);
        const std::string request = FillTemplate(providers::CompactTemplate(engine, NomeModelo()), {signedXml});
        // The request is stored as the XML sent before TratarTexto, the envelope and compaction
        // are applied.
        SetXmlEnvio(request);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(request)));
    });
}

std::string TmvlCancelarNota_ProxyNFSeAbaco::ObterCodigoMunicipioIBGE(TmvlNFSeAbrasf& engine) const
{
    // Some cities answer the cancel under another code than their own: a row of the city rules.
    const std::string code = engine::CityRule(engine.Cidade(), "CodigoIBGECancelamento");
    return code.empty() ? engine.CodigoIBGECidade() : code;
}

void TmvlConsultarLote_ProxyNFSeAbaco::Executar(TmvlNFSeAbrasf& engine)
{
    TmvlConsultarLote_ProxyNFSeAbrasf::Executar(engine);
    const std::string response = Response();
    // Without a closing NotasCanceladas tag, the base result is kept as it is.
    const size_t end = response.find("</NotasCanceladas>");
    if (end == std::string::npos) {
        return;
    }
    TmvlXPath doc;
    // Cancelled notes are those whose OutrasInformacoes contains kNotaCanceladaAbaco; a response
    // that does not parse or has none is left unchanged.
    if (!doc.TryLoadXML(response) ||
        !doc.SelectNodes(R"(//*[local-name()="InfNfse"][contains(*[local-name()="OutrasInformacoes"], ")" +
                         std::string(providers::kNotaCanceladaAbaco) + R"(")]/*[local-name()="Numero"])")) {
        return;
    }
    std::string canceladas;
    for (const engine::XmlNode& numero : doc.CurrentNodeList()) {
        const std::string item = "<NumeroNfse>" + EscapeXml(numero.Text()) + "</NumeroNfse>";
        // A number already present before the closing tag, or already added in this loop, is
        // skipped, so each number appears once.
        if (response.substr(0, end).find(item) == std::string::npos && canceladas.find(item) == std::string::npos) {
            canceladas += item;
        }
    }
    // New items go right before "</NotasCanceladas>", after the ones the base class wrote.
    SetResponse(response.substr(0, end) + canceladas + response.substr(end));
}

std::string TmvlGerarRegisterXmlNFSeAbaco::RegisterFromLot(TmvlNFSeAbrasf& engine, const std::string& xml)
{
    // The Nfsedadosmsg message is unwrapped first, so the reference code reads the inner document.
    return TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromLot(engine, providers::abaco::DataMessage(xml));
}

std::string TmvlGerarRegisterXmlNFSeAbaco::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                               const std::string& rpsLogEnvio)
{
    return TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(engine, providers::abaco::DataMessage(xml), rpsLogEnvio);
}
