/*
 * Adapts the ABRASF engine to CSM. The correction puts the lot into the city's namespaces,
 * NameSpaceServico on EnviarLoteRpsEnvio and NameSpaceEsquema on LoteRps, and validation maps both
 * back to the reference namespace before checking. The direct items listed in RegisterCsm append
 * Login and Senha from Extras to their request. The proxy items are wrapped in TmvlRepassaExtras
 * with the operations that take credentials. A city missing either namespace key throws wherever
 * that key is read.
 */
#include "providers/mvlCSMCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

constexpr std::string_view kReferenceNamespace = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// The operations that reach the provider's service, each with the caller's credentials.
const std::vector<std::string> kWithCredentials = {"EnviarLoteRPS", "ConsultarSituacaoLoteRPS", "ConsultarLoteRPS",
                                                   "ConsultarNFSe", "ConsultarNFSePorRPS",      "CancelarNFSe"};

// The exception names both the city and the missing key.
std::string CityNamespace(TmvlNFSeAbrasf& engine, std::string_view key)
{
    const std::string value(platform::Trim(engine.ValorLocal(key)));
    if (value.empty()) {
        throw EmvlNFSeException(platform::Format(
            "A cidade %s não informa %s em nfseLocais.ini: o lote deste provedor vai no namespace dele.",
            engine.Cidade(), key));
    }
    return value;
}

// The start tag of the first `element`: its default namespace set to `nameSpace`, declared when
// absent. Setting it again changes nothing, so a lot corrected twice stays the same.
std::string WithDefaultNamespace(std::string_view xml, std::string_view element, std::string_view nameSpace)
{
    const std::string open = "<" + std::string(element);
    // A match counts only when a space, '>', '/' or line break follows the name, so "<LoteRpsX" is
    // not taken for "<LoteRps". A name at the very end of the text does not count either.
    size_t at = xml.find(open);
    while (at != std::string_view::npos) {
        const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
        if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' || next == '\n') {
            break;
        }
        at = xml.find(open, at + 1);
    }
    // When the element is absent, the text comes back unchanged.
    if (at == std::string_view::npos) {
        return std::string(xml);
    }
    const size_t end = xml.find('>', at);
    std::string tag(xml.substr(at, end - at));
    const size_t declared = tag.find("xmlns=\"");
    if (declared == std::string::npos) {
        // The declaration goes right after the name, so "<LoteRps Id=..." becomes "<LoteRps
        // xmlns=\"ns\" Id=...".
        tag.insert(open.size(), " xmlns=\"" + std::string(nameSpace) + "\"");
    } else {
        // 7 is the length of the xmlns=" prefix; the old value is replaced up to its closing
        // quote.
        const size_t valueStart = declared + 7;
        tag.replace(valueStart, tag.find('"', valueStart) - valueStart, nameSpace);
    }
    return std::string(xml.substr(0, at)) + tag + std::string(xml.substr(end));
}

void RegisterCsm(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlCSM>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlEnviarLoteRPSCSM>(), "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlConsultarSituacaoLoteRpsAbrasf, &CsmCredentials>>(),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlConsultarLoteRpsAbrasf, &CsmCredentials>>(),
                         "ConsultarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlConsultarNFSeAbrasf, &CsmCredentials>>(), "ConsultarNFSe",
                         true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlConsultarNFSePorRpsAbrasf, &CsmCredentials>>(),
                         "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlCancelarNFSeAbrasf, &CsmCredentials>>(), "CancelarNFSe",
                         true);
    collection.Registrar(std::make_unique<TmvlRetornaNomeArquivoTemplateCSM>(), "RetornaNomeArquivoTemplate");
    // Each proxy item is wrapped with TmvlRepassaExtras and the list of operations that take
    // credentials.
    const auto passing = [&](std::unique_ptr<TmvlCollectionItem> proxy, const char* alias) {
        collection.Registrar(std::make_unique<TmvlRepassaExtras>(std::move(proxy), kWithCredentials), alias, true);
    };
    passing(std::make_unique<TmvlEnviar_ProxyNFSeCSM>(), "Enviar_ViaProxy");
    passing(std::make_unique<TmvlEnviarSincrono_ProxyNFSeCSM>(), "EnviarSincrono_ViaProxy");
    passing(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>(), "ConsultarLote_ViaProxy");
    passing(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf>(), "ConsultarNota_ViaProxy");
    passing(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    passing(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf>(), "CancelarNota_ViaProxy");
}

} // namespace

std::string CsmCredentials(std::string_view extras, std::string_view request)
{
    // Login goes first and Senha second, both just before the request's last closing tag.
    std::string credentials = ExtrasElement(extras, "Login");
    credentials += ExtrasElement(extras, "Senha");
    return InsertBeforeLastClosingTag(request, credentials);
}

std::string CsmLotInReferenceNamespace(TmvlNFSeAbrasf& engine, std::string_view lot)
{
    // Both city namespaces are looked up here too, so a city missing either one throws at
    // validation.
    std::string xml = platform::ReplaceAll(lot, "\"" + CityNamespace(engine, "NameSpaceServico") + "\"",
                                           "\"" + std::string(kReferenceNamespace) + "\"");
    return platform::ReplaceAll(xml, "\"" + CityNamespace(engine, "NameSpaceEsquema") + "\"",
                                "\"" + std::string(kReferenceNamespace) + "\"");
}

void CustomiseCsm(TmvlCollection& collection)
{
    RegisterCsm(collection);
}

} // namespace providers

void TmvlCorrigeXmlCSM::Executar(TmvlNFSeAbrasf& engine)
{
    std::string xml = Parametros().Value("XML", true);
    // Only text containing "<LoteRps" is changed; every other request keeps the reference
    // namespace.
    if (xml.find("<LoteRps") != std::string::npos) {
        // Only the lot's own elements: a SOAP envelope around it keeps its namespaces.
        xml = providers::WithDefaultNamespace(xml, "EnviarLoteRpsEnvio",
                                              providers::CityNamespace(engine, "NameSpaceServico"));
        // The root is done first, then LoteRps, each in its own namespace.
        xml = providers::WithDefaultNamespace(xml, "LoteRps", providers::CityNamespace(engine, "NameSpaceEsquema"));
    }
    SetResponse(xml);
}

void TmvlRetornaNomeArquivoTemplateCSM::Executar(TmvlNFSeAbrasf& engine)
{
    // Resolves NomeModelo, which is "RecepcionarLoteRps.xml" from the parent class, through the
    // city's template folders.
    SetResponse(FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                               TEngineFileKind::efkTemplate, NomeModelo(),
                               engine.ConfiguracoesWebService().CollectionName, engine.BaseFolder()));
}

void TmvlEnviar_ProxyNFSeCSM::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    // The base validation receives the lot converted back to the reference namespace.
    TmvlEnviar_ProxyNFSeAbrasf::ValidarLote(engine, providers::CsmLotInReferenceNamespace(engine, lote));
}

void TmvlEnviarSincrono_ProxyNFSeCSM::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    TmvlEnviarSincrono_ProxyNFSeAbrasf::ValidarLote(engine, providers::CsmLotInReferenceNamespace(engine, lote));
}
