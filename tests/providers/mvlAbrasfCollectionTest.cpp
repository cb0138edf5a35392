/*
 * Exercises the ABRASF 1.00 provider collection against a simulated city running on a local
 * server. Each test builds a Cycle, which installs the city on a CitySim server and writes a
 * program folder whose ini files point ARACAJU and FORTALEZA at that server. It then loads an
 * engine and a proxy over that folder. Requests go from a TX2 fixture through GerarXMLPorTX2 and
 * AssinarXML to a send, consult or cancel, either through the proxy or by name through
 * providers::RunOperation. The city records every document it receives and the result of its own
 * checks, and the tests read these back alongside local schema validation and xmlsec1 signature
 * checks. Tests that change nfseLocais.ini after the Cycle exists build a second engine, because
 * the Cycle's engine has already loaded its configuration.
 */
#include "providers/mvlAbrasfCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tests::Between;
using tests::PointerFiles;
using tests::Tx2With;

namespace {

// Target namespace of the local schemas. It is used both to register them with the validator and
// to qualify the element names handed to xmlsec1, as in "namespace:LoteRps".
constexpr const char* kNamespace = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// Shared by SchemaErrors and by the simulated city, so both sides validate with the same schema
// files.
std::string SchemaFolder()
{
    return tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/";
}

// The request document's errors against the ABRASF 1.00 schema of that service.
std::string SchemaErrors(const std::string& xml, const std::string& schema)
{
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(SchemaFolder());
    validator.AddSchema(kNamespace, schema);
    validator.LoadXML(xml);
    // An empty result means the document is valid, so tests compare with "" and a failure prints
    // the validator's error text.
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

// A program folder with the installation data, two ABRASF 1.00 cities served by `address`
// and a certificate to sign with.
struct ProgramFolder
{
    // Ends with a slash; the folder paths written into nfseConfig.ini are relative to it.
    std::string Root;
    // Its PFX file and password go into nfseConfig.ini for signing, and its PEM certificate is
    // later given to xmlsec1 to verify the signatures.
    tests::TestCertificate Certificate;
};

// The collections are registered first, so that "ABRASF" in nfseLocais.ini can name a known
// collection. The copy uses overwrite_existing because a recursive filesystem copy otherwise fails
// on files an earlier test already placed in the same temporary folder.
ProgramFolder MakeProgramFolder(const std::string& address, const std::string& city = "ARACAJU")
{
    providers::RegisterCollections();
    ProgramFolder folder;
    folder.Root = tests::TempDir() + "programa/";
    std::filesystem::create_directories(folder.Root);
    std::filesystem::copy(tests::SourceDir() + "data/", folder.Root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    folder.Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
    // `city` picks the section read from the other two ini files. ValidarEsquema and
    // RemoverAcentos are switched on, and the whole-cycle test depends on the accent removal.
    tests::WriteFile(folder.Root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=" + city +
                         "\nAmbiente=2\nTipoCertificado=FILE\n"
                         "CaminhoCertificado=" +
                         folder.Certificate.PfxFile + "\nSenhaCertificado=" + folder.Certificate.Password +
                         "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                         "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                         "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                         "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                         "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                         "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n"
                         "ValidarEsquema=1\nRemoverAcentos=1\n");
    // Both cities use the ABRASF collection without per-RPS signatures. Tests that need another
    // setting rewrite this file and load a new engine.
    tests::WriteFile(folder.Root + "nfseLocais.ini",
                     "[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n"
                     "[FORTALEZA]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n");
    tests::WriteFile(folder.Root + "nfseServidoresHom.ini",
                     "[ARACAJU]\nNFSe=" + address + "\n[FORTALEZA]\nNFSe=" + address + "\n");
    return folder;
}

// A city of the standard on this machine and an engine configured for it.
struct Cycle
{
    // Built from the same schema folder, so the city's checks use the schemas the tests validate
    // against.
    tools::Abrasf100City City {SchemaFolder()};
    tools::CitySim Sim;
    ProgramFolder Folder;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    // The order matters. The city must be installed before the simulator starts, and the simulator
    // must be running before its BaseUrl is written into the ini files. LoadConfig reads those
    // files, so it comes after them. Proxy keeps a pointer to Engine; because it is declared
    // later, it is destroyed first.
    explicit Cycle(const std::string& city = "ARACAJU")
    {
        City.Install(Sim, "/nfse");
        Sim.Start();
        Folder = MakeProgramFolder(Sim.BaseUrl() + "/nfse", city);
        Engine = std::make_unique<TmvlNFSe>(Folder.Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The default fixture is a lot of two RPS, numbered 101 and 102, whose second taker is
    // identified by CPF, as the whole-cycle test checks.
    std::string Tx2(const std::string& name = "LoteDoisTomadores.tx2")
    {
        return tests::CopyFixture("providers/Abrasf/" + name);
    }
    // Matches DiretorioXmlImpressao in nfseConfig.ini; pointer files are written here.
    std::string PointerFolder() const { return Folder.Root + "NFSe/Engine/XmlImpressao/"; }
};

} // namespace

TEST(TmvlAbrasfCollection, RegistersItsOperationsInOrder)
{
    providers::RegisterCollections();
    const auto collection = TmvlCollectionFactory::Instance().Criar("abrasf");
    // Compares the whole alias list with the expected one, so adding, dropping or reordering an
    // operation fails this test.
    EXPECT_EQ(collection->Itens().Aliases(), tests::kAbrasf100Operations);
}

TEST(TmvlAbrasfCollection, WholeCycleThroughTheProxyAgainstTheCity)
{
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;

    // The extras argument is empty, so the lot is generated with default options and must already
    // be a valid request.
    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_EQ(SchemaErrors(xml, "servico_enviar_lote_rps_envio.xsd"), "");
    // The person taking the second service is identified by CPF, as the schema asks.
    EXPECT_THAT(xml, HasSubstr("<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"));

    const std::string signedXml = proxy.AssinarXML(xml, "");
    // Needs RemoverAcentos=1 from MakeProgramFolder. The fixture's name is expected to reach the
    // city without accents.
    EXPECT_THAT(signedXml, HasSubstr("<RazaoSocial>Cliente Numero 101 S/A</RazaoSocial>")) << "acentos removidos";
    EXPECT_EQ(SchemaErrors(signedXml, "servico_enviar_lote_rps_envio.xsd"), "");
    // PROT5000 is the protocol the simulated city hands out for an accepted lot.
    const std::string protocolo = proxy.Enviar(signedXml, "");
    EXPECT_EQ(protocolo, "PROT5000");

    // What the city received validates and its lot signature verifies, with xmlsec1 too.
    ASSERT_EQ(cycle.City.Checks().size(), 1u);
    // An empty entry means the city's own schema and signature checks on that request passed.
    EXPECT_EQ(cycle.City.Checks().back(), "");
    const std::string received = cycle.City.Documents().back();
    EXPECT_EQ(SchemaErrors(received, "servico_enviar_lote_rps_envio.xsd"), "");
    int signatures = 0;
    // The last argument receives the number of signatures found. Exactly one is expected, the
    // lot's, because GerarAssinaturaRps=0 leaves the RPS unsigned.
    EXPECT_EQ(tests::VerifyWithXmlsec1(received, cycle.Folder.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":LoteRps"}, &signatures),
              "");
    EXPECT_EQ(signatures, 1);

    // One pointer per RPS leads to the request's log.
    for (const char* rps : {"101", "102"}) {
        // The pointer file name is built from the CNPJ, the RPS number, its series and its type.
        // Its content is the path of the request's log, which must hold lot number 12.
        const std::string log =
            engine::ReadPointerFile(cycle.PointerFolder(), engine::PointerFileName("12345678000195", rps, "NF", "1"));
        ASSERT_FALSE(log.empty()) << rps;
        EXPECT_THAT(tests::ReadFile(log), HasSubstr("<NumeroLote>12</NumeroLote>"));
    }

    // "Cabecalho=true" asks for the header that carries TipoRetorno; situation 4 is what the city
    // reports for a processed lot here.
    const std::string lote = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    EXPECT_THAT(lote, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    // Only the inner ConsultaLote document is passed on to the print register.
    const std::string consulta = Between(lote, "<ConsultaLote>", "</ConsultaLote>");
    EXPECT_THAT(consulta, HasSubstr("<Numero>202600001</Numero>"));

    // The print register joins each note with its RPS as sent.
    TmvlNFSe& engine = *cycle.Engine;
    // In printNFSe mode the register pairs each note with its RPS. Two RPS therefore give two
    // Registro elements, checked below.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string registro = CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", consulta}}));
    ASSERT_TRUE(XmlIsWellFormed(registro)) << registro;
    EXPECT_THAT(registro, HasSubstr("?><Impressao><Registro><Rps><Rps><InfRps Id=\"R101\">"));
    EXPECT_THAT(registro, HasSubstr("</Rps></Rps><Nfse><CompNfse><Nfse><InfNfse Id=\"nfse202600001\">"));
    EXPECT_EQ(CountOccurrences(registro, "<Registro>"), 2);

    const std::string porRps = proxy.ConsultarNFSePorRPS("102", "NF", "1", "");
    EXPECT_THAT(porRps, HasSubstr("<Numero>202600002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202600001", ""), HasSubstr("<CodigoVerificacao>"));

    // The city must receive the cancel request with a valid signature over InfPedidoCancelamento.
    const std::string cancelamento = proxy.CancelarNota("202600001_2026", "Cabecalho=true");
    EXPECT_THAT(cancelamento, HasSubstr("<Cancelada>true</Cancelada>"));
    EXPECT_EQ(cycle.City.Checks().back(), "");
    const std::string cancelRequest = cycle.City.Documents().back();
    EXPECT_EQ(tests::VerifyWithXmlsec1(cancelRequest, cycle.Folder.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":InfPedidoCancelamento"}),
              "");
    // No municipality or cancellation code is passed here, so both are expected to be sent as 0.
    EXPECT_THAT(cancelRequest, HasSubstr("<CodigoMunicipio>0</CodigoMunicipio>"));
    EXPECT_THAT(cancelRequest, HasSubstr("<CodigoCancelamento>0</CodigoCancelamento>"));
    EXPECT_THAT(proxy.ConsultarNota("202600001", ""), HasSubstr("<NfseCancelamento>"));

    // Every request of the cycle, and not just the last one, must have passed the city's checks.
    for (const std::string& check : cycle.City.Checks()) {
        EXPECT_EQ(check, "");
    }
}

namespace {

// Wraps a lot-send answer document in the SOAP response element, so each row only states the
// document the city returns.
tools::CityAnswer SendAnswer(const std::string& document)
{
    return tools::CityAnswer::Envelope(
        "<RecepcionarLoteRpsResponse xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">" + document +
        "</RecepcionarLoteRpsResponse>");
}

} // namespace

// Each row is a send the city did not accept. The operation is expected to return "-1;" followed
// by the path of the logged answer, and to write no pointer files, since there is no protocol to
// point to.
TEST(TmvlAbrasfCollection, SendsTheCityDidNotTakeAnswerTheLogPath)
{
    struct Row
    {
        const char* Name;
        const char* Operation;
        tools::CityAnswer Answer;
    };
    // The rows are a protocol of "0", an answer carrying only error messages, a SOAP fault on the
    // synchronous send, and error messages on the synchronous send.
    const Row rows[] = {
        {"ProtocolZero", "Enviar_ViaProxy",
         SendAnswer("<EnviarLoteRpsResposta><NumeroLote>12</NumeroLote><DataRecebimento>2026-01-15T10:00:00"
                    "</DataRecebimento><Protocolo>0</Protocolo></EnviarLoteRpsResposta>")},
        {"NoProtocol", "Enviar_ViaProxy",
         SendAnswer("<EnviarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo>"
                    "<Mensagem>RPS ja informado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                    "</EnviarLoteRpsResposta>")},
        {"SynchronousFault", "EnviarSincrono_ViaProxy", tools::CityAnswer::Fault("Server", "Falha interna")},
        {"SynchronousErrors", "EnviarSincrono_ViaProxy",
         SendAnswer("<EnviarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo>"
                    "<Mensagem>Erro</Mensagem></MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsResposta>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new Cycle for each row, so that neither the simulator override nor pointer files carry
        // over from the previous row.
        Cycle cycle;
        // Replaces the city's normal answer to RecepcionarLoteRps on this path.
        cycle.Sim.On("/nfse", "RecepcionarLoteRps", row.Answer);
        const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
        const std::string result =
            providers::RunOperation(*cycle.Engine, row.Operation, {{"XML", lot}, {"Extras", "Cabecalho=true"}});
        ASSERT_THAT(result, StartsWith("-1;"));
        // Drops the three characters of "-1;", leaving the log path.
        const std::string log = result.substr(3);
        EXPECT_THAT(log, testing::EndsWith("enviar_lote_rps_resposta.xml"));
        EXPECT_TRUE(platform::FileExists(log)) << log;
        EXPECT_TRUE(PointerFiles(cycle.PointerFolder()).empty()) << "sem protocolo, sem ponteiros";
    }

    // No answer at all is no send either: the transport says so.
    Cycle cycle;
    // A 200 reply with an empty body. Unlike the rows above, this is expected to throw a server
    // communication exception rather than return "-1;".
    cycle.Sim.On("/nfse", "RecepcionarLoteRps", tools::CityAnswer {200, "text/xml; charset=utf-8", ""});
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    EXPECT_THROW(cycle.Proxy->EnviarSincrono(lot, ""), EmvlNFSeComunicationServerErrorException);
}

TEST(TmvlAbrasfCollection, SynchronousNotesComeBackWithTheirHeader)
{
    Cycle cycle;
    cycle.Sim.On("/nfse", "RecepcionarLoteRps",
                 SendAnswer("<EnviarLoteRpsResposta><CompNfse><Nfse><InfNfse><Numero>77</Numero></InfNfse></Nfse>"
                            "</CompNfse></EnviarLoteRpsResposta>"));
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // With a header requested, notes from a synchronous send are expected wrapped in
    // EnviarLoteSincrono, with TipoRetorno LoteNotas.
    const std::string answer = cycle.Proxy->EnviarSincrono(lot, "Cabecalho=true");
    EXPECT_THAT(answer,
                StartsWith("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno></Header>"
                           "<EnvioLoteSincrono>"));
    EXPECT_THAT(answer, HasSubstr("<Numero>77</Numero>"));
}

TEST(TmvlAbrasfCollection, AFailureWritingPointersKeepsTheProtocol)
{
    Cycle cycle;
    // The pointer folder cannot be made: a file stands in its place.
    std::filesystem::remove_all(cycle.PointerFolder());
    tests::WriteFile(cycle.Folder.Root + "NFSe/Engine/XmlImpressao", "");
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    // The protocol must still be returned. The failure goes to nfse_exception.log in
    // DiretorioLogErro, and the simulator must count a single request.
    EXPECT_EQ(cycle.Proxy->Enviar(lot, ""), "PROT5000");
    const std::string errors = tests::ReadFile(cycle.Folder.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log");
    EXPECT_THAT(errors, HasSubstr("Lote aceito (protocolo PROT5000), mas os arquivos-ponteiros não foram gravados"));
    EXPECT_EQ(cycle.Sim.RequestCount(), 1u) << "o lote não é enviado de novo";
}

// Each row picks a city and a CNPJ, sets parameters on the named command and runs it. It then
// checks that fragments in Present appear in the one request the city received and that fragments
// in Absent do not.
TEST(TmvlAbrasfCollection, ConsultAndCancelRequests)
{
    struct Row
    {
        const char* Name;
        const char* City;
        const char* Cnpj;
        const char* Operation;
        std::vector<std::pair<std::string, std::string>> Parameters;
        std::vector<std::string> Present;
        std::vector<std::string> Absent;
    };
    // The rows cover a consult by number only, which has no period, taker or intermediary. Another
    // consult has an empty number and an empty taker registration, which must be left out rather
    // than written empty. FORTALEZA with an 11-digit document gets the "CPF" prefix in consults,
    // but not with a 14-digit one and not in a cancel. The cancel's Id is "Cancelamento_" plus the
    // note number, and its signature references it.
    const std::vector<Row> rows = {
        {"NumberOnly",
         "ARACAJU",
         "12345678000195",
         "ConsultarNFSe",
         {{"NumeroNFSe", "55"}},
         {"<Prestador><Cnpj>12345678000195</Cnpj><InscricaoMunicipal>98765</InscricaoMunicipal></Prestador>"
          "<NumeroNfse>55</NumeroNfse></ConsultarNfseEnvio>"},
         {"PeriodoEmissao", "Tomador", "IntermediarioServico"}},
        {"TakerWithoutRegistration",
         "ARACAJU",
         "12345678000195",
         "ConsultarNFSe",
         {{"NumeroNFSe", ""},
          {"DataInicial", "2026-01-01"},
          {"DataFinal", "2026-01-31"},
          {"TomadorCPFCNPJ", "11222333000181"},
          {"TomadorIM", ""}},
         {"<PeriodoEmissao><DataInicial>2026-01-01</DataInicial><DataFinal>2026-01-31</DataFinal></PeriodoEmissao>"
          "<Tomador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Tomador>"},
         {"NumeroNfse", "<InscricaoMunicipal></InscricaoMunicipal>", "<InscricaoMunicipal/>"}},
        {"FortalezaCpfInConsults",
         "FORTALEZA",
         "12345678901",
         "ConsultarNFSePorRPS",
         {{"NumeroRPS", "7"}, {"SerieRPS", "NF"}, {"TipoRPS", "1"}},
         {"<IdentificacaoRps><Numero>7</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps>"
          "<Prestador><Cnpj>CPF12345678901</Cnpj>"},
         {}},
        {"FortalezaCnpjUnchanged",
         "FORTALEZA",
         "12345678000195",
         "ConsultarLoteRPS",
         {{"Protocolo", "P1"}},
         {"<Prestador><Cnpj>12345678000195</Cnpj><InscricaoMunicipal>98765</InscricaoMunicipal></Prestador>"
          "<Protocolo>P1</Protocolo>"},
         {"<Cnpj>CPF"}},
        {"FortalezaCancelWithoutPrefix",
         "FORTALEZA",
         "12345678901",
         "CancelarNFSe",
         {{"NumeroNFSe", "77"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", "2"}},
         {"<InfPedidoCancelamento Id=\"Cancelamento_77\"><IdentificacaoNfse><Numero>77</Numero>"
          "<Cnpj>12345678901</Cnpj><InscricaoMunicipal>98765</InscricaoMunicipal><CodigoMunicipio>0</CodigoMunicipio>"
          "</IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento>",
          "Id=\"Assinatura_Cancelamento\"", "URI=\"#Cancelamento_77\""},
         {"<Cnpj>CPF"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle(row.City);
        // Set before the command is fetched and run, so the request is built with this row's CNPJ.
        cycle.Engine->SetCNPJ(row.Cnpj);
        TmvlCollectionItem& item = cycle.Engine->ObterComando(row.Operation);
        for (const auto& [name, value] : row.Parameters) {
            item.Parametros().SetValue(name, value);
        }
        (void)cycle.Engine->ExecutarComando(row.Operation);
        ASSERT_EQ(cycle.City.Documents().size(), 1u);
        const std::string request = cycle.City.Documents().back();
        for (const std::string& part : row.Present) {
            EXPECT_THAT(request, HasSubstr(part));
        }
        for (const std::string& part : row.Absent) {
            EXPECT_THAT(request, Not(HasSubstr(part)));
        }
    }
}

TEST(TmvlAbrasfCollection, DelimiterStandsBeforeEachRpsAndTheEndOfTheList)
{
    Cycle cycle;
    // Three RPS each carry a replaced RPS number and a "|" inside the description.
    std::string tx2 = "formato=tx2\nINCLUIR\nNumeroLote=3\nSALVAR\n";
    for (int n = 1; n <= 3; ++n) {
        tx2 += "INCLUIRRPS\nNumeroRps=" + std::to_string(n) +
            "\nNumeroRpsSubstituido=9\nDiscriminacaoServico=linha 1|linha 2\nSALVARRPS\n";
    }
    const std::string file = tests::TempDir() + "Lote3.tx2";
    tests::WriteFile(file, tx2);
    const std::string xml = cycle.Proxy->GerarXMLPorTX2(file, "Delimitador=##");
    // Three marks before the <Rps> elements plus one before </ListaRps> give 4.
    EXPECT_EQ(CountOccurrences(xml, "##"), 4);
    EXPECT_EQ(CountOccurrences(xml, "##<Rps>"), 3);
    EXPECT_THAT(xml, HasSubstr("##</ListaRps>"));
    // <RpsSubstituido> starts like <Rps but must not receive the delimiter.
    EXPECT_THAT(xml, HasSubstr("<RpsSubstituido><Numero>9</Numero>")) << "uma marca parecida não recebe o delimitador";
    // The "|" in the description is expected to become a space.
    EXPECT_THAT(xml, HasSubstr("<Discriminacao>linha 1 linha 2</Discriminacao>"));
}

// The desktop keeps only the RPS's day; the layout wants a moment, and the lot must still pass
// the schema and reach the city.
TEST(TmvlAbrasfCollection, AnRpsDayWithoutTimeIsSentAsItsMidnight)
{
    Cycle cycle;
    // A day alone must gain "T00:00:00", and a full date-time must pass unchanged. The same Cycle
    // serves both cases.
    for (const auto& [stored, sent] : std::vector<std::pair<std::string, std::string>> {
             {"2026-12-13", "2026-12-13T00:00:00"}, {"2026-01-15T10:00:00", "2026-01-15T10:00:00"}}) {
        SCOPED_TRACE(stored);
        const std::string lot = cycle.Proxy->AssinarXML(
            cycle.Proxy->GerarXMLPorTX2(Tx2With({{"DataEmissao", stored}}, "Lote12.tx2"), ""), "");
        EXPECT_THAT(lot, HasSubstr("<DataEmissao>" + sent + "</DataEmissao>"));
    }
}

TEST(TmvlAbrasfCollection, CommonFields)
{
    Cycle cycle;
    const std::string lot = cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), "");
    struct Row
    {
        const char* Name;
        std::string Xml;
        const char* Field;
        const char* Index;
        // Field selects the value, 0 to 8, and Index is 1-based over the RPS, so field 0 with
        // index 2 yields the second RPS number, 102.
        std::string Expected; // the answer, or the error's text
    };
    // Field 8 is absent from this lot and yields "<NULL>". Field 9 and a non-number raise the
    // range error. The hand-made document with two QuantidadeRps raises the ambiguity error, whose
    // text embeds the XPath used.
    const std::vector<Row> rows = {
        {"SecondRpsNumber", lot, "0", "2", "102"},
        {"TakerOfTheSecond", lot, "5", "2", "12345678909"},
        {"NoAuthorisationDate", lot, "8", "1", "<NULL>"},
        {"OutOfRange", lot, "9", "1", "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)"},
        {"NotANumber", lot, "x", "1", "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)"},
        {"TwoMatches", "<a><QuantidadeRps>1</QuantidadeRps><QuantidadeRps>2</QuantidadeRps></a>", "7", "1",
         "Erro na seleção do campo comum: encontrado mais de um campo para o comando de seleção.\rComando: "
         "//*[local-name()=\"QuantidadeRps\"]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        try {
            EXPECT_EQ(providers::RunOperation(*cycle.Engine, "RetornaCampoComum",
                                              {{"XML", row.Xml}, {"CampoComum", row.Field}, {"Indice", row.Index}}),
                      row.Expected);
        } catch (const EmvlNFSeException& error) {
            // Rows that expect an error compare the exception text, so a case that throws when it
            // should answer, or the reverse, fails on the text.
            EXPECT_EQ(error.what(), row.Expected);
        }
    }
}

TEST(TmvlAbrasfCollection, PrintRegisterByMode)
{
    Cycle cycle;
    const std::string lot = cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), "");
    TmvlNFSe& engine = *cycle.Engine;
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::smiNFSe;
    try {
        providers::RunOperation(engine, "GerarRegisterXml", {{"XML", lot}});
        // Reached only if smiNFSe mode does not throw.
        ADD_FAILURE();
    } catch (const EmvlNFSeException& error) {
        EXPECT_STREQ(error.what(), "Modo não suportado para essa rotina");
    }
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printRPS;
    // In printRPS mode a register is built straight from the lot: one per RPS, with no namespace
    // declarations left in it.
    const std::string fromLot = CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", lot}}));
    EXPECT_EQ(CountOccurrences(fromLot, "<Registro><Rps><InfRps"), 2);
    EXPECT_THAT(fromLot, Not(HasSubstr("xmlns"))) << fromLot;
}

TEST(TmvlAbrasfCollection, LotConsultKeepsEntitiesAndRepairsBareAmpersands)
{
    Cycle cycle;
    // The city escaped its document once, forgetting the "&" of a name.
    const std::string escaped =
        "&lt;ConsultarLoteRpsResposta&gt;&lt;ListaNfse&gt;&lt;CompNfse&gt;&lt;Nfse&gt;&lt;InfNfse&gt;"
        "&lt;Numero&gt;9&lt;/Numero&gt;&lt;RazaoSocial&gt;A & B Ltda&lt;/RazaoSocial&gt;"
        "&lt;Discriminacao&gt;x &amp;lt; y, servi&amp;#231;o&lt;/Discriminacao&gt;"
        "&lt;/InfNfse&gt;&lt;/Nfse&gt;&lt;/CompNfse&gt;&lt;/ListaNfse&gt;&lt;/ConsultarLoteRpsResposta&gt;";
    cycle.Sim.On("/nfse", "ConsultarLoteRps",
                 tools::CityAnswer::Envelope("<ConsultarLoteRpsResponse><ConsultarLoteRpsResult>" + escaped +
                                             "</ConsultarLoteRpsResult></ConsultarLoteRpsResponse>"));
    // The same expectations hold for the proxy call and for the operation run by name.
    for (const bool throughProxy : {false, true}) {
        SCOPED_TRACE(throughProxy ? "proxy" : "operação");
        const std::string answer = throughProxy
            ? cycle.Proxy->ConsultarLote("P1", "")
            : providers::RunOperation(*cycle.Engine, "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", ""}});
        EXPECT_TRUE(XmlIsWellFormed(answer)) << answer;
        // The bare "&" is expected to become "&amp;", while existing entities such as "&lt;" and
        // "&#231;" stay as they are after one level of unescaping.
        EXPECT_THAT(answer, HasSubstr("<RazaoSocial>A &amp; B Ltda</RazaoSocial>"));
        EXPECT_THAT(answer, HasSubstr("<Discriminacao>x &lt; y, servi&#231;o</Discriminacao>"));
    }
}

TEST(TmvlAbrasfCollection, DirectOperationsBuildSignAndSendTheLot)
{
    Cycle cycle;
    TmvlNFSe& engine = *cycle.Engine;
    // Run by name, GerarXMLPorTX2 gives only the ListaRps, not a signed lot.
    const std::string lista = providers::RunOperation(engine, "GerarXMLPorTX2", {{"ArquivoTX2", cycle.Tx2()}});
    EXPECT_THAT(lista, StartsWith("<ListaRps xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"><Rps>"));

    // AssinarXML run by name takes the lot number as a parameter, wraps the list in the
    // RecepcionarLoteRps envelope, counts its 2 RPS and names the lot signature "Ass_Lote_" plus
    // that number.
    const std::string envelope = providers::RunOperation(engine, "AssinarXML", {{"XML", lista}, {"NumeroLote", "12"}});
    EXPECT_THAT(envelope,
                StartsWith("<RecepcionarLoteRps xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
                           "<EnviarLoteRpsEnvio"));
    EXPECT_THAT(envelope, HasSubstr("<QuantidadeRps>2</QuantidadeRps>"));
    EXPECT_THAT(envelope, HasSubstr("Id=\"Ass_Lote_12\""));

    const std::string answer = providers::RunOperation(engine, "EnviarLoteRPS", {{"XML", envelope}});
    EXPECT_THAT(answer, HasSubstr("PROT5000"));
    EXPECT_EQ(cycle.City.Checks().back(), "");
    EXPECT_EQ(tests::VerifyWithXmlsec1(cycle.City.Documents().back(), cycle.Folder.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":LoteRps"}),
              "");
    // One pointer per RPS, written by the send run by name.
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()).size(), 2u);
    // Asks the city for the lot's situation directly; 4 is expected for the accepted lot.
    EXPECT_EQ(TmvlConsultarLote_ProxyNFSeAbrasf::LotSituation(engine, "PROT5000"), "4");
}

TEST(TmvlAbrasfCollection, CityAskingForRpsSignaturesGetsOneInEveryRps)
{
    Cycle cycle;
    // Turns on per-RPS signatures. The Cycle's engine has already read the old file, so a new
    // engine is loaded.
    tests::WriteFile(cycle.Folder.Root + "nfseLocais.ini", "[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=1\n");
    TmvlNFSe engine(cycle.Folder.Root);
    engine.LoadConfig();
    TmvlProxyNFSe proxy(&engine);
    const std::string lot = proxy.GerarXMLPorTX2(cycle.Tx2(), "");

    const std::string signedLot = proxy.AssinarXML(lot, "");
    EXPECT_EQ(
        CountOccurrences(signedLot, "</InfRps><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Ass_R"), 2);
    EXPECT_EQ(SchemaErrors(signedLot, "servico_enviar_lote_rps_envio.xsd"), "");
    int signatures = 0;
    EXPECT_EQ(tests::VerifyWithXmlsec1(signedLot, cycle.Folder.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":InfRps", std::string(kNamespace) + ":LoteRps"},
                                       &signatures),
              "");
    // Two RPS signatures plus the lot's give 3.
    EXPECT_EQ(signatures, 3) << "two RPS and the lot";
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "PROT5000");
    EXPECT_EQ(cycle.City.Checks().back(), "");

    // RPS without their Id give the setting nothing to sign: the lot is signed and the log says so.
    std::string withoutIds = lot;
    for (const char* id : {" Id=\"R101\"", " Id=\"R102\""}) {
        // Both Ids must be present in the lot. find would otherwise return npos, and erase throws
        // std::out_of_range on it.
        withoutIds.erase(withoutIds.find(id), std::string(id).size());
    }
    // Without Ids only the lot is signed, and the reason is logged to nfse_exception.log.
    EXPECT_EQ(CountOccurrences(proxy.AssinarXML(withoutIds, ""), "<Signature "), 1);
    EXPECT_THAT(tests::ReadFile(cycle.Folder.Root + "NFSe/Engine/DiretorioLogErro/nfse_exception.log"),
                HasSubstr("TmvlAssinar_ProxyNFSeAbrasf : GerarAssinaturaRps: nenhum elemento InfRps ou "
                          "InfDeclaracaoPrestacaoServico com o atributo Id foi encontrado para assinar."));
}

TEST(TmvlAbrasfCollection, LotConsultWhileProcessingAndWithErrors)
{
    Cycle cycle;
    // The city answers the next consult as still processing, so LotSituation gives 2 and the
    // following ConsultarLote gives 4.
    cycle.City.SetProcessingConsultations(1);
    const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
    const std::string protocolo = cycle.Proxy->Enviar(lot, "");
    EXPECT_EQ(TmvlConsultarLote_ProxyNFSeAbrasf::LotSituation(*cycle.Engine, protocolo), "2");
    EXPECT_THAT(cycle.Proxy->ConsultarLote(protocolo, "Cabecalho=true"),
                HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));

    cycle.City.SetProcessingConsultations(1);
    // Resending the same lot while one consult is set to processing is expected to end in
    // situation 3 with a ListaErros header.
    const std::string outro = cycle.Proxy->Enviar(lot, "");
    EXPECT_THAT(cycle.Proxy->ConsultarLote(outro, "Cabecalho=true"),
                HasSubstr("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"));

    cycle.City.SetProcessingConsultations(0);
    // The next lot is refused. Its consult must report situation 3 and carry the city's code and
    // message.
    cycle.City.RefuseNextLot("E10", "RPS ja informado");
    const std::string recusado = cycle.Proxy->Enviar(lot, "");
    const std::string erros = cycle.Proxy->ConsultarLote(recusado, "Cabecalho=true");
    EXPECT_THAT(erros, HasSubstr("<SituacaoLote>3</SituacaoLote>"));
    EXPECT_THAT(erros, HasSubstr("<Codigo>E10</Codigo><Mensagem>RPS ja informado</Mensagem>"));
}

namespace {

// The published 1.00 file is held to its own namespace, which the cities never used (it misses
// a slash): the document is read in it.
std::string PublishedSchemaErrors(const std::string& xml)
{
    const std::string published = tests::StandardsDir() + "abrasf-1.00/";
    constexpr const char* kPublishedNamespace = "http:/www.abrasf.org.br/nfse.xsd";
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(published);
    validator.AddSchema(kPublishedNamespace, published + "nfse.xsd");
    // ReplaceAll rewrites every occurrence of the namespace string in the document, not only its
    // declarations.
    validator.LoadXML(platform::ReplaceAll(xml, kNamespace, kPublishedNamespace));
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

} // namespace

// Every shape of lot we write is a valid 1.00 request, for our schema and for the published one
// when the city asks for the lot's version; and the city takes it.
TEST(TmvlAbrasfCollection, LotsFollowThePublishedLayout)
{
    // Without the published standards folder the test returns early and passes.
    if (!tests::HaveStandards()) {
        return;
    }
    struct Row
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Values;
        const char* Present;
        const char* Absent;
    };
    const std::vector<std::pair<std::string, std::string>> noTaker = {
        {"CpfCnpjTomador", ""}, {"RazaoSocialTomador", ""}, {"EnderecoTomador", ""},
        {"NumeroTomador", ""},  {"BairroTomador", ""},      {"CodigoCidadeTomador", ""},
        {"UfTomador", ""},      {"CepTomador", ""},         {"EmailTomador", ""}};
    // The rows cover one taker with a CNPJ and one with a CPF, no taker at all (InfRps then closes
    // right after Prestador), and an intermediary with construction data written as
    // ContrucaoCivil.
    const std::vector<Row> rows = {
        {"CnpjAndCpfTakers", {}, "<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>", "ContrucaoCivil"},
        {"WithoutTaker", noTaker, "</Prestador></InfRps>", "<Tomador>"},
        {"IntermediaryAndConstruction",
         {{"CpfCnpjIntermediario", "99888777000166"},
          {"RazaoSocialIntermediario", "Intermediario Ltda"},
          {"CodigoObra", "OB-1"},
          {"Art", "ART-77"}},
         "<ContrucaoCivil><CodigoObra>OB-1</CodigoObra><Art>ART-77</Art></ContrucaoCivil>",
         "<ConstrucaoCivil>"},
    };
    // With VersaoLoteRps set, LoteRps carries versao="1.00" and must also pass the published
    // schema; without it, no attribute is written. Each setting runs all 3 rows through both
    // sends: 12 lots.
    for (const bool withVersion : {true, false}) {
        Cycle cycle;
        tests::WriteFile(cycle.Folder.Root + "nfseLocais.ini",
                         std::string("[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n") +
                             (withVersion ? "VersaoLoteRps=1.00\n" : ""));
        TmvlNFSe engine(cycle.Folder.Root);
        engine.LoadConfig();
        TmvlProxyNFSe proxy(&engine);
        for (const Row& row : rows) {
            for (const char* operation : {"Enviar_ViaProxy", "EnviarSincrono_ViaProxy"}) {
                SCOPED_TRACE(std::string(row.Name) + " " + operation + (withVersion ? " com versao" : " sem versao"));
                const std::string lot =
                    proxy.AssinarXML(proxy.GerarXMLPorTX2(Tx2With(row.Values, std::string(row.Name) + ".tx2"), ""), "");
                EXPECT_THAT(lot, HasSubstr(row.Present));
                EXPECT_THAT(lot, Not(HasSubstr(row.Absent)));
                EXPECT_EQ(SchemaErrors(lot, "servico_enviar_lote_rps_envio.xsd"), "");
                if (withVersion) {
                    EXPECT_THAT(lot, HasSubstr("<LoteRps Id=\"L12\" versao=\"1.00\">"));
                    EXPECT_EQ(PublishedSchemaErrors(lot), "");
                } else {
                    EXPECT_THAT(lot, HasSubstr("<LoteRps Id=\"L12\">"));
                }
                (void)providers::RunOperation(engine, operation, {{"XML", lot}, {"Extras", ""}});
                // The city must accept every shape of lot on both the asynchronous and the
                // synchronous send.
                EXPECT_EQ(cycle.City.Checks().back(), "");
            }
        }
    }
}

// A city whose Id attribute is "id" finds that name on the lot and on every RPS, and the
// signatures reference it.
TEST(TmvlAbrasfCollection, IdTagNamesEveryIdWritten)
{
    Cycle cycle;
    // IdTag=id makes every written Id attribute lowercase. The Cycle's engine is replaced for the
    // same reason as above.
    tests::WriteFile(cycle.Folder.Root + "nfseLocais.ini",
                     "[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=1\nIdRpsAutomatico=0\nIdTag=id\n");
    TmvlNFSe engine(cycle.Folder.Root);
    engine.LoadConfig();
    TmvlProxyNFSe proxy(&engine);
    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_THAT(xml, HasSubstr("<LoteRps id=\"L12\">"));
    EXPECT_THAT(xml, HasSubstr("<InfRps id=\"R101\">"));
    EXPECT_THAT(xml, Not(HasSubstr(" Id=")));
    const std::string signedLot = proxy.AssinarXML(xml, "");
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "PROT5000");
    EXPECT_EQ(cycle.City.Checks().back(), "");
    int signatures = 0;
    // xmlsec1 is told the Id attribute is named "id", so the references to the lot and to both RPS
    // resolve: 3 signatures.
    EXPECT_EQ(tests::VerifyWithXmlsec1(cycle.City.Documents().back(), cycle.Folder.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":InfRps", std::string(kNamespace) + ":LoteRps"},
                                       &signatures, "id"),
              "");
    EXPECT_EQ(signatures, 3);

    // The direct path writes the lot from its template: the same name there.
    const std::string lista = providers::RunOperation(engine, "GerarXMLPorTX2", {{"ArquivoTX2", cycle.Tx2()}});
    const std::string envelope = providers::RunOperation(engine, "AssinarXML", {{"XML", lista}, {"NumeroLote", "12"}});
    // The template path names its lot "L1", unlike "L12" from the proxy path, but it must use the
    // same lowercase attribute.
    EXPECT_THAT(envelope, HasSubstr("<LoteRps id=\"L1\">"));
    EXPECT_THAT(envelope, HasSubstr(" id=\"R101\">"));
    EXPECT_THAT(envelope, Not(HasSubstr(" Id=\"R101\"")));
}
