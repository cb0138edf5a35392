/*
 * Tests the Belo Horizonte collection against a simulated city whose SOAP answers are scripted and
 * whose requests are recorded. Each test builds a Cycle, which registers the collections, scripts
 * four answers on one endpoint and starts the simulator. It then writes a program folder with a
 * test certificate and ini files that point location BHANTIGA at the simulator, and loads an
 * engine and a proxy over that folder. Tests drive the proxy or single collection items, then
 * inspect the last recorded request, the request count and a log counter.
 */
#include "providers/mvlBeloHorizonteCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/IniFile.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// SOAP action prefix: each scripted answer is keyed by the path plus this prefix and the operation
// name, and the single-note check compares the recorded SoapAction against the same string.
constexpr const char* kActions = "http://ws.bhiss.pbh.gov.br/";

// The answer document travels XML-escaped inside outputXML, inside a <call>Response element in the
// city's namespace, inside a SOAP envelope; for call "GerarNfse" the body opens with
// <ns2:GerarNfseResponse ...><outputXML>&lt;GerarNfseResposta.
tools::CityAnswer Output(const std::string& call, const std::string& document)
{
    return tools::CityAnswer::Envelope("<ns2:" + call +
                                       "Response xmlns:ns2=\"http://ws.bhiss.pbh.gov.br\"><outputXML>" +
                                       EscapeXml(document) + "</outputXML></ns2:" + call + "Response>");
}

// A city on Belo Horizonte's own service, as it answered before the city moved to the national
// one; the answers are scripted, the requests recorded.
struct Cycle
{
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    // Proxy is built over a raw Engine pointer and is declared after Engine, so it is destroyed
    // first.
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    // Bumped by every log callback; tests take it before and after a refused call to show nothing
    // was logged.
    int Logs = 0;

    Cycle()
    {
        providers::RegisterCollections();
        const std::string ns = "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"";
        // All four answers share one path, so the simulator tells them apart by SOAP action; this
        // one returns protocol BH77, which Enviar hands back.
        Sim.On("/bhiss-ws/nfse", std::string(kActions) + "RecepcionarLoteRps",
               Output("RecepcionarLoteRps",
                      "<EnviarLoteRpsResposta " + ns +
                          "><NumeroLote>12</NumeroLote><Protocolo>BH77</Protocolo>"
                          "</EnviarLoteRpsResposta>"));
        // One note numbered 2026000001, the same number the cancel test sends.
        Sim.On("/bhiss-ws/nfse", std::string(kActions) + "GerarNfse",
               Output("GerarNfse",
                      "<GerarNfseResposta " + ns +
                          "><ListaNfse><CompNfse><Nfse><InfNfse><Numero>2026000001</Numero>"
                          "</InfNfse></Nfse></CompNfse></ListaNfse></GerarNfseResposta>"));
        // A bare confirmation; the cancel test expects the proxy to report it as
        // <Cancelada>true</Cancelada>.
        Sim.On("/bhiss-ws/nfse", std::string(kActions) + "CancelarNfse",
               Output("CancelarNfse",
                      "<CancelarNfseResposta " + ns +
                          "><Cancelamento><Confirmacao><Pedido><InfPedidoCancelamento/></Pedido>"
                          "</Confirmacao></Cancelamento></CancelarNfseResposta>"));
        // Empty answer: the consult test only looks at what was sent.
        Sim.On("/bhiss-ws/nfse", std::string(kActions) + "ConsultarNfse",
               Output("ConsultarNfse", "<ConsultarNfseResposta " + ns + "/>"));
        // Started before BaseUrl is written into the servers file below.
        Sim.Start();
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        Root = tests::ProgramFolder("BHANTIGA",
                                    "CaminhoCertificado=" + Certificate.PfxFile + "\nSenhaCertificado=" +
                                        Certificate.Password + "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n");
        // Maps BHANTIGA to a city code and the BeloHorizonte collection; the cancel test expects
        // that code in CodigoMunicipio.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[LOCAIS]\nBHANTIGA=3106200\n[BHANTIGA]\nCollectionName=BeloHorizonte\n");
        // Only a production servers file is written, pointing at the path scripted above.
        tests::WriteFile(Root + "nfseServidoresProd.ini",
                         "[BHANTIGA]\nNFSe=" + Sim.BaseUrl() + "/bhiss-ws/nfse\nSoapURI=http://ws.bhiss.pbh.gov.br\n");
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        // The hook captures this, so a Cycle moved after construction would keep counting into the
        // old object.
        Engine->SetOnLog([this](const std::string&, const std::string&, const std::string&) { ++Logs; });
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The request the city got, out of its call element.
    std::string LastRequest() const { return providers::belohorizonte::DadosMsg(Sim.LastRequest().Text()); }
};

} // namespace

// Service names are trimmed and matched without case, and an empty name selects the lot service.
// The RetornaChave item joins note number and cancel code with an underscore: "10" and "1" give
// "10_1".
TEST(TmvlBeloHorizonteCollection, ServiceNamesAndCancelKeys)
{
    for (const auto& [given, selected] :
         std::vector<std::pair<std::string, std::string>> {{"", "EnviarLoteRpsEnvio"},
                                                           {" enviarloterpsenvio ", "EnviarLoteRpsEnvio"},
                                                           {"gerarnfseenvio", "GerarNfseEnvio"}}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(providers::belohorizonte::NomeServico(given), selected);
    }
    EXPECT_THAT([] { (void)providers::belohorizonte::NomeServico("Nota"); },
                testing::ThrowsMessage<EmvlNFSeCollectionException>(testing::StrEq("NomeServico \"Nota é inválido.")));

    providers::RegisterCollections();
    const auto collection = TmvlCollectionFactory::Instance().Criar("belohorizonte");
    EXPECT_THAT(collection->Itens().Aliases(), testing::Contains("GerarNfse"));
    TmvlCollectionItem& chave = collection->Item("RetornaChave");
    chave.Parametros().SetValue("NumeroNFSe", "10");
    chave.Parametros().SetValue("CodigoCancelamento", "1");
    // The item needs an engine to run, which a Cycle provides.
    Cycle cycle;
    chave.Executar(*cycle.Engine);
    EXPECT_EQ(chave.GetResponse(), "10_1");
}

TEST(TmvlBeloHorizonteCollection, LotAndSingleNoteTravelEscapedInTheirCallElements)
{
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The lot is generated from a TX2 with no overrides and then signed.
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(tests::Tx2With({}, "Lote.tx2"), ""), "");
    EXPECT_THAT(lot, StartsWith("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps"));
    EXPECT_THAT(lot, Not(HasSubstr("ABRASF/arquivos")));
    // Both the LoteRps and InfRps signatures must verify against the test certificate; an empty
    // result means no failure.
    EXPECT_EQ(tests::VerifyWithXmlsec1(lot, cycle.Certificate.CertificatePemFile, {"LoteRps", "InfRps"}), "");
    EXPECT_EQ(proxy.Enviar(lot, ""), "BH77");
    const std::string request = cycle.Sim.LastRequest().Text();
    // Header and data travel as escaped text inside the call element.
    EXPECT_THAT(request, HasSubstr("<ws:RecepcionarLoteRpsRequest><nfseCabecMsg>&lt;"));
    EXPECT_THAT(request, HasSubstr("<nfseDadosMsg>&lt;EnviarLoteRpsEnvio"));
    // Unescaped, the sent data equals the compacted signed lot, so transport leaves the signature
    // intact.
    EXPECT_EQ(cycle.LastRequest(), CompactXml(lot));

    // The lower-case service name still selects GerarNfseEnvio.
    const std::string single = proxy.GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "NomeServico=gerarnfseenvio");
    EXPECT_THAT(single, StartsWith("<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Rps>"));
    EXPECT_THAT(proxy.EnviarSincrono(single, "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_EQ(cycle.Sim.LastRequest().SoapAction, std::string(kActions) + "GerarNfse");
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<ws:GerarNfseRequest>"));

    // Each document only to its own service, refused before anything is logged or sent.
    const size_t sent = cycle.Sim.RequestCount();
    const int logs = cycle.Logs;
    EXPECT_THAT([&] { (void)proxy.Enviar(single, ""); },
                testing::ThrowsMessage<EmvlNFSeXmlInvalidoServico>(testing::StrEq(
                    "Xml inválido para o Serviço EnviarLoteRpsEnvio.Para este xml, utilizar o envio Síncrono.")));
    EXPECT_THAT([&] { (void)proxy.EnviarSincrono(lot, ""); },
                testing::ThrowsMessage<EmvlNFSeXmlInvalidoServico>(testing::StrEq(
                    "Xml inválido para o Serviço GerarNfseEnvio.Para este xml, utilizar o envio Assíncrono.")));
    EXPECT_THAT([&] { (void)proxy.GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "NomeServico=Nota"); },
                testing::ThrowsMessage<EmvlNFSeCollectionException>(HasSubstr("é inválido.")));
    EXPECT_EQ(cycle.Sim.RequestCount(), sent);
    EXPECT_EQ(cycle.Logs, logs);
}

// Three key forms. "2026000001_1" takes code 1 from after the underscore. A bare number takes
// CodigoCancelamento=4 from the extras. With neither, code 2 is sent.
TEST(TmvlBeloHorizonteCollection, CancelTakesItsCodeFromTheKeyOrTheExtras)
{
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const struct
    {
        const char* Chave;
        const char* Extras;
        const char* Codigo;
    } rows[] = {
        {"2026000001_1", "Cabecalho=true", "1"},
        {"2026000001", "Cabecalho=true;CodigoCancelamento=4", "4"},
        {"2026000001", "Cabecalho=true", "2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Chave);
        EXPECT_THAT(proxy.CancelarNota(row.Chave, row.Extras), HasSubstr("<Cancelada>true</Cancelada>"));
        const std::string request = cycle.LastRequest();
        EXPECT_THAT(request, HasSubstr("<CodigoCancelamento>" + std::string(row.Codigo) + "</CodigoCancelamento>"));
        EXPECT_THAT(request, HasSubstr("<CodigoMunicipio>3106200</CodigoMunicipio>"));
        EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<ws:CancelarNfseRequest>"));
    }
    const size_t sent = cycle.Sim.RequestCount();
    // A trailing underscore with no code throws before any request goes out.
    EXPECT_THAT([&] { (void)proxy.CancelarNota("2026000001_", ""); },
                testing::ThrowsMessage<EmvlNFSeException>(HasSubstr("Não foi encontrado o código de cancelamento")));
    EXPECT_EQ(cycle.Sim.RequestCount(), sent);
}

// "123.456.789-09" is sent as <Cpf>12345678909</Cpf>, and the empty TomadorIM adds nothing to
// Tomador.
TEST(TmvlBeloHorizonteCollection, TakerDocumentsAreSentAsTheirDigits)
{
    Cycle cycle;
    (void)providers::RunOperation(*cycle.Engine, "ConsultarNFSe",
                                  {{"NumeroNFSe", "5"}, {"TomadorCPFCNPJ", "123.456.789-09"}, {"TomadorIM", ""}});
    const std::string request = cycle.LastRequest();
    EXPECT_THAT(request, HasSubstr("<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></Tomador>"));
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<ws:ConsultarNfseRequest>"));
}

TEST(TmvlBeloHorizonteCollection, TheCityItselfStaysOnTheNationalService)
{
    // Reads the shipped data file, not the test folder, so BHANTIGA exists only in the tests.
    const platform::IniFile locais(tests::SourceDir() + "data/nfseLocais.ini");
    EXPECT_EQ(locais.ReadString("BELOHORIZONTE", "CollectionName", ""), "Nacional");
}
