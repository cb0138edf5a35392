/*
 * Tests the GINFES collection end to end against a simulated city that checks each request against
 * the provider's published version 3 schemas. The fixture builds a program folder whose single
 * test city copies its SOAP settings from the shipped SAOBERNARDODOCAMPO entry. It points both
 * server lists at the simulator, then loads an engine and a proxy over that folder. Each test
 * signs a lot built from a TX2 and drives sends, consults and cancels through the proxy or
 * RunOperation, then compares the answers with what the city recorded: operation names, schema
 * checks and received documents. Tests that need the standards folder pass without running when it
 * is absent, and one test reads recorded provider answers with the shipped answer rows.
 */
#include "providers/mvlGinfesCollection.h"

#include "engine/answers/AnswerReader.h"
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The provider's published version 3: what goes on the wire is held to it, not to our copy.
std::string PublishedSchemas()
{
    // The trailing slash lets callers append schema file names directly.
    return tests::StandardsDir() + "ginfes-v03/";
}

// A program folder with the installation data and one city on `collection`, served by the
// provider's dialect over the 1.00 ledger, the city set as the shipped GINFES cities are.
struct GinfesCycle
{
    // City's rows take the address of Ledger, so Ledger must stay declared first: members are
    // initialised in declaration order.
    tools::Abrasf100City Ledger {tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/"};
    tools::DialectCity City {
        tools::DialectRows("GINFES", {.Abrasf100 = &Ledger}, {{"esquemas-provedor", PublishedSchemas()}})};
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    // Proxy keeps a raw pointer to Engine; declaring Engine first means Proxy is destroyed before
    // the engine it points to.
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    // The default names the GINFES collection; the DEVEL test passes its own name and gets the
    // same city, templates and simulator.
    explicit GinfesCycle(const std::string& collection = "GINFES")
    {
        // Registration must come before LoadConfig so the factory can build the collection named
        // in CollectionName.
        providers::RegisterCollections();
        // The service is installed at the same path that both server lists below point to, and it
        // is installed before the simulator starts.
        City.Install(Sim, "/ServiceGinfesImpl");
        Sim.Start();
        Root = tests::InstalledProgramFolder();
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        tests::WriteEngineConfig(Root, "CIDADETESTE", false, Certificate);
        const platform::IniFile shipped(tests::SourceDir() + "data/nfseLocais.ini");
        std::string city = "[LOCAIS]\nCIDADETESTE=3548708\n[CIDADETESTE]\nCollectionName=" + collection + "\n";
        // Each listed key is copied from the shipped SAOBERNARDODOCAMPO section, so the test city
        // sends the same escaping and SOAP actions as a shipped GINFES city; a key missing there
        // is written with an empty value.
        for (const char* key : {"EscapeXml", "SoapActionRecepcionarLoteRps", "SoapActionConsultarSituacaoLoteRps",
                                "SoapActionConsultarLoteRps", "SoapActionConsultarNfsePorRps",
                                "SoapActionConsultarNfse", "SoapActionCancelarNfse"}) {
            city += std::string(key) + "=" + shipped.ReadString("SAOBERNARDODOCAMPO", key, "") + "\n";
        }
        tests::WriteFile(Root + "nfseLocais.ini", city);
        // Homologation and production both point at the simulator, so a test can switch
        // environment and still reach the same city.
        const std::string servers = "[CIDADETESTE]\nNFSe=" + Sim.BaseUrl() + "/ServiceGinfesImpl\n";
        tests::WriteFile(Root + "nfseServidoresHom.ini", servers);
        tests::WriteFile(Root + "nfseServidoresProd.ini", servers);
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The "|" inside the description is a print delimiter; the first test checks that it never
    // appears in the signed lot.
    std::string Tx2() const { return tests::Tx2With({{"DiscriminacaoServico", "linha 1|linha 2"}}, "Lote.tx2"); }
    // Each call generates and signs a new lot, so a test that sends twice gets a new protocol each
    // time.
    std::string SignedLot() { return Proxy->AssinarXML(Proxy->GerarXMLPorTX2(Tx2(), ""), ""); }
};

} // namespace

TEST(TmvlGinfesCollection, RunsTheWholeCycleWithSignedConsultsAgainstThePublishedLayout)
{
    // Without the standards folder the test returns early and counts as passed.
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = cycle.SignedLot();
    EXPECT_THAT(lot, testing::Not(HasSubstr("linha 1|linha 2"))) << "the print delimiter is not sent";
    // The simulated city numbers protocols from PROT5000; a second send in the same fixture gets
    // PROT5001.
    EXPECT_EQ(proxy.Enviar(lot, ""), "PROT5000");
    EXPECT_THAT(proxy.ConsultarLote("PROT5000", "Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202600002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202600001", ""), HasSubstr("<CodigoVerificacao>"));
    // The cancel key is the note number, an underscore, then a suffix; a key with nothing before
    // the underscore is refused before any request.
    EXPECT_THAT(proxy.CancelarNota("202600001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));

    // Every call reached its version 3 operation (the cancel its version 2 one), held to the
    // published schema with every signature verified.
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"RecepcionarLoteRpsV3", "ConsultarLoteRpsV3", "ConsultarNfsePorRpsV3",
                                         "ConsultarNfseV3", "CancelarNfse"}));
    // An empty check string means the city found nothing wrong with that request.
    for (const std::string& check : cycle.City.Checks()) {
        EXPECT_EQ(check, "");
    }
    // The consults and the cancel are signed as a whole, as an independent verifier reads them.
    const std::vector<std::string> documents = cycle.City.Documents();
    // Index 0 is the sent lot, signed on an inner element rather than as a whole, so the loop
    // starts at the first consult; the empty element list asks the verifier for a signature over
    // the whole document.
    for (size_t i = 1; i < documents.size(); ++i) {
        SCOPED_TRACE(cycle.City.Actions()[i]);
        int signatures = 0;
        EXPECT_EQ(tests::VerifyWithXmlsec1(documents[i], cycle.Certificate.CertificatePemFile, {}, &signatures), "");
        EXPECT_EQ(signatures, 1);
    }
    // The call's namespace names the environment's host.
    EXPECT_THAT(cycle.Sim.Requests().front().Text(), HasSubstr("xmlns:ns1=\"http://homologacao.ginfes.com.br\""));
}

TEST(TmvlGinfesCollection, ConsultsTheLotsSituationSignedAndTakesTheProductionTemplates)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    EXPECT_EQ(cycle.Proxy->Enviar(cycle.SignedLot(), ""), "PROT5000");
    // The environment changes after the send; the same protocol is then consulted with the
    // production templates.
    engine.SetAmbiente(TAmbienteKind::akProducao);
    const std::string answer = providers::RunOperation(engine, "ConsultarSituacaoLoteRPS", {{"Protocolo", "PROT5000"}});
    EXPECT_THAT(answer, HasSubstr("<Situacao>4</Situacao>"));
    // back() is the request made by this consult, the last one the city received.
    EXPECT_EQ(cycle.City.Actions().back(), "ConsultarSituacaoLoteRpsV3");
    EXPECT_EQ(cycle.City.Checks().back(), "");
    EXPECT_THAT(cycle.Sim.Requests().back().Text(), HasSubstr("xmlns:ns1=\"http://producao.ginfes.com.br\""));
}

// A consult by the taker without its registration: the layout refuses an empty one.
TEST(TmvlGinfesCollection, ConsultsByATakerWithoutRegistrationWithinTheLayout)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    (void)providers::RunOperation(*cycle.Engine, "ConsultarNFSe",
                                  {{"NumeroNFSe", ""}, {"TomadorCPFCNPJ", "11222333000181"}, {"TomadorIM", ""}});
    // Exactly one request reached the city, so the consult was sent despite the empty number and
    // registration, and its check below is for that request.
    ASSERT_EQ(cycle.City.Checks().size(), 1u);
    EXPECT_EQ(cycle.City.Checks().back(), "");
    // The taker's 14 digits go into the Cnpj element even though the registration was left empty.
    EXPECT_THAT(cycle.City.Documents().back(), HasSubstr("<tipos:Cnpj>11222333000181</tipos:Cnpj>"));
}

TEST(TmvlGinfesCollection, ALotWaitingItsTurnIsNotReportedAsRefused)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    // Each armed refusal applies only to the next lot: this code leaves the lot waiting (situation
    // 2), and the E10 code below marks its lot refused (situation 3).
    cycle.Ledger.RefuseNextLot("A02", "Lote aguardando processamento");
    EXPECT_EQ(cycle.Proxy->Enviar(cycle.SignedLot(), ""), "PROT5000");
    const std::string waiting = cycle.Proxy->ConsultarLote("PROT5000", "Cabecalho=true");
    EXPECT_THAT(waiting, HasSubstr("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"));

    cycle.Ledger.RefuseNextLot("E10", "RPS já informado");
    // A second send in the same fixture gets the next protocol number.
    EXPECT_EQ(cycle.Proxy->Enviar(cycle.SignedLot(), ""), "PROT5001");
    EXPECT_THAT(cycle.Proxy->ConsultarLote("PROT5001", "Cabecalho=true"),
                HasSubstr("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"));
}

TEST(TmvlGinfesCollection, RefusesBeforeAnythingIsSent)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string lot = cycle.SignedLot();
    // Synchronous sending is not offered by this collection; the refusal comes from the proxy, not
    // from the city.
    EXPECT_THAT([&] { proxy.EnviarSincrono(lot, ""); },
                testing::ThrowsMessage<EmvlNFSeOperacaoIndisponivelException>(
                    testing::StrEq("Envio Síncrono de NFS-e não disponível para este padrão")));
    // A lot that breaks the provider's schema stops before the call.
    cycle.Engine->SetValidarEsquemaAntesEnvio(true);
    // Lote.tx2 holds two RPS; swapping the count for a word breaks its schema type, and validation
    // only runs because it was switched on just before.
    const std::string broken = platform::ReplaceAll(lot, ">2</QuantidadeRps>", ">dois</QuantidadeRps>");
    EXPECT_THAT([&] { proxy.Enviar(broken, ""); },
                testing::ThrowsMessage<EmvlSchemaValidationException>(
                    StartsWith("O arquivo contém 1 ou mais erros na validação de esquema:\r\n")));
    // With nothing before the underscore there is no note number, so the cancel key cannot be
    // read.
    EXPECT_THAT([&] { proxy.CancelarNota("_2026", ""); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(
                    testing::StrEq("Erro ao obter valor da chave do Cancelamento de NFSe")));
    // None of the three refusals reached the simulated city.
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
}

TEST(TmvlGinfesCollection, ACancelRefusedByTheProviderIsNotCountedAsDone)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    EXPECT_EQ(cycle.Proxy->Enviar(cycle.SignedLot(), ""), "PROT5000");
    (void)cycle.Proxy->ConsultarLote("PROT5000", "");
    // A note the city never issued: its answer carries a message and no confirmation.
    const std::string answer = cycle.Proxy->CancelarNota("999999_2026", "Cabecalho=true");
    // The note was never issued, so the city refuses the cancel and the answer carries its message
    // in Obs rather than an empty Obs.
    EXPECT_THAT(answer, HasSubstr("<Cancelada>false</Cancelada>"));
    EXPECT_THAT(answer, testing::Not(HasSubstr("<Obs></Obs>")));
}

// The print register finds each note's RPS in the logged call, where the lot is the second of
// the call's escaped arguments.
TEST(TmvlGinfesCollection, PrintsAConsultedNoteWithTheRpsItWasSentAs)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    // In NFS-e print mode the register is built from the consulted note and the RPS it was sent
    // as.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    EXPECT_EQ(cycle.Proxy->Enviar(cycle.SignedLot(), ""), "PROT5000");
    const std::string answer = providers::RunOperation(engine, "ConsultarLoteRPS", {{"Protocolo", "PROT5000"}});
    // The register is compacted before matching, so the nested tags asserted below can be found
    // side by side.
    const std::string record = CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", answer}}));
    // The nested Rps carries the RPS taken from the logged lot.
    EXPECT_THAT(record, HasSubstr("<Rps><Rps><InfRps"));
    EXPECT_THAT(record, HasSubstr("<Numero>202600002</Numero>"));
}

TEST(TmvlGinfesCollection, PrintsTheProvidersBarePrefixedNotes)
{
    if (!tests::HaveStandards()) {
        return;
    }
    GinfesCycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    // Every element here carries the provider's namespace prefix; the register must still find the
    // note number.
    const std::string answer =
        R"(<ns3:ConsultarNfseResposta xmlns:ns3="http://www.ginfes.com.br/servico_consultar_nfse_resposta_v03.xsd" )"
        R"(xmlns:ns4="http://www.ginfes.com.br/tipos_v03.xsd"><ns3:ListaNfse><ns4:InfNfse><ns4:Numero>15</ns4:Numero>)"
        R"(</ns4:InfNfse></ns3:ListaNfse></ns3:ConsultarNfseResposta>)";
    EXPECT_THAT(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", answer}}),
                HasSubstr("<Numero>15</Numero>"));
}

TEST(TmvlDevelCollection, SignsOnlyItsLotAndSendsItsConsultsUnsignedInTheSameTemplates)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // DEVEL runs on the same city, templates and simulator; only the collection differs.
    GinfesCycle cycle("DEVEL");
    TmvlNFSe& engine = *cycle.Engine;
    const std::string lot = cycle.SignedLot();
    int signatures = 0;
    // Only the signature on the lot's LoteRps element, in the GINFES lot namespace, is requested
    // from the verifier.
    EXPECT_EQ(tests::VerifyWithXmlsec1(lot, cycle.Certificate.CertificatePemFile,
                                       {std::string(providers::kGinfesLotNamespace) + ":LoteRps"}, &signatures),
              "");
    EXPECT_EQ(signatures, 1);
    EXPECT_EQ(cycle.Proxy->Enviar(lot, ""), "PROT5000");
    EXPECT_EQ(cycle.City.Checks().back(), "");
    (void)providers::RunOperation(engine, "ConsultarLoteRPS", {{"Protocolo", "PROT5000"}});
    // Two documents: the signed lot and the unsigned lot consult.
    ASSERT_EQ(cycle.City.Documents().size(), 2u);
    EXPECT_THAT(cycle.City.Documents().back(), testing::Not(HasSubstr("Signature")));
    EXPECT_EQ(cycle.City.Actions().back(), "ConsultarLoteRpsV3");
    // Under DEVEL a non-empty check is expected: the city reports the consult as unsigned.
    EXPECT_THAT(cycle.City.Checks().back(), HasSubstr("ConsultarLoteRpsEnvio sem assinatura"));
}

TEST(TmvlGinfesCollection, TheShippedGinfesCitiesNameACollectionThatIsBuilt)
{
    // No standards guard is needed: this test only reads the shipped configuration and the
    // factory.
    providers::RegisterCollections();
    const platform::IniFile locais(tests::SourceDir() + "data/nfseLocais.ini");
    for (const char* city : {"SAOBERNARDODOCAMPO", "SANTOANDRE"}) {
        SCOPED_TRACE(city);
        const std::string name = locais.ReadString(city, "CollectionName", "");
        EXPECT_EQ(name, "GINFES");
        // Each shipped GINFES city must name a collection that the factory can build.
        EXPECT_NE(TmvlCollectionFactory::Instance().Criar(name), nullptr);
    }
}

// The provider's answers as its services sent them, read by the rows GINFES installs, against
// what their labels say a correct reader extracts; and the version 2 cancel's own answer.
TEST(TmvlGinfesCollection, ReadsTheProvidersAnswersByItsRows)
{
    if (!tests::HaveStandards()) {
        return;
    }
    using engine::AnswerKind;
    using engine::AnswerStatus;
    // The reader uses the same answer rows that the GINFES collection installs.
    const engine::AnswerReader reader(engine::AnswerRows::FromIni(
        platform::IniFile(tests::SourceDir() + "data/NFSe/Engine/Templates/GINFES/Respostas.ini")));
    const std::string folder = tests::StandardsDir() + "answers/ginfes/";
    struct Row
    {
        const char* File;
        AnswerKind Kind;
        const char* Protocolo;
        const char* Numero;
        const char* Codigo;
    };
    // An empty Numero means the row has no note to check, only status and protocol.
    const Row rows[] = {
        {"erpbrasil-vcr-enviarlote-sucesso-soap.xml", AnswerKind::AsyncSend, "10789847", "", ""},
        {"sjp-enviarlote-sucesso-soap-escaped-leading-space.xml", AnswerKind::AsyncSend, "71899850", "", ""},
        {"erpbrasil-vcr-nfseporrps-sucesso-soap.xml", AnswerKind::RpsQuery, "", "115", "FPQFAUXHA"},
        {"erpbrasil-vcr-cancelar-sucesso-soap.xml", AnswerKind::Cancel, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.File);
        const engine::AnswerResult result = reader.Read(row.Kind, tests::ReadFile(folder + row.File));
        EXPECT_EQ(result.Status, AnswerStatus::Success) << result.Reason;
        EXPECT_EQ(result.Protocol, row.Protocolo);
        // The send and cancel rows skip this block; the RPS query row must yield exactly one note.
        if (*row.Numero != '\0') {
            ASSERT_EQ(result.Notes.size(), 1u);
            EXPECT_EQ(result.Notes[0].NfseNumber, row.Numero);
            EXPECT_EQ(result.Notes[0].VerificationCode, row.Codigo);
        }
    }
    // The version 2 opening tag is left unclosed; each case below appends its body and the closing
    // tag.
    const std::string v2 = "<CancelarNfseResposta xmlns=\"http://www.ginfes.com.br/servico_cancelar_nfse_resposta\">";
    const engine::AnswerResult done = reader.Read(AnswerKind::Cancel,
                                                  v2 +
                                                      "<Sucesso>true</Sucesso><DataHora>2026-01-16T09:00:00</DataHora>"
                                                      "</CancelarNfseResposta>");
    EXPECT_EQ(done.Status, AnswerStatus::Success);
    // The cancel date is taken from DataHora.
    EXPECT_EQ(done.CancelDate, "2026-01-16T09:00:00");
    const engine::AnswerResult refused =
        reader.Read(AnswerKind::Cancel,
                    v2 +
                        "<Sucesso>false</Sucesso><ListaMensagemRetorno><MensagemRetorno>"
                        "<Codigo>E79</Codigo><Mensagem>Nota já cancelada</Mensagem>"
                        "</MensagemRetorno></ListaMensagemRetorno></CancelarNfseResposta>");
    // Sucesso false with a return message reads as an error, not a success.
    EXPECT_EQ(refused.Status, AnswerStatus::Error);
}
