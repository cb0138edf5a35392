/*
 * Collects the small per-provider adjustments of the ABRASF collections. Each Customise function
 * registers replacement operations under the engine's aliases. The free functions rewrite text on
 * its way: they set namespaces on lots, drop escaped declarations, wrap bare notes in the elements
 * the base register reader looks for, pick a template by environment, and check schemas before a
 * send when the engine asks for it. The operation classes at the end each override one step of
 * their base (Executar, RegisterFromConsult, ValidarLote, RegisterParams or a request completion),
 * and several call that base for the rest.
 */
#include "providers/mvlLightCollections.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/crypto/mvlAssinadorNFSeX.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <cctype>
#include <regex>

namespace providers {
namespace {

// The namespace the Natal lots are validated in, together with "nfse.xsd".
constexpr std::string_view kModelo = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// Every operation of the 1.00 list that reaches the city's service, by its proxy.
void GuardProxies(TmvlCollection& collection)
{
    // Each proxy is wrapped by WithoutHomologationAddress, so in homologation a city with no
    // "NFSe" server entry fails as unavailable.
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf>()), "Enviar_ViaProxy",
                         true);
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>()),
                         "EnviarSincrono_ViaProxy", true);
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>()),
                         "ConsultarLote_ViaProxy", true);
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf>()),
                         "ConsultarNota_ViaProxy", true);
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>()),
                         "ConsultarNFSePorRPS_ViaProxy", true);
    collection.Registrar(WithoutHomologationAddress(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf>()),
                         "CancelarNota_ViaProxy", true);
}

void RegisterBetha(TmvlCollection& collection)
{
    // Only the register generation differs from the reference for this collection.
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeBetha>(), "GerarRegisterXml", true);
}

void RegisterGovBr(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlGovBr>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlAssinarXML>(), "AssinarXML", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeGovBr>(), "GerarRegisterXml", true);
    GuardProxies(collection);
}

void RegisterPublica(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlConsultarSituacaoLoteRpsPublica>(), "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlConsultarLoteRpsPublica>(), "ConsultarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSePorRpsPublica>(), "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSePublica>(), "ConsultarNFSe", true);
    collection.Registrar(std::make_unique<TmvlCancelarNFSePublica>(), "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSePublica>(), "CancelarNota_ViaProxy", true);
}

void RegisterNatal(TmvlCollection& collection)
{
    // The second argument is the template's escapar flag: false for the send only, true for the
    // consults and the cancel.
    collection.Registrar(
        std::make_unique<TmvlModeloPorAmbiente<TmvlEnviarLoteRPSAbrasf>>("RecepcionarLoteRps.xml", false),
        "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlModeloPorAmbiente<TmvlConsultarSituacaoLoteRpsAbrasf>>(
                             "ConsultarSituacaoLoteRpsEnv.xml", true),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(
        std::make_unique<TmvlModeloPorAmbiente<TmvlConsultarLoteRpsAbrasf>>("ConsultarLoteRpsEnv.xml", true),
        "ConsultarLoteRPS", true);
    collection.Registrar(
        std::make_unique<TmvlModeloPorAmbiente<TmvlConsultarNFSePorRpsAbrasf>>("ConsultarNfsePorRpsEnv.xml", true),
        "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlModeloPorAmbiente<TmvlConsultarNFSeAbrasf>>("ConsultarNfseEnv.xml", true),
                         "ConsultarNFSe", true);
    collection.Registrar(std::make_unique<TmvlModeloPorAmbiente<TmvlCancelarNFSeAbrasf>>("CancelarNfseEnv.xml", true),
                         "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlEnviar_ProxyNFSeNatal>(), "Enviar_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeNatal>(), "EnviarSincrono_ViaProxy", true);
}

void RegisterIssNetOnline(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlIssNetOnline>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlRetornaChaveIssNetOnline>(), "RetornaChave", true);
    collection.Registrar(std::make_unique<TmvlAssinar_ProxyNFSeIssNetOnline>(), "AssinarXML_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeIssNetOnline>(), "GerarRegisterXml", true);
    collection.Registrar(std::make_unique<TmvlEnviar_ProxyNFSeIssNetOnline>(), "Enviar_ViaProxy", true);
}

void RegisterGovBr20(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlAssinarXMLGovBr20>(), "AssinarXML_ViaProxy", true);
    // The 2.x commands are wrapped in TmvlSemDeclaracaoEscapada. Both send proxies below validate
    // the lot as rewritten by GovBr20AsModel.
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlEnviarLoteRPSGovBr20>>(), "EnviarLoteRPS",
                         true);
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlConsultarLoteRpsAbrasf22>>(),
                         "ConsultarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlConsultarNFSeAbrasf22>>(),
                         "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlConsultarNFSePorRpsAbrasf22>>(),
                         "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlConsultarNFSeServicoTomado>>(),
                         "ConsultarNfseServicoTomado", true);
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlCancelarNFSeAbrasf22>>(), "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlLoteValidadoComoModelo<TmvlEnviar_ProxyNFSeAbrasf22, &GovBr20AsModel>>(),
                         "Enviar_ViaProxy", true);
    collection.Registrar(
        std::make_unique<TmvlLoteValidadoComoModelo<TmvlEnviarSincrono_ProxyNFSeAbrasf22, &GovBr20AsModel>>(),
        "EnviarSincrono_ViaProxy", true);
    // The consult of a note by its number, beside the consults of the 2.x list.
    collection.Registrar(std::make_unique<TmvlSemDeclaracaoEscapada<TmvlConsultarNFSeAbrasf22>>(), "ConsultarNFSe",
                         true);
}

// The schema check of the send, against the provider's file of the lot request, in the
// namespace the lot is written in.
void CheckLotSchema(TmvlNFSeAbrasf& engine, std::string_view lote, std::string_view schemaFile)
{
    // An unparsable lot fails as a schema error before the schema file is looked up.
    TmvlXPath document;
    if (!document.TryLoadXML(lote)) {
        throw EmvlSchemaValidationException("XML de envio não é um XML válido");
    }
    // The namespace comes from the lot's own root, so the one schema file is registered under
    // whatever namespace the lot declares.
    CheckCollectionSchema(engine, lote, schemaFile, document.Evaluate("namespace-uri(/*)"));
}

} // namespace

std::string WithoutEscapedDeclaration(std::string_view answer)
{
    // Every match is removed, e.g. "&lt;?xml version=1.0?&gt;&lt;A/&gt;" becomes "&lt;A/&gt;".
    // Since no '&' may appear between the two ends, a match cannot run on into the next escaped
    // tag.
    static const std::regex declaration(R"(&lt;\?xml[^&]*\?&gt;)");
    return std::regex_replace(std::string(answer), declaration, "");
}

std::string WithoutModelNamespaceOnRoot(std::string_view xml)
{
    static const std::regex root(
        R"regex((<(EnviarLoteRpsEnvio|EnviarLoteRpsSincronoEnvio)\b[^>]*?)\s+xmlns="http://www\.abrasf\.org\.br/nfse\.xsd")regex");
    return std::regex_replace(std::string(xml), root, "$1", std::regex_constants::format_first_only);
}

std::string GovBr20AsModel(std::string_view lote)
{
    std::string model(lote);
    // Both send roots are passed in turn because a lot has one or the other.
    for (const char* root : {"EnviarLoteRpsEnvio", "EnviarLoteRpsSincronoEnvio"}) {
        model = SetDefaultNamespace(std::move(model), root, kAbrasf2Namespace);
    }
    return model;
}

std::string IssNetNamespaces(std::string_view xml)
{
    // A text without the send root, such as a consult, comes back unchanged.
    if (xml.find("<EnviarLoteRpsEnvio") == std::string_view::npos) {
        return std::string(xml);
    }
    std::string result = SetDefaultNamespace(std::string(xml), "EnviarLoteRpsEnvio", kIssNetLote);
    const size_t root = result.find("<EnviarLoteRpsEnvio");
    const size_t rootEnd = result.find('>', root);
    // Only the root's own start tag is searched, so a "xmlns:tc=" deeper in the document does not
    // count. The declaration is inserted just before the root's '>'.
    if (result.substr(root, rootEnd - root).find("xmlns:tc=") == std::string::npos) {
        result.insert(rootEnd, " xmlns:tc=\"" + std::string(kIssNetTipos) + "\"");
    }
    const size_t lot = result.find("<LoteRps");
    const size_t close = result.rfind("</LoteRps>");
    // Without a LoteRps pair only the namespaces change.
    if (lot == std::string::npos || close == std::string::npos) {
        return result;
    }
    // The body starts after LoteRps's '>', so LoteRps itself keeps no prefix while the elements
    // inside it get "tc:".
    const size_t begin = result.find('>', lot) + 1;
    std::string body;
    for (size_t at = begin; at < close;) {
        const size_t tag = result.find('<', at);
        if (tag == std::string::npos || tag >= close) {
            body += result.substr(at, close - at);
            break;
        }
        body += result.substr(at, tag - at);
        // Start and end tags whose name begins with a letter get "tc:" unless they already have
        // it: "<Rps><InfRps>" becomes "<tc:Rps><tc:InfRps>" and "</Rps>" becomes "</tc:Rps>". Tags
        // such as "<!--" or "<?" are copied as they are.
        const bool closing = result[tag + 1] == '/';
        const size_t name = tag + (closing ? 2 : 1);
        if (result.compare(name, 9, "Signature") == 0 && !closing) {
            // A signature keeps its own namespace, whole.
            const size_t end = result.find("</Signature>", name);
            // 12 is the length of "</Signature>". Without a closing tag, the copy runs to the
            // lot's end.
            const size_t stop = end == std::string::npos ? close : end + 12;
            body += result.substr(tag, stop - tag);
            at = stop;
            continue;
        }
        const bool element = std::isalpha(static_cast<unsigned char>(result[name])) != 0;
        body += result.substr(tag, name - tag);
        if (element && result.compare(name, 3, "tc:") != 0) {
            body += "tc:";
        }
        at = name;
    }
    // Everything up to LoteRps's '>' and everything from "</LoteRps>" on is kept as it was.
    return result.substr(0, begin) + body + result.substr(close);
}

std::string TemplateForEnvironment(TmvlNFSeAbrasf& engine, std::string_view name)
{
    // The suffix goes before the last dot. "Modelo.xml" becomes "ModeloHom.xml" in homologation
    // and "ModeloProd.xml" in any other environment. With no dot the stem is the whole name, so
    // "Modelo" becomes "ModeloProd".
    const size_t dot = name.rfind('.');
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    const char* environment = engine.Ambiente() == TAmbienteKind::akHomologacao ? "Hom" : "Prod";
    return std::string(stem) + environment + std::string(extension);
}

void CheckCollectionSchema(TmvlNFSeAbrasf& engine, std::string_view xml, std::string_view schemaFile,
                           std::string_view nameSpace)
{
    // With validation off, not even the schema file is looked up.
    if (!engine.ValidarEsquemaAntesEnvio()) {
        return;
    }
    const std::string file = FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                                            TEngineFileKind::efkSchema, schemaFile,
                                            engine.ConfiguracoesWebService().CollectionName, engine.BaseFolder());
    TmvlSchemaValidator validator;
    // The schema folder is set to the found file's own folder, and the schema is added under the
    // namespace the caller gives.
    validator.SetSchemaFolder(platform::ExtractFilePath(file));
    validator.AddSchema(nameSpace, file);
    validator.LoadXML(xml);
    if (!validator.Validate()) {
        const std::vector<std::string> errors = validator.ErrorsAsList();
        // Only the first error goes into the message. With an empty list the message ends after
        // its header line.
        throw EmvlSchemaValidationException(platform::Format(
            "O arquivo contém 1 ou mais erros na validação de esquema:\r\n%s", errors.empty() ? "" : errors.front()));
    }
}

std::string WrapBareNotes(std::string_view answer, std::string_view infNfse, std::string_view note)
{
    const std::string open = "<" + std::string(infNfse);
    const std::string wrapOpen = "<" + std::string(note) + "><Nfse>" + open;
    // The start tag is matched with '>' or a blank after it, ignoring case, so a longer name is
    // not touched. With "InfNfse" and "ComplNfse", '<InfNfse Id="1">…</InfNfse>' becomes
    // '<ComplNfse><Nfse><InfNfse Id="1">…</InfNfse></Nfse></ComplNfse>'.
    std::string result = platform::ReplaceIgnoringCase(answer, open + ">", wrapOpen + ">");
    result = platform::ReplaceIgnoringCase(result, open + " ", wrapOpen + " ");
    const std::string close = "</" + std::string(infNfse) + ">";
    return platform::ReplaceIgnoringCase(result, close, close + "</Nfse></" + std::string(note) + ">");
}

std::unique_ptr<TmvlCollectionItem> WithoutHomologationAddress(std::unique_ptr<TmvlCollectionItem> item)
{
    return std::make_unique<TmvlOperacaoCondicionada>(std::move(item), [](TmvlNFSeAbrasf& engine) {
        // Production always passes. Homologation fails only when the city's "NFSe" value in the
        // servers ini is blank.
        if (engine.Ambiente() == TAmbienteKind::akHomologacao &&
            platform::Trim(engine.ArquivoServidoresIni().ReadString(engine.Cidade(), "NFSe", "")).empty()) {
            throw EmvlNFSeOperacaoIndisponivelException(std::string(kSemServidoresHomologacao));
        }
    });
}

// Each Customise function only forwards to its registration helper in the unnamed namespace.
void CustomiseBetha(TmvlCollection& collection)
{
    RegisterBetha(collection);
}

void CustomiseGovBr(TmvlCollection& collection)
{
    RegisterGovBr(collection);
}

void CustomisePublica(TmvlCollection& collection)
{
    RegisterPublica(collection);
}

void CustomiseIssNetOnline(TmvlCollection& collection)
{
    RegisterIssNetOnline(collection);
}

void CustomiseGovBr20(TmvlCollection& collection)
{
    RegisterGovBr20(collection);
}

void CustomiseNatal(TmvlCollection& collection)
{
    RegisterNatal(collection);
}

} // namespace providers

std::string TmvlGerarRegisterXmlNFSeBetha::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                               const std::string& rpsLogEnvio)
{
    std::string answer = ExtractEmbeddedXml(xml);
    // Bare notes are wrapped only when the base's note XPath finds nothing.
    if (!providers::NodeExists(answer, NoteXPath())) {
        answer = providers::WrapBareNotes(answer, "InfNfse", "ComplNfse");
    }
    const std::string record = TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(engine, answer, rpsLogEnvio);
    // The free text may hold markup of its own: it goes to the print as written, not parsed.
    static const std::regex outras("<OutrasInformacoes>([^<]*)</OutrasInformacoes>");
    std::string result;
    size_t copied = 0;
    // Each OutrasInformacoes holding plain text is rebuilt as CDATA of its unescaped text, so "a
    // &lt;b&gt;" becomes "<![CDATA[a <b>]]>". Any "]]>" inside is split across two sections. An
    // element that already holds a child or CDATA does not match and is copied as it is.
    for (std::sregex_iterator at(record.begin(), record.end(), outras); at != std::sregex_iterator(); ++at) {
        const std::smatch& match = *at;
        result += record.substr(copied, static_cast<size_t>(match.position(0)) - copied);
        const std::string text = platform::ReplaceAll(UnescapeXml(match[1].str()), "]]>", "]]]]><![CDATA[>");
        result += "<OutrasInformacoes><![CDATA[" + text + "]]></OutrasInformacoes>";
        // `copied` moves past each match, so the text between matches is copied once. The tail
        // after the last match is added on return.
        copied = static_cast<size_t>(match.position(0) + match.length(0));
    }
    return result + record.substr(copied);
}

void TmvlCorrigeXmlGovBr::Executar(TmvlNFSeAbrasf&)
{
    std::string xml = Parametros().Value("XML", true);
    // The provider's schemas are one file per namespace, named as the model's files: its
    // service's (first declaration only) and its complex types' (every one) go.
    static const std::regex service(R"regex(\s+xmlns(:\w+)?="[^"]*/servico_enviar_lote_rps_envio\.xsd")regex");
    static const std::regex types(R"regex(\s+xmlns(:\w+)?="[^"]*/tipos_complexos\.xsd")regex");
    xml = std::regex_replace(xml, service, "", std::regex_constants::format_first_only);
    xml = std::regex_replace(xml, types, "");
    // Both "<ContrucaoCivil>" and "</ContrucaoCivil>" are renamed, because the pattern holds only
    // the name and '>'.
    SetResponse(platform::ReplaceAll(xml, "ContrucaoCivil>", "ConstrucaoCivil>"));
}

std::string TmvlGerarRegisterXmlNFSeGovBr::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                               const std::string& rpsLogEnvio)
{
    // Both the once-escaped and twice-escaped carriage-return forms are removed before the base
    // reads the consult.
    const std::string clean = platform::ReplaceAll(platform::ReplaceAll(xml, "&amp;amp;#xD;", ""), "&amp;#xD;", "");
    return TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(engine, clean, rpsLogEnvio);
}

void TmvlCancelarNFSePublica::RegisterParams()
{
    TmvlCancelarNFSeAbrasf::RegisterParams();
    // Filled from the proxy's Extras by TmvlCancelarNota_ProxyNFSePublica::PrepararCancelamento.
    Parametros().Add("MotivoCancelamento");
}

std::string TmvlCancelarNFSePublica::CompletarPedido(TmvlNFSeAbrasf&, std::string pedido) const
{
    const std::string motivo = Parametros().Value("MotivoCancelamento");
    // A blank reason leaves the request as it was. Otherwise the element goes right after
    // "</CodigoCancelamento>".
    if (platform::Trim(motivo).empty()) {
        return pedido;
    }
    return providers::ReplaceAnchor(pedido, "</CodigoCancelamento>",
                                    "</CodigoCancelamento>" + providers::TextElement("MotivoCancelamento", motivo));
}

void TmvlCancelarNota_ProxyNFSePublica::PrepararCancelamento(TmvlNFSeAbrasf& engine)
{
    // The reason is copied from this proxy's Extras into the CancelarNFSe command's own parameter.
    engine.ObterComando("CancelarNFSe")
        .Parametros()
        .SetValue("MotivoCancelamento", ReadExtra(Parametros().Value("Extras"), "MotivoCancelamento"));
}

void TmvlEnviar_ProxyNFSeNatal::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    // Both Natal send proxies validate against "nfse.xsd" in the kModelo namespace.
    providers::CheckCollectionSchema(engine, lote, "nfse.xsd", providers::kModelo);
}

void TmvlEnviarSincrono_ProxyNFSeNatal::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    providers::CheckCollectionSchema(engine, lote, "nfse.xsd", providers::kModelo);
}

void TmvlCorrigeXmlIssNetOnline::Executar(TmvlNFSeAbrasf& engine)
{
    TmvlCorrigeXmlAbrasf::Executar(engine);
    // The base correction runs first, and the namespaces are then set on its response.
    SetResponse(providers::IssNetNamespaces(Response()));
}

void TmvlRetornaChaveIssNetOnline::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string numero = Parametros().Value("NumeroNFSe", true);
    const bool homologacao = engine.Ambiente() == TAmbienteKind::akHomologacao;
    // Note 123 gives "123_999" in homologation and "123_" followed by the city's IBGE code
    // otherwise.
    SetResponse(numero + "_" + (homologacao ? std::string("999") : engine.CodigoIBGECidade()));
}

void TmvlAssinar_ProxyNFSeIssNetOnline::Executar(TmvlNFSeAbrasf& engine)
{
    // The lot is corrected through the CorrigirXml command first, so the prefixes are in place
    // before compacting and signing. Accents are folded only when RemoverAcentos is set.
    std::string xml = providers::RunOperation(engine, "CorrigirXml", {{"XML", Parametros().Value("XML", true)}});
    xml = CompactXml(engine.RemoverAcentos() ? platform::FoldAccents(xml) : xml);
    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    // With signing off, the corrected, compacted lot is the answer.
    if (!ws.GerarAssinaturaXml) {
        SetResponse(xml);
        return;
    }
    // The Id is the LoteRps attribute named by IdTag. An empty Id gives an empty reference instead
    // of "#". The skeleton is placed after "</LoteRps>" and signed under "Ass_Lote".
    const std::string id = providers::NodeText(xml, R"(//*[local-name()="LoteRps"]/@)" + ws.IdTag);
    const std::string skeleton = engine::SignatureSkeleton(engine.CarregarModelo(engine::kSignatureTemplate),
                                                           "Ass_Lote", id.empty() ? "" : "#" + id);
    if (xml.find("</LoteRps>") == std::string::npos) {
        throw EmvlNFSeSignatureException("Não foi possível encontrar o lote (LoteRps) para assinar");
    }
    xml = providers::ReplaceAnchor(xml, "</LoteRps>", "</LoteRps>" + skeleton);
    SetResponse(engine.AssinarXml(xml, "Ass_Lote"));
}

std::string TmvlGerarRegisterXmlNFSeIssNetOnline::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                                      const std::string& rpsLogEnvio)
{
    std::string answer = ExtractEmbeddedXml(xml);
    if (!providers::NodeExists(answer, NoteXPath())) {
        // Unlike the Betha register, bare notes are looked for with the "tc:" prefix and wrapped
        // in CompNfse.
        answer = providers::WrapBareNotes(answer, "tc:InfNfse", "CompNfse");
    }
    return TmvlGerarRegisterXmlNFSeAbrasf::RegisterFromConsult(engine, answer, rpsLogEnvio);
}

void TmvlEnviar_ProxyNFSeIssNetOnline::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    // The schema namespace is taken from the lot's root (see CheckLotSchema).
    providers::CheckLotSchema(engine, lote, "servico_enviar_lote_rps_envio.xsd");
}

void TmvlAssinarXMLGovBr20::Executar(TmvlNFSeAbrasf& engine)
{
    // The model namespace comes off the send root before the 2.x signing runs, so the signed XML
    // goes on without it.
    Parametros().SetValue("XML", providers::WithoutModelNamespaceOnRoot(Parametros().Value("XML", true)));
    TmvlAssinarXMLAbrasf22::Executar(engine);
}
