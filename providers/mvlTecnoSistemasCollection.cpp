/*
 * Adapts the 2.x operations to a provider whose lots name each declaration
 * tcDeclaracaoPrestacaoServico. Generation renames InfDeclaracaoPrestacaoServico inside a
 * ListaRps. Signing signs every renamed element before the base signs the lot. Validation renames
 * them back so the model's schema accepts the lot. The lot consult inserts the provider's
 * RazaoSocial from "Extras" into Prestador. The note consult is a range query, which the proxy
 * consult calls with one number as both ends.
 */
#include "providers/mvlTecnoSistemasCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/XmlSigner.h"
#include "engine/crypto/mvlAssinadorNFSeX.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "providers/ProviderExtras.h"

namespace providers {
namespace {

// Generation, signing and validation all key on this name, so they must agree on it.
constexpr std::string_view kDeclaration = "tcDeclaracaoPrestacaoServico";

// The lot consult names the provider by its corporate name too.
std::string RazaoSocial(std::string_view extras, std::string_view request)
{
    // The text goes before the first closing Prestador tag, and the message is what
    // InsertBeforeFirst receives for a request that has none.
    return InsertBeforeFirst(request, "</Prestador>", ExtrasElement(extras, "RazaoSocial"),
                             "A consulta de lote não traz o prestador, onde vai a sua razão social.");
}

void RegisterTecnoSistemas(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2_TecnoSistemas>(), "GerarXMLPorTX2", true);
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeTecnoSistemas>(), "GerarXMLPorTX2_ViaProxy",
                         true);
    collection.Registrar(std::make_unique<TmvlAssinarXMLTecnoSistemas>(), "AssinarXML_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlEnviar_ProxyNFSeTecnoSistemas>(), "Enviar_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlConsultarLoteRpsAbrasf22, &RazaoSocial>>(),
                         "ConsultarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlRepassaExtras>(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf22>(),
                                                             std::vector<std::string> {"ConsultarLoteRPS"}),
                         "ConsultarLote_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSeFaixaTecnoSistemas>(), "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeTecnoSistemas>(), "ConsultarNota_ViaProxy", true);
}

} // namespace

std::string WithProviderDeclarations(const std::string& xml)
{
    // Only lots, recognised by a ListaRps element, are renamed; any other document is returned as
    // is.
    if (!NodeExists(xml, R"(//*[local-name()="ListaRps"])")) {
        return xml;
    }
    // The opening tag is matched without ">" so attributes such as the Id survive the rename.
    std::string result = platform::ReplaceAll(xml, "<InfDeclaracaoPrestacaoServico", "<" + std::string(kDeclaration));
    return platform::ReplaceAll(result, "</InfDeclaracaoPrestacaoServico>", "</" + std::string(kDeclaration) + ">");
}

void CustomiseTecnoSistemas(TmvlCollection& collection)
{
    RegisterTecnoSistemas(collection);
}

} // namespace providers

std::string TmvlGerarXMLPorTX2_ProxyNFSeTecnoSistemas::AjustarXmlGerado(TmvlNFSeAbrasf& engine, const std::string& xml)
{
    // The rename runs after the base's adjustment, so it sees the final generated XML; the direct
    // generator below does the same.
    return providers::WithProviderDeclarations(TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22::AjustarXmlGerado(engine, xml));
}

std::string TmvlGerarXMLPorTX2_TecnoSistemas::AjustarXmlGerado(TmvlNFSeAbrasf& engine, const std::string& xml)
{
    return providers::WithProviderDeclarations(TmvlGerarXMLPorTX2_Abrasf22::AjustarXmlGerado(engine, xml));
}

void TmvlAssinarXMLTecnoSistemas::Executar(TmvlNFSeAbrasf& engine)
{
    TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    // Compacting happens before signing so the signed text is the compact form; the fallback path
    // below passes the parameter to the base untouched.
    std::string xml = CompactXml(Parametros().Value("XML", true));
    // Both conditions are needed: RPS signing must be configured, and the XML must hold renamed
    // declarations, which only lots produced by generation have.
    if (ws.GerarAssinaturaRps && xml.find(providers::kDeclaration) != std::string::npos) {
        if (engine.RemoverAcentos()) {
            xml = platform::FoldAccents(xml);
        }
        // Every declaration element is signed with the configured Id tag, before the lot
        // signature, so the lot's signature covers them.
        xml = engine::SignEveryElementByNode(xml, providers::kDeclaration, ws.IdTag, engine.MakeSigningSettings(),
                                             *engine.SelectedSigner());
        // The declarations are signed: the reference signs the lot alone.
        const bool rpsSignature = ws.GerarAssinaturaRps;
        // The flag is shared engine configuration, so it is restored when this scope ends, also if
        // the base throws.
        const platform::ScopeExit restore([&] { ws.GerarAssinaturaRps = rpsSignature; });
        ws.GerarAssinaturaRps = false;
        // The base reads "XML" itself, so the signed text must be stored there before it runs.
        Parametros().SetValue("XML", xml);
        TmvlAssinarXMLAbrasf22::Executar(engine);
        return;
    }
    TmvlAssinarXMLAbrasf22::Executar(engine);
}

void TmvlEnviar_ProxyNFSeTecnoSistemas::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    TmvlEnviar_ProxyNFSeAbrasf22::ValidarLote(
        engine, platform::ReplaceAll(lote, providers::kDeclaration, "InfDeclaracaoPrestacaoServico"));
}

void TmvlConsultarNFSeFaixaTecnoSistemas::RegisterParams()
{
    Parametros().Add("NumeroNFSeInicial");
    Parametros().Add("NumeroNFSeFinal");
    // A blank page falls back to "1" when the request is built, too.
    Parametros().Add("Pagina", "1");
}

std::string TmvlConsultarNFSeFaixaTecnoSistemas::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return providers::AsNFSeError([&] {
        // Only the initial number is required. A blank final number makes a one-note range, for
        // example inicial "15" with final "" asks for 15 to 15 on page "1".
        const std::string inicial(platform::Trim(Parametros().Value("NumeroNFSeInicial", true)));
        std::string final(platform::Trim(Parametros().Value("NumeroNFSeFinal")));
        std::string pagina(platform::Trim(Parametros().Value("Pagina")));
        // The Prestador fragment's positional values are the CNPJ/CPF part and the escaped,
        // trimmed municipal registration.
        const std::string prestador = FillTemplate(
            providers::CompactTemplate(engine, "Prestador.xml"),
            {providers::CpfCnpjPart(engine, engine.CNPJ()), EscapeXml(platform::Trim(engine.InscricaoMunicipal()))});
        // When the registration is blank its empty element is removed, compared ignoring case,
        // rather than sent empty.
        const std::string xml = platform::ReplaceIgnoringCase(
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {prestador, EscapeXml(inicial), EscapeXml(final.empty() ? inicial : final),
                          EscapeXml(pagina.empty() ? "1" : pagina)}),
            "<InscricaoMunicipal></InscricaoMunicipal>", "");
        // The unwrapped request is stored before being wrapped in the envelope and compacted.
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarNFSeFaixaTecnoSistemas::ObterIdentificadorEnvio(std::string_view xml) const
{
    // The identifier is the initial number, read after CDATA is stripped and the embedded XML is
    // extracted from the envelope.
    return providers::NodeText(ExtractEmbeddedXml(RemoveCData(xml)), R"(//*[local-name()="NumeroNfseInicial"])");
}

std::string TmvlConsultarNFSeFaixaTecnoSistemas::TratarResposta(TmvlNFSeAbrasf&, std::string_view answer)
{
    // Only the SOAP body is returned; the base's answer handling is not applied.
    return ExtractSoapBody(answer);
}

void TmvlConsultarNota_ProxyNFSeTecnoSistemas::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string numero = Parametros().Value("NumeroNota", true);
    // The note number is both ends of the range on page 1, so the direct range consult answers for
    // exactly that note.
    SetResponse(providers::RunOperation(engine, "ConsultarNFSeServicoPrestado",
                                        {{"NumeroNFSeInicial", numero}, {"NumeroNFSeFinal", numero}, {"Pagina", "1"}}));
}
