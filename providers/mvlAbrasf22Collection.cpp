/*
 * Registers the operations of the ABRASF 2.02 and 2.01 collections and implements the ones that
 * differ from the 1.00 items: TX2 conversion, lot signing, asynchronous and synchronous sends,
 * consults, the signed cancel and the 2.01 substitution. Each request is built the same way:
 * values are trimmed and escaped, filled into a compacted template, stored with SetXmlEnvio, then
 * passed through TratarTexto and wrapped by MontarEnvelope. State shared with the engine, namely
 * the mapping file name and the lot-signature setting, is changed only inside a ScopeExit that
 * restores it, even when a step throws. Proxy operations reach the registered items by name,
 * through ObterComando, ExecutarComando and RunOperation, and set parameters on those shared
 * items.
 */
#include "providers/mvlAbrasf22Collection.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/crypto/OstreloX.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/LotShape.h"
#include "providers/mvlCollectionUtils.h"

namespace {

// Matches the RPS element under any namespace prefix. The substitution uses it to count the RPS it
// was given, and the signer setup uses it to find them.
constexpr std::string_view kRpsNode = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
// The Id the cancel request gives its InfPedidoCancelamento, signed by that Id.
constexpr std::string_view kCancelId = "C1";
// From the first day notes were issued to tomorrow: a consult without dates covers everything.
constexpr std::string_view kFirstDay = "2003-01-01";

// Only "true" in any letter case, with surrounding spaces allowed, counts as true. "1", "sim" or
// an empty value are false.
bool IsTrue(std::string_view value)
{
    return platform::EqualsIgnoreCase(platform::Trim(value), "true");
}

// The lot's layout version this collection writes when the city names none.
std::string DefaultVersion(const TmvlNFSeAbrasf& engine)
{
    // Compares the collection's name with the registered name of the 2.01 collection. So only that
    // collection writes "2.01", and a collection of any other name writes "2.02".
    return platform::EqualsIgnoreCase(engine.ConfiguracoesWebService().CollectionName,
                                      providers::RowOf<TmvlAbrasf21Collection>().Name)
        ? "2.01"
        : "2.02";
}

// A city of layout 2.04 says so with VersaoLoteRps; its lot and requests differ from 2.02's.
bool Layout204(const TmvlNFSeAbrasf& engine)
{
    // The value must be exactly "2.04" once trimmed. "2.4", "204" or an empty value all keep the
    // 2.02 behaviour.
    return platform::Trim(engine.ValorLocal("VersaoLoteRps")) == "2.04";
}

providers::LotShape Shape2(TmvlNFSeAbrasf& engine)
{
    // The plain and the proxy TX2 conversions both take their shape from here, so the two paths
    // write the same lot for the same city.
    return providers::LotShapeOf(engine, DefaultVersion(engine), true);
}

// Counts lines that read INCLUIRRPS in any case once trimmed. A line " IncluirRps " counts, but
// "INCLUIRRPS;1" does not.
int RpsInTx2(const std::string& fileName)
{
    int count = 0;
    for (const std::string& line : platform::SplitLines(engine::ReadTextFile(fileName))) {
        count += platform::EqualsIgnoreCase(platform::Trim(line), "INCLUIRRPS") ? 1 : 0;
    }
    return count;
}

// The synchronous conversion, and any of a 2.04 city, reads its own mapping for this call only: a
// later asynchronous conversion on the same engine must find the lot's mapping again.
template <class Convert>
std::string WithSendMapping(TmvlNFSeAbrasf& engine, std::string_view extras, const std::string& tx2,
                            const Convert& convert)
{
    const bool sync = IsTrue(ReadExtra(extras, "EnvioSincrono"));
    // When the send is neither synchronous nor of a 2.04 city, the conversion keeps the engine's
    // current mapping and the RPS count check below is skipped.
    if (!sync && !Layout204(engine)) {
        return convert();
    }
    const std::string previous = engine.MappingFileName();
    // Declared before the mapping changes, so the lot's mapping comes back even when the
    // conversion or the count check throws.
    const platform::ScopeExit restore([&] { engine.SetMappingFileName(previous); });
    // This picks one of three files. A synchronous send of a 2.04 city gives
    // "MappingEnvioSincrono-2.04.txt", any other synchronous send gives
    // "MappingEnvioSincrono.txt", and an asynchronous send of a 2.04 city gives
    // "Mapping-2.04.txt".
    engine.SetMappingFileName(std::string(sync ? "MappingEnvioSincrono" : "Mapping") +
                              (Layout204(engine) ? "-2.04.txt" : ".txt"));
    std::string xml = convert();
    // GerarNfseEnvio holds one RPS: the others of the file would be dropped without a word and
    // never issued.
    const int rps = platform::FileExists(tx2) ? RpsInTx2(tx2) : 0;
    // The check applies only when the converted root is GerarNfseEnvio, so a lot of many RPS
    // passes. Example: a file with 3 INCLUIRRPS lines converted to GerarNfseEnvio throws with the
    // count 3.
    if (rps > 1 && providers::NodeExists(xml, R"(/*[local-name()="GerarNfseEnvio"])")) {
        throw EmvlNFSeCheckParams(platform::Format(
            "O envio síncrono gera uma NFS-e por vez, e o arquivo TX2 traz %d RPS: envie-os em lote ou um a um.", rps));
    }
    return xml;
}

// The layouts refuse an empty registration: a party without one is sent without the element.
std::string WithoutEmptyRegistration(const std::string& xml)
{
    // Only the exact empty pair is removed, in any case, everywhere in the XML. A self-closing
    // element or one that holds spaces stays.
    return platform::ReplaceIgnoringCase(xml, "<InscricaoMunicipal></InscricaoMunicipal>", "");
}

// The named template takes two values in this order: the CpfCnpj part, then the trimmed and
// escaped municipal registration.
std::string Part(TmvlNFSeAbrasf& engine, std::string_view name, std::string_view document, std::string_view im)
{
    return WithoutEmptyRegistration(
        FillTemplate(providers::CompactTemplate(engine, name),
                     {providers::CpfCnpjPart(engine, document), EscapeXml(platform::Trim(im))}));
}

std::string ProviderPart(TmvlNFSeAbrasf& engine)
{
    return Part(engine, "Prestador.xml", engine.CNPJ(), engine.InscricaoMunicipal());
}

std::string Tomorrow()
{
    // The end of the default issue period, one day past the current clock, so notes issued today
    // are included.
    return platform::FormatDateTime("yyyy-mm-dd", platform::AddDays(platform::Clock::Now(), 1),
                                    platform::BrazilianFormatSettings());
}

// InfPedidoCancelamento signed by its Id, as the 2.x services verify it.
std::string SignCancelRequest(TmvlNFSeAbrasf& engine, std::string_view xml, std::string_view id = kCancelId)
{
    OstreloX component;
    // An empty certificate path is passed on as empty rather than expanded.
    component.SetCaminhoCertificado(
        engine.CaminhoCertificado().empty() ? std::string() : engine.Utility().ExpandPath(engine.CaminhoCertificado()));
    component.SetSenhaCertificado(engine.SenhaCertificado());
    component.SetElementName("InfPedidoCancelamento");
    component.SetSecondOption(3);
    component.SetSignatureOption(0);
    // The engine chooses the signer for each digest the component asks for.
    component.SetSignerSource([&engine](engine::SignatureDigest digest) { return engine.SelectedSigner(digest); });
    return component.Sign(xml, id);
}

// The city's IBGE code for the cancel: the one given, else the Extras', else the engine city's.
std::string CancelCity(TmvlNFSeAbrasf& engine, std::string_view given, std::string_view extras)
{
    // The given code wins once trimmed, then the trimmed CodigoMunicipio of the Extras. The
    // engine's city code is returned as it is, without trimming.
    std::string ibge(platform::Trim(given));
    if (ibge.empty()) {
        ibge = platform::Trim(ReadExtra(extras, "CodigoMunicipio"));
    }
    return ibge.empty() ? engine.CodigoIBGECidade() : ibge;
}

// Only a trimmed "0" is changed. Example: " 0 " becomes "1", while "00" or "2" pass unchanged.
std::string CancelCode(std::string_view code)
{
    const std::string trimmed(platform::Trim(code));
    // The 2.x layouts have no reason 0: the caller's "no reason given" is an error of issue.
    return trimmed == "0" ? std::string("1") : trimmed;
}

} // namespace

namespace providers {

// The length is that of the trimmed text, so a CNPJ written with punctuation (18 characters) is
// sent with the Cpf template. The result is not compacted here, so callers that need it compact it
// themselves.
std::string CpfCnpjPart(TmvlNFSeAbrasf& engine, std::string_view document)
{
    const std::string number(platform::Trim(document));
    // Filled as loaded: the two parts are one element each.
    return FillTemplate(engine.CarregarModelo(number.size() == 14 ? "Cnpj.xml" : "Cpf.xml"), {EscapeXml(number)});
}

} // namespace providers

using providers::AsNFSeError;
using providers::RunOperation;

// Registers 21 operations, each under its own name. Proxies and other operations find them by
// these names, for example "EnviarLoteRPS" and "CancelarNFSe".
void TmvlAbrasf22Collection::RegistrarItens()
{
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_Abrasf22>(), "GerarXMLPorTX2");
    Registrar(std::make_unique<TmvlCorrigeXmlAbrasf22>(), "CorrigirXml");
    Registrar(std::make_unique<TmvlEnviarLoteRPSAbrasf22>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarLoteRpsAbrasf22>(), "ConsultarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeAbrasf22>(), "ConsultarNFSeServicoPrestado");
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsAbrasf22>(), "ConsultarNFSePorRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeServicoTomado>(), "ConsultarNfseServicoTomado");
    Registrar(std::make_unique<TmvlCancelarNFSeAbrasf22>(), "CancelarNFSe");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf22>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    // The common-field operation receives the 1.00 collection's registered name rather than this
    // collection's name.
    Registrar(std::make_unique<TmvlRetornaCampoComumAbrasf>(providers::RowOf<TmvlAbrasfCollection>().Name),
              "RetornaCampoComum");
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaAbrasf22>(), "RetornaStringQuebraDeLinha");
    Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22>(), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlAssinarXMLAbrasf22>(), "AssinarXML_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf22>(), "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf22>(), "EnviarSincrono_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf22>(), "ConsultarLote_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf22>(), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>(), "CancelarNota_ViaProxy");
}

// The 2.02 list is registered first, so that the three calls passing true replace entries that
// already exist. SubstituirNFSe is the only operation added that 2.02 lacks.
void TmvlAbrasf21Collection::RegistrarItens()
{
    TmvlAbrasf22Collection::RegistrarItens();
    Registrar(std::make_unique<TmvlEnviarLoteRPSAbrasf21>(), "EnviarLoteRPS", true);
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf21>(), "GerarRegisterXml", true);
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaAbrasf21>(), "RetornaStringQuebraDeLinha", true);
    Registrar(std::make_unique<TmvlSubstituirNFSeAbrasf21>(), "SubstituirNFSe");
}

// ---- conversion

void TmvlGerarXMLPorTX2_Abrasf22::RegisterParams()
{
    // Extras carries EnvioSincrono, which the conversion reads to choose the mapping.
    TmvlGerarXMLPorTX2_Abrasf::RegisterParams();
    Parametros().Add("Extras");
}

void TmvlGerarXMLPorTX2_Abrasf22::Executar(TmvlNFSeAbrasf& engine)
{
    // The comma operator runs the base conversion and then yields the response it set. That XML
    // passes the RPS count check and is set again as this operation's response.
    SetResponse(WithSendMapping(engine, Parametros().Value("Extras"),
                                platform::NativePath(Parametros().Value("ArquivoTX2")),
                                [&] { return (TmvlGerarXMLPorTX2_Abrasf::Executar(engine), Response()); }));
}

providers::LotShape TmvlGerarXMLPorTX2_Abrasf22::FormaDoLote(TmvlNFSeAbrasf& engine)
{
    return Shape2(engine);
}

// Same as the plain conversion, through the proxy base. The RPS count check is applied to the
// proxy path too.
void TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22::Executar(TmvlNFSeAbrasf& engine)
{
    SetResponse(WithSendMapping(engine, Parametros().Value("Extras"),
                                platform::NativePath(Parametros().Value("ArquivoTX2")),
                                [&] { return (TmvlGerarXMLPorTX2_ProxyNFSeAbrasf::Executar(engine), Response()); }));
}

providers::LotShape TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22::FormaDoLote(TmvlNFSeAbrasf& engine)
{
    return Shape2(engine);
}

// ---- signing

void TmvlAssinarXMLAbrasf22::ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const
{
    // RpsIdXPath takes the Id attribute in either letter case, joined as an XPath union.
    signer.SetRpsIdXPath(std::string(kRpsNode));
    kinds.RpsKind = 3;
    kinds.RpsIdXPath = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
                       R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
}

void TmvlAssinarXMLAbrasf22::Executar(TmvlNFSeAbrasf& engine)
{
    // A single RPS turned into a note (GerarNfseEnvio, a substitution) has no lot to sign; the
    // city's setting holds again for the next document.
    TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    // The city's setting is saved before any change, and the guard restores it after signing or
    // when signing throws.
    const bool lotSignature = ws.GerarAssinaturaXml;
    const platform::ScopeExit restore([&] { ws.GerarAssinaturaXml = lotSignature; });
    const std::string xml = Parametros().Value("XML");
    // The test is a case-insensitive text search, so "GerarNfseEnvio" anywhere in the XML turns
    // lot signing off. So does any XML without a LoteRps element.
    if (platform::ContainsIgnoringCase(xml, "GerarNfseEnvio") ||
        !providers::NodeExists(xml, R"(//*[local-name()="LoteRps"])")) {
        ws.GerarAssinaturaXml = false;
    }
    TmvlAssinar_ProxyNFSe_SignerX::Executar(engine);
}

// ---- sending

void TmvlEnviarLoteRPSAbrasf22::RegisterParams()
{
    TmvlEnviarLoteRPSAbrasf::RegisterParams();
    Parametros().Add("EnvioSincrono");
}

bool TmvlEnviarLoteRPSAbrasf22::Sincrono() const
{
    // An instance whose parameter list lacks EnvioSincrono is always asynchronous.
    return Parametros().Exists("EnvioSincrono") && IsTrue(Parametros().Value("EnvioSincrono"));
}

std::string TmvlEnviarLoteRPSAbrasf22::RetornaNomeServico() const
{
    return Sincrono() ? ServicoSincrono() : std::string();
}

TTipoServico TmvlEnviarLoteRPSAbrasf22::TipoServico() const
{
    return Sincrono() ? TTipoServico::tsOutro : TTipoServico::tsRecepcionarLoteRps;
}

std::string TmvlEnviarLoteRPSAbrasf22::ObterIdentificadorEnvio(std::string_view xml) const
{
    // CDATA is removed and the embedded document extracted first. A lot is named by its
    // NumeroLote. A synchronous send, which has no lot, falls back to the first Numero, the RPS
    // number.
    const std::string document = ExtractEmbeddedXml(RemoveCData(xml));
    const std::string lote = providers::NodeText(document, R"(//*[local-name()="NumeroLote"])");
    return lote.empty() ? providers::NodeText(document, R"(//*[local-name()="Numero"])") : lote;
}

std::string TmvlEnviarLoteRPSAbrasf22::SentRpsXPath() const
{
    // The RPS of a lot, or the single RPS of a synchronous send outside any list.
    return R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]|)"
           R"(//*[local-name()="InfDeclaracaoPrestacaoServico"][not(ancestor::*[local-name()="ListaRps"])])";
}

// Either the base's test of the protocol passes, or the answer holds a note number under
// Nfse/InfNfse.
bool TmvlEnviarLoteRPSAbrasf22::LoteAceito(std::string_view answer) const
{
    // A synchronous answer has no protocol worth the name, but the note itself.
    return TmvlEnviarLoteRPSAbrasf::LoteAceito(answer) ||
        !providers::NodeText(answer, R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])")
             .empty();
}

namespace {

// The send is checked against the schema its city's layout names.
void ValidateSend(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    // The mapping is swapped only for the validation and is restored on return or throw. A city
    // not on 2.04 validates against the current mapping.
    const std::string previous = engine.MappingFileName();
    const platform::ScopeExit restore([&] { engine.SetMappingFileName(previous); });
    if (Layout204(engine)) {
        engine.SetMappingFileName("Mapping-2.04.txt");
    }
    (void)TmvlCollectionUtils::ValidarXmlEnvio(engine, lote);
}

} // namespace

void TmvlEnviar_ProxyNFSeAbrasf22::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    ValidateSend(engine, lote);
}

void TmvlEnviarSincrono_ProxyNFSeAbrasf22::RegisterParams()
{
    TmvlEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
    Parametros().Add("EnvioSincrono");
}

void TmvlEnviarSincrono_ProxyNFSeAbrasf22::ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote)
{
    ValidateSend(engine, lote);
}

std::string TmvlEnviarSincrono_ProxyNFSeAbrasf22::EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request)
{
    // The registered send item is shared. After this call its EnvioSincrono is reset to "false",
    // even when the send throws, so a later lot sent through it goes asynchronously.
    TmvlCollectionItem& send = engine.ObterComando("EnviarLoteRPS");
    const platform::ScopeExit reset([&] { send.Parametros().SetValue("EnvioSincrono", "false"); });
    return RunOperation(engine, "EnviarLoteRPS", {{"XML", request}, {"EnvioSincrono", "true"}});
}

// ---- consults

std::string TmvlConsultarLoteRpsAbrasf22::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        // The protocol and the provider part fill the template in this order.
        const std::string protocolo = Parametros().Value("Protocolo", true);
        const std::string xml = FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                                             {ProviderPart(engine), EscapeXml(protocolo)});
        SetXmlEnvio(xml);
        // Text treatment happens before the envelope is built, and compaction happens after it.
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarLoteRpsAbrasf22::ObterIdentificadorEnvio(std::string_view xml) const
{
    return providers::NodeText(ExtractEmbeddedXml(RemoveCData(xml)), R"(//*[local-name()="Protocolo"])");
}

std::string TmvlConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        // The five values go in this order: number, series, type, CpfCnpj, registration. An empty
        // registration is then dropped.
        const std::string xml = WithoutEmptyRegistration(
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {EscapeXml(Parametros().Value("NumeroRPS")), EscapeXml(Parametros().Value("SerieRPS")),
                          EscapeXml(Parametros().Value("TipoRPS")), providers::CpfCnpjPart(engine, engine.CNPJ()),
                          EscapeXml(engine.InscricaoMunicipal())}));
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarNFSePorRpsAbrasf22::ObterIdentificadorEnvio(std::string_view xml) const
{
    return TmvlConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(RemoveCData(xml));
}

void TmvlConsultarNFSeAbrasf22::RegisterParams()
{
    TmvlConsultarNFSeAbrasf::RegisterParams();
    Parametros().Add("CompetenciaDataInicial");
    Parametros().Add("CompetenciaDataFinal");
    Parametros().Add("Pagina");
}

std::string TmvlConsultarNFSeAbrasf22::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        // Every parameter is read trimmed. An IM given without its CPF/CNPJ is ignored.
        const auto value = [&](const char* name) { return std::string(platform::Trim(Parametros().Value(name))); };
        const std::string consulente = ConsulentePart(engine);
        // Without a provider CNPJ, the provider part is sent empty.
        const std::string prestador = engine.CNPJ().empty() ? std::string() : ProviderPart(engine);
        std::string numero;
        if (!value("NumeroNFSe").empty()) {
            numero =
                FillTemplate(providers::CompactTemplate(engine, "NumeroNfse.xml"), {EscapeXml(value("NumeroNFSe"))});
        }
        // A period counts only when both ends are given. Example: DataInicial alone makes emissao
        // false, so the default range from 2003-01-01 to tomorrow is sent.
        const bool emissao = !value("DataInicial").empty() && !value("DataFinal").empty();
        const bool competencia = !value("CompetenciaDataInicial").empty() && !value("CompetenciaDataFinal").empty();
        if (emissao && competencia) {
            // The layout takes one period or the other, never both.
            throw EmvlNFSeCheckParams("Informe o período de emissão ou o de competência, não os dois.");
        }
        std::string periodoEmissao;
        std::string periodoCompetencia;
        // This branch is taken only when a number was given, so a 2.04 consult without a number
        // still sends a period.
        if (Layout204(engine) && !numero.empty()) {
            // Layout 2.04 filters by one of number and periods: the number alone finds the note.
        } else if (competencia) {
            periodoCompetencia =
                FillTemplate(providers::CompactTemplate(engine, "PeriodoCompetencia.xml"),
                             {EscapeXml(value("CompetenciaDataInicial")), EscapeXml(value("CompetenciaDataFinal"))});
        } else {
            periodoEmissao = FillTemplate(providers::CompactTemplate(engine, "PeriodoEmissao.xml"),
                                          {emissao ? EscapeXml(value("DataInicial")) : std::string(kFirstDay),
                                           emissao ? EscapeXml(value("DataFinal")) : Tomorrow()});
        }
        std::string tomador;
        if (!value("TomadorCPFCNPJ").empty()) {
            tomador = Part(engine, "Tomador.xml", value("TomadorCPFCNPJ"), value("TomadorIM"));
        }
        std::string intermediario;
        if (!value("IntermediarioCPFCNPJ").empty()) {
            intermediario =
                Part(engine, "IntermediarioServico.xml", value("IntermediarioCPFCNPJ"), value("IntermediarioIM"));
        }
        // An empty page sends page 1.
        const std::string pagina = value("Pagina").empty() ? std::string("1") : EscapeXml(value("Pagina"));
        const std::string modelo = providers::CompactTemplate(engine, NomeModelo());
        // With a consulting party, the template takes eight values and the provider moves after
        // the periods. Without one, the provider leads and there are seven values.
        const std::string xml = consulente.empty()
            ? FillTemplate(modelo,
                           {prestador, numero, periodoEmissao, periodoCompetencia, tomador, intermediario, pagina})
            : FillTemplate(
                  modelo,
                  {consulente, numero, periodoEmissao, periodoCompetencia, prestador, tomador, intermediario, pagina});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

std::string TmvlConsultarNFSeAbrasf22::TratarResposta(TmvlNFSeAbrasf&, std::string_view answer)
{
    return ExtractSoapBody(answer);
}

void TmvlConsultarNFSeServicoTomado::RegisterParams()
{
    TmvlConsultarNFSeAbrasf22::RegisterParams();
    Parametros().Add("ConsulenteCPFCNPJ");
    Parametros().Add("ConsulenteIM");
}

std::string TmvlConsultarNFSeServicoTomado::ConsulentePart(TmvlNFSeAbrasf& engine)
{
    // No consulting document means no part at all, even when ConsulenteIM is given.
    const std::string document(platform::Trim(Parametros().Value("ConsulenteCPFCNPJ")));
    return document.empty() ? std::string()
                            : Part(engine, "Consulente.xml", document, Parametros().Value("ConsulenteIM"));
}

// ---- cancel

void TmvlCancelarNFSeAbrasf22::RegisterParams()
{
    TmvlCancelarNFSeAbrasf::RegisterParams();
    Parametros().Add("Extras");
}

std::string TmvlCancelarNFSeAbrasf22::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        const std::string numero = Parametros().Value("NumeroNFSe", true);
        const std::string codigo = CancelCode(Parametros().Value("CodigoCancelamento", true));
        // The parameter is read untrimmed here and trimmed by CancelCity, with the Extras read as
        // the fallback.
        const std::string ibge =
            CancelCity(engine, Parametros().Value("CodigoMunicipioIBGE"), Parametros().Value("Extras"));
        // The CpfCnpj template is filled as loaded, so it is compacted here before it goes into
        // the order.
        const std::string cpfCnpj = CompactXml(providers::CpfCnpjPart(engine, engine.CNPJ()));
        const std::string id = IdPedidoCancelamento();
        const std::string pedido = WithoutEmptyRegistration(
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {EscapeXml(id), EscapeXml(numero), cpfCnpj, EscapeXml(engine.InscricaoMunicipal()),
                          EscapeXml(ibge), EscapeXml(codigo)}));
        // The order is built, prepared and signed, and only then wrapped. MontarRequisicao must
        // not alter the signed InfPedidoCancelamento.
        const std::string request =
            MontarRequisicao(engine, SignCancelRequest(engine, PrepararPedido(engine, pedido), id));
        // The stored XML is the request without its SOAP envelope.
        SetXmlEnvio(request);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(request)));
    });
}

std::string TmvlCancelarNFSeAbrasf22::IdPedidoCancelamento() const
{
    return std::string(kCancelId);
}

std::string TmvlCancelarNFSeAbrasf22::PrepararPedido(TmvlNFSeAbrasf& engine, const std::string& pedido)
{
    return CorrigirXml(engine, pedido);
}

std::string TmvlCancelarNFSeAbrasf22::MontarRequisicao(TmvlNFSeAbrasf& engine, const std::string& pedidoAssinado)
{
    return FillTemplate(providers::CompactTemplate(engine, "CancelarNfse.xml"), {pedidoAssinado});
}

std::string TmvlCancelarNFSeAbrasf22::TratarResposta(TmvlNFSeAbrasf&, std::string_view answer)
{
    return ExtractSoapBody(answer);
}

void TmvlCancelarNota_ProxyNFSeAbrasf22::PrepararCancelamento(TmvlNFSeAbrasf& engine)
{
    // Hands the proxy's Extras to the registered cancel item, so its CancelCity can read
    // CodigoMunicipio from them.
    engine.ObterComando("CancelarNFSe").Parametros().SetValue("Extras", Parametros().Value("Extras"));
}

// ---- print register and line breaks

engine::XmlNode TmvlGerarRegisterXmlNFSeAbrasf22::NoteElement(const engine::XmlNode& note) const
{
    const engine::XmlNode parent = note.Parent();
    // The register takes the CompNfse wrapper when the note sits in one, and the Nfse element
    // itself otherwise.
    return parent && parent.LocalName() == "CompNfse" ? parent : note;
}

std::string TmvlGerarRegisterXmlNFSeAbrasf21::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                                                  const std::string& rpsLogEnvio)
{
    // "ConfirmacaoCancelamento>" matches both tags. Example: "<ConfirmacaoCancelamento>" becomes
    // "<Confirmacao>" and "</ConfirmacaoCancelamento>" becomes "</Confirmacao>". The request tags
    // are renamed only when they carry no attributes.
    std::string result = TmvlGerarRegisterXmlNFSeAbrasf22::RegisterFromConsult(engine, xml, rpsLogEnvio);
    result = platform::ReplaceAll(result, "ConfirmacaoCancelamento>", "Confirmacao>");
    result = platform::ReplaceAll(result, "<PedidoCancelamento>", "<Pedido>");
    return platform::ReplaceAll(result, "</PedidoCancelamento>", "</Pedido>");
}

void TmvlRetornaStringQuebraDeLinhaAbrasf22::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string& text = engine.ConfiguracoesWebService().StringQuebraDeLinha;
    // The configured break wins. When none is configured, the break is CR LF.
    SetResponse(text.empty() ? std::string("\r\n") : text);
}

void TmvlRetornaStringQuebraDeLinhaAbrasf21::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string& text = engine.ConfiguracoesWebService().StringQuebraDeLinha;
    // Version 2.01 services keep an escaped break in the text itself.
    SetResponse(text.empty() ? std::string("&amp;lt;br /&amp;gt;") : text);
}

void TmvlExtractEscapedContentAbrasf22::Executar(TmvlNFSeAbrasf&)
{
    SetResponse(Parametros().Value("XML", true));
}

// ---- proxies

void TmvlConsultarNota_ProxyNFSeAbrasf22::Executar(TmvlNFSeAbrasf& engine)
{
    // The note number is always set. Each listed field is copied from the Extras, trimmed, so a
    // field missing from them clears whatever an earlier call left on the shared consult item.
    const std::string numero = Parametros().Value("NumeroNota", true);
    const std::string extras = Parametros().Value("Extras");
    TmvlCollectionItem& consult = engine.ObterComando("ConsultarNFSeServicoPrestado");
    consult.Parametros().SetValue("NumeroNFSe", numero);
    for (const char* name :
         {"DataInicial", "DataFinal", "CompetenciaDataInicial", "CompetenciaDataFinal", "TomadorCPFCNPJ", "TomadorIM",
          "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM", "Pagina"}) {
        consult.Parametros().SetValue(name, platform::Trim(ReadExtra(extras, name)));
    }
    SetResponse(engine.ExecutarComando("ConsultarNFSeServicoPrestado"));
}

// ---- substitution

void TmvlSubstituirNFSeAbrasf21::RegisterParams()
{
    Parametros().Add("XML");
    Parametros().Add("NumeroNFSe");
    // The reason defaults to "1", and CancelCode still turns a "0" into "1".
    Parametros().Add("CodigoCancelamento", "1");
    Parametros().Add("CodigoMunicipioIBGE");
}

std::string TmvlSubstituirNFSeAbrasf21::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return AsNFSeError([&] {
        const std::string numero = Parametros().Value("NumeroNFSe", true);
        const std::string codigo = CancelCode(Parametros().Value("CodigoCancelamento", true, "1"));
        std::string ibge(platform::Trim(Parametros().Value("CodigoMunicipioIBGE")));
        if (ibge.empty()) {
            ibge = engine.CodigoIBGECidade();
        }
        // The RPS is checked before anything is read or signed: one note is replaced by one RPS.
        TmvlXPath document;
        document.LoadXML(Parametros().Value("XML"));
        // The RPS is looked for by element, in any namespace. None found and more than one found
        // are both refused before anything is signed.
        if (!document.SelectNodes(kRpsNode)) {
            throw EmvlNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
        }
        if (document.CurrentNodeList().size() > 1) {
            throw EmvlNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
        }
        // The single RPS's markup is read here. Blank markup is refused.
        const std::string rps = document.CurrentNodeList().front().Xml();
        if (platform::Trim(rps).empty()) {
            throw EmvlNFSeXmlInvalidoServico("XML de substituição está vazio");
        }
        // The template takes six values: number, compacted CpfCnpj, registration, city, reason,
        // and the RPS root.
        std::string xml = FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                                       {EscapeXml(numero), CompactXml(providers::CpfCnpjPart(engine, engine.CNPJ())),
                                        EscapeXml(engine.InscricaoMunicipal()), EscapeXml(ibge), EscapeXml(codigo),
                                        RootOuterXml(rps)});
        // The cancel order is signed first with the default Id "C1". Text treatment is applied
        // here because the envelope below does not apply it again.
        xml = SignCancelRequest(engine, TratarTexto(xml));
        // The signing item sees no LoteRps in this document, so it turns lot signing off and signs
        // only the RPS. Its Extras are passed empty.
        const std::string signedRps = RunOperation(engine, "AssinarXML_ViaProxy", {{"XML", xml}, {"Extras", ""}});
        const std::string request = FillTemplate(engine.CarregarModelo("SubstituirNfse.xml"), {signedRps});
        SetXmlEnvio(request);
        // The envelope wraps a request that is already signed and treated, so only compaction
        // follows.
        return CompactarXml(MontarEnvelope(engine, request));
    });
}
