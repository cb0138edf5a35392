/*
 * Runs the Simpliss collection end to end for Piracicaba against a simulated city, and checks the
 * collection's namespace rewriting on its own. The Piracicaba fixture installs the city's service
 * in the simulator. It points the shipped homologation servers file at that service, then builds
 * the engine and proxy over the edited files. Each test drives the proxy through conversion from
 * TX2, signing, sending, consulting and cancelling. It then checks what the simulated city
 * recorded: schema checks, credentials and received documents. Tests with an invalid document
 * require zero requests to reach the simulator.
 */
#include "providers/mvlSimplissCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SimplissCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

// The namespace attribute the service expects on request roots (EnviarLoteRpsEnvio,
// GerarNovaNfseEnvio, GerarNfse).
constexpr const char* kServico = R"(xmlns="http://www.sistema.com.br/Sistema.Ws.Nfse")";
// The namespace attribute the lot data expects on LoteRps and Rps.
constexpr const char* kDados = R"(xmlns="http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd")";

// Piracicaba as shipped (its locals and servers files), its service address pointed at the
// simulated city.
struct Piracicaba
{
    tools::SimplissCity City {tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/"};
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    // The order matters: collections are registered and the simulator started before the servers
    // file is rewritten with Sim.BaseUrl(). Only after all file edits is the engine built and
    // LoadConfig called, so it reads the edited configuration.
    Piracicaba()
    {
        providers::RegisterCollections();
        City.Install(Sim, "/nfse");
        Sim.Start();
        Root = tests::InstalledProgramFolder();
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        tests::WriteEngineConfig(Root, "PIRACICABA", false, Certificate);
        // Piracicaba moved to the national service; its issuer here keeps the former provider.
        tests::WriteFile(Root + "nfseConfig.ini", tests::ReadFile(Root + "nfseConfig.ini") + "RotaMunicipal=1\n");
        const std::string servers = tests::ReadFile(Root + "nfseServidoresHom.ini");
        // Takes the shipped NFSe address from the PIRACICABA section; the expectation flags a
        // servers file without that entry instead of letting the test run against the shipped
        // server.
        const std::string shipped = tests::Between(servers, "[PIRACICABA]\nNFSe=", "\n");
        EXPECT_FALSE(shipped.empty());
        tests::WriteFile(Root + "nfseServidoresHom.ini",
                         platform::ReplaceAll(servers, "NFSe=" + shipped, "NFSe=" + Sim.BaseUrl() + "/nfse"));
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The '|' in the service description is checked later to survive untouched into the generated
    // and received XML.
    std::string Tx2() const { return tests::Tx2With({{"DiscriminacaoServico", "linha 1|linha 2"}}, "Lote.tx2"); }
};

} // namespace

TEST(SimplissCollection, PiracicabaIssuesConsultsAndCancelsWithItsCredentialsOnEveryCall)
{
    Piracicaba city;
    TmvlProxyNFSe& proxy = *city.Proxy;
    // Both values hold characters that would break the request unescaped.
    const std::string extras = "Login=filial&matriz;Senha=a<b>&c";

    const std::string xml = proxy.GerarXMLPorTX2(city.Tx2(), "");
    // The provider's line break is the print delimiter itself.
    EXPECT_THAT(xml, HasSubstr("linha 1|linha 2"));
    const std::string signedXml = proxy.AssinarXML(xml, "");
    EXPECT_THAT(signedXml, HasSubstr(std::string("<EnviarLoteRpsEnvio ") + kServico));
    EXPECT_THAT(signedXml, HasSubstr(std::string("<LoteRps ") + kDados));
    // PROT5000 is the protocol the simulated city hands back for this lot, and the consult below
    // uses it.
    EXPECT_EQ(proxy.Enviar(signedXml, extras), "PROT5000");

    EXPECT_THAT(proxy.ConsultarLote("PROT5000", extras + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    // Asks by RPS number 102, series NF, type 1; the city answers with the second note it issued,
    // 202600002.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", extras), HasSubstr("<Numero>202600002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202600001", extras), HasSubstr("<CodigoVerificacao>"));
    EXPECT_THAT(proxy.CancelarNota("202600001_2026", extras + ";Cabecalho=true"),
                HasSubstr("<Cancelada>true</Cancelada>"));

    // Every call reached the provider's service, held to the schema, its signatures verified.
    const std::vector<std::string> checks = city.City.Model().Checks();
    // One check per call made above (send, lot consult, RPS consult, note consult, cancel); an
    // empty string is a check that found nothing wrong.
    EXPECT_EQ(checks.size(), 5u);
    for (const std::string& check : checks) {
        EXPECT_EQ(check, "");
    }
    // The city records each call's credentials as login|password, so equal raw values show the
    // '&', '<' and '>' were escaped going out and decoded by the service.
    EXPECT_EQ(city.City.Credentials(), std::vector<std::string>(5, "filial&matriz|a<b>&c"));
    // The first document received is the lot sent by Enviar.
    const std::string received = city.City.Model().Documents().front();
    EXPECT_THAT(received, HasSubstr(std::string("<LoteRps ") + kDados));
    EXPECT_THAT(received, HasSubstr("linha 1|linha 2"));
}

TEST(SimplissCollection, TheProvidersNamespacesAreSetOnceAndKeptOnTheNextPass)
{
    const struct
    {
        const char* Given;
        const char* Expected;
    } cases[] = {
        {R"(<EnviarLoteRpsEnvio xmlns="http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd"><LoteRps Id="L1">)"
         R"(<NumeroLote>1</NumeroLote></LoteRps></EnviarLoteRpsEnvio>)",
         R"(<EnviarLoteRpsEnvio xmlns="http://www.sistema.com.br/Sistema.Ws.Nfse"><LoteRps )"
         R"(xmlns="http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd" Id="L1"><NumeroLote>1</NumeroLote>)"
         R"(</LoteRps></EnviarLoteRpsEnvio>)"},
        // The synchronous root, and a lot list whose name only begins like the lot's.
        {R"(<GerarNovaNfseEnvio><Rps><InfRps Id="R1"/></Rps></GerarNovaNfseEnvio>)",
         R"(<GerarNovaNfseEnvio xmlns="http://www.sistema.com.br/Sistema.Ws.Nfse"><Rps )"
         R"(xmlns="http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd"><InfRps Id="R1"/></Rps></GerarNovaNfseEnvio>)"},
        // Consults are written in the provider's namespaces by their templates already.
        {R"(<ConsultarLoteRpsEnvio><Protocolo>1</Protocolo></ConsultarLoteRpsEnvio>)",
         R"(<ConsultarLoteRpsEnvio><Protocolo>1</Protocolo></ConsultarLoteRpsEnvio>)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Given);
        // Each row is rewritten once and must match exactly; the second pass must leave that
        // result unchanged, so applying the rewrite twice never doubles an attribute. In the first
        // row the ABRASF root namespace is replaced and LoteRps gains the data namespace ahead of
        // its Id.
        const std::string once = providers::SimplissNamespaces(row.Given);
        EXPECT_EQ(once, row.Expected);
        EXPECT_EQ(providers::SimplissNamespaces(once), once);
    }
}

TEST(SimplissCollection, AnInvalidLotIsRefusedBeforeAnythingIsSent)
{
    Piracicaba city;
    TmvlProxyNFSe& proxy = *city.Proxy;
    std::string signedXml = proxy.AssinarXML(proxy.GerarXMLPorTX2(city.Tx2(), ""), "");
    // Renaming an element after signing makes the lot leave its schema while still looking signed.
    signedXml = platform::ReplaceAll(signedXml, "<QuantidadeRps>", "<Quantidade>");
    signedXml = platform::ReplaceAll(signedXml, "</QuantidadeRps>", "</Quantidade>");
    EXPECT_THAT([&] { proxy.Enviar(signedXml, "Login=a;Senha=b"); },
                testing::ThrowsMessage<EmvlException>(HasSubstr("Quantidade")));
    // Zero requests proves the refusal happened in the engine, not at the city's service.
    EXPECT_EQ(city.Sim.RequestCount(), 0u);
}

TEST(SimplissCollection, PiracicabaIssuesOneNoteAtOnceThroughTheProvidersGerarNfse)
{
    Piracicaba city;
    // Gives the city the provider's own schema for the synchronous request, so the check below
    // validates against it.
    city.City.SetSynchronousSchema(tests::SourceDir() +
                                   "data/NFSe/Engine/Esquemas/SIMPLISS/servico_gerar_nfse_envio.xsd");
    TmvlProxyNFSe& proxy = *city.Proxy;
    const std::string extras = "Login=filial&matriz;Senha=a<b>&c";

    const std::string one =
        proxy.AssinarXML(proxy.GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "EnvioSincrono=true"), "");
    EXPECT_THAT(one, HasSubstr(std::string("<GerarNovaNfseEnvio ") + kServico));
    EXPECT_THAT(one, HasSubstr(std::string("<Rps ") + kDados));
    const std::string answer = proxy.EnviarSincrono(one, extras + ";Cabecalho=true");
    EXPECT_THAT(answer, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(answer, HasSubstr("<Numero>202600001</Numero>"));

    const tools::RecordedRequest call = city.Sim.LastRequest();
    // The synchronous request is sent as the provider's GerarNfse operation, wrapping
    // GerarNovaNfseEnvio in a GerarNfse element.
    EXPECT_THAT(call.SoapAction, testing::EndsWith("/INfseService/GerarNfse"));
    EXPECT_THAT(call.Text(), HasSubstr(std::string("<GerarNfse ") + kServico));
    EXPECT_EQ(city.City.SynchronousChecks(), std::vector<std::string> {""});
    EXPECT_EQ(city.City.Credentials(), std::vector<std::string> {"filial&matriz|a<b>&c"});

    // The note is the city's like any other, and the next conversion is a lot again.
    EXPECT_THAT(proxy.ConsultarNota("202600001", extras), HasSubstr("<CodigoVerificacao>"));
    // EnvioSincrono applies only to the conversion that received it; without it the same proxy
    // produces a lot again.
    EXPECT_THAT(proxy.GerarXMLPorTX2(city.Tx2(), ""), HasSubstr("<EnviarLoteRpsEnvio"));
}

TEST(SimplissCollection, ASynchronousRequestOutsideItsSchemaIsRefusedBeforeAnythingIsSent)
{
    Piracicaba city;
    TmvlProxyNFSe& proxy = *city.Proxy;
    std::string one =
        proxy.AssinarXML(proxy.GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "EnvioSincrono=true"), "");
    one = platform::ReplaceAll(one, "<IdentificacaoRps>", "<Identificacao>");
    one = platform::ReplaceAll(one, "</IdentificacaoRps>", "</Identificacao>");
    // The broken synchronous request is refused with a message naming the unknown element.
    EXPECT_THAT([&] { proxy.EnviarSincrono(one, "Login=a;Senha=b"); },
                testing::ThrowsMessage<EmvlException>(HasSubstr("Identificacao")));
    EXPECT_EQ(city.Sim.RequestCount(), 0u);
}
