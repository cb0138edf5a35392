/*
 * Adapts the model's 1.00 operations to a provider with namespaces of its own, credentials in each
 * request and a one-note synchronous call. Corrected documents are moved into the provider's two
 * namespaces. Calls to the service get the login and password from "Extras". A request containing
 * GerarNovaNfseEnvio is recognised by a text search and gets its own mapping file, service name,
 * envelope and answer check. Proxy sends are validated against the model's schema after the
 * provider's namespaces are swapped for the model's, and are then delivered through the direct
 * "EnviarLoteRPS" operation together with the proxy's "Extras".
 */
#include "providers/mvlSimplissCollection.h"

#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

// The namespace of the model's own schemas, which the provider's mirror element by element.
constexpr std::string_view kModelo = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

void RegisterSimpliss(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlSimpliss>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2Simpliss<TmvlGerarXMLPorTX2_Abrasf>>(), "GerarXMLPorTX2",
                         true);
    collection.Registrar(std::make_unique<TmvlGerarXMLPorTX2Simpliss<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf>>(),
                         "GerarXMLPorTX2_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlEnviarLoteRPSSimpliss>(), "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlEnviarLoteRPSAbrasf>>(),
                         "RetornaNomeArquivoTemplate", true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlConsultarSituacaoLoteRpsAbrasf>>(),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlConsultarLoteRpsAbrasf>>(), "ConsultarLoteRPS",
                         true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlConsultarNFSeAbrasf>>(), "ConsultarNFSe",
                         true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlConsultarNFSePorRpsAbrasf>>(),
                         "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlSimplissComCredenciais<TmvlCancelarNFSeAbrasf>>(), "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlSimplissEnvio<TmvlEnviar_ProxyNFSeAbrasf>>(), "Enviar_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlSimplissEnvio<TmvlEnviarSincrono_ProxyNFSeAbrasf>>(),
                         "EnviarSincrono_ViaProxy", true);
    collection.Registrar(WithExtrasFor(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>(),
                                       {"ConsultarLoteRPS", "ConsultarSituacaoLoteRPS"}),
                         "ConsultarLote_ViaProxy", true);
    collection.Registrar(WithExtrasFor(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf>(), {"ConsultarNFSe"}),
                         "ConsultarNota_ViaProxy", true);
    collection.Registrar(
        WithExtrasFor(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), {"ConsultarNFSePorRPS"}),
        "ConsultarNFSePorRPS_ViaProxy", true);
    collection.Registrar(WithExtrasFor(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf>(), {"CancelarNFSe"}),
                         "CancelarNota_ViaProxy", true);
}

} // namespace

// Each root/data pair is handled only when its root appears, so a lot skips the synchronous pair
// and a document with neither root comes back unchanged. The root gets the service namespace and
// the data element gets the schema namespace.
std::string SimplissNamespaces(std::string_view xml)
{
    std::string result(xml);
    for (const auto& [root, data] : {std::pair {"EnviarLoteRpsEnvio", "LoteRps"}, {"GerarNovaNfseEnvio", "Rps"}}) {
        // The test uses "<" plus the root name, so the name appearing in text or in a closing tag
        // alone does not count.
        if (result.find(std::string("<") + root) == std::string::npos) {
            continue;
        }
        result = SetDefaultNamespace(std::move(result), root, kSimplissServico);
        result = SetDefaultNamespace(std::move(result), data, kSimplissDados);
    }
    return result;
}

std::string SimplissAsModel(std::string_view lote)
{
    // Only double-quoted occurrences of the URIs are matched, so a namespace written in single
    // quotes would stay unchanged.
    const auto declared = [](std::string_view uri) { return "\"" + std::string(uri) + "\""; };
    // Both provider namespaces collapse into the one model namespace: xmlns="<service>" and
    // xmlns="<schema>" both become xmlns="<model>".
    return platform::ReplaceAll(platform::ReplaceAll(lote, declared(kSimplissServico), declared(kModelo)),
                                declared(kSimplissDados), declared(kModelo));
}

std::string WithSimplissCredentials(std::string_view request, std::string_view extras)
{
    std::string result(request);
    // "Login" fills P1 and "Senha" fills P2.
    for (const auto& [key, element] : {std::pair {"Login", "P1"}, {"Senha", "P2"}}) {
        // Only the written-out empty pair <P1></P1> is matched, not a self-closing <P1/>.
        const std::string empty = std::string("<") + element + "></" + element + ">";
        result = ReplaceAnchor(result, empty, TextElement(element, ReadExtra(extras, key)));
    }
    return result;
}

bool IsSimplissSynchronous(std::string_view xml)
{
    // This is a plain substring test on the whole text, so no parsing and no namespace matter.
    return xml.find("GerarNovaNfseEnvio") != std::string_view::npos;
}

void WithSimplissMapping(TmvlNFSeAbrasf& engine, bool synchronous, const std::function<void()>& step)
{
    if (!synchronous) {
        step();
        return;
    }
    // The mapping file name is engine state that later operations read, so the lot's name is saved
    // before it is switched.
    const std::string previous = engine.MappingFileName();
    // The guard is created before the switch, so the lot's mapping comes back even when step
    // throws.
    const platform::ScopeExit restore([&] { engine.SetMappingFileName(previous); });
    engine.SetMappingFileName("MappingEnvioSincrono.txt");
    step();
}

void CustomiseSimpliss(TmvlCollection& collection)
{
    RegisterSimpliss(collection);
}

} // namespace providers

void TmvlCorrigeXmlSimpliss::Executar(TmvlNFSeAbrasf&)
{
    SetResponse(providers::SimplissNamespaces(Parametros().Value("XML", true)));
}

bool TmvlEnviarLoteRPSSimpliss::Sincrono() const
{
    // The decision is made again on every call from the current "XML" parameter, so the service
    // name, SOAP action and service type all follow the document being sent.
    return providers::IsSimplissSynchronous(Parametros().Value("XML"));
}

std::string TmvlEnviarLoteRPSSimpliss::RetornaNomeServico() const
{
    // For example, an XML containing GerarNovaNfseEnvio is sent as "GerarNfse", and a lot keeps
    // the base's service name.
    return Sincrono() ? "GerarNfse" : TmvlEnviarLoteRPSAbrasf::RetornaNomeServico();
}

TTipoServico TmvlEnviarLoteRPSSimpliss::TipoServico() const
{
    return Sincrono() ? TTipoServico::tsOutro : TmvlEnviarLoteRPSAbrasf::TipoServico();
}

bool TmvlEnviarLoteRPSSimpliss::LoteAceito(std::string_view answer) const
{
    // The synchronous answer carries the note, not a protocol.
    return TmvlEnviarLoteRPSAbrasf::LoteAceito(answer) ||
        providers::NodeExists(answer, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])");
}
