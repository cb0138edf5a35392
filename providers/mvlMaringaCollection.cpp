/*
 * Fits the ABRASF reference to Maringá. The send and the range consult are wrapped in
 * TmvlEnvelopeMaringa, and EnvelopeTemplate picks an envelope template by environment. Before
 * signing, the lot's root gets the xmldsig and XML Schema instance declarations, and the proxy
 * signing renames the lot request to its synchronous element. The proxy note consult runs the
 * range consult with the note's number at both ends.
 */
#include "providers/mvlMaringaCollection.h"

#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/mvlTecnoSistemasCollection.h"

namespace {

template <class Base>
std::unique_ptr<TmvlCollectionItem> InEnvelope()
{
    return std::make_unique<TmvlEnvelopeMaringa<Base>>();
}

// The start tag of the document's root: after any declaration, comment or instruction.
size_t RootStart(std::string_view xml)
{
    size_t at = xml.find('<');
    // Skips each '<' that opens a declaration, comment or instruction, so "<?xml
    // …?><!--c--><Lote>" stops at "<Lote>".
    while (at != std::string_view::npos && at + 1 < xml.size() && (xml[at + 1] == '?' || xml[at + 1] == '!')) {
        at = xml.find('<', at + 1);
    }
    return at;
}

} // namespace

namespace providers::maringa {

std::string EnvelopeTemplate(TmvlNFSeAbrasf& engine)
{
    // Only production takes the "_prod" template; any other environment gets "envelope_soap.xml".
    return engine.Ambiente() == TAmbienteKind::akProducao ? "envelope_soap_prod.xml" : "envelope_soap.xml";
}

std::string WithRootDeclarations(std::string_view xml)
{
    const size_t start = RootStart(xml);
    // With no root tag, or a start tag never closed, the document comes back unchanged.
    const size_t end = start == std::string_view::npos ? start : xml.find('>', start);
    if (end == std::string_view::npos) {
        return std::string(xml);
    }
    const std::string_view tag = xml.substr(start, end - start);
    std::string declarations;
    // Only the root's start tag is searched, so a "ds" or "xsi" declaration on a deeper element
    // still leaves the root without one.
    if (tag.find("xmlns:ds=") == std::string_view::npos) {
        declarations += R"( xmlns:ds="http://www.w3.org/2000/09/xmldsig#")";
    }
    if (tag.find("xmlns:xsi=") == std::string_view::npos) {
        declarations += R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";
    }
    // In a self-closing root the declarations go before the '/', so "<Lote/>" becomes "<Lote
    // xmlns:ds=… xmlns:xsi=…/>".
    const size_t at = tag.ends_with('/') ? end - 1 : end;
    return std::string(xml.substr(0, at)) + declarations + std::string(xml.substr(at));
}

} // namespace providers::maringa

void TmvlMaringaCollection::RegistrarItens()
{
    // The reference's items and the table row come first; the names below are then registered
    // again with this provider's classes.
    TmvlAbrasfCollection::RegistrarItens();
    providers::ApplyCollectionRow(*this, providers::RowOf<TmvlMaringaCollection>());
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_Abrasf22>(), "GerarXMLPorTX2", true);
    Registrar(std::make_unique<TmvlCorrigeXmlMaringa>(), "CorrigirXml", true);
    Registrar(InEnvelope<TmvlEnviarLoteRPSAbrasf21>(), "EnviarLoteRPS", true);
    Registrar(std::make_unique<TmvlConsultarLoteRpsMaringa>(), "ConsultarLoteRPS", true);
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsMaringa>(), "ConsultarNFSePorRPS", true);
    Registrar(InEnvelope<TmvlConsultarNFSeFaixaTecnoSistemas>(), "ConsultarNFSe", true);
    Registrar(std::make_unique<TmvlCancelarNFSeMaringa>(), "CancelarNFSe", true);
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf22>(), "GerarRegisterXml", true);
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22>(), "GerarXMLPorTX2_ViaProxy", true);
    Registrar(std::make_unique<TmvlAssinarXMLMaringa>(), "AssinarXML_ViaProxy", true);
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf22>(), "Enviar_ViaProxy", true);
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf22>(), "EnviarSincrono_ViaProxy", true);
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeMaringa>(), "ConsultarNota_ViaProxy", true);
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>(), "CancelarNota_ViaProxy", true);
}

void TmvlCorrigeXmlMaringa::Executar(TmvlNFSeAbrasf&)
{
    SetResponse(providers::maringa::WithRootDeclarations(Parametros().Value("XML", true)));
}

void TmvlAssinarXMLMaringa::Executar(TmvlNFSeAbrasf& engine)
{
    // The declarations are added through "CorrigirXml" and the root is renamed afterwards, so the
    // ABRASF 2.2 signing below signs the renamed lot that already has its declarations.
    std::string xml = providers::RunOperation(engine, "CorrigirXml", {{"XML", Parametros().Value("XML", true)}});
    xml = platform::ReplaceAll(xml, "<EnviarLoteRpsEnvio", "<EnviarLoteRpsSincronoEnvio");
    xml = platform::ReplaceAll(xml, "</EnviarLoteRpsEnvio>", "</EnviarLoteRpsSincronoEnvio>");
    Parametros().SetValue("XML", xml);
    TmvlAssinarXMLAbrasf22::Executar(engine);
}

std::string TmvlCancelarNFSeMaringa::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    // The city's IBGE code is set to Maringá's whatever the caller gave, before the request is
    // built from the parameters.
    Parametros().SetValue("CodigoMunicipioIBGE", std::string(providers::kCodigoMunicipioMaringa));
    return TmvlEnvelopeMaringa<TmvlCancelarNFSeAbrasf22>::MontarXMLEnvio(engine);
}

void TmvlConsultarNota_ProxyNFSeMaringa::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string numero = Parametros().Value("NumeroNota", true);
    // The note is looked up as a range whose first and last numbers are both its own, on page 1.
    SetResponse(providers::RunOperation(engine, "ConsultarNFSe",
                                        {{"NumeroNFSeInicial", numero}, {"NumeroNFSeFinal", numero}, {"Pagina", "1"}}));
}
