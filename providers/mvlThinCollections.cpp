/*
 * Builds the thin collections: a reference collection gets the entries named in its table row,
 * then the row's own customise function. ApplyCollectionRow registers three kinds of entry: the
 * line-break text, a signer chosen by the row's signing variant, and, for rows without
 * homologation, guarded copies of the sending operations. The guards and refusals are
 * TmvlOperacaoCondicionada wrappers, which run a check before handing their parameters to the
 * wrapped operation. Small text helpers rewrite request templates and default namespaces, and the
 * classes at the end each override one step of their reference operation.
 */
#include "providers/mvlThinCollections.h"

#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"

namespace providers {
namespace {

// Maps the row's signing variant to the item registered as AssinarXML_ViaProxy; SignerXChanged
// carries the row's SignerX options into the adjusted signer.
std::unique_ptr<TmvlCollectionItem> SignerFor(const CollectionRow& row)
{
    switch (row.Signing) {
    case SigningVariant::EngineByNode:
        return std::make_unique<TmvlAssinar_ProxyNFSeAbrasf>();
    case SigningVariant::SignerX:
        return std::make_unique<TmvlAssinar_ProxyNFSe_SignerX>();
    case SigningVariant::SignerXAbrasf2:
        return std::make_unique<TmvlAssinarXMLAbrasf22>();
    case SigningVariant::SignerXChanged:
        return std::make_unique<TmvlAssinarSignerXAjustado>(row.SignerX);
    case SigningVariant::Unsigned:
        return std::make_unique<TmvlAssinarSemAssinatura>();
    // NormalisedOnly and OwnFlow fall through to a null result, so ApplyCollectionRow registers no
    // signer for them.
    case SigningVariant::NormalisedOnly:
    case SigningVariant::OwnFlow:
        break;
    }
    // The collection registers its own.
    return nullptr;
}

// Every operation of the 1.00 list that reaches the city's service, with its proxy.
void GuardSendingOperations(TmvlCollection& collection)
{
    // Each operation is wrapped anew and registered under its reference name, so a call in
    // homologation throws before the wrapped operation runs.
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlEnviarLoteRPSAbrasf>()), "EnviarLoteRPS", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarSituacaoLoteRpsAbrasf>()),
                         "ConsultarSituacaoLoteRPS", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarLoteRpsAbrasf>()), "ConsultarLoteRPS", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarNFSeAbrasf>()), "ConsultarNFSe", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarNFSePorRpsAbrasf>()), "ConsultarNFSePorRPS",
                         true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlCancelarNFSeAbrasf>()), "CancelarNFSe", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf>()), "Enviar_ViaProxy", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>()),
                         "EnviarSincrono_ViaProxy", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>()),
                         "ConsultarLote_ViaProxy", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf>()),
                         "ConsultarNota_ViaProxy", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>()),
                         "ConsultarNFSePorRPS_ViaProxy", true);
    collection.Registrar(WithoutHomologation(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf>()),
                         "CancelarNota_ViaProxy", true);
}

// The element names this provider gives the note, wherever the reference reads CompNfse.
constexpr std::string_view kCuritibaNote =
    R"((local-name()="CompNfse" or local-name()="tcCompNfse" or local-name()="ConsultarNfsePorRpsResult"))";

// True when the name just matched ends here: at the end of the text, at '>' or '/', or at
// whitespace. This keeps a search for "<Lote" from stopping at "<LoteRps".
bool IsTagEnd(std::string_view xml, size_t at)
{
    return at >= xml.size() || xml[at] == '>' || xml[at] == '/' || xml[at] == ' ' || xml[at] == '\t' ||
        xml[at] == '\r' || xml[at] == '\n';
}

} // namespace

// Only the synchronous send and the consult of a note reach this provider's service.
void CustomiseGovDigital(TmvlCollection& collection)
{
    // Refused keeps each operation's parameters declared through the wrapper, but every Executar
    // throws EmvlNFSeCollectionException with the default text before the wrapped operation runs.
    collection.Registrar(Refused<EmvlNFSeCollectionException>(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf22>()),
                         "Enviar_ViaProxy", true);
    collection.Registrar(Refused<EmvlNFSeCollectionException>(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf22>()),
                         "ConsultarLote_ViaProxy", true);
    collection.Registrar(
        Refused<EmvlNFSeCollectionException>(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>()),
        "ConsultarNFSePorRPS_ViaProxy", true);
    collection.Registrar(Refused<EmvlNFSeCollectionException>(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>()),
                         "CancelarNota_ViaProxy", true);
}

void CustomiseWebIss(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlEnviarLoteRPSWebIss>(), "EnviarLoteRPS", true);
}

void CustomiseCuritiba(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeCuritiba>(), "GerarRegisterXml", true);
    // This item is built with the collection's own name.
    collection.Registrar(std::make_unique<TmvlRetornaCampoComumAbrasf>(collection.Name()), "RetornaCampoComum", true);
}

void CustomiseThema(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlAssinarXML>(), "AssinarXML", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSeThema>(), "ConsultarNFSe", true);
}

std::string SetDefaultNamespace(std::string xml, std::string_view element, std::string_view uri)
{
    const std::string open = "<" + std::string(element);
    size_t at = xml.find(open);
    // Skips matches whose next character continues a longer name: in "<LoteRps><Lote>", a search
    // for Lote passes the first match and stops at the second.
    while (at != std::string::npos && !IsTagEnd(xml, at + open.size())) {
        at = xml.find(open, at + open.size());
    }
    if (at == std::string::npos) {
        return xml;
    }
    // The start tag runs up to the first '>' after the match; text cut off before that '>' is
    // returned unchanged.
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) {
        return xml;
    }
    const std::string_view tag = std::string_view(xml).substr(at, end - at);
    size_t declaration = std::string_view::npos;
    // The earliest of the four blank-led forms wins; a prefixed declaration such as xmlns:ds="…"
    // does not match, because ':' stands where '=' is required.
    for (const char blank : {' ', '\t', '\r', '\n'}) {
        declaration = std::min(declaration, tag.find(std::string(1, blank) + "xmlns=\""));
    }
    if (declaration == std::string_view::npos) {
        // With no default declaration, one is inserted right after the element name: <Lote>
        // becomes <Lote xmlns="uri">.
        xml.insert(at + open.size(), " xmlns=\"" + std::string(uri) + "\"");
        return xml;
    }
    // 8 is the length of the blank plus xmlns=". For <Lote xmlns="a"> the match is at 5 within the
    // tag, so the value starts at at+13, on the a, and runs to the next quote.
    const size_t valueStart = at + declaration + 8;
    const size_t valueEnd = xml.find('"', valueStart);
    xml.replace(valueStart, valueEnd - valueStart, uri);
    return xml;
}

void ApplyCollectionRow(TmvlCollection& collection, const CollectionRow& row)
{
    // Registered first, under the reference's name for the line-break operation, carrying the
    // row's text.
    collection.Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(row.LineBreak),
                         "RetornaStringQuebraDeLinha", true);
    if (std::unique_ptr<TmvlCollectionItem> signer = SignerFor(row)) {
        collection.Registrar(std::move(signer), "AssinarXML_ViaProxy", true);
    }
    if (row.WithoutHomologation) {
        GuardSendingOperations(collection);
    }
    // The customise function runs after every table-driven entry, so what it registers comes last.
    if (row.Customise) {
        row.Customise(collection);
    }
}

const CollectionRow& ThinCollectionRow(std::string_view name)
{
    const CollectionRow* row = FindCollectionRow(name);
    // A missing row and a row without a class name are both errors, so a collection that the table
    // does not describe cannot be built.
    if (!row || !row->ClassName) {
        throw EmvlNFSeCollectionException(
            platform::Format("A coleção \"%s\" não tem linha na tabela de coleções.", name));
    }
    return *row;
}

const char* ThinClassName(const CollectionRow* row)
{
    // Until RegistrarItens has looked up the row, the class reports the generic template name.
    return row ? row->ClassName : "TmvlThinCollection";
}

std::unique_ptr<TmvlCollectionItem> WithoutHomologation(std::unique_ptr<TmvlCollectionItem> item)
{
    // The check runs on every Executar, not at registration, so the environment at the moment of
    // the call decides. Outside homologation the wrapped operation runs as usual.
    return std::make_unique<TmvlOperacaoCondicionada>(std::move(item), [](TmvlNFSeAbrasf& engine) {
        if (engine.Ambiente() == TAmbienteKind::akHomologacao) {
            throw EmvlNFSeOperacaoIndisponivelException(std::string(kSemServidoresHomologacao));
        }
    });
}

std::unique_ptr<TmvlCollectionItem> WithExtrasFor(std::unique_ptr<TmvlCollectionItem> item,
                                                  std::vector<std::string> operations)
{
    return std::make_unique<TmvlOperacaoCondicionada>(
        std::move(item), [operations = std::move(operations)](TmvlNFSeAbrasf& engine, const TmvlParams& params) {
            // Copies this operation's Extras into each named operation that declares an Extras
            // parameter; operations without one are left alone. The copying happens before the
            // wrapped operation runs.
            const std::string extras = params.Value("Extras");
            for (const std::string& name : operations) {
                TmvlCollectionItem& target = engine.ObterComando(name);
                if (target.Parametros().Exists("Extras")) {
                    target.Parametros().SetValue("Extras", extras);
                }
            }
        });
}

std::string ReplaceAnchor(std::string_view request, std::string_view anchor, std::string_view replacement)
{
    std::string result(request);
    // Only the first occurrence is replaced: anchor "#A#" in "#A#-#A#" with "x" gives "x-#A#".
    if (const size_t at = result.find(anchor); at != std::string::npos) {
        result.replace(at, anchor.size(), replacement);
    }
    return result;
}

std::string TextElement(std::string_view name, std::string_view value)
{
    // Only the value is escaped; the name is written as given.
    return "<" + std::string(name) + ">" + EscapeXml(value) + "</" + std::string(name) + ">";
}

} // namespace providers

void TmvlRetornaStringQuebraDeLinhaTabela::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string& configured = engine.ConfiguracoesWebService().StringQuebraDeLinha;
    // The engine's configured text wins whenever it is not empty; the row's text is the fallback.
    SetResponse(configured.empty() ? m_text : configured);
}

void TmvlAssinarSemAssinatura::Executar(TmvlNFSeAbrasf&)
{
    // The response is the input document itself, with no signature added.
    SetResponse(Parametros().Value("XML", true));
}

void TmvlAssinarSignerXAjustado::ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const
{
    // A negative option, or a null Id attribute, leaves that setting as the base signer configured
    // it. LotKind changes the kinds passed back rather than the signer.
    if (m_options.SecondOption >= 0) {
        signer.SetSecondOption(m_options.SecondOption);
    }
    if (m_options.SignatureOption >= 0) {
        signer.SetSignatureOption(m_options.SignatureOption);
    }
    if (m_options.NodeKind >= 0) {
        signer.SetNodeKind(m_options.NodeKind);
    }
    if (m_options.LotKind >= 0) {
        kinds.LotKind = m_options.LotKind;
    }
    if (m_options.IdAttribute != nullptr) {
        signer.SetIdAttribute(m_options.IdAttribute);
    }
}

void TmvlOperacaoCondicionada::RegisterParams()
{
    // The wrapped operation is initialised with this collection and its parameters are copied, so
    // callers set on the wrapper the same parameters that the operation declares.
    m_inner->Inicializar(Collection());
    Parametros() = m_inner->Parametros();
}

void TmvlOperacaoCondicionada::Executar(TmvlNFSeAbrasf& engine)
{
    // The check sees the parameters as the caller set them on the wrapper; if it throws, the
    // wrapped operation is neither given them nor run.
    m_check(engine, Parametros());
    m_inner->Parametros() = Parametros();
    // Clearing first stops a response from an earlier run from being read through GetResponse
    // after this one.
    m_inner->ClearResponse();
    m_inner->Executar(engine);
}

std::string TmvlEnviarLoteRPSWebIss::ObterIdentificadorEnvio(std::string_view xml) const
{
    const std::string lote = TmvlEnviarLoteRPSAbrasf::ObterIdentificadorEnvio(xml);
    // When the base returns an empty lot number, the identifier becomes the text of a Numero
    // element in the embedded XML.
    return lote.empty() ? providers::NodeText(ExtractEmbeddedXml(xml), R"(//*[local-name()="Numero"])") : lote;
}

std::string TmvlGerarRegisterXmlNFSeCuritiba::NoteXPath() const
{
    return "//*[" + std::string(providers::kCuritibaNote) + "]";
}

std::string TmvlConsultarNFSeThema::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    std::string request = TmvlConsultarNFSeAbrasf::MontarXMLEnvio(engine);
    for (const char* name : {"TomadorCPFCNPJ", "IntermediarioCPFCNPJ"}) {
        const std::string document = Parametros().Value(name);
        // An empty document is skipped and one of 14 characters is left as a CNPJ; any length
        // other than 11 throws.
        if (document.empty() || document.size() == 14) {
            continue;
        }
        if (document.size() != 11) {
            throw EmvlNFSeCheckParams(
                platform::Format("Tamanho do parâmetro %s não é válido. Informe um CPF, CNPJ ou vazio.", name));
        }
        // A document of 11 characters is a person's: the reference's request named it a CNPJ.
        const std::string escaped = EscapeXml(document);
        // Every <Cnpj> that holds exactly the escaped document becomes <Cpf>, e.g.
        // <Cnpj>12345678901</Cnpj> becomes <Cpf>12345678901</Cpf>. When the taker and the
        // intermediary share a document, the first pass rewrites both.
        request = platform::ReplaceAll(request, "<Cnpj>" + escaped + "</Cnpj>", "<Cpf>" + escaped + "</Cpf>");
    }
    return request;
}
