/*
 * Builds Belo Horizonte's collection on top of the ABRASF one. RegistrarItens registers the ABRASF
 * items first and the city's items after them. Each SOAP item escapes the request inside an
 * element named after the call. Log identifiers are read from the request carried in nfseDadosMsg.
 * Both senders check that the document's root fits the service before building. The proxy items
 * generate from a TX2, validate, run other registered operations through RunOperation, and turn
 * the answer into a protocol, the note, or a failure built from that operation's logged response.
 */
#include "providers/mvlBeloHorizonteCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

using providers::NodeExists;
using providers::NodeText;
using providers::RunOperation;

namespace {

constexpr std::string_view kNamespace = "http://www.abrasf.org.br/nfse.xsd";
constexpr std::string_view kLote = "EnviarLoteRpsEnvio";
constexpr std::string_view kUnica = "GerarNfseEnvio";

// The request, after its CDATA, as the log names it.
std::string Request(std::string_view xml)
{
    return RemoveCData(providers::belohorizonte::DadosMsg(xml));
}

// Tries the names in the given order and returns the first one with text, or an empty string when
// none has any. With {"NumeroLote", "Numero"}, a lot's number wins over the Numero elements inside
// it.
std::string FirstOf(std::string_view xml, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const std::string text = NodeText(xml, platform::Format(R"(//*[local-name()="%s"])", name));
        if (!text.empty()) {
            return text;
        }
    }
    return {};
}

// A send must go to the service its document is written for: the city takes a single note's
// document only synchronously and a lot only asynchronously.
void CheckService(std::string_view xml, std::string_view expected)
{
    // Only the other service's root in the reference namespace is rejected. A root with any other
    // name or namespace passes this check. The message names the send mode to use instead.
    const bool lote = expected == kLote;
    const std::string_view other = lote ? kUnica : kLote;
    if (NodeExists(xml, platform::Format(R"(/*[local-name()="%s" and namespace-uri()="%s"])", other, kNamespace))) {
        throw EmvlNFSeXmlInvalidoServico(
            platform::Format("Xml inválido para o Serviço %s.Para este xml, utilizar o envio %s.", expected,
                             lote ? "Síncrono" : "Assíncrono"));
    }
}

// The document of the taker or intermediary: its digits, as a Cnpj or a Cpf.
std::string CpfCnpj(std::string_view document)
{
    // Punctuation is dropped first. Then exactly 14 digits make a Cnpj, and any other count makes
    // a Cpf.
    const std::string digits = platform::DigitsOnly(document);
    return platform::Format(digits.size() == 14 ? "<Cnpj>%s</Cnpj>" : "<Cpf>%s</Cpf>", digits);
}

// Each SOAP operation of the city: the reference's request, escaped into the element named
// after the call.
template <class Base>
class TmvlItemBeloHorizonte : public Base
{
public:
    TmvlItemBeloHorizonte(const char* className, const char* call)
        : m_className(className)
        , m_call(call)
    { }
    const char* ClassName() const override { return m_className; }
    // The request is returned unescaped because MontarEnvelope escapes it once when it fills the
    // envelope.
    std::string EscaparXmlItem(TmvlNFSeAbrasf&, std::string_view xml) const override { return std::string(xml); }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        // The call's name fills the first and third slots, around the escaped request.
        return FillTemplate(providers::CompactTemplate(engine, "envelope_soap.xml"), {m_call, EscapeXml(xml), m_call});
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        // The base reads the identifier from the bare request: the nfseDadosMsg content with its
        // CDATA removed.
        return Base::ObterIdentificadorEnvio(Request(xml));
    }

private:
    const char* m_className;
    const char* m_call;
};

class TmvlEnviarLoteRPSBeloHorizonte : public TmvlItemBeloHorizonte<TmvlEnviarLoteRPSAbrasf>
{
public:
    // The defaults serve the lot. The single-note item reuses this class with its own class name,
    // call and expected root.
    TmvlEnviarLoteRPSBeloHorizonte(const char* className = "TmvlEnviarLoteRPSBeloHorizonte",
                                   const char* call = "RecepcionarLoteRpsRequest", std::string_view service = kLote)
        : TmvlItemBeloHorizonte(className, call)
        , m_service(service)
    { }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // The raw XML parameter is checked before the base builds the send, so a document for the
        // wrong service never reaches the envelope.
        CheckService(Parametros().Value("XML"), m_service);
        return TmvlItemBeloHorizonte::MontarXMLEnvio(engine);
    }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        // The lot number comes first. A single note's request has none, so its first Numero is
        // used instead.
        return FirstOf(Request(xml), {"NumeroLote", "Numero"});
    }

private:
    std::string_view m_service;
};

class TmvlGerarNFSeBeloHorizonte : public TmvlEnviarLoteRPSBeloHorizonte
{
public:
    TmvlGerarNFSeBeloHorizonte()
        : TmvlEnviarLoteRPSBeloHorizonte("TmvlGerarNFSeBeloHorizonte", "GerarNfseRequest", kUnica)
    { }
    std::string RetornaNomeServico() const override { return "GerarNfse"; }
    std::string RetornaSoapActionName() const override { return "GerarNfse"; }
    std::string PrefixoLog() const override { return "gerar_nfse_"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }

protected:
    // The answer is the note itself: its number says the city took the RPS.
    bool LoteAceito(std::string_view answer) const override
    {
        // Accepted only when Nfse/InfNfse/Numero has text, not merely when the answer has no
        // error.
        return !NodeText(answer, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])")
                    .empty();
    }
};

class TmvlConsultarNFSePorRpsBeloHorizonte : public TmvlItemBeloHorizonte<TmvlConsultarNFSePorRpsAbrasf>
{
public:
    TmvlConsultarNFSePorRpsBeloHorizonte()
        : TmvlItemBeloHorizonte("TmvlConsultarNFSePorRpsBeloHorizonte", "ConsultarNfsePorRpsRequest")
    { }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        // For example, Numero 15, Serie A and Tipo 1 give "15-A-1". Without a Numero, the whole
        // compacted request becomes the identifier.
        const std::string request = CompactXml(Request(xml));
        const std::string numero = NodeText(request, R"((//*[local-name()="Numero"])[1])");
        if (numero.empty()) {
            return request;
        }
        return platform::Format("%s-%s-%s", numero, NodeText(request, R"((//*[local-name()="Serie"])[1])"),
                                NodeText(request, R"((//*[local-name()="Tipo"])[1])"));
    }
};

class TmvlConsultarNFSeBeloHorizonte : public TmvlItemBeloHorizonte<TmvlConsultarNFSeAbrasf>
{
public:
    TmvlConsultarNFSeBeloHorizonte()
        : TmvlItemBeloHorizonte("TmvlConsultarNFSeBeloHorizonte", "ConsultarNfseRequest")
    { }

protected:
    // The consult's document goes as Cnpj or Cpf according to its digit count.
    std::string DocumentoConsulta(std::string_view document) const override { return CpfCnpj(document); }
};

class TmvlRetornaChaveBeloHorizonte : public TmvlRetornaChaveAbrasf
{
public:
    const char* ClassName() const override { return "TmvlRetornaChaveBeloHorizonte"; }
    void RegisterParams() override
    {
        Parametros().Add("NumeroNFSe");
        Parametros().Add("CodigoCancelamento");
    }
    void Executar(TmvlNFSeAbrasf&) override
    {
        // Both parameters are required. For example, note 123 with code 2 gives "123_2", the key
        // whose second part the proxy cancel reads back as its code.
        SetResponse(Parametros().Value("NumeroNFSe", true) + "_" + Parametros().Value("CodigoCancelamento", true));
    }
};

// The lot or single note of the TX2, in the document of the service asked for.
std::string ServiceDocument(TmvlNFSeAbrasf& engine, const std::string& generated, const std::string& service)
{
    TmvlXPath doc;
    doc.LoadXML(generated);
    const bool lote = service == kLote;
    std::string inner;
    // A lot takes every child of the generated root. A single note takes only the first Rps. If
    // nothing is selected, the template is filled with an empty string.
    if (doc.SelectNodes(lote ? "/*/*" : R"(//*[local-name()="Rps"])")) {
        for (const engine::XmlNode& node : doc.CurrentNodeList()) {
            inner += node.Xml();
            if (!lote) {
                break;
            }
        }
    }
    // The reference writes its own namespace on the parts; the service's document names the city's.
    for (const char* nameSpace :
         {"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd", "http:/www.abrasf.org.br/nfse.xsd", kNamespace.data()}) {
        // Removing the default-namespace declarations leaves the parts unqualified, so they fall
        // under whatever namespace the template's enclosing element declares.
        inner = platform::ReplaceAll(inner, platform::Format(" xmlns=\"%s\"", nameSpace), "");
    }
    // Undoes the double escaping of ampersands, so "&amp;amp;" turns back into "&amp;".
    inner = platform::ReplaceAll(inner, "&amp;amp;", "&amp;");
    // The template is named after the service, for example "EnviarLoteRpsEnvio.xml".
    return CompactXml(FillTemplate(providers::CompactTemplate(engine, service + ".xml"), {inner}));
}

class TmvlGerarXMLPorTX2BeloHorizonte : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf
{
public:
    explicit TmvlGerarXMLPorTX2BeloHorizonte(bool proxy)
        : m_proxy(proxy)
    { }
    const char* ClassName() const override
    {
        return m_proxy ? "TmvlGerarXMLPorTX2_ProxyNFSeBeloHorizonte" : "TmvlGerarXMLPorTX2BeloHorizonte";
    }
    void RegisterParams() override
    {
        // The proxy form keeps the proxy's parameters. The direct form adds NomeServico, which
        // defaults to the lot.
        if (m_proxy) {
            TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::RegisterParams();
        } else {
            TmvlGerarXMLPorTX2_Abrasf::RegisterParams();
            Parametros().Add("NomeServico", kLote);
        }
    }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string extras = m_proxy ? Parametros().Value("Extras") : std::string();
        // Through the proxy, the service comes from Extras. In both forms an empty value means the
        // lot, and an unknown name throws.
        const std::string service = providers::belohorizonte::NomeServico(m_proxy ? ReadExtra(extras, "NomeServico")
                                                                                  : Parametros().Value("NomeServico"));
        const std::string file = platform::NativePath(Parametros().Value("ArquivoTX2", true));
        std::string xml = ServiceDocument(engine, GenerateXml(engine, file), service);
        const std::string delimiter = m_proxy ? ReadExtra(extras, "Delimitador") : std::string();
        // A delimiter can only come from the proxy's Extras; when it is empty the document is
        // returned as is.
        SetResponse(delimiter.empty() ? xml : Delimit(xml, delimiter));
    }

protected:
    std::string ConfigSection() const override { return m_proxy ? "ENVIAR" : "XMLENVIO"; }

private:
    bool m_proxy;
};

std::string LogOf(TmvlNFSeAbrasf& engine, std::string_view operation)
{
    // Returns an empty log when the registered item is not a SOAP item.
    const auto* item = dynamic_cast<const TmvlSOAPItem*>(&engine.ObterComando(operation));
    return item ? item->LogResposta() : std::string();
}

void ValidateIfAsked(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // Validation runs only when the engine asks for it before sending.
    if (!engine.ValidarEsquemaAntesEnvio()) {
        return;
    }
    const std::string schema = FindEngineFile(engine.DiretorioTemplates(), engine.DiretorioEsquemas(), engine.Cidade(),
                                              TEngineFileKind::efkSchema, "nfse.xsd",
                                              engine.ConfiguracoesWebService().CollectionName, engine.BaseFolder());
    engine.ValidarXmlComEsquema(xml, schema);
}

class TmvlEnviar_ProxyNFSeBeloHorizonte : public TmvlEnviar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeBeloHorizonte"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = Parametros().Value("XML");
        ValidateIfAsked(engine, xml);
        CheckService(xml, kLote);
        // The lot goes through the collection's own EnviarLoteRPS item, so it gets the same
        // envelope and log as a direct send.
        const std::string answer = RunOperation(engine, "EnviarLoteRPS", {{"XML", xml}});
        // Carriage-return references are removed before the protocol is read.
        const std::string document = platform::ReplaceAll(ExtractEmbeddedXml(answer), "&#xD;", "");
        const std::string protocolo(platform::Trim(NodeText(document, R"(//*[local-name()="Protocolo"])")));
        // An empty protocol or "0" counts as a failed send, built from the EnviarLoteRPS log.
        SetResponse(!protocolo.empty() && protocolo != "0" ? protocolo
                                                           : providers::FailedSend(LogOf(engine, "EnviarLoteRPS")));
    }
};

class TmvlEnviarSincrono_ProxyNFSeBeloHorizonte : public TmvlEnviarSincrono_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeBeloHorizonte"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = Parametros().Value("XML", true);
        ValidateIfAsked(engine, xml);
        CheckService(xml, kUnica);
        const std::string raw = RunOperation(engine, "GerarNfse", {{"XML", xml}});
        const std::string log = LogOf(engine, "GerarNfse");
        // A fault or an empty answer issued nothing: neither may count as sent.
        if (platform::ContainsIgnoringCase(raw, "</faultstring>") || platform::Trim(raw).empty()) {
            SetResponse(providers::FailedSend(log));
            return;
        }
        const std::string answer = providers::CleanAnswer(raw);
        const char* codigo = R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])";
        // A MensagemRetorno code, or an answer that is not well-formed XML, also counts as a
        // failed send.
        if (NodeExists(answer, codigo) || !XmlIsWellFormed(answer)) {
            SetResponse(providers::FailedSend(log));
            return;
        }
        if (!providers::WantsHeader(Parametros())) {
            SetResponse(answer);
            return;
        }
        const std::string document = RootOuterXml(answer);
        // TipoRetorno is "LoteNotas" only when the note has a number, and "undefined" otherwise.
        SetResponse(platform::Format(
            "<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header><EnvioLoteSincrono>%s"
            "</EnvioLoteSincrono></EnviarLoteSincrono>",
            NodeExists(document, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])")
                ? "LoteNotas"
                : "undefined",
            document));
    }
};

class TmvlCancelarNota_ProxyNFSeBeloHorizonte : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeBeloHorizonte"; }

protected:
    std::string ObterCodigoMunicipioIBGE(TmvlNFSeAbrasf& engine) const override { return engine.CodigoIBGECidade(); }
    std::string ObterCodigoCancelamento(TmvlNFSeAbrasf&) const override
    {
        // The code sits between the first and second underscores. "123_45_x" gives "45", "123_45"
        // gives "45", and "123_" throws. A key with no underscore falls back to Extras
        // CodigoCancelamento, and then to "2".
        const std::string chave = Parametros().Value("ChaveNota");
        const size_t separator = chave.find('_');
        if (separator != std::string::npos) {
            const std::string rest = chave.substr(separator + 1);
            const std::string codigo(platform::Trim(rest.substr(0, rest.find('_'))));
            if (codigo.empty()) {
                throw EmvlNFSeException("Não foi encontrado o código de cancelamento na chave. Favor verificar a "
                                        "documentação sobre como montar a chave para cancelamento de NFSe");
            }
            return codigo;
        }
        const std::string codigo = providers::ExtrasValue(Parametros(), "CodigoCancelamento");
        return codigo.empty() ? std::string("2") : codigo;
    }
};

template <class Base>
std::unique_ptr<TmvlCollectionItem> CallItem(const char* className, const char* call)
{
    return std::make_unique<TmvlItemBeloHorizonte<Base>>(className, call);
}

} // namespace

void TmvlBeloHorizonteCollection::RegistrarItens()
{
    // The ABRASF items are registered first, then the city's items.
    TmvlAbrasfCollection::RegistrarItens();
    Registrar(std::make_unique<TmvlGerarXMLPorTX2BeloHorizonte>(false), "GerarXMLPorTX2", true);
    Registrar(std::make_unique<TmvlAssinar_ProxyNFSe_SignerX>(), "AssinarXML", true);
    Registrar(std::make_unique<TmvlEnviarLoteRPSBeloHorizonte>(), "EnviarLoteRPS", true);
    Registrar(std::make_unique<TmvlGerarNFSeBeloHorizonte>(), "GerarNfse");
    Registrar(CallItem<TmvlConsultarSituacaoLoteRpsAbrasf>("TmvlConsultarSituacaoLoteRpsBeloHorizonte",
                                                           "ConsultarSituacaoLoteRpsRequest"),
              "ConsultarSituacaoLoteRPS", true);
    Registrar(CallItem<TmvlConsultarLoteRpsAbrasf>("TmvlConsultarLoteRpsBeloHorizonte", "ConsultarLoteRpsRequest"),
              "ConsultarLoteRPS", true);
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsBeloHorizonte>(), "ConsultarNFSePorRPS", true);
    Registrar(std::make_unique<TmvlConsultarNFSeBeloHorizonte>(), "ConsultarNFSe", true);
    Registrar(CallItem<TmvlCancelarNFSeAbrasf>("TmvlCancelarNFSeBeloHorizonte", "CancelarNfseRequest"), "CancelarNFSe",
              true);
    Registrar(std::make_unique<providers::Renamed<TmvlGerarRegisterXmlNFSeAbrasf>>("TmvlGerarRegisterXmlNFSe"),
              "GerarRegisterXml", true);
    Registrar(std::make_unique<TmvlRetornaChaveBeloHorizonte>(), "RetornaChave", true);
    // The line break comes from the collection table row for this collection.
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(
                  providers::RowOf<TmvlBeloHorizonteCollection>().LineBreak),
              "RetornaStringQuebraDeLinha", true);
    Registrar(std::make_unique<TmvlGerarXMLPorTX2BeloHorizonte>(true), "GerarXMLPorTX2_ViaProxy", true);
    Registrar(std::make_unique<TmvlAssinar_ProxyNFSe_SignerX>(), "AssinarXML_ViaProxy", true);
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeBeloHorizonte>(), "Enviar_ViaProxy", true);
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeBeloHorizonte>(), "EnviarSincrono_ViaProxy", true);
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeBeloHorizonte>(), "CancelarNota_ViaProxy", true);
}

namespace providers::belohorizonte {

std::string NomeServico(std::string_view value)
{
    const std::string_view trimmed = platform::Trim(value);
    // Matching ignores case, so "gerarnfseenvio" returns "GerarNfseEnvio". Empty or blank input
    // means the lot, and any other name throws.
    if (trimmed.empty() || platform::EqualsIgnoreCase(trimmed, kLote)) {
        return std::string(kLote);
    }
    if (platform::EqualsIgnoreCase(trimmed, kUnica)) {
        return std::string(kUnica);
    }
    throw EmvlNFSeCollectionException(platform::Format("NomeServico \"%s é inválido.", std::string(trimmed)));
}

std::string DadosMsg(std::string_view logged)
{
    const std::string dados = NodeText(logged, R"(//*[local-name()="nfseDadosMsg"])");
    // A missing or whitespace-only nfseDadosMsg returns the logged text itself.
    return platform::Trim(dados).empty() ? std::string(logged) : dados;
}

} // namespace providers::belohorizonte
