/*
 * Builds Saatri requests on the ABRASF 2.2 items and puts each one into a SOAP envelope that
 * carries the login and password, through providers::saatri::Wrap. The proxy items read login and
 * senha from Extras and set them on the registered operation item before running it. The
 * credentials therefore travel through that item's parameters and stay there afterwards. The sync
 * proxy also switches the send item's EnvioSincrono flag for one call. The ISS Simples collection
 * starts from the ABRASF 2.2 set and registers over some names: sends go to RecepcionarLoteRps,
 * the sync send uses EnviarRpsSincrono.xml, signing is skipped and several proxies are refused.
 */
#include "providers/mvlSaatriCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

using providers::AsNFSeError;
using providers::CleanAnswer;
using providers::NodeExists;
using providers::RunOperation;
using providers::WantsHeader;

namespace {

// The namespace Wrap looks for to tell an already wrapped document. An envelope in any other
// namespace is wrapped again.
constexpr std::string_view kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
// Every cancel request carries this same fixed value in the template's first slot.
constexpr std::string_view kCancelId = "C1";
// The provider's first year of notes: a consult without a period asks from there.
constexpr std::string_view kFirstDay = "2014-01-01";

// Reads the named item of the Extras parameter as required, trimmed.
std::string RequiredExtra(const TmvlParams& params, std::string_view name)
{
    return std::string(platform::Trim(ReadExtra(params.Value("Extras"), name, true)));
}

// Takes login or password from this item's own parameters, as required, unescaped; Wrap escapes
// them.
std::string Credential(const TmvlParams& params, std::string_view name)
{
    return params.Value(name, true);
}

// The text as the provider takes it: compacted, without accents when the engine removes them.
std::string Normalize(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    const std::string compact = CompactXml(xml);
    return engine.RemoverAcentos() ? platform::FoldAccents(compact) : compact;
}

// Both credentials are read as required from the item's own parameters, so an item without them
// set fails here.
std::string WrapWith(TmvlNFSeAbrasf& engine, const TmvlParams& params, std::string_view xml)
{
    return CompactXml(providers::saatri::Wrap(engine, Credential(params, "login"), Credential(params, "senha"), xml));
}

// Drops the registration element when it comes out empty, matched case-insensitively. An engine
// without a municipal registration gives a Prestador with only the CPF/CNPJ part.
std::string ProviderPart(TmvlNFSeAbrasf& engine)
{
    const std::string part = FillTemplate(
        providers::CompactTemplate(engine, "Prestador.xml"),
        {CompactXml(providers::CpfCnpjPart(engine, engine.CNPJ())), EscapeXml(engine.InscricaoMunicipal())});
    return platform::ReplaceIgnoringCase(part, "<InscricaoMunicipal></InscricaoMunicipal>", "");
}

void AddCredentials(TmvlParams& params)
{
    params.Add("login");
    params.Add("senha");
}

// ---- the operations

class TmvlEnviarLoteRPSSaatri : public TmvlEnviarLoteRPSAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSSaatri"; }
    void RegisterParams() override
    {
        TmvlEnviarLoteRPSAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    // The stored send text is the lot as given. The request is compacted, accent-folded when the
    // engine says so, and then wrapped. A lot already inside a SOAP 1.1 envelope is left as it is,
    // without credentials added.
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        const std::string xml = Parametros().Value("XML");
        SetXmlEnvio(xml);
        return WrapWith(engine, Parametros(), Normalize(engine, xml));
    }
};

class TmvlEnviarLoteRPSIssSimples : public TmvlEnviarLoteRPSSaatri
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSIssSimples"; }
    // The provider's one service takes every send, whatever the caller asked for.
    std::string RetornaNomeServico() const override { return "RecepcionarLoteRps"; }
    // The SOAP action and the service type below agree with the service name, whatever the caller
    // chose.
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRps"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsRecepcionarLoteRps; }
};

class TmvlConsultarLoteRpsSaatri : public TmvlConsultarLoteRpsAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarLoteRpsSaatri"; }
    void RegisterParams() override
    {
        TmvlConsultarLoteRpsAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // Exceptions from building the request go through AsNFSeError; the protocol is required
        // and escaped.
        return AsNFSeError([&] {
            const std::string xml =
                FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                             {ProviderPart(engine), EscapeXml(Parametros().Value("Protocolo", true))});
            SetXmlEnvio(xml);
            return WrapWith(engine, Parametros(), xml);
        });
    }
};

class TmvlConsultarNFSePorRpsSaatri : public TmvlConsultarNFSePorRpsAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRpsSaatri"; }
    void RegisterParams() override
    {
        TmvlConsultarNFSePorRpsAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    // Number, series and type are not demanded here; an empty municipal registration element is
    // removed from the filled template.
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return AsNFSeError([&] {
            const std::string xml = platform::ReplaceIgnoringCase(
                FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                             {EscapeXml(Parametros().Value("NumeroRPS")), EscapeXml(Parametros().Value("SerieRPS")),
                              EscapeXml(Parametros().Value("TipoRPS")),
                              CompactXml(providers::CpfCnpjPart(engine, engine.CNPJ())),
                              EscapeXml(engine.InscricaoMunicipal())}),
                "<InscricaoMunicipal></InscricaoMunicipal>", "");
            SetXmlEnvio(xml);
            return WrapWith(engine, Parametros(), xml);
        });
    }
};

class TmvlConsultarNFSeSaatri : public TmvlConsultarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeSaatri"; }
    void RegisterParams() override
    {
        TmvlConsultarNFSeAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    // The consult goes out under the provider's action for services rendered, typed as tsOutro.
    std::string RetornaSoapActionName() const override { return "ConsultarNfseServicoPrestado"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        return AsNFSeError([&] {
            const auto value = [&](const char* name) { return std::string(platform::Trim(Parametros().Value(name))); };
            // Each part is optional. The provider part is left out when the engine has no CNPJ,
            // and the number part when no number is given.
            const std::string prestador = engine.CNPJ().empty() ? std::string() : ProviderPart(engine);
            const std::string numero = value("NumeroNFSe").empty()
                ? std::string()
                : FillTemplate(providers::CompactTemplate(engine, "NumeroNfse.xml"), {EscapeXml(value("NumeroNFSe"))});
            // A period needs both dates; one date alone is ignored. Without a period, the consult
            // asks from kFirstDay to today, formatted yyyy-mm-dd with the Brazilian settings.
            const bool periodo = !value("DataInicial").empty() && !value("DataFinal").empty();
            const std::string hoje =
                platform::FormatDateTime("yyyy-mm-dd", platform::Clock::Now(), platform::BrazilianFormatSettings());
            const std::string emissao =
                FillTemplate(providers::CompactTemplate(engine, "PeriodoEmissao.xml"),
                             {periodo ? EscapeXml(value("DataInicial")) : std::string(kFirstDay),
                              periodo ? EscapeXml(value("DataFinal")) : hoje});
            std::string tomador;
            // The taker part is added only with a CPF/CNPJ. Its municipal registration element is
            // dropped when empty.
            if (!value("TomadorCPFCNPJ").empty()) {
                tomador = platform::ReplaceIgnoringCase(
                    FillTemplate(providers::CompactTemplate(engine, "Tomador.xml"),
                                 {CompactXml(providers::CpfCnpjPart(engine, value("TomadorCPFCNPJ"))),
                                  EscapeXml(value("TomadorIM"))}),
                    "<InscricaoMunicipal></InscricaoMunicipal>", "");
            }
            // Page "1" is asked when none is given.
            const std::string pagina = value("Pagina").empty() ? std::string("1") : EscapeXml(value("Pagina"));
            const std::string xml = FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                                                 {prestador, numero, emissao, tomador, pagina});
            SetXmlEnvio(xml);
            return WrapWith(engine, Parametros(), xml);
        });
    }
};

class TmvlCancelarNFSeSaatri : public TmvlCancelarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeSaatri"; }
    void RegisterParams() override
    {
        TmvlCancelarNFSeAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        // These four reads happen before AsNFSeError, so a missing login, password, number or
        // cancel code raises its own error.
        const std::string login = Credential(Parametros(), "login");
        const std::string senha = Credential(Parametros(), "senha");
        const std::string numero = Parametros().Value("NumeroNFSe", true);
        std::string codigo(platform::Trim(Parametros().Value("CodigoCancelamento", true)));
        return AsNFSeError([&] {
            // The city comes first from CodigoMunicipioIBGE, then from Extras' CodigoMunicipio,
            // then from the engine.
            std::string ibge(platform::Trim(Parametros().Value("CodigoMunicipioIBGE")));
            if (ibge.empty()) {
                ibge = platform::Trim(ReadExtra(Parametros().Value("Extras"), "CodigoMunicipio"));
            }
            if (ibge.empty()) {
                ibge = engine.CodigoIBGECidade();
            }
            // The provider knows no reason 0: "no reason given" is its code 2.
            if (codigo == "0") {
                codigo = "2";
            }
            const std::string pedido = platform::ReplaceIgnoringCase(
                FillTemplate(providers::CompactTemplate(engine, "CancelarNfseEnvio.xml"),
                             {kCancelId, EscapeXml(numero), CompactXml(providers::CpfCnpjPart(engine, engine.CNPJ())),
                              EscapeXml(engine.InscricaoMunicipal()), EscapeXml(ibge), EscapeXml(codigo)}),
                "<InscricaoMunicipal></InscricaoMunicipal>", "");
            // The stored send text is the cancel request without credentials; only the wrapped
            // text below carries them.
            const std::string request = FillTemplate(providers::CompactTemplate(engine, "CancelarNfse.xml"), {pedido});
            SetXmlEnvio(request);
            return CompactXml(providers::saatri::Wrap(engine, login, senha, request));
        });
    }
};

// ---- the proxies

void SetCredentials(TmvlCollectionItem& item, const std::string& login, const std::string& senha)
{
    item.Parametros().SetValue("login", login);
    item.Parametros().SetValue("senha", senha);
}

class TmvlEnviar_ProxyNFSeSaatri : public TmvlEnviar_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeSaatri"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The credentials go onto the EnviarLoteRPS item, whose MontarXMLEnvio wraps with them,
        // before the base proxy flow runs.
        SetCredentials(engine.ObterComando("EnviarLoteRPS"), RequiredExtra(Parametros(), "login"),
                       RequiredExtra(Parametros(), "senha"));
        TmvlEnviar_ProxyNFSeAbrasf22::Executar(engine);
    }
};

class TmvlEnviarSincrono_ProxyNFSeSaatri : public TmvlEnviarSincrono_ProxyNFSeAbrasf22
{
public:
    // The ISS Simples collection passes its own class name and envelope template. The pointers are
    // stored, not copied, so they must outlive the item.
    explicit TmvlEnviarSincrono_ProxyNFSeSaatri(const char* className = "TmvlEnviarSincrono_ProxyNFSeSaatri",
                                                const char* modelo = "GerarNFSe.xml")
        : m_className(className)
        , m_modelo(modelo)
    { }
    const char* ClassName() const override { return m_className; }
    void RegisterParams() override
    {
        TmvlEnviarSincrono_ProxyNFSeAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    // The credentials are read from Extras and stored in this item's own parameters, where
    // EnviarLote reads them back.
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // Read before anything is built: a missing credential stops the send where it starts.
        Parametros().SetValue("login", RequiredExtra(Parametros(), "login"));
        Parametros().SetValue("senha", RequiredExtra(Parametros(), "senha"));
        TmvlEnviarSincrono_ProxyNFSeAbrasf22::Executar(engine);
    }

protected:
    std::string ModeloEnvelope() const override { return m_modelo; }
    // The request is wrapped here with the credentials. When the send item then runs, Wrap finds a
    // SOAP 1.1 Envelope and returns the text unchanged, as long as the template's root is one, so
    // it is not wrapped twice.
    std::string EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request) override
    {
        TmvlCollectionItem& send = engine.ObterComando("EnviarLoteRPS");
        // However the send ends, the next asynchronous one must not go to the synchronous service.
        const platform::ScopeExit reset([&send] { send.Parametros().SetValue("EnvioSincrono", "false"); });
        send.Parametros().SetValue("EnvioSincrono", "true");
        const std::string login = Parametros().Value("login");
        const std::string senha = Parametros().Value("senha");
        SetCredentials(send, login, senha);
        return RunOperation(engine, "EnviarLoteRPS",
                            {{"XML", CompactXml(providers::saatri::Wrap(engine, login, senha, request))}});
    }

private:
    const char* m_className;
    const char* m_modelo;
};

class TmvlConsultarLote_ProxyNFSeSaatri : public TmvlConsultarLote_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLote_ProxyNFSeSaatri"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        TmvlCollectionItem& consult = engine.ObterComando("ConsultarLoteRPS");
        SetCredentials(consult, RequiredExtra(Parametros(), "login"), RequiredExtra(Parametros(), "senha"));
        // A SOAP fault is kept raw. Any other answer is cleaned, its bare ampersands escaped, and
        // "&amp;amp;" folded back so that text already escaped stays single.
        std::string answer = RunOperation(engine, "ConsultarLoteRPS", {{"Protocolo", Parametros().Value("Protocolo")}});
        if (!platform::ContainsIgnoringCase(answer, "</faultstring>")) {
            answer = platform::ReplaceAll(EscapeBareAmpersands(CleanAnswer(answer)), "&amp;amp;", "&amp;");
        }
        if (!WantsHeader(Parametros())) {
            SetResponse(answer);
            return;
        }
        const std::string xml = XmlIsWellFormed(answer) ? RootOuterXml(answer) : answer;
        std::string canceladas;
        TmvlXPath doc;
        // Lists the numbers of cancelled notes: notes 10 and 11 give
        // "<NumeroNfse>10</NumeroNfse><NumeroNfse>11</NumeroNfse>". An answer that does not load
        // leaves the list empty.
        if (doc.TryLoadXML(xml) &&
            doc.SelectNodes(
                R"(//*[local-name()="NfseCancelamento"]//*[local-name()="IdentificacaoNfse"]/*[local-name()="Numero"])")) {
            for (const engine::XmlNode& numero : doc.CurrentNodeList()) {
                canceladas += platform::Format("<NumeroNfse>%s</NumeroNfse>", EscapeXml(numero.Text()));
            }
        }
        // Defaults to "undefined" and situation 1. A note number anywhere in the answer wins and
        // gives LoteNotas with 4. Otherwise a MensagemRetorno code gives ListaErros, with 2 for
        // E178 and 3 for any other code.
        const char* tipo = "undefined";
        const char* situacao = "1";
        const std::string codigo =
            providers::NodeText(xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])");
        if (NodeExists(xml, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])")) {
            tipo = "LoteNotas";
            situacao = "4";
        } else if (NodeExists(xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])")) {
            // E178: the lot is still being processed; any other code refused it.
            tipo = "ListaErros";
            situacao = platform::Trim(codigo) == "E178" ? "2" : "3";
        }
        SetResponse(platform::Format("<ConsultarLote><Header><TipoRetorno>%s</TipoRetorno><SituacaoLote>%s"
                                     "</SituacaoLote><NotasCanceladas>%s</NotasCanceladas></Header><ConsultaLote>%s"
                                     "</ConsultaLote></ConsultarLote>",
                                     tipo, situacao, canceladas, xml));
    }
};

class TmvlConsultarNFSePorRPS_ProxyNFSeSaatri : public TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRPS_ProxyNFSeSaatri"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        // The credentials go onto the ConsultarNFSePorRPS item before the base proxy flow runs.
        SetCredentials(engine.ObterComando("ConsultarNFSePorRPS"), RequiredExtra(Parametros(), "login"),
                       RequiredExtra(Parametros(), "senha"));
        TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf::Executar(engine);
    }
};

class TmvlConsultarNota_ProxyNFSeSaatri : public TmvlConsultarNota_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeSaatri"; }
    void RegisterParams() override
    {
        TmvlConsultarNota_ProxyNFSeAbrasf22::RegisterParams();
        AddCredentials(Parametros());
    }
    // Runs the ConsultarNFSeServicoPrestado command directly, with the note number required. Each
    // filter is set on every call, empty when absent from Extras, so values left on the item by an
    // earlier consult do not carry over.
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string login = RequiredExtra(Parametros(), "login");
        const std::string senha = RequiredExtra(Parametros(), "senha");
        const std::string numero = Parametros().Value("NumeroNota", true);
        TmvlCollectionItem& consult = engine.ObterComando("ConsultarNFSeServicoPrestado");
        SetCredentials(consult, login, senha);
        consult.Parametros().SetValue("NumeroNFSe", numero);
        for (const char* name : {"DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM", "Pagina"}) {
            consult.Parametros().SetValue(name, providers::ExtrasValue(Parametros(), name));
        }
        SetResponse(engine.ExecutarComando("ConsultarNFSeServicoPrestado"));
    }
};

class TmvlCancelarNota_ProxyNFSeSaatri : public TmvlCancelarNota_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeSaatri"; }

protected:
    // The credentials go onto the CancelarNFSe item before the base preparation runs.
    void PrepararCancelamento(TmvlNFSeAbrasf& engine) override
    {
        SetCredentials(engine.ObterComando("CancelarNFSe"), RequiredExtra(Parametros(), "login"),
                       RequiredExtra(Parametros(), "senha"));
        TmvlCancelarNota_ProxyNFSeAbrasf22::PrepararCancelamento(engine);
    }
};

// The 1.00 conversion names the 1.00 namespace on elements that the provider's 2.x documents
// take without one.
class TmvlGerarXMLPorTX2_ProxyNFSeIssSimples : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_ProxyNFSeIssSimples"; }
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22::Executar(engine);
        std::string xml = GetResponse();
        for (const char* nameSpace :
             {"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd", "http:/www.abrasf.org.br/nfse.xsd"}) {
            xml = platform::ReplaceAll(xml, platform::Format(" xmlns=\"%s\">", nameSpace), ">");
        }
        SetResponse(xml);
    }
};

// Both collections register this same signing item class under the one class name.
std::unique_ptr<TmvlCollectionItem> Unsigned()
{
    return std::make_unique<providers::Renamed<TmvlAssinarSemAssinatura>>("TmvlAssinar_ProxyNFSeSaatri");
}

// Unlike the SIGISS helper of the same name, the exception type is fixed here.
template <class Base>
std::unique_ptr<TmvlCollectionItem> RefusedAs(const char* className, std::string_view text)
{
    return providers::Refused<EmvlNFSeOperacaoIndisponivelException>(
        std::make_unique<providers::Renamed<Base>>(className), text);
}

} // namespace

void TmvlSaatriCollection::RegistrarItens()
{
    Registrar(std::make_unique<TmvlEnviarLoteRPSSaatri>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlCorrigeXmlAbrasf>(), "CorrigirXml");
    Registrar(std::make_unique<TmvlConsultarLoteRpsSaatri>(), "ConsultarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeSaatri>(), "ConsultarNFSeServicoPrestado");
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsSaatri>(), "ConsultarNFSePorRPS");
    Registrar(std::make_unique<TmvlCancelarNFSeSaatri>(), "CancelarNFSe");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf22>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
    Registrar(
        std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(providers::RowOf<TmvlSaatriCollection>().LineBreak),
        "RetornaStringQuebraDeLinha");
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22>(), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeSaatri>(), "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeSaatri>(), "EnviarSincrono_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeSaatri>(), "ConsultarLote_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeSaatri>(), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeSaatri>(), "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeSaatri>(), "CancelarNota_ViaProxy");
    Registrar(Unsigned(), "AssinarXML_ViaProxy");
}

// Registers the ABRASF 2.2 set first, then registers over the listed names with the third argument
// true. These names therefore end up with the ISS Simples items.
void TmvlISSSimplesCollection::RegistrarItens()
{
    TmvlAbrasf22Collection::RegistrarItens();
    Registrar(std::make_unique<TmvlEnviarLoteRPSIssSimples>(), "EnviarLoteRPS", true);
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeIssSimples>(), "GerarXMLPorTX2_ViaProxy", true);
    Registrar(
        RefusedAs<TmvlEnviar_ProxyNFSeAbrasf22>("TmvlEnviar_ProxyNFSeIssSimples",
                                                "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."),
        "Enviar_ViaProxy", true);
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeSaatri>("TmvlEnviarSincrono_ProxyNFSeIssSimples",
                                                                   "EnviarRpsSincrono.xml"),
              "EnviarSincrono_ViaProxy", true);
    Registrar(RefusedAs<TmvlConsultarLote_ProxyNFSeAbrasf22>("TmvlConsultarLote_ProxyNFSeIssSimples",
                                                             providers::kOperacaoNaoSuportada),
              "ConsultarLote_ViaProxy", true);
    Registrar(RefusedAs<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>("TmvlConsultarNFSePorRPS_ProxyNFSeIssSimples",
                                                                 providers::kOperacaoNaoSuportada),
              "ConsultarNFSePorRPS_ViaProxy", true);
    Registrar(RefusedAs<TmvlConsultarNota_ProxyNFSeAbrasf22>("TmvlConsultarNota_ProxyNFSeIssSimples",
                                                             providers::kOperacaoNaoSuportada),
              "ConsultarNota_ViaProxy", true);
    Registrar(Unsigned(), "AssinarXML_ViaProxy", true);
    Registrar(RefusedAs<TmvlCancelarNota_ProxyNFSeAbrasf22>("TmvlCancelarNota_ProxyNFSeIssSimples",
                                                            providers::kOperacaoNaoSuportada),
              "CancelarNota_ViaProxy", true);
}

namespace providers::saatri {

// A document whose root is a SOAP 1.1 Envelope is returned unchanged. Anything else, including
// text that does not parse, is placed unescaped as the body of envelope_soap.xml, after the
// escaped login and password.
std::string Wrap(TmvlNFSeAbrasf& engine, std::string_view login, std::string_view senha, std::string_view xml)
{
    TmvlXPath doc;
    if (doc.TryLoadXML(xml)) {
        doc.SetSelectionNamespaces(platform::Format("xmlns:soapenv=\"%s\"", kSoap11Namespace));
        if (doc.SelectNode("/soapenv:Envelope")) {
            return std::string(xml);
        }
    }
    // The credentials are values of their elements: a "<" or "&" in a password must not end them.
    return FillTemplate(providers::CompactTemplate(engine, "envelope_soap.xml"),
                        {EscapeXml(login), EscapeXml(senha), xml});
}

} // namespace providers::saatri
