/*
 * Tests TmvlLavantoX, which works through a TmvlNFSe engine built over a temporary copy of the
 * program's data folder. Program sets up that folder, its configuration and locality files, then
 * the engine and the wrapper, in that order. The tests cover TX2 conversion with its progress
 * callback, reading answers by the rows of the current city's collection, and writing an answer as
 * delimited text. SetCidade changes which collection's rows later reads use, so each test switches
 * city on the same object.
 */
#include "engine/answers/mvlLavantoX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "providers/CollectionTable.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using engine::AnswerKind;
using engine::AnswerStatus;
using testing::HasSubstr;

namespace {

// A program folder with the installation data and five cities: two of the ABRASF 1.00
// collection, one of a collection without answer rows, one of DSF's model and Blumenau.
struct Program
{
    // The temporary program folder, ending in '/', that every other path is built on.
    std::string Root;
    std::unique_ptr<TmvlNFSe> Engine;
    // It is built from Engine.get() and declared after Engine, so as members are destroyed in
    // reverse order it goes before the engine it was built from.
    std::unique_ptr<TmvlLavantoX> Lavanto;

    Program()
    {
        // Collections are registered before the engine loads a configuration that names them.
        providers::RegisterCollections();
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        // The whole data folder is copied so templates and their Respostas.ini exist under Root
        // and tests can edit the copies without touching the source tree.
        std::filesystem::copy(tests::SourceDir() + "data/", Root, std::filesystem::copy_options::recursive);
        const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // The default city is ARACAJU; folders are written with a leading backslash, which
        // EnginePathsTest shows resolves against the program folder.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=ARACAJU\nAmbiente=2\nTipoCertificado=FILE\nCaminhoCertificado=" +
                             certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password +
                             "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\DiretorioLogErro\\\n");
        // Each city section names its collection; TERESINA's SEMREGRAS is the collection that
        // ships no answer rows.
        tests::WriteFile(Root + "nfseLocais.ini",
                         "[ARACAJU]\nCollectionName=ABRASF\n"
                         "[FORTALEZA]\nCollectionName=ABRASF\n"
                         "[TERESINA]\nCollectionName=SEMREGRAS\n"
                         "[CAMPINAS]\nCollectionName=DSF\n"
                         "[BLUMENAU]\nCollectionName=BLUMENAU\n");
        // The engine is built over Root and its configuration loaded before the wrapper is created
        // on top of it.
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Lavanto = std::make_unique<TmvlLavantoX>(Engine.get());
    }
};

// An answer expected to read as a successful cancel whose cancel date is 2026-12-04T10:00:00.
const std::string kCancelado =
    "<CancelarNfseResposta><Cancelamento><Confirmacao><Pedido><InfPedidoCancelamento><CodigoCancelamento>1"
    "</CodigoCancelamento></InfPedidoCancelamento></Pedido><DataHoraCancelamento>2026-12-04T10:00:00"
    "</DataHoraCancelamento></Confirmacao></Cancelamento></CancelarNfseResposta>";

} // namespace

TEST(TmvlLavantoX, ConvertsATx2BatchThroughTheEnginesConversion)
{
    Program program;
    std::vector<std::string> progress;
    program.Lavanto->SetOnProgress([&](const std::string& message) { progress.push_back(message); });

    // The option string asks for a synchronous send; the XML must carry the taker's CPF and
    // exactly one progress message must arrive.
    const std::string xml = program.Lavanto->ConverterTx2(tests::CopyFixture("providers/Abrasf/LoteDoisTomadores.tx2"),
                                                          ";EnvioSincrono=true");
    EXPECT_THAT(xml, HasSubstr("<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"));
    EXPECT_THAT(progress, testing::ElementsAre("Convertendo o arquivo TX2 em XML"));

    // A batch file that does not exist must throw EmvlException; FAIL is reached only when no
    // exception comes.
    try {
        (void)program.Lavanto->ConverterTx2(tests::TempDir() + "Lote404.tx2", "");
        FAIL() << "a missing batch converted";
    } catch (const EmvlException& error) {
        EXPECT_THAT(error.what(), HasSubstr("Arquivo TX2 não foi encontrado"));
    }
}

// The rows come from the city's collection among the installed templates, a city's own copy
// first; a collection without rows is an error of its own, not an unreadable answer.
TEST(TmvlLavantoX, ReadsByTheRowsOfTheCitysCollection)
{
    Program program;
    TmvlLavantoX& lavanto = *program.Lavanto;
    // With ARACAJU from the configuration, the installed ABRASF rows read the cancel.
    const engine::AnswerResult installed = lavanto.LerResposta(AnswerKind::Cancel, kCancelado);
    EXPECT_EQ(installed.Status, AnswerStatus::Success);
    EXPECT_EQ(installed.CancelDate, "2026-12-04T10:00:00");

    const std::string own = program.Root + "NFSe/Engine/Templates/FORTALEZA/";
    std::filesystem::create_directories(own);
    std::string rows = tests::ReadFile(program.Root + "NFSe/Engine/Templates/ABRASF/Respostas.ini");
    // Replaces 38 characters, the exact length of "Raiz=CancelarNfseResposta|Cancelamento"; if
    // that text were missing, find would return npos and replace would throw std::out_of_range.
    rows.replace(rows.find("Raiz=CancelarNfseResposta|Cancelamento"), 38, "Raiz=RetornoCancelamento");
    // A copy in the city's own template folder outranks its collection's, so FORTALEZA now reads
    // by a root that kCancelado lacks.
    tests::WriteFile(own + "Respostas.ini", rows);
    lavanto.SetCidade("FORTALEZA");
    EXPECT_EQ(lavanto.Cidade(), "FORTALEZA");
    const engine::AnswerResult cityRows = lavanto.LerResposta(AnswerKind::Cancel, kCancelado);
    // The same answer is now unrecognised, proving the city's copy was read instead of ABRASF's.
    EXPECT_EQ(cityRows.Status, AnswerStatus::Error);
    EXPECT_EQ(cityRows.Reason, engine::kUnrecognisedAnswer);

    lavanto.SetCidade("TERESINA");
    // A collection without rows throws rather than returning an unrecognised answer.
    EXPECT_THROW((void)lavanto.LerResposta(AnswerKind::Cancel, kCancelado), EmvlNFSeException);
}

TEST(TmvlLavantoX, GivesTheAnswerAsCsvWithItsDelimiters)
{
    Program program;
    TmvlLavantoX& lavanto = *program.Lavanto;
    lavanto.SetDelimitadorDoCampo("\t");
    lavanto.SetDelimitadorDaLinha("\n");
    // Uses tab between fields and newline between lines, as set just above.
    const std::string csv = lavanto.RespostaCsv(AnswerKind::Cancel, kCancelado);
    EXPECT_THAT(csv, testing::StartsWith("Status\tMotivo\tProtocolo\tDataCancelamento\t"));
    // The header opens with these four columns and the answer's row ends the text with the line
    // delimiter; the empty Protocolo shows as two field delimiters in a row.
    EXPECT_THAT(csv, testing::EndsWith("\n0\t1\t\t2026-12-04T10:00:00\n"));
}

// The own models that send read their answers by the rows they install, as the batch and
// "nfse answer" do.
TEST(TmvlLavantoX, TheOwnModelsThatSendReadTheirAnswers)
{
    Program program;
    TmvlLavantoX& lavanto = *program.Lavanto;
    const struct
    {
        const char* City;
        const char* Answer;
    } cities[] = {
        {"CAMPINAS",
         "<ns1:RetornoEnvioLoteRPS xmlns:ns1=\"http://localhost:8080/WsNFe2/lote\"><Cabecalho>"
         "<Sucesso>true</Sucesso><NumeroLote>4821</NumeroLote></Cabecalho></ns1:RetornoEnvioLoteRPS>"},
        {"BLUMENAU",
         "<RetornoEnvioLoteRPS xmlns=\"http://www.prefeitura.sp.gov.br/nfe\"><Cabecalho xmlns=\"\">"
         "<Sucesso>true</Sucesso><InformacoesLote><NumeroLote>4821</NumeroLote></InformacoesLote>"
         "</Cabecalho></RetornoEnvioLoteRPS>"},
    };
    // The two answers differ in namespace and in where NumeroLote sits, yet each must read as a
    // success with protocol 4821.
    for (const auto& city : cities) {
        SCOPED_TRACE(city.City);
        lavanto.SetCidade(city.City);
        const engine::AnswerResult result = lavanto.LerResposta(AnswerKind::AsyncSend, city.Answer);
        EXPECT_EQ(result.Status, AnswerStatus::Success) << result.Reason;
        EXPECT_EQ(result.Protocol, "4821");
    }
}
