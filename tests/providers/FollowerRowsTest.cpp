/*
 * Tests several provider collections that follow the ABRASF model, each through a DialectCycle
 * that joins a TmvlProxyNFSe and engine to a simulated ABRASF 1.00 or 2.x city. Each test passes
 * the cycle a collection name, a builder for that collection's dialect rows and, sometimes, extra
 * configuration text. It then drives the proxy through generate, sign, send, consult and cancel,
 * and checks both the answers and what the simulated city recorded. ExpectRefused shows that
 * refused calls send no request and write no log. Tests that rewrite the servers ini rebuild the
 * engine and must hand the new engine to the proxy again.
 */
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlIssDigitalCollection.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/providers/DialectCycle.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/DialectFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

using tests::DialectCycle;
using tests::Schema2;
using tests::Schemas100;

// Each call refused with `Exception` and exactly `message`, with nothing logged or sent.
template <class Exception>
void ExpectRefused(DialectCycle& cycle, const std::vector<std::function<void()>>& calls, const std::string& message)
{
    // Counts taken before any call, so a refusal that still logged or sent a request shows up as a
    // changed count afterwards.
    const size_t logs = tests::LogFileCount(cycle.Root);
    const size_t sent = cycle.Sim.RequestCount();
    for (const auto& call : calls) {
        // StrEq demands the whole message, not a part of it, and the thrown type must be Exception
        // or derive from it.
        EXPECT_THAT(call, testing::ThrowsMessage<Exception>(testing::StrEq(message)));
    }
    EXPECT_EQ(cycle.Sim.RequestCount(), sent);
    EXPECT_EQ(tests::LogFileCount(cycle.Root), logs);
}

} // namespace

TEST(SimCollection, HasItsOwnListWithTheConsultOfServicesTakenUnderItsPublishedName)
{
    // Registers the provider collections before the factory is asked for one by name.
    providers::RegisterCollections();
    const auto sim = TmvlCollectionFactory::Instance().Criar("SIM");
    std::vector<std::string> golden;
    // The golden list follows the ABRASF 2.2 operations in order, minus RetornaCampoComum, with
    // the services-taken consult under its published spelling "ConsultarNnfseServicoTomado".
    for (const std::string& name : tests::kAbrasf22Operations) {
        if (name == "RetornaCampoComum") {
            continue;
        }
        golden.push_back(name == "ConsultarNfseServicoTomado" ? "ConsultarNnfseServicoTomado" : name);
    }
    // ElementsAreArray checks order as well as content, so a reordered or extra alias fails.
    EXPECT_THAT(sim->Itens().Aliases(), testing::ElementsAreArray(golden));
    // Each name must be unknown to Item, including the model's spelling of the services-taken
    // consult, and Item must throw the exact not-found message.
    for (const char* absent : {"ConsultarNfseServicoTomado", "AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe",
                               "RetornaCampoComum"}) {
        EXPECT_THAT([&] { (void)sim->Item(absent); },
                    testing::ThrowsMessage<std::exception>(
                        testing::StrEq("Comando \"" + std::string(absent) + "\" não foi encontrado")));
    }
}

TEST(SimCollection, SendsSynchronouslyConsultsServicesTakenAndCancelsWithItsCode)
{
    // The third argument is extra configuration text for the cycle; here it goes with a lot that
    // is expected to carry a Signature.
    DialectCycle cycle(
        "SIM",
        [](tools::Abrasf100City&, tools::Abrasf2City& city) {
            return tools::DialectRows("SIM", {.Abrasf2 = &city}, {{"esquema2", Schema2()}});
        },
        "GerarAssinaturaRps=1\n");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THAT(lot, HasSubstr("<Signature"));
    EXPECT_THAT(proxy.EnviarSincrono(lot, "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>"));
    (void)providers::RunOperation(*cycle.Engine, "ConsultarNnfseServicoTomado",
                                  {{"NumeroNFSe", "1"}, {"ConsulenteCPFCNPJ", "11222333000181"}});
    // No reason given is the provider's code 2, not the model's 0 or 1.
    EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    // The city records one action per request in call order; the alias ConsultarNnfseServicoTomado
    // reaches it as ConsultarServicoTomado.
    EXPECT_EQ(cycle.City->Actions(),
              (std::vector<std::string> {"RecepcionarLoteRpsSincrono", "ConsultarNfsePorRps", "ConsultarServicoTomado",
                                         "CancelarNfse"}));
    // Called last so that every request of the test is made before the cycle's checks are
    // asserted.
    cycle.ExpectEveryCheckPassed();
}

TEST(Sistemas4RCollection, IssuesOnlySynchronouslyAndRefusesTheRestBeforeAnythingIsSent)
{
    DialectCycle cycle("SISTEMAS4R", [](tools::Abrasf100City& city, tools::Abrasf2City&) {
        return tools::DialectRows("SISTEMAS4R", {.Abrasf100 = &city}, {{"esquemas100", Schemas100()}});
    });
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string tx2 = cycle.Tx2();
    // Generation with no key and with EnvioSincrono=false are both refused with the same message,
    // before anything is logged or sent.
    ExpectRefused<EmvlNFSeOperacaoIndisponivelException>(
        cycle, {[&] { proxy.GerarXMLPorTX2(tx2, ""); }, [&] { proxy.GerarXMLPorTX2(tx2, "EnvioSincrono=false"); }},
        "Geração de Xml Assíncrono não suportado pelo padrão Sistemas4R.");
    // The key is found whatever its case.
    const std::string xml = proxy.GerarXMLPorTX2(tx2, "envioSINCRONO=True");
    const std::string lot = proxy.AssinarXML(xml, "");
    EXPECT_EQ(lot, xml) << "the provider takes its lots unsigned";
    // Asynchronous send, lot consult and note consult are each refused with their own message and
    // leave the request and log counts unchanged.
    ExpectRefused<EmvlNFSeOperacaoIndisponivelException>(cycle, {[&] { proxy.Enviar(lot, ""); }},
                                                         "Envio Assíncrono de NFS-e não disponível para este padrão");
    ExpectRefused<EmvlNFSeOperacaoIndisponivelException>(cycle, {[&] { proxy.ConsultarLote("PROT5000", ""); }},
                                                         "Consulta de Lote não disponível no ambiente de homologação.");
    ExpectRefused<EmvlNFSeOperacaoIndisponivelException>(cycle, {[&] { proxy.ConsultarNota("202600001", ""); }},
                                                         "Essa operação não é suportada para esta cidade.");

    // The check only rules out an answer that begins with "-1".
    EXPECT_THAT(proxy.EnviarSincrono(lot, ""), Not(StartsWith("-1")));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>"));
    // Only two actions reach the city: the refused calls add none, and the synchronous send
    // arrives as RecepcionarLoteRps.
    EXPECT_EQ(cycle.City->Actions(), (std::vector<std::string> {"RecepcionarLoteRps", "ConsultarNfsePorRps"}));
    cycle.ExpectEveryCheckPassed();
}

TEST(Sistemas4RCollection, CorrectsTheDocumentToTheProvidersPlainText)
{
    DialectCycle cycle("SISTEMAS4R", [](tools::Abrasf100City& city, tools::Abrasf2City&) {
        return tools::DialectRows("SISTEMAS4R", {.Abrasf100 = &city}, {{"esquemas100", Schemas100()}});
    });
    // CorrigirXml swaps accented letters for plain ones inside the text and leaves tags as they
    // are: "Serviço de manutenção" becomes "Servico de manutencao".
    EXPECT_EQ(providers::RunOperation(*cycle.Engine, "CorrigirXml", {{"XML", "<a>Serviço de manutenção</a>"}}),
              "<a>Servico de manutencao</a>");
}

TEST(IssWebCollection, CarriesItsCredentialsEscapedInTheSynchronousRequestAndInItsRpsConsultAndCancel)
{
    DialectCycle cycle(
        "ISSWEB",
        [](tools::Abrasf100City&, tools::Abrasf2City& city) {
            return tools::DialectRows("ISSWEB", {.Abrasf2 = &city}, {{"esquema2", Schema2()}});
        },
        "GerarAssinaturaRps=1\n");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // Extras are semicolon-separated key=value pairs; the password carries &, < and > so that
    // escaping can be checked.
    const std::string extras = "Senha=s&nha<1>;ChavePrivada=K3Y;CodigoVerificacao=ABC123;MotivoCancelamento=Erro";
    const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2One(), "EnvioSincrono=true"), "");
    EXPECT_THAT(proxy.EnviarSincrono(one, "Cabecalho=true;" + extras),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // The password is text of the credentials, escaped once more with the request it is in.
    EXPECT_THAT(cycle.Sim.Requests().back().Text(),
                HasSubstr("&lt;senha&gt;s&amp;amp;nha&amp;lt;1&amp;gt;&lt;/senha&gt;"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("101", "NF", "1", extras), HasSubstr("<Numero>"));
    EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true;" + extras),
                HasSubstr("<Cancelada>true</Cancelada>"));
    cycle.ExpectEveryCheckPassed();

    // Send with only Senha and RPS consult with only ChavePrivada get the same message; cancelling
    // also needs CodigoVerificacao, which gives a longer message.
    const std::string credenciais = "Parâmetros Extras Senha e ChavePrivada são necessários para essa operação.";
    ExpectRefused<EmvlNFSeCheckParams>(cycle,
                                       {[&] { proxy.EnviarSincrono(one, "Senha=x"); },
                                        [&] { proxy.ConsultarNFSePorRPS("101", "NF", "1", "ChavePrivada=k"); }},
                                       credenciais);
    ExpectRefused<EmvlNFSeCheckParams>(
        cycle, {[&] { proxy.CancelarNota("202700001_2026", "Senha=x;ChavePrivada=k"); }},
        "Parâmetros Extras Senha, ChavePrivada e CodigoVerificacao são necessários para essa operação.");
}

TEST(IssDigitalCollection, PutsItsCredentialsAndEnvironmentInEveryRequest)
{
    // Runs the whole cycle once per environment; the flag goes into the rows as "producao" 1 or 2
    // and into the cycle itself.
    for (const bool production : {false, true}) {
        SCOPED_TRACE(production);
        DialectCycle cycle(
            "ISSDIGITAL",
            [production](tools::Abrasf100City&, tools::Abrasf2City& city) {
                return tools::DialectRows("ISSDIGITAL", {.Abrasf2 = &city},
                                          {{"esquema2", Schema2()}, {"producao", production ? "1" : "2"}});
            },
            "GerarAssinaturaRps=1\n", production);
        TmvlProxyNFSe& proxy = *cycle.Proxy;
        const std::string extras = "Senha=s&nha;Login=escritorio";
        // Asynchronous send returns the protocol PROT7000, which the lot consult then uses.
        EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), ""), extras), "PROT7000");
        // The password is escaped once in the document, and the Login value fills FraseSecreta
        // when no FraseSecreta extra is given.
        EXPECT_THAT(cycle.City->Documents().back(), HasSubstr("<Senha>s&amp;nha</Senha><FraseSecreta>escritorio"));
        EXPECT_THAT(proxy.ConsultarLote("PROT7000", "Cabecalho=true;" + extras), HasSubstr("<TipoRetorno>LoteNotas"));
        const std::string one = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2One(), "EnvioSincrono=true"), "");
        EXPECT_THAT(proxy.EnviarSincrono(one, "Cabecalho=true;FraseSecreta=frase;" + extras), HasSubstr("LoteNotas"));
        // An explicit FraseSecreta extra is used in place of the Login value.
        EXPECT_THAT(cycle.City->Documents().back(), HasSubstr("<FraseSecreta>frase</FraseSecreta>"));
        EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true;" + extras),
                    HasSubstr("<Cancelada>true</Cancelada>"));
        cycle.ExpectEveryCheckPassed();

        // The lot consult needs Senha; without it the call is refused, and this is checked in both
        // environments.
        ExpectRefused<EmvlNFSeCheckParams>(cycle, {[&] { proxy.ConsultarLote("PROT7000", "Login=escritorio"); }},
                                           "Parâmetro Extra \"Senha\" não possui valor");
    }
}

TEST(IssDigitalCollection, ReadsTheLettersItsServiceEncodesTwice)
{
    // The first input holds letters whose UTF-8 bytes were encoded a second time; RepairAnswer
    // returns them encoded once.
    EXPECT_EQ(providers::issdigital::RepairAnswer("<m>Opera\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3o</m>"),
              "<m>Opera\xC3\xA7\xC3\xA3o</m>");
    // Text that is already well encoded passes through unchanged, so the repair is not applied
    // twice.
    EXPECT_EQ(providers::issdigital::RepairAnswer("<m>Operação</m>"), "<m>Operação</m>");
}

TEST(MakerPlanetCollection, SendsWithItsLoginCancelsWithItsDateAndPrintsThroughItsSite)
{
    DialectCycle cycle("MAKERPLANET", [](tools::Abrasf100City& city, tools::Abrasf2City&) {
        return tools::DialectRows("MAKERPLANET", {.Abrasf100 = &city}, {{"esquemas100", Schemas100()}});
    });
    // Points the homologation server of CIDADETESTE at the simulator and adds the Site used for
    // print links; the engine is rebuilt so LoadConfig reads the file.
    tests::WriteFile(cycle.Root + "nfseServidoresHom.ini",
                     "[CIDADETESTE]\nNFSe=" + cycle.Sim.BaseUrl() + "/nfse\nSite=https://nfse.exemplo/\n");
    cycle.Engine = std::make_unique<TmvlNFSe>(cycle.Root);
    cycle.Engine->LoadConfig();
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The proxy still held the engine replaced above, so it is given the new one.
    proxy.SetComponenteNFSe(cycle.Engine.get());
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THAT(lot, Not(HasSubstr("<Signature")));
    EXPECT_THAT(lot, HasSubstr("linha 1 linha 2")) << "the provider's line break is a blank";
    // This collection reads the lowercase keys login and senha; a missing senha is refused, and
    // the zero request count shows nothing was sent.
    EXPECT_THAT(
        [&] { proxy.Enviar(lot, "login=escritorio"); },
        testing::ThrowsMessage<EmvlNFSeCheckParams>(testing::StrEq("Parâmetro Extra \"senha\" não possui valor")));
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
    EXPECT_EQ(proxy.Enviar(lot, "login=escritorio;senha=s&nha<1>"), "PROT5000");
    // In the document the password is escaped once: "s&nha<1>" becomes "s&amp;nha&lt;1&gt;".
    EXPECT_THAT(cycle.City->Documents().back(),
                HasSubstr("<login>escritorio</login><senha>s&amp;nha&lt;1&gt;</senha>"));

    // Note key "202600001_2026": the part before the underscore becomes NumeroControle, and
    // DataCancelamento is passed on as given.
    EXPECT_THAT(proxy.CancelarNota("202600001_2026", "Cabecalho=true;DataCancelamento=05/02/2026"),
                HasSubstr("<Cancelada>true</Cancelada>"));
    EXPECT_THAT(cycle.City->Documents().back(),
                HasSubstr("<NumeroControle>202600001</NumeroControle><DataCancelamento>05/02/2026</DataCancelamento>"));
    // An ISO-format date and an impossible date (31 February) are both refused with a message
    // naming the dd/mm/aaaa format.
    for (const char* wrong : {"2026-02-05", "31/02/2026"}) {
        EXPECT_THAT([&] { proxy.CancelarNota("202600002_2026", std::string("DataCancelamento=") + wrong); },
                    testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("dd/mm/aaaa")));
    }

    TmvlNFSe& engine = *cycle.Engine;
    EXPECT_THAT(
        [&] {
            // A key with nothing before the underscore gives no note number to print and is
            // refused.
            providers::RunOperation(engine, "ImprimirNFSe", {{"ChaveNota", "_2026"}});
        },
        testing::ThrowsMessage<EmvlNFSeCheckParams>(
            testing::StrEq("Erro ao obter valor da chave de impressão de NFSe")));
    // The print answer feeds ObterLinkImpressaoNfse, which builds the link from Site,
    // "impressao/nfse", the note number and ".PDF".
    const std::string printing = providers::RunOperation(engine, "ImprimirNFSe", {{"ChaveNota", "202600001_2026"}});
    EXPECT_EQ(providers::RunOperation(engine, "ObterLinkImpressaoNfse", {{"XML", printing}}),
              "https://nfse.exemplo/impressao/nfse202600001.PDF");
    EXPECT_THAT(
        [&] {
            // GerarRegisterXml on the print answer is refused with a message that names
            // ImprimirNFSe.
            providers::RunOperation(engine, "GerarRegisterXml", {{"XML", printing}});
        },
        testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(HasSubstr("ImprimirNFSe")));
    cycle.ExpectEveryCheckPassed();
}

TEST(AbacoCollection, WrapsEveryRequestEscapedAndReadsCancelledNotesFromTheirText)
{
    DialectCycle cycle(
        "ABACO",
        [](tools::Abrasf100City& city, tools::Abrasf2City&) {
            return tools::DialectRows("ABACO", {.Abrasf100 = &city}, {{"esquemas100", Schemas100()}});
        },
        "EscapeXml=1\n");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // This provider writes the line break inside the text as "#BR#".
    EXPECT_THAT(lot, HasSubstr("linha 1#BR#linha 2"));
    EXPECT_THAT(lot, HasSubstr("<Signature"));
    // Synchronous send is refused before anything is sent; the asynchronous send below returns the
    // protocol.
    ExpectRefused<EmvlNFSeOperacaoIndisponivelException>(cycle, {[&] { proxy.EnviarSincrono(lot, ""); }},
                                                         "Envio Síncrono de NFS-e não disponível para este padrão");
    EXPECT_EQ(proxy.Enviar(lot, ""), "PROT5000");
    // The lot went escaped, yet its RPS get their pointer files.
    EXPECT_EQ(tests::PointerFiles(cycle.Root + "NFSe/Engine/XmlImpressao/").size(), 2u);
    EXPECT_THAT(proxy.ConsultarLote("PROT5000", "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // RPS 102 is expected to come back as note 202600002.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202600002</Numero>"));
    EXPECT_THAT(proxy.CancelarNota("202600001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    cycle.ExpectEveryCheckPassed();
}

TEST(AbacoCollection, CountsANoteMarkedCancelledInItsTextOnceAmongTheCancelled)
{
    providers::RegisterCollections();
    DialectCycle cycle("ABACO", [](tools::Abrasf100City& city, tools::Abrasf2City&) {
        return tools::DialectRows("ABACO", {.Abrasf100 = &city}, {{"esquemas100", Schemas100()}});
    });
    // The provider's lot answer, escaped in its data element, with a note it marks cancelled in
    // its free text (and a bare "&" of the kind its service leaves) and one cancelled the
    // model's way.
    const std::string notes =
        "<ConsultarLoteRpsResposta><ListaNfse>"
        "<CompNfse><Nfse><InfNfse><Numero>7</Numero><OutrasInformacoes>Obra A & B. NOTA CANCELADA EM: "
        "05/02/2026</OutrasInformacoes></InfNfse></Nfse></CompNfse>"
        "<CompNfse><Nfse><InfNfse><Numero>8</Numero><OutrasInformacoes>ativa</OutrasInformacoes></InfNfse></Nfse>"
        "<NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>8</Numero>"
        "</IdentificacaoNfse></InfPedidoCancelamento></Pedido></Confirmacao></NfseCancelamento></CompNfse>"
        "</ListaNfse></ConsultarLoteRpsResposta>";
    // Every request to /abaco gets the lot answer above, escaped inside Nfsedadosmsg, so the
    // collection must unescape it before reading the notes.
    cycle.Sim.On("/abaco", std::string(), [&](const tools::RecordedRequest&) {
        return tools::CityAnswer::Envelope("<ConsultarLoteRpsResponse><Nfsedadosmsg>" + EscapeXml(notes) +
                                           "</Nfsedadosmsg></ConsultarLoteRpsResponse>");
    });
    // Points the city at /abaco, then rebuilds the engine and hands it to the proxy so the new
    // address is used.
    tests::WriteFile(cycle.Root + "nfseServidoresHom.ini", "[CIDADETESTE]\nNFSe=" + cycle.Sim.BaseUrl() + "/abaco\n");
    cycle.Engine = std::make_unique<TmvlNFSe>(cycle.Root);
    cycle.Engine->LoadConfig();
    cycle.Proxy->SetComponenteNFSe(cycle.Engine.get());
    const std::string answer = cycle.Proxy->ConsultarLote("PROT5000", "Cabecalho=true");
    // Note 8, cancelled the model's way, and note 7, marked in its free text, each appear once, in
    // this order.
    EXPECT_THAT(answer,
                HasSubstr("<NotasCanceladas><NumeroNfse>8</NumeroNfse><NumeroNfse>7</NumeroNfse>"
                          "</NotasCanceladas>"));
    // The bare "&" left by the service comes back escaped as "&amp;".
    EXPECT_THAT(answer, HasSubstr("Obra A &amp; B."));
}

TEST(MaringaCollection, Sends2xLotsSynchronouslyInTheEnvironmentsEnvelopeAndCancelsForItsCity)
{
    // Without the standards folder the test returns early and counts as passed.
    if (!tests::HaveStandards()) {
        return;
    }
    DialectCycle cycle(
        "Maringa",
        [](tools::Abrasf100City&, tools::Abrasf2City& city) {
            // The esquema-faixa row points at the ABRASF 2.02 schema kept in the standards folder.
            return tools::DialectRows(
                "Maringa", {.Abrasf2 = &city},
                {{"esquema2", Schema2()}, {"esquema-faixa", tests::StandardsDir() + "abrasf-2.02/nfse.xsd"}});
        },
        "GerarAssinaturaRps=1\n");
    // The two envelopes told apart on the wire.
    tests::WriteFile(cycle.Root + "NFSe/Engine/Templates/Maringa/envelope_soap_prod.xml",
                     R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
                     R"(xmlns:amb="urn:producao"><soap:Body>%s</soap:Body></soap:Envelope>)");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // The signed lot's root is the synchronous send envelope.
    EXPECT_THAT(lot, StartsWith("<EnviarLoteRpsSincronoEnvio"));
    EXPECT_THAT(lot, HasSubstr("<Signature"));
    EXPECT_THAT(proxy.EnviarSincrono(lot, "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    // The cycle starts outside production, so the production envelope written above is not used
    // yet.
    EXPECT_THAT(cycle.Sim.Requests().back().Text(), Not(HasSubstr("urn:producao")));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202700002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202700001", ""), HasSubstr("<Numero>202700001</Numero>"));
    EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    // The note consult reaches the city as ConsultarNfseFaixa.
    EXPECT_EQ(cycle.City->Actions(),
              (std::vector<std::string> {"RecepcionarLoteRpsSincrono", "ConsultarNfsePorRps", "ConsultarNfseFaixa",
                                         "CancelarNfse"}));
    cycle.ExpectEveryCheckPassed();

    // After switching to production, the next request uses the production envelope, which holds
    // the urn:producao namespace.
    cycle.Engine->SetAmbiente(TAmbienteKind::akProducao);
    (void)proxy.ConsultarNota("202700002", "");
    EXPECT_THAT(cycle.Sim.Requests().back().Text(), HasSubstr("urn:producao"));
}

TEST(FollowerRows, ReadTheProvidersOwnKeysOfExtras)
{
    // Expected extras keys per collection, in order and with their exact case; collections without
    // keys of their own must report an empty list.
    const std::pair<const char*, std::vector<std::string_view>> rows[] = {
        {"MAKERPLANET", {"login", "senha", "DataCancelamento"}},
        {"ISSDIGITAL", {"Login", "Senha", "FraseSecreta"}},
        {"issweb", {"Senha", "ChavePrivada", "CodigoVerificacao", "MotivoCancelamento"}},
        {"ABACO", {}},
        {"SIM", {}},
        {"SISTEMAS4R", {}},
        {"Maringa", {}},
    };
    // SCOPED_TRACE names the collection in any failure from this row.
    for (const auto& [collection, keys] : rows) {
        SCOPED_TRACE(collection);
        const auto found = providers::ExtrasKeys(collection);
        // The result is copied into a vector of string_view so it can be compared element by
        // element, order included.
        EXPECT_EQ(std::vector<std::string_view>(found.begin(), found.end()), keys);
    }
}
