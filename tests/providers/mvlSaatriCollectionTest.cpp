/*
 * Tests the SAATRI collection, and the ISSSIMPLES collection as the IMPERATRIZMA city uses it,
 * against a simulated city running in the same process. Cycle registers the collections, installs
 * and starts the simulator, and writes the locale and server ini files that point the city at it.
 * It then builds the engine and the proxy in that order, because the proxy takes the engine's
 * pointer. Tests drive the proxy and read back what the simulator recorded: requests, documents,
 * root names and one check per request. A test returns early, and so passes, when the published
 * standards are absent.
 */
#include "providers/mvlSaatriCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SaatriCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Settings are key=value pairs separated by ';'. Tests append more settings such as
// ";Cabecalho=true" to this string, or pass it cut down to a single key to make the
// required-credentials check fire.
constexpr const char* kCredentials = "login=usuario;senha=segredo";

// A city on the SAATRI model and Imperatriz as the installation ships it (ISSSIMPLES), both
// served by the simulated city, which holds every document to the published 2.02 layout.
struct Cycle
{
    // City is built with the ABRASF 2.02 schema path from the standards folder. Its Checks hold
    // one entry per request, "" when the request was accepted.
    tools::SaatriCity City;
    tools::CitySim Sim;
    std::string Root;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    // Counted by the engine's log callback, so a test can assert that a refused call logged
    // nothing.
    int Logs = 0;

    explicit Cycle(const std::string& city = "CIDADESAATRI")
        : City(tests::StandardsDir() + "abrasf-2.02/nfse.xsd")
    {
        providers::RegisterCollections();
        City.Install(Sim, "/saatri");
        Sim.Start();
        // Imperatriz moved to the national service; its issuer here keeps the former provider.
        Root = tests::ProgramFolder(city, "CNPJ=12345678000195\nInscricaoMunicipal=98765\nRotaMunicipal=1\n");
        // Reads the shipped nfseLocais.ini and inserts CIDADESAATRI=2105302 right after the
        // [LOCAIS] header. It then appends a section naming the SAATRI collection with an empty
        // target namespace. The IMPERATRIZMA cycle writes the same file, so its own entry comes
        // from the shipped data.
        tests::WriteFile(Root + "nfseLocais.ini",
                         platform::ReplaceAll(tests::ReadFile(tests::SourceDir() + "data/nfseLocais.ini"), "[LOCAIS]\n",
                                              "[LOCAIS]\nCIDADESAATRI=2105302\n") +
                             "\n[CIDADESAATRI]\nCollectionName=SAATRI\nTargetNamespace=\n");
        // Only the production servers file is written, and it points the chosen city at the
        // simulator's /saatri route installed above.
        tests::WriteFile(Root + "nfseServidoresProd.ini", "[" + city + "]\nNFSe=" + Sim.BaseUrl() + "/saatri\n");
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        // The callback ignores all three arguments and only counts calls.
        Engine->SetOnLog([this](const std::string&, const std::string&, const std::string&) { ++Logs; });
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // Generates from the "Lote.tx2" fixture and passes the result through AssinarXML. The first
    // cycle test asserts that no Signature element comes out.
    std::string Lot() { return Proxy->AssinarXML(Proxy->GerarXMLPorTX2(tests::Tx2With({}, "Lote.tx2"), ""), ""); }
    // Generates a single RPS from "Um.tx2" with EnvioSincrono=true. The result is left unsigned
    // and is meant for EnviarSincrono.
    std::string Single() { return Proxy->GerarXMLPorTX2(tests::Tx2With({}, "Um.tx2", true), "EnvioSincrono=true"); }
    void ExpectEveryRequestAccepted() const
    {
        // A non-empty check is the simulator's reason for refusing that request, so printing it
        // through EXPECT_EQ shows which rule failed.
        for (const std::string& check : City.Checks()) {
            EXPECT_EQ(check, "");
        }
    }
};

} // namespace

TEST(TmvlSaatriCollection, RegistersItsOwnList)
{
    providers::RegisterCollections();
    const auto collection = TmvlCollectionFactory::Instance().Criar("saatri");
    // The aliases are compared as an ordered vector, so reordering the collection's registration
    // breaks this test.
    EXPECT_EQ(
        collection->Itens().Aliases(),
        (std::vector<std::string> {
            "EnviarLoteRPS", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS",
            "CancelarNFSe", "GerarRegisterXml", "RetornaChave", "ExtractEscapedContent", "RetornaStringQuebraDeLinha",
            "GerarXMLPorTX2_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
            "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "AssinarXML_ViaProxy"}));
    // ISSSIMPLES keeps its own send class rather than sharing SAATRI's list.
    EXPECT_STREQ(TmvlCollectionFactory::Instance().Criar("ISSSIMPLES")->Item("EnviarLoteRPS").ClassName(),
                 "TmvlEnviarLoteRPSIssSimples");
}

TEST(TmvlSaatriCollection, LotConsultsAndCancelInTheCredentialEnvelope)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // Makes the first lot consult answer as still processing. That is why the first consult of lot
    // 9001 yields SituacaoLote 2 and the second yields SituacaoLote 4.
    cycle.City.SetProcessingConsultations(1);
    const std::string lot = cycle.Lot();
    EXPECT_THAT(lot, Not(HasSubstr("<Signature")));
    // Enviar returns the protocol "9001". The request it sent carries the credentials as login and
    // senha elements.
    EXPECT_EQ(proxy.Enviar(lot, kCredentials), "9001");
    const std::string request = cycle.Sim.LastRequest().Text();
    EXPECT_THAT(request, HasSubstr("<login>usuario</login><senha>segredo</senha>"));
    // Wrapped once: the proxy's envelope is not put inside another.
    EXPECT_EQ(CountOccurrences(request, "Envelope "), 1) << request;

    // E178: still processing, not refused.
    EXPECT_THAT(proxy.ConsultarLote("9001", std::string(kCredentials) + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"));
    EXPECT_THAT(proxy.ConsultarLote("9001", std::string(kCredentials) + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    // An unknown lot "1" comes back as errors with SituacaoLote 3.
    EXPECT_THAT(proxy.ConsultarLote("1", std::string(kCredentials) + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"));

    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", kCredentials), HasSubstr("<Numero>202800002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202800001", kCredentials), HasSubstr("<Numero>202800001</Numero>"));
    // The note consult at the line above sends a period starting on 2014-01-01 and ending today.
    // Today is formatted yyyy-mm-dd with the Brazilian settings, and Documents().back() is that
    // consult.
    const std::string today =
        platform::FormatDateTime("yyyy-mm-dd", platform::Clock::Now(), platform::BrazilianFormatSettings());
    EXPECT_THAT(cycle.City.Documents().back(),
                HasSubstr("<DataInicial>2014-01-01</DataInicial><DataFinal>" + today + "</DataFinal>"));

    // CodigoMunicipio is passed through the settings string, and the cancel request has to carry
    // exactly that value.
    EXPECT_THAT(proxy.CancelarNota("202800001", std::string(kCredentials) + ";Cabecalho=true;CodigoMunicipio=2105302"),
                HasSubstr("<Cancelada>true</Cancelada>"));
    const std::string cancel = cycle.City.Documents().back();
    // No reason given is the provider's code 2; the municipality is the one the caller named.
    EXPECT_THAT(cancel, HasSubstr("<CodigoCancelamento>2</CodigoCancelamento>"));
    EXPECT_THAT(cancel, HasSubstr("<CodigoMunicipio>2105302</CodigoMunicipio>"));
    EXPECT_THAT(cancel, Not(HasSubstr("Signature")));
    cycle.ExpectEveryRequestAccepted();
    // Roots lists each request's root element in the order sent: one send, the three lot consults,
    // then the RPS consult, the note consult and the cancel.
    EXPECT_EQ(cycle.City.Roots(),
              (std::vector<std::string> {"EnviarLoteRpsEnvio", "ConsultarLoteRpsEnvio", "ConsultarLoteRpsEnvio",
                                         "ConsultarLoteRpsEnvio", "ConsultarNfseRpsEnvio",
                                         "ConsultarNfseServicoPrestadoEnvio", "CancelarNfseEnvio"}));
}

TEST(TmvlSaatriCollection, SynchronousSendAlwaysLeavesTheAsynchronousServiceSelected)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The command item is held by reference, so its EnvioSincrono parameter can be read after each
    // send.
    TmvlCollectionItem& send = cycle.Engine->ObterComando("EnviarLoteRPS");
    const std::string single = cycle.Single();
    EXPECT_THAT(proxy.EnviarSincrono(single, std::string(kCredentials) + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // The synchronous send goes out with the GerarNfse action. Afterwards EnvioSincrono reads
    // "false" again.
    EXPECT_EQ(cycle.Sim.LastRequest().SoapAction, "GerarNfse");
    EXPECT_EQ(send.Parametros().Value("EnvioSincrono"), "false");

    // A send that throws on the way (the city is gone) leaves it as it found it too.
    cycle.Sim.Stop();
    // Stopping the simulator makes the send throw EmvlNFSeException. The parameter check after it
    // shows the flag is restored on that path too.
    EXPECT_THROW((void)proxy.EnviarSincrono(single, kCredentials), EmvlNFSeException);
    EXPECT_EQ(send.Parametros().Value("EnvioSincrono"), "false");
    cycle.ExpectEveryRequestAccepted();
}

TEST(TmvlSaatriCollection, CredentialsAreEscapedAndRequiredBeforeAnythingIsSent)
{
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = cycle.Lot();
    // Each call lacks login, senha or both. Every call must throw EmvlNFSeCheckParams with "não
    // possui valor", and no call may reach the simulator or the log.
    const std::function<void()> calls[] = {
        [&] { (void)proxy.Enviar(lot, "senha=segredo"); },
        [&] { (void)proxy.EnviarSincrono(cycle.Single(), "login=usuario"); },
        [&] { (void)proxy.ConsultarLote("1", "senha=segredo"); },
        [&] { (void)proxy.ConsultarNota("1", "login=usuario"); },
        [&] { (void)proxy.ConsultarNFSePorRPS("1", "NF", "1", ""); },
        [&] { (void)proxy.CancelarNota("1", "Cabecalho=true"); },
    };
    for (const auto& call : calls) {
        EXPECT_THAT(call, testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("não possui valor")));
    }
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(cycle.Logs, 0);

    // Credentials containing '<' and '&' still go out. The simulator refuses them, so Enviar
    // answers "-1;…" and the last check mentions credenciais. The request shows the credentials
    // escaped as &lt; and &amp;.
    EXPECT_THAT(proxy.Enviar(lot, "login=a<b;senha=x&y"), StartsWith("-1;"));
    EXPECT_THAT(cycle.Sim.LastRequest().Text(), HasSubstr("<login>a&lt;b</login><senha>x&amp;y</senha>"));
    EXPECT_THAT(cycle.City.Checks().back(), HasSubstr("credenciais"));
}

TEST(TmvlISSSimplesCollection, ImperatrizSendsSynchronouslyOnlyAndRefusesTheRest)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // IMPERATRIZMA takes its collection from the shipped nfseLocais.ini, which is ISSSIMPLES here.
    Cycle cycle("IMPERATRIZMA");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string single = cycle.Single();
    // The generated document has no ABRASF default namespace, and AssinarXML returns it unchanged.
    EXPECT_THAT(single, Not(HasSubstr("xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"")));
    EXPECT_EQ(proxy.AssinarXML(single, ""), single);

    // Each consult and the cancel must throw EmvlNFSeOperacaoIndisponivelException with the exact
    // message. The asynchronous send throws its own message pointing to the synchronous service.
    const std::function<void()> refused[] = {
        [&] { (void)proxy.ConsultarLote("1", kCredentials); },
        [&] { (void)proxy.ConsultarNota("1", kCredentials); },
        [&] { (void)proxy.ConsultarNFSePorRPS("1", "NF", "1", kCredentials); },
        [&] { (void)proxy.CancelarNota("1", kCredentials); },
    };
    for (const auto& call : refused) {
        EXPECT_THAT(call,
                    testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(
                        testing::StrEq("Essa operação não é suportada para esta cidade.")));
    }
    EXPECT_THAT([&] { (void)proxy.Enviar(single, kCredentials); },
                testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(
                    testing::StrEq("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.")));
    // Every refusal happens before a request or a log entry exists.
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(cycle.Logs, 0);

    EXPECT_THAT(proxy.EnviarSincrono(single, std::string(kCredentials) + ";Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // One service for every send, whatever was asked.
    EXPECT_THAT(cycle.Sim.LastRequest().SoapAction, testing::EndsWith("/RecepcionarLoteRps"));
    cycle.ExpectEveryRequestAccepted();
}
