/*
 * Tests for the ABRASF 2.2 and 2.1 operation collections, run through the engine and its proxy
 * against a simulated city web service. The Cycle fixture registers the collections and starts the
 * simulated city. It copies the installation data into a temporary program folder, writes the ini
 * files that point both test cities at the simulator, and then builds the engine and the proxy on
 * that folder. Most tests build one or more Cycles and check two things: the strings the proxy or
 * engine returns, and the documents, actions and per-request checks the simulated city recorded.
 * SchemaErrors validates documents against the collection's own schema or a published one. Tests
 * that need the published standards return early when HaveStandards is false.
 */
#include "providers/mvlAbrasf22Collection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tests::Between;
using tests::PointerFiles;
using tests::Tx2With;

namespace {

// Used both to register the schema with the validator and to qualify signed element names for
// xmlsec1, as in "namespace:LoteRps".
constexpr const char* kNamespace = "http://www.abrasf.org.br/nfse.xsd";

std::string OurSchema(const std::string& collection = "ABRASF22")
{
    return tests::SourceDir() + "data/NFSe/Engine/Esquemas/" + collection + "/nfse.xsd";
}

// A version such as "2.02" gives StandardsDir + "abrasf-2.02/nfse.xsd"; callers guard on
// HaveStandards before using it.
std::string PublishedSchema(const std::string& version)
{
    return tests::StandardsDir() + "abrasf-" + version + "/nfse.xsd";
}

// The document's errors against a schema file; "" when valid.
std::string SchemaErrors(const std::string& xml, const std::string& schema)
{
    TmvlSchemaValidator validator;
    // The schema's own directory becomes the validator's schema folder, so the folder and the
    // schema file always go together.
    validator.SetSchemaFolder(platform::ExtractFilePath(schema));
    validator.AddSchema(kNamespace, schema);
    validator.LoadXML(xml);
    // The empty string on success lets EXPECT_EQ(..., "") print the full error text when
    // validation fails.
    return validator.Validate() ? std::string() : validator.ErrorsAsText();
}

// A program folder with the installation data and one city of each 2.x collection served by
// the simulated city.
struct Cycle
{
    // Built from the schema it checks incoming requests against; it records each received
    // document, the action name and one check string per request.
    tools::Abrasf2City City;
    // The HTTP simulator the city installs its handler on; its BaseUrl goes into the server ini
    // file.
    tools::CitySim Sim;
    std::string Root;
    tests::TestCertificate Certificate;
    // Proxy keeps the raw Engine.get() pointer, so it is declared after Engine: members are
    // destroyed in reverse order, and the proxy goes first.
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    // extraLocals is appended to both city sections of nfseLocais.ini, e.g.
    // "VersaoLoteRps=2.04\n"; schema is what the simulated city validates against.
    explicit Cycle(const std::string& city = "SAOCRISTOVAO", const std::string& extraLocals = "",
                   const std::string& schema = OurSchema())
        : City(schema)
    {
        // Registration must come before the engine is built, since the engine and the factory look
        // collections up by name ("ABRASF22", "Abrasf21").
        providers::RegisterCollections();
        // The handler is installed under "/nfse" before the simulator starts, and that is the path
        // the server ini points to.
        City.Install(Sim, "/nfse");
        Sim.Start();
        // Every Cycle uses the same Root, and the copy below overwrites but never deletes, so
        // files left by an earlier Cycle in the same test stay in the folder.
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        // The generated certificate's PFX path and password go into the config, and its PEM file
        // is later used to verify signatures.
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // The CNPJ 12345678000195 and municipal registration 98765 written here reappear in
        // requests and pointer-file names that the tests check.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=" + city + "\nAmbiente=2\nCaminhoCertificado=" + Certificate.PfxFile +
                             "\nSenhaCertificado=" + Certificate.Password +
                             "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n"
                             "ValidarEsquema=1\nRemoverAcentos=1\n");
        // The IBGE codes 2806701 and 2803302 are what the cancel and substitution requests carry
        // as CodigoMunicipio; the collection name picks ABRASF22 or Abrasf21 per city.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[LOCAIS]\nSAOCRISTOVAO=2806701\nITABAIANA=2803302\n"
                         "[SAOCRISTOVAO]\nCollectionName=ABRASF22\n" +
                             extraLocals + "[ITABAIANA]\nCollectionName=Abrasf21\n" + extraLocals);
        // Both cities point at the same simulated endpoint, so one Abrasf2City answers whichever
        // collection is configured.
        const std::string address = Sim.BaseUrl() + "/nfse";
        tests::WriteFile(Root + "nfseServidoresHom.ini",
                         "[SAOCRISTOVAO]\nNFSe=" + address + "\n[ITABAIANA]\nNFSe=" + address + "\n");
        Engine = std::make_unique<TmvlNFSe>(Root);
        // Configuration is loaded before the proxy wraps the engine.
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    // The shared two-RPS batch (numbers 101 and 102), so lots built from it hold two RPS.
    std::string Tx2() const { return tests::SourceDir() + "tests/data/providers/Abrasf/LoteDoisTomadores.tx2"; }
    // Pointer files written after a send land in this XmlImpressao folder.
    std::string PointerFolder() const { return Root + "NFSe/Engine/XmlImpressao/"; }
    // Each recorded request leaves one check string, empty when the city accepted it; any
    // non-empty one fails the test with its text.
    void ExpectEveryRequestAccepted() const
    {
        for (const std::string& check : City.Checks()) {
            EXPECT_EQ(check, "");
        }
    }
};

} // namespace

// ABRASF22 must list exactly the shared operation names in order, while Abrasf21 has the same
// names plus SubstituirNFSe in any order, and three of its items are its own classes.
TEST(TmvlAbrasf22Collection, RegistersExactlyItsOperations)
{
    providers::RegisterCollections();
    const std::vector<std::string>& abrasf22 = tests::kAbrasf22Operations;
    EXPECT_EQ(TmvlCollectionFactory::Instance().Criar("ABRASF22")->Itens().Aliases(), abrasf22);
    std::vector<std::string> abrasf21 = abrasf22;
    abrasf21.emplace_back("SubstituirNFSe");
    const auto collection21 = TmvlCollectionFactory::Instance().Criar("Abrasf21");
    EXPECT_THAT(collection21->Itens().Aliases(), testing::UnorderedElementsAreArray(abrasf21));
    EXPECT_STREQ(collection21->Item("EnviarLoteRPS").ClassName(), "TmvlEnviarLoteRPSAbrasf21");
    EXPECT_STREQ(collection21->Item("GerarRegisterXml").ClassName(), "TmvlGerarRegisterXmlNFSeAbrasf21");
    EXPECT_STREQ(collection21->Item("RetornaStringQuebraDeLinha").ClassName(),
                 "TmvlRetornaStringQuebraDeLinhaAbrasf21");

    // The 1.00 operations the 2.x services do not have are not found.
    Cycle cycle;
    // Each name must throw with exactly the engine's "not found" message, which shows these
    // operations are absent rather than failing in some other way.
    for (const char* missing : {"ConsultarSituacaoLoteRPS", "AssinarXML", "ConsultarNFSe"}) {
        EXPECT_THAT([&] { cycle.Engine->ExecutarComando(missing); },
                    testing::ThrowsMessage<std::exception>(
                        testing::StrEq(std::string("Comando \"") + missing + "\" não foi encontrado")));
    }
}

TEST(TmvlAbrasf22Collection, LotCycleThroughTheProxyAgainstTheCity)
{
    // Without the published standards the test passes without checking anything.
    if (!tests::HaveStandards()) {
        return;
    }
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;

    // Converting the two-RPS batch gives a lot with Id L12 and versao 2.02; the 11-digit taker
    // goes into Cpf, and the emission date is written as a date only.
    const std::string xml = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_THAT(xml, HasSubstr("<LoteRps Id=\"L12\" versao=\"2.02\">"));
    EXPECT_THAT(xml, HasSubstr("<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"));
    EXPECT_THAT(xml, HasSubstr("<DataEmissao>2026-01-15</DataEmissao>"));
    const std::string signedLot = proxy.AssinarXML(xml, "");
    EXPECT_EQ(SchemaErrors(signedLot, OurSchema()), "");
    // The simulated city answers the lot with protocol PROT7000, which Enviar returns as is.
    EXPECT_EQ(proxy.Enviar(signedLot, ""), "PROT7000");
    int signatures = 0;
    // The lot the city received must verify against the test certificate, with signatures on each
    // InfDeclaracaoPrestacaoServico and on LoteRps: two RPS plus the lot make 3.
    EXPECT_EQ(tests::VerifyWithXmlsec1(
                  cycle.City.Documents().back(), cycle.Certificate.CertificatePemFile,
                  {std::string(kNamespace) + ":InfDeclaracaoPrestacaoServico", std::string(kNamespace) + ":LoteRps"},
                  &signatures),
              "");
    EXPECT_EQ(signatures, 3) << "two RPS and the lot";
    // One pointer file per RPS, named CNPJ, RPS number, series and type, the same order
    // ConsultarNFSePorRPS takes below.
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()),
              (std::vector<std::string> {"12345678000195_101_NF_1.txt", "12345678000195_102_NF_1.txt"}));

    const std::string lote = proxy.ConsultarLote("PROT7000", "Cabecalho=true");
    EXPECT_THAT(lote, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
    // Only the ConsultaLote part of the headed answer is fed to GerarRegisterXml.
    const std::string consulta = Between(lote, "<ConsultaLote>", "</ConsultaLote>");

    TmvlNFSe& engine = *cycle.Engine;
    // In NFSe print mode, each of the two registers pairs the RPS with its note, so both patterns
    // count 2.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string registro = CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", consulta}}));
    EXPECT_EQ(CountOccurrences(registro, "<Registro><Rps><Rps><InfDeclaracaoPrestacaoServico Id="), 2) << registro;
    EXPECT_EQ(CountOccurrences(registro, "</Rps><Nfse><CompNfse><Nfse versao="), 2) << registro;
    // In RPS print mode the register is built from the unsigned lot itself and holds only the
    // InfDeclaracaoPrestacaoServico of each RPS.
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printRPS;
    const std::string fromLot = CompactXml(providers::RunOperation(engine, "GerarRegisterXml", {{"XML", xml}}));
    EXPECT_EQ(CountOccurrences(fromLot, "<Registro><InfDeclaracaoPrestacaoServico"), 2) << fromLot;

    // RPS 102, series NF, type 1 maps to the second note the city issued, 202700002.
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("102", "NF", "1", ""), HasSubstr("<Numero>202700002</Numero>"));
    EXPECT_THAT(proxy.ConsultarNota("202700001", ""), HasSubstr("<CodigoVerificacao>"));

    // The 2.x layouts have no reason 0: the proxy's default becomes reason 1, and without an
    // IBGE code the engine's city goes.
    EXPECT_THAT(proxy.CancelarNota("202700001_2026", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    // The cancel request is the last document the city received; it is checked for its reason,
    // city code, signature and the published 2.02 layout.
    const std::string cancel = cycle.City.Documents().back();
    EXPECT_THAT(cancel, HasSubstr("<CodigoCancelamento>1</CodigoCancelamento>"));
    EXPECT_THAT(cancel, HasSubstr("<CodigoMunicipio>2806701</CodigoMunicipio>"));
    EXPECT_EQ(tests::VerifyWithXmlsec1(cancel, cycle.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":InfPedidoCancelamento"}),
              "");
    EXPECT_EQ(SchemaErrors(cancel, PublishedSchema("2.02")), "");
    cycle.ExpectEveryRequestAccepted();
    // The action order covers the whole cycle; ConsultarNota reaches the city as ConsultarNfse.
    EXPECT_EQ(cycle.City.Actions(),
              (std::vector<std::string> {"RecepcionarLoteRps", "ConsultarLoteRps", "ConsultarNfsePorRps",
                                         "ConsultarNfse", "CancelarNfse"}));
}

TEST(TmvlAbrasf22Collection, SynchronousNoteFromOneRps)
{
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // With the final true flag, Tx2With writes a batch that the synchronous conversion below
    // accepts as a single RPS.
    const std::string single = Tx2With({}, "Um.tx2", true);

    // GerarNfseEnvio holds one RPS: a file with two is refused, not cut.
    EXPECT_THAT([&] { proxy.GerarXMLPorTX2(cycle.Tx2(), "EnvioSincrono=true"); },
                testing::ThrowsMessage<EmvlNFSeCheckParams>(HasSubstr("o arquivo TX2 traz 2 RPS")));
    // With EnvioSincrono=true the root becomes GerarNfseEnvio holding the Rps directly, with no
    // lot around it.
    const std::string xml = proxy.GerarXMLPorTX2(single, "EnvioSincrono=true");
    EXPECT_THAT(xml, StartsWith("<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Rps>"));
    // The synchronous mapping was for that conversion only.
    EXPECT_EQ(cycle.Engine->MappingFileName(), "Mapping.txt");
    // The same file without extras produces a lot again.
    EXPECT_THAT(proxy.GerarXMLPorTX2(single, ""), StartsWith("<EnviarLoteRpsEnvio"));

    const std::string signedRps = proxy.AssinarXML(xml, "");
    // Only the RPS is signed, because there is no lot element to sign.
    EXPECT_EQ(CountOccurrences(signedRps, "<Signature "), 1) << "the RPS, no lot";
    EXPECT_TRUE(cycle.Engine->ConfiguracoesWebService().GerarAssinaturaXml) << "the city's setting is kept";
    EXPECT_EQ(SchemaErrors(signedRps, OurSchema()), "");

    // EnviarSincrono with a header returns the issued note, and the city records the GerarNfse
    // action.
    const std::string answer = proxy.EnviarSincrono(signedRps, "Cabecalho=true");
    EXPECT_THAT(answer, StartsWith("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(answer, HasSubstr("<Numero>202700001</Numero>"));
    EXPECT_EQ(cycle.City.Actions().back(), "GerarNfse");
    // One RPS outside any list: one key.
    EXPECT_EQ(PointerFiles(cycle.PointerFolder()), (std::vector<std::string> {"12345678000195_101_NF_1.txt"}));
    // After the synchronous send, EnvioSincrono on EnviarLoteRPS is back to "false"; that is why
    // the plain Enviar below reaches RecepcionarLoteRps.
    EXPECT_EQ(cycle.Engine->ObterComando("EnviarLoteRPS").Parametros().Value("EnvioSincrono"), "false");

    // The next send is a lot again.
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(proxy.GerarXMLPorTX2(cycle.Tx2(), ""), ""), ""), "PROT7000");
    EXPECT_EQ(cycle.City.Actions().back(), "RecepcionarLoteRps");
    cycle.ExpectEveryRequestAccepted();
}

// Every shape of RPS we write is a valid request of the city's layout, for our schema and the
// published one, and the city takes it.
TEST(TmvlAbrasf22Collection, GeneratedDocumentsFollowThePublishedLayout)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // Values override fields in the generated TX2 batch, and Present is a fragment the signed XML
    // must contain.
    struct Row
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Values;
        const char* Present;
    };
    const std::vector<Row> rows = {
        {"CnpjAndCpfTakers", {}, "<IdentificacaoTomador>"},
        {"WithoutTaker",
         {{"CpfCnpjTomador", ""},
          {"RazaoSocialTomador", ""},
          {"EnderecoTomador", ""},
          {"NumeroTomador", ""},
          {"BairroTomador", ""},
          {"CodigoCidadeTomador", ""},
          {"UfTomador", ""},
          {"CepTomador", ""},
          {"EmailTomador", ""}},
         "</Prestador><OptanteSimplesNacional>"},
        {"IntermediaryAndConstruction",
         {{"CpfCnpjIntermediario", "99888777000166"},
          {"RazaoSocialIntermediario", "Intermediario Ltda"},
          {"CodigoCidadeIntermediario", "2800308"},
          {"CodigoObra", "OB-1"},
          {"Art", "ART-77"}},
         "<ConstrucaoCivil><CodigoObra>OB-1</CodigoObra><Art>ART-77</Art></ConstrucaoCivil>"},
    };
    // Each layout gets a fresh Cycle whose city validates with the matching schema and whose
    // locals set VersaoLoteRps; 3 rows × 2 send forms × 2 layouts make 12 documents.
    for (const std::string layout : {"2.02", "2.04"}) {
        const bool v204 = layout == "2.04";
        Cycle cycle("SAOCRISTOVAO", "VersaoLoteRps=" + layout + "\n",
                    tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF22/" + (v204 ? "nfse-2.04.xsd" : "nfse.xsd"));
        // The schema copy inside the program folder, checked alongside the published one.
        const std::string ours = cycle.Root + "NFSe/Engine/Esquemas/ABRASF22/" + (v204 ? "nfse-2.04.xsd" : "nfse.xsd");
        for (const Row& row : rows) {
            for (const char* extras : {"", "EnvioSincrono=true"}) {
                SCOPED_TRACE(layout + " " + row.Name + " " + extras);
                const bool sync = !std::string(extras).empty();
                const std::string file = Tx2With(row.Values, std::string(row.Name) + ".tx2", sync);
                const std::string xml = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(file, extras), "");
                EXPECT_THAT(xml, HasSubstr(row.Present));
                EXPECT_EQ(SchemaErrors(xml, ours), "");
                EXPECT_EQ(SchemaErrors(xml, PublishedSchema(layout)), "");
                // The service item is written as "0107" for 2.02 and as "01.07" for 2.04.
                EXPECT_THAT(xml,
                            HasSubstr(v204 ? "<ItemListaServico>01.07</ItemListaServico>"
                                           : "<ItemListaServico>0107</ItemListaServico>"));
                const std::string answer = sync ? cycle.Proxy->EnviarSincrono(xml, "") : cycle.Proxy->Enviar(xml, "");
                // Each send must not return an answer starting with "-1".
                EXPECT_THAT(answer, Not(StartsWith("-1")));
            }
        }
        // The services the taker took, found by its CNPJ as the consulting party.
        TmvlCollectionItem& taken = cycle.Engine->ObterComando("ConsultarNfseServicoTomado");
        taken.Parametros().SetValue("ConsulenteCPFCNPJ", "11222333000181");
        EXPECT_THAT(ExtractEmbeddedXml(cycle.Engine->ExecutarComando("ConsultarNfseServicoTomado")),
                    HasSubstr("<ListaNfse><CompNfse>"));
        EXPECT_EQ(SchemaErrors(cycle.City.Documents().back(), PublishedSchema(layout)), "");
        // Layout 2.04 filters by number or by period, not both.
        const std::string consult = cycle.Proxy->ConsultarNota("202700001", "");
        EXPECT_THAT(consult, HasSubstr("<Numero>202700001</Numero>"));
        const std::string request = cycle.City.Documents().back();
        EXPECT_EQ(SchemaErrors(request, PublishedSchema(layout)), "");
        // The number consult carries PeriodoEmissao exactly when the layout is 2.02: false ==
        // false for 2.02, true == true for 2.04.
        EXPECT_EQ(request.find("PeriodoEmissao") == std::string::npos, v204) << request;
        cycle.ExpectEveryRequestAccepted();
    }
}

TEST(TmvlAbrasf22Collection, ConsultRequests)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // Parameters are set on the named item; Present and Absent are fragments the single request
    // sent must or must not contain.
    struct Row
    {
        const char* Name;
        const char* Operation;
        std::vector<std::pair<std::string, std::string>> Parameters;
        std::vector<std::string> Present;
        std::vector<std::string> Absent;
    };
    const std::vector<Row> rows = {
        {"NoDatesCoversEverythingUpToTomorrow",
         "ConsultarNFSeServicoPrestado",
         {{"DataInicial", "2026-12-01"}, {"Pagina", ""}},
         {"<Prestador><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>98765</InscricaoMunicipal>"
          "</Prestador><PeriodoEmissao><DataInicial>2003-01-01</DataInicial><DataFinal>2026-12-14</DataFinal>"
          "</PeriodoEmissao><Pagina>1</Pagina>"},
         {"PeriodoCompetencia"}},
        {"TakerByCpfIntermediaryByCnpj",
         "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", "55"},
          {"CompetenciaDataInicial", "2026-11-01"},
          {"CompetenciaDataFinal", "2026-11-30"},
          {"TomadorCPFCNPJ", "12345678909"},
          {"IntermediarioCPFCNPJ", "99888777000166"},
          {"IntermediarioIM", "4321"},
          {"Pagina", "3"}},
         {"<NumeroNfse>55</NumeroNfse><PeriodoCompetencia><DataInicial>2026-11-01</DataInicial>"
          "<DataFinal>2026-11-30</DataFinal></PeriodoCompetencia><Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"
          "</Tomador><Intermediario><CpfCnpj><Cnpj>99888777000166</Cnpj></CpfCnpj>"
          "<InscricaoMunicipal>4321</InscricaoMunicipal></Intermediario><Pagina>3</Pagina>"},
         {"PeriodoEmissao", "CPF1"}},
        {"TakenServicesPutTheConsultingPartyFirst",
         "ConsultarNfseServicoTomado",
         {{"ConsulenteCPFCNPJ", "11222333000181"}, {"ConsulenteIM", "777"}},
         {"\"><Consulente><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
          "<InscricaoMunicipal>777</InscricaoMunicipal></Consulente><PeriodoEmissao>",
          "</PeriodoEmissao><Prestador>"},
         {}},
        {"CancelCityFromTheExtrasAndReasonZeroAsOne",
         "CancelarNFSe",
         {{"NumeroNFSe", "77"}, {"CodigoCancelamento", "0"}, {"Extras", "CodigoMunicipio= 3550308 "}},
         {"<Numero>77</Numero><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>98765"
          "</InscricaoMunicipal><CodigoMunicipio>3550308</CodigoMunicipio></IdentificacaoNfse>"
          "<CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento><Signature"},
         {}},
        {"PlainValuesAreEscaped",
         "ConsultarLoteRPS",
         {{"Protocolo", "A&B<C>"}},
         {"<Protocolo>A&amp;B&lt;C&gt;</Protocolo>"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle;
        // The clock is pinned to 2026-12-13 23:30, so the first row's DataFinal becomes
        // 2026-12-14, the next day.
        const platform::ScopedClockPin pin(
            platform::DateTime {.Year = 2026, .Month = 12, .Day = 13, .Hour = 23, .Minute = 30});
        TmvlCollectionItem& item = cycle.Engine->ObterComando(row.Operation);
        // Every row runs on a fresh Cycle, so parameters set by an earlier row never carry over.
        for (const auto& [name, value] : row.Parameters) {
            item.Parametros().SetValue(name, value);
        }
        (void)cycle.Engine->ExecutarComando(row.Operation);
        // Exactly one request per row reaches the city, which lets back() stand for that row's
        // request.
        ASSERT_EQ(cycle.City.Documents().size(), 1u);
        const std::string request = cycle.City.Documents().back();
        for (const std::string& part : row.Present) {
            EXPECT_THAT(request, HasSubstr(part));
        }
        for (const std::string& part : row.Absent) {
            EXPECT_THAT(request, Not(HasSubstr(part)));
        }
        // The escaped protocol is not a value the layout or the city accepts, so that row checks
        // only the escaping.
        if (std::string(row.Name) != "PlainValuesAreEscaped") {
            EXPECT_EQ(SchemaErrors(request, PublishedSchema("2.02")), "");
            cycle.ExpectEveryRequestAccepted();
        }
    }

    // Emission and competence periods together are refused before any request is made, so the
    // simulator's request count stays 0.
    Cycle cycle;
    EXPECT_THAT(
        [&] {
            providers::RunOperation(*cycle.Engine, "ConsultarNFSeServicoPrestado",
                                    {{"DataInicial", "2026-01-01"},
                                     {"DataFinal", "2026-01-31"},
                                     {"CompetenciaDataInicial", "2026-01-01"},
                                     {"CompetenciaDataFinal", "2026-01-31"}});
        },
        testing::ThrowsMessage<EmvlNFSeCheckParams>(
            testing::StrEq("Informe o período de emissão ou o de competência, não os dois.")));
    EXPECT_EQ(cycle.Sim.RequestCount(), 0u);
}

TEST(TmvlAbrasf22Collection, DelimiterStandsBeforeEachRpsNotInsideOne)
{
    Cycle cycle;
    const std::string xml = cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), "Delimitador=##");
    // Three delimiters: one before each of the two Rps elements and one before the closing
    // ListaRps.
    EXPECT_EQ(CountOccurrences(xml, "##"), 3);
    EXPECT_EQ(CountOccurrences(xml, "##<Rps><InfDeclaracaoPrestacaoServico"), 2);
    EXPECT_THAT(xml, HasSubstr("##</ListaRps>"));
}

TEST(TmvlAbrasf22Collection, CpfCnpjPartsGoByLength)
{
    Cycle cycle;
    // Only a length of 14 gives a Cnpj element; 11 digits, or any other length such as 3, gives
    // Cpf.
    EXPECT_EQ(providers::CpfCnpjPart(*cycle.Engine, "12345678909"), "<Cpf>12345678909</Cpf>");
    EXPECT_EQ(providers::CpfCnpjPart(*cycle.Engine, "12345678000195"), "<Cnpj>12345678000195</Cnpj>");
    EXPECT_EQ(providers::CpfCnpjPart(*cycle.Engine, "123"), "<Cpf>123</Cpf>") << "anything but 14 is a Cpf";
}

TEST(TmvlAbrasf22Collection, PointerFilesFollowWhatTheCityTook)
{
    // Wraps a response body in the city's SOAP envelope so it can replace the lot-reception
    // answer.
    const auto sendAnswer = [](const std::string& document) {
        return tools::CityAnswer::Envelope("<RecepcionarLoteRpsResponse xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" +
                                           document + "</RecepcionarLoteRpsResponse>");
    };
    struct Row
    {
        const char* Name;
        tools::CityAnswer Answer;
        size_t Pointers;
    };
    // Protocol 0 with a note in the answer still yields 2 pointer files, but an answer with only
    // an error message yields none.
    const std::vector<Row> rows = {
        {"ProtocolZeroWithANote",
         sendAnswer("<EnviarLoteRpsResposta><Protocolo>0</Protocolo><ListaNfse><CompNfse><Nfse><InfNfse>"
                    "<Numero>9</Numero></InfNfse></Nfse></CompNfse></ListaNfse></EnviarLoteRpsResposta>"),
         2},
        {"NeitherProtocolNorNote",
         sendAnswer("<EnviarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo>"
                    "<Mensagem>RPS ja informado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                    "</EnviarLoteRpsResposta>"),
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Cycle cycle;
        // The folder is cleared because Root is shared and earlier sends may have left pointer
        // files there.
        std::filesystem::remove_all(cycle.PointerFolder());
        cycle.Sim.On("/nfse", "RecepcionarLoteRps", row.Answer);
        const std::string lot = cycle.Proxy->AssinarXML(cycle.Proxy->GerarXMLPorTX2(cycle.Tx2(), ""), "");
        (void)providers::RunOperation(*cycle.Engine, "EnviarLoteRPS", {{"XML", lot}});
        EXPECT_EQ(PointerFiles(cycle.PointerFolder()).size(), row.Pointers);
    }
}

TEST(TmvlAbrasf21Collection, SubstitutionReplacesANoteByOneRps)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // ITABAIANA is mapped to Abrasf21, which writes lots with versao 2.01.
    Cycle cycle("ITABAIANA");
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    const std::string single = Tx2With({}, "Um.tx2", true);
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(single, ""), "");
    EXPECT_THAT(lot, HasSubstr("versao=\"2.01\""));
    EXPECT_EQ(proxy.Enviar(lot, ""), "PROT7000");
    ASSERT_THAT(proxy.ConsultarLote("PROT7000", ""), HasSubstr("<Numero>202700001</Numero>"));

    // The replacement RPS is number 201 from a one-RPS batch.
    const std::string replacement = proxy.GerarXMLPorTX2(Tx2With({{"NumeroRps", "201"}}, "Novo.tx2", true), "");
    const std::string answer =
        providers::RunOperation(*cycle.Engine, "SubstituirNFSe", {{"XML", replacement}, {"NumeroNFSe", "202700001"}});
    EXPECT_THAT(answer, HasSubstr("NfseSubstituidora"));
    const std::string request = cycle.City.Documents().back();
    EXPECT_EQ(cycle.City.Actions().back(), "SubstituirNfse");
    EXPECT_EQ(SchemaErrors(request, PublishedSchema("2.02")), "");
    int signatures = 0;
    // The substitution carries two signatures, one on the cancel request and one on the
    // replacement RPS; the city code comes from ITABAIANA's IBGE code.
    EXPECT_EQ(tests::VerifyWithXmlsec1(request, cycle.Certificate.CertificatePemFile,
                                       {std::string(kNamespace) + ":InfPedidoCancelamento",
                                        std::string(kNamespace) + ":InfDeclaracaoPrestacaoServico"},
                                       &signatures),
              "");
    EXPECT_EQ(signatures, 2) << "the cancel request and the RPS";
    EXPECT_THAT(request, HasSubstr("<CodigoMunicipio>2803302</CodigoMunicipio>"));
    cycle.ExpectEveryRequestAccepted();

    // Two RPS for one note: refused before any template is read.
    std::filesystem::remove(cycle.Root + "NFSe/Engine/Templates/Abrasf21/SubstituirNfseEnvio.xml");
    // The two-RPS batch is what makes the substitution refuse the XML.
    const std::string two = proxy.GerarXMLPorTX2(cycle.Tx2(), "");
    EXPECT_THAT(
        [&] {
            providers::RunOperation(*cycle.Engine, "SubstituirNFSe", {{"XML", two}, {"NumeroNFSe", "1"}});
        },
        testing::ThrowsMessage<EmvlNFSeXmlInvalidoServico>(
            testing::StrEq("Não é permitido mais de um RPS no XML de substituição")));
    EXPECT_THAT(
        [&] {
            // A document with no Rps gets its own message.
            providers::RunOperation(*cycle.Engine, "SubstituirNFSe", {{"XML", "<a/>"}, {"NumeroNFSe", "1"}});
        },
        testing::ThrowsMessage<EmvlNFSeXmlInvalidoServico>(
            testing::StrEq("Não foi encontrado RPS no XML de substituição")));
}

TEST(TmvlAbrasf21Collection, LineBreakAndPrintRegisterOfVersion21)
{
    Cycle cycle("ITABAIANA");
    // Abrasf21 returns an escaped break tag, while the ABRASF22 city gets CR LF.
    EXPECT_EQ(cycle.Engine->ExecutarComando("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
    Cycle cycle22;
    EXPECT_EQ(cycle22.Engine->ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");

    // The 2.1 register renames ConfirmacaoCancelamento and PedidoCancelamento to Confirmacao and
    // Pedido and keeps what is inside them.
    cycle.Engine->ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string answer =
        "<ConsultarNfseServicoPrestadoResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>5</Numero></InfNfse>"
        "</Nfse><NfseCancelamento><ConfirmacaoCancelamento><PedidoCancelamento><InfPedidoCancelamento/>"
        "</PedidoCancelamento></ConfirmacaoCancelamento></NfseCancelamento></CompNfse></ListaNfse>"
        "</ConsultarNfseServicoPrestadoResposta>";
    const std::string registro = providers::RunOperation(*cycle.Engine, "GerarRegisterXml", {{"XML", answer}});
    EXPECT_THAT(registro, Not(HasSubstr("ConfirmacaoCancelamento")));
    EXPECT_THAT(CompactXml(registro),
                HasSubstr("<Confirmacao><Pedido><InfPedidoCancelamento/></Pedido></Confirmacao>"));
}

// Sorocaba left its own model for an ABRASF 2.03 service: the shipped settings alone make the
// 2.x collection speak to it, with the city's wrapper namespace and an empty SOAPAction.
TEST(TmvlAbrasf22Collection, SorocabaRunsOnTheShippedSettings)
{
    if (!tests::HaveStandards()) {
        return;
    }
    providers::RegisterCollections();
    // The simulated city validates against the published 2.03 schema and is installed under the
    // city's wrapper.
    tools::Abrasf2City city(PublishedSchema("2.03"));
    tools::CitySim sim;
    city.InstallUnderWrapper(sim);
    sim.Start();
    const std::string root = tests::TempDir() + "programa/";
    std::filesystem::create_directories(root);
    std::filesystem::copy(tests::SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
    // No nfseLocais.ini is written here, so SOROCABA's collection and settings come from the files
    // copied into the program folder.
    tests::WriteFile(
        root + "nfseConfig.ini",
        "[NFSE]\nCIDADE=SOROCABA\nAmbiente=2\nCaminhoCertificado=" + certificate.PfxFile +
            "\nSenhaCertificado=" + certificate.Password +
            "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
            "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\nDiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
            "DiretorioLog=\\NFSe\\Engine\\Log\\\nDiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
            "ValidarEsquema=1\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "[SOROCABA]\nNFSe=" + sim.BaseUrl() + "/nfse\n");
    TmvlNFSe engine(root);
    engine.LoadConfig();
    TmvlProxyNFSe proxy(&engine);

    // The desktop program's batch marks the 2.x layout with "Versao=1" and keeps the item as the
    // list writes it: the lot still carries the city's version and the layout's item.
    const std::string desktop =
        proxy.GerarXMLPorTX2(Tx2With({{"Versao", "1"}, {"CodigoItemListaServico", "1.07"}}, "SorocabaDesktop.tx2"), "");
    EXPECT_THAT(desktop, HasSubstr("versao=\"2.03\""));
    EXPECT_THAT(desktop, HasSubstr("<ItemListaServico>01.07</ItemListaServico>"));
    EXPECT_EQ(SchemaErrors(desktop, PublishedSchema("2.03")), "");
    const std::string lot = proxy.AssinarXML(proxy.GerarXMLPorTX2(Tx2With({}, "Sorocaba.tx2"), ""), "");
    EXPECT_THAT(lot, HasSubstr("versao=\"2.03\""));
    EXPECT_EQ(proxy.Enviar(lot, ""), "PROT7000");
    const tools::RecordedRequest sent = sim.LastRequest();
    // Every request, not only the send, must have an empty SOAPAction and the wrapper's nfse
    // namespace.
    EXPECT_EQ(sent.SoapAction, "");
    EXPECT_THAT(sent.Text(), HasSubstr("<nfse:RecepcionarLoteRps xmlns:nfse=\"http://nfse.abrasf.org.br\">"));
    EXPECT_THAT(proxy.ConsultarLote("PROT7000", "Cabecalho=true"), HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    EXPECT_THAT(proxy.ConsultarNFSePorRPS("101", "NF", "1", ""), HasSubstr("<Numero>202700001</Numero>"));
    EXPECT_THAT(proxy.CancelarNota("202700001", "Cabecalho=true"), HasSubstr("<Cancelada>true</Cancelada>"));
    for (const tools::RecordedRequest& request : sim.Requests()) {
        EXPECT_EQ(request.SoapAction, "");
        EXPECT_THAT(request.Text(), HasSubstr("xmlns:nfse=\"http://nfse.abrasf.org.br\""));
    }
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }
    EXPECT_EQ(
        city.Actions(),
        (std::vector<std::string> {"RecepcionarLoteRps", "ConsultarLoteRps", "ConsultarNfsePorRps", "CancelarNfse"}));
}

// The layout has no place for the tax reform's group: a lot whose RPS declare it goes exactly as
// one that does not, and the log says so once for the batch, not once per RPS or per request.
TEST(TmvlAbrasf22Collection, LotDeclaringIbsCbsGoesAsBeforeAndTheLogSaysSoOnce)
{
    // Collects the text of every log file under Log, at any depth, whose name ends in
    // aviso_ibscbs.xml.
    const auto notices = [](const std::string& root) {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "NFSe/Engine/Log/")) {
            if (entry.path().filename().string().ends_with("aviso_ibscbs.xml")) {
                texts.push_back(tests::ReadFile(entry.path().string()));
            }
        }
        return texts;
    };
    // The reference lot is built from the plain batch, and its Cycle must leave no notice.
    Cycle plain;
    const std::string expected = plain.Proxy->GerarXMLPorTX2(plain.Tx2(), "");
    EXPECT_EQ(notices(plain.Root), std::vector<std::string> {});

    // This Cycle uses the same Root as the plain one, so the notice count below also covers
    // anything the first Cycle left.
    Cycle cycle;
    TmvlProxyNFSe& proxy = *cycle.Proxy;
    // The batch adds IBS/CBS fields to each RPS; the XML must still equal the plain lot byte for
    // byte.
    const std::string declaring =
        Tx2With({{"CIndOp", "100301"}, {"CstIbsCbs", "000"}, {"CClassTrib", "000001"}, {"CodigoNBS", "118029000"}},
                "Declarando.tx2");
    const std::string xml = proxy.GerarXMLPorTX2(declaring, "");
    EXPECT_EQ(xml, expected);
    EXPECT_EQ(proxy.Enviar(proxy.AssinarXML(xml, ""), ""), "PROT7000");
    // After conversion and send there is exactly one notice, and it counts the 2 RPS of the batch.
    EXPECT_EQ(notices(cycle.Root),
              (std::vector<std::string> {"<AvisoIBSCBS>2 RPS do lote declaram o IBS e a CBS, mas o leiaute de "
                                         "SAOCRISTOVAO (ABRASF22) não tem lugar para o grupo IBS/CBS: o lote foi "
                                         "gerado sem ele.</AvisoIBSCBS>"}));
}
