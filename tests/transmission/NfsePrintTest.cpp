/*
 * Tests how stored notes are printed. A TmvlNfsePrint is built on a TmvlNFSe engine and driven
 * through transmission::RenderNote or called directly. A fake driver writes each call to the file
 * named by an environment variable, and RecordedCalls parses that log back into operation, ordered
 * parameters and print data. Other tests switch to the real driver and check the text of the PDF
 * it writes, or export through TdmImpressaoNFSe from a database row. SetUp sets the log variable,
 * registers collections and loads the config before the print object is built on the engine, and
 * several tests later replace the driver or reload the config on that same engine.
 */
#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "providers/CollectionTable.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/dtmImpressaoNFSe.h"
#include "transmission/mvlNfsePrint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

// Reads the fixture note from the source tree again on each call, so a test may alter its copy
// freely.
std::string StoredNote()
{
    return tests::ReadFile(tests::SourceDir() + "tests/data/transmission/NotaEmitida.xml");
}

// What the batch appends to a note of a provider that answers without print data.
std::string WithComments(const std::string& campos, const std::string& parametros)
{
    // The note is followed by two comment blocks, each after a "\r": one naming the fields, one
    // giving their values, both as semicolon-separated pairs.
    return StoredNote() + "\r<!--#CAMPOS:" + campos + "#-->\r<!--#PARAMETRO:" + parametros + "#-->";
}

// The calls the fake driver recorded: per call, the parameter list and the print data.
struct Recorded
{
    std::string Operation;
    std::vector<std::pair<std::string, std::string>> Params;
    std::string Data;
};

// Parses a log shaped as "#operacao <name>\n", then "#parametros\n" with "\r\n"-separated
// key=value lines, then "#dados\n", the data and "\n#fim\n". The offsets 10, 12 and 7 are the
// lengths of "#operacao ", "#parametros\n" and "#dados\n". Each search for the next call starts
// one past the previous match, so every call in the file is read in order.
std::vector<Recorded> RecordedCalls(const std::string& log)
{
    std::vector<Recorded> calls;
    const std::string text = tests::ReadFile(log);
    for (size_t at = text.find("#operacao "); at != std::string::npos; at = text.find("#operacao ", at + 1)) {
        Recorded call;
        const size_t params = text.find("#parametros\n", at);
        const size_t data = text.find("#dados\n", params);
        const size_t end = text.find("\n#fim\n", data);
        call.Operation = text.substr(at + 10, text.find('\n', at) - at - 10);
        std::string list = text.substr(params + 12, data - params - 12);
        // The last entry has no trailing "\r\n": find returns npos, substr takes the rest, and
        // line is set to list.size() to end the loop. An empty list adds no parameters.
        for (size_t line = 0; line < list.size();) {
            const size_t next = list.find("\r\n", line);
            const std::string entry = list.substr(line, next - line);
            // The key is the text before the first '=' and the value is all after it, so a value
            // may itself hold '='.
            call.Params.emplace_back(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
            line = next == std::string::npos ? list.size() : next + 2;
        }
        call.Data = text.substr(data + 7, end - data - 7);
        calls.push_back(std::move(call));
    }
    return calls;
}

class NfsePrint : public testing::Test
{
protected:
    // The log path is exported before any print, so every driver call of the test lands in Log,
    // where RecordedCalls reads it. Passing 1 to setenv overwrites a value left over from
    // elsewhere.
    void SetUp() override
    {
        Log = tests::TempDir() + "driver.log";
        setenv("NOTAVIA_FAKE_GRAFIVO_LOG", Log.c_str(), 1);
        providers::RegisterCollections();
        Engine = std::make_unique<TmvlNFSe>(Fixture.Root);
        Engine->LoadConfig();
        Engine->SetDriverImpressao(NOTAVIA_FAKE_GRAFIVO);
        Print = std::make_unique<TmvlNfsePrint>(*Engine);
    }
    // Unsetting the variable keeps the next test from writing into this test's log.
    void TearDown() override { unsetenv("NOTAVIA_FAKE_GRAFIVO_LOG"); }

    // A missing key gives "(ausente)", which no real value here equals. This tells a parameter
    // that was passed empty, such as LogotipoEmitente, from one that was never passed.
    std::string Value(const Recorded& call, const std::string& key) const
    {
        for (const auto& [name, value] : call.Params) {
            if (name == key) {
                return value;
            }
        }
        return "(ausente)";
    }

    tests::BatchFixture Fixture {2, 1};
    std::string Log;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlNfsePrint> Print;
};

} // namespace

// The driver gets its parameters in the order it reads them, with paths made absolute, and
// print data that keeps the city's "&" and "<" as written.
TEST_F(NfsePrint, HandsTheDriverItsParametersInOrderAndWellFormedData)
{
    const std::string target = tests::TempDir() + "NFSe_2026000077.pdf";
    // ASSERT stops the test if rendering fails, since the log would then have nothing to check.
    ASSERT_TRUE(transmission::RenderNote(*Print, *Engine, {StoredNote(), "", target, true, true, {}, {}}));

    const std::vector<Recorded> calls = RecordedCalls(Log);
    // Exactly one recorded call means the note went through the driver once.
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [name, value] : calls[0].Params) {
        keys.push_back(name);
    }
    // ElementsAre checks both the count and the order, so a parameter that is added, dropped or
    // moved fails here.
    EXPECT_THAT(keys,
                ElementsAre("ArquivoRtm", "QtdeCopias", "ArquivoMunicipios", "DiretorioImagens", "ModoImpressao",
                            "LogotipoEmitente", "BrasaoMunicipio", "FormatoExportacao", "MappingFile", "SalvarComo",
                            "Impressora"));
    EXPECT_EQ(Value(calls[0], "ArquivoRtm"), Fixture.Root + "NFSe/Engine/Templates/Impressao/ModeloImpressao.rtm");
    EXPECT_EQ(Value(calls[0], "ArquivoMunicipios"), Fixture.Root + "NFSe/Engine/Templates/Impressao/municipios.txt");
    EXPECT_EQ(Value(calls[0], "ModoImpressao"), "3");
    // The key must be present with an empty value. "(ausente)" would mean it was never sent.
    EXPECT_EQ(Value(calls[0], "LogotipoEmitente"), "") << "sem logotipo da empresa";
    EXPECT_EQ(Value(calls[0], "FormatoExportacao"), "1");
    EXPECT_EQ(Value(calls[0], "SalvarComo"), target);
    EXPECT_EQ(Value(calls[0], "MappingFile"), Fixture.Root + "NFSe/Engine/Esquemas/ABRASF/Mapping.txt");

    const std::string& data = calls[0].Data;
    EXPECT_THAT(data, HasSubstr("<Numero>2026000077</Numero>"));
    // The data is XML, so the text's "&" and "<" must appear escaped exactly once. A doubled
    // "&amp;amp;" would not match.
    EXPECT_THAT(data, HasSubstr("<Discriminacao>Suporte &amp; manutenção &lt;mensal/&gt;</Discriminacao>"));
    EXPECT_THAT(data, HasSubstr("<PrestadorRazaoSocial>Oficina &amp; Cia</PrestadorRazaoSocial>"));
    EXPECT_THAT(data, HasSubstr("<NomeCidade>PIRACICABA</NomeCidade>"));
    EXPECT_THAT(data, HasSubstr("Impressao/PIRACICABA/Brasao.jpg</BrasaoMunicipio>"));
}

// A city that publishes its verification address gets it on each note, completed with the
// note's own number and code; an escaped note inside an answer's element is read as the note.
TEST_F(NfsePrint, FillsTheCitysVerificationAddressAndReadsEscapedNotes)
{
    // Rewrites the city settings and reloads them, so the engine picks up the verification URL
    // template with its {Numero} and {CodigoVerificacao} placeholders.
    tests::WriteFile(Fixture.Root + "nfseLocais.ini",
                     "[PIRACICABA]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n"
                     "UrlVerificacaoNFSe=https://nfse.example/v?n={Numero}&c={CodigoVerificacao}\n");
    Engine->LoadConfig();
    // The print mode is set by hand because this test calls CarregarXml directly rather than going
    // through RenderNote.
    Engine->ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    std::string escaped = StoredNote();
    // "&" is replaced first, so the ampersands added by the later "&lt;" and "&gt;" are not
    // escaped again. Each search resumes past the inserted text: "a<b" becomes "a&lt;b", and the
    // next search for "<" starts after "&lt;".
    for (const auto& [from, to] : {std::pair<std::string, std::string> {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
        for (size_t at = escaped.find(from); at != std::string::npos; at = escaped.find(from, at + to.size())) {
            escaped.replace(at, from.size(), to);
        }
    }
    // The escaped note is wrapped in a namespaced string element, the way an answer carries a note
    // as text.
    Print->CarregarXml("<string xmlns=\"http://tempuri.org/\">" + escaped + "</string>");
    EXPECT_THAT(Print->DadosImpressao(), HasSubstr("<Numero>2026000077</Numero>"));
    // The URL's "&" shows as "&amp;" because the filled address is written into XML data.
    EXPECT_THAT(Print->DadosImpressao(),
                HasSubstr("<UrlVerificacao>https://nfse.example/v?n=2026000077&amp;c=QX-77</UrlVerificacao>"));
}

// The note as the city returns it once cancelled, through the shipped print mapping and the real
// driver.
TEST_F(NfsePrint, ACancelledNoteIsPrintedAsCancelled)
{
    // Uses the real driver, so the check below reads the text of the produced PDF rather than a
    // log.
    Engine->SetDriverImpressao("Grafivo.dll");
    std::string cancelled = StoredNote();
    // The cancellation block goes in before the last "</CompNfse>" so it sits inside the note. If
    // that tag were absent, rfind would give npos and insert would throw std::out_of_range.
    cancelled.insert(cancelled.rfind("</CompNfse>"),
                     "<NfseCancelamento><Confirmacao Id=\"canc1\"><InfConfirmacaoCancelamento><Sucesso>true</Sucesso>"
                     "<DataHora>2026-12-15T08:30:00</DataHora></InfConfirmacaoCancelamento></Confirmacao>"
                     "</NfseCancelamento>");
    const std::string target = tests::TempDir() + "NFSe_2026000077.pdf";
    ASSERT_TRUE(transmission::RenderNote(*Print, *Engine, {cancelled, "", target, true, true, {}, {}}));
    // The DataHora 2026-12-15T08:30:00 must show as "15/12/2026 08:30:00" after the word
    // CANCELADA.
    EXPECT_THAT(tests::PdfText(target), HasSubstr("CANCELADA em 15/12/2026 08:30:00"));
}

// What the row knows of a note's fate and its stored answer does not say (another note replaced
// it) is drawn across the note of the ABRASF 2.x model too; a note in force prints without it.
TEST_F(NfsePrint, AReplacedAbrasf2NoteIsPrintedAsReplaced)
{
    tests::WriteFile(Fixture.Root + "nfseLocais.ini", "[PIRACICABA]\nCollectionName=Abrasf21\n");
    // Print was built on the engine that is about to be replaced, so it is dropped first and
    // rebuilt on the new engine below.
    Print.reset();
    Engine = std::make_unique<TmvlNFSe>(Fixture.Root);
    Engine->LoadConfig();
    Engine->SetDriverImpressao("Grafivo.dll");
    Print = std::make_unique<TmvlNfsePrint>(*Engine);
    const std::string note = tests::ReadFile(tests::SourceDir() + "tests/data/transmission/NotaEmitidaAbrasf2.xml");
    const std::string target = tests::TempDir() + "NFSe_202700001.pdf";
    // Both passes write the same target. An empty fate must leave no mark in the PDF, and
    // "SUBSTITUÍDA" must draw it.
    for (const std::string situacao : {"", "SUBSTITUÍDA"}) {
        SCOPED_TRACE(situacao);
        ASSERT_TRUE(transmission::RenderNote(*Print, *Engine, {note, "", target, true, true, situacao, {}}));
        const std::string text = tests::PdfText(target);
        EXPECT_THAT(text, HasSubstr("202700001"));
        // The equality checks both directions at once: the mark appears if and only if a fate was
        // given.
        EXPECT_EQ(situacao.empty(), text.find("SUBSTITUÍDA") == std::string::npos) << text;
    }
}

// The comment blocks the batch appends name fields and their values; a name that is no field
// stops the export.
TEST_F(NfsePrint, CommentBlocksFillTheirFieldsAndAnUnknownOneStopsTheExport)
{
    const std::string target = tests::TempDir() + "NFSe_2026000077.pdf";
    // Count=2 names two fields. The second value holds "&" and "<" to show that values from the
    // comment blocks are escaped too.
    ASSERT_TRUE(transmission::RenderNote(*Print, *Engine,
                                         {WithComments("Count=2;Campo1=NumeroNfse;Campo2=RazaoSocialPrestador;",
                                                       "NumeroNfse=77;RazaoSocialPrestador=Ana & Bia <ME>;"),
                                          "",
                                          target,
                                          true,
                                          true,
                                          {}}));
    const std::vector<Recorded> calls = RecordedCalls(Log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].Data, HasSubstr("<NumeroNfse>77</NumeroNfse>"));
    EXPECT_THAT(calls[0].Data, HasSubstr("<RazaoSocialPrestador>Ana &amp; Bia &lt;ME&gt;</RazaoSocialPrestador>"));

    // The second export reuses the target the first one wrote, which is what lets the checks below
    // tell a kept old PDF from none.
    EXPECT_THAT(
        [&] {
            (void)transmission::RenderNote(
                *Print, *Engine,
                {WithComments("Count=1;Campo1=CampoInexistente;", "CampoInexistente=1;"), "", target, true, true, {}});
        },
        ThrowsMessage<EmvlNFSeImpressaoException>(HasSubstr("Campo \"CampoInexistente\" não encontrado")));
    // The PDF from the first export must be gone, so a failed export never leaves a file that
    // looks like its own output.
    EXPECT_FALSE(std::filesystem::exists(target)) << "o PDF anterior não fica como se fosse desta exportação";
    // The log still holds only the first call, so the unknown field stopped the export before the
    // driver ran.
    EXPECT_EQ(RecordedCalls(Log).size(), 1u) << "o driver não foi chamado";
}

// The configured "NaoExiste.dll" must show in the error as "NaoExiste.so", the name with this
// platform's library suffix. An empty driver name gets its own message.
TEST_F(NfsePrint, ADriverThatCannotBeFoundIsNamed)
{
    Engine->SetDriverImpressao("NaoExiste.dll");
    Engine->ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    Print->CarregarXml(StoredNote());
    EXPECT_THAT([&] { Print->ExportarArquivo({}, {}, 1, tests::TempDir() + "x.pdf"); },
                ThrowsMessage<EmvlNFSeImpressaoException>(HasSubstr("NaoExiste.so")));
    Engine->SetDriverImpressao("");
    EXPECT_THAT([&] { Print->ExportarArquivo({}, {}, 1, tests::TempDir() + "x.pdf"); },
                ThrowsMessage<EmvlNFSeImpressaoException>(HasSubstr("Driver de impressão não está configurado.")));
}

namespace {

// The row as the batch leaves it: the note, its number and its lot.
void StoreNote(tests::BatchFixture& fixture, const std::string& xml, const std::string& number)
{
    // Commits so that the module, which opens the database on its own, sees the row as the batch
    // leaves it.
    fixture.Db->Exec("update NFSE_RPS set RET_NFSE_XML = ?, RET_NFSE_NUMERO = ? where ID = ?",
                     {framework::SqlValue::Text(xml), framework::SqlValue::Text(number),
                      framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
}

} // namespace

// ExportaPDF's work with the real driver: the stored note becomes NFSe_<número>.pdf in the lot's
// folder, with the company's logo.
TEST(TdmImpressaoNFSe, ExportsTheStoredNoteBesideItsLot)
{
    // The logo is stored as a binary column with its extension in BINARIO_EXT.
    tests::BatchFixture fixture(1, 1);
    StoreNote(fixture, StoredNote(), "2026000077");
    fixture.Db->Exec(
        "insert into DADOS_EMPRESA (ID, RAZAO_SOCIAL, BINARIO, BINARIO_EXT) values (1000, 'Oficina', ?, "
        "'.bmp')",
        {framework::SqlValue::Binary(tests::ReadFile(tests::SourceDir() + "tests/data/transmission/Logo.bmp"))});
    fixture.Db->Commit();
    // The fixture's connection is closed before the module opens the same database.
    fixture.Db.reset();

    TdmImpressaoNFSe module(fixture.Root);
    ASSERT_TRUE(module.ExportarPDF(tests::BatchFixture::kIdRps)) << module.Erro();
    // The PDF goes into the lot's folder and is named after the stored number.
    const std::string pdf = fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_2026000077.pdf";
    EXPECT_EQ(module.ArquivoPDF(), pdf);
    const std::string text = tests::PdfText(pdf);
    EXPECT_THAT(text, HasSubstr("2026000077"));
    EXPECT_THAT(text, HasSubstr("QX-77"));
    // The PDF text shows "&" and "<" unescaped, as printed characters.
    EXPECT_THAT(text, HasSubstr("Suporte & manutenção <mensal/>"));
    EXPECT_THAT(text, HasSubstr("Padaria Pão e Cia"));
    EXPECT_THAT(text, HasSubstr("500,00"));
    // The company logo must be written out as a file before printing uses it.
    EXPECT_TRUE(std::filesystem::exists(fixture.Root + "NFSe/Engine/PadraoTx2/Logo.bmp"));
}

// Nothing to print is a failure, never a file named "NFSe_.pdf" reported as written; a
// connection.ini without a database fails without a message.
TEST(TdmImpressaoNFSe, ARowWithoutNoteOrDatabaseExportsNothing)
{
    tests::BatchFixture fixture(1, 1);
    // Each row is missing one piece. The module must fail, say why in Erro(), and never write
    // "NFSe_.pdf".
    const struct
    {
        const char* Name;
        std::string Xml;
        std::string Number;
        const char* Reason;
    } rows[] = {
        {"sem número", StoredNote(), "", "não tem número"},
        {"sem XML", "", "2026000077", "não tem XML"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each pass overwrites the same row and builds a new module, so no row's outcome depends
        // on an earlier one.
        StoreNote(fixture, row.Xml, row.Number);
        TdmImpressaoNFSe module(fixture.Root);
        EXPECT_FALSE(module.ExportarPDF(tests::BatchFixture::kIdRps));
        EXPECT_THAT(module.Erro(), HasSubstr(row.Reason));
        EXPECT_FALSE(std::filesystem::exists(fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_.pdf"));
    }

    // DATABASENAME is left empty, so there is no database to open.
    tests::WriteFile(fixture.Root + "connection.ini", "[CONNECTION]\nDATABASENAME=\n");
    TdmImpressaoNFSe module(fixture.Root);
    bool shown = false;
    // The connection-error callback records whether it was called. The failure must stay silent.
    module.OnErroConexao = [&](const std::string&, const std::string&) { shown = true; };
    EXPECT_FALSE(module.ExportarPDF(tests::BatchFixture::kIdRps));
    EXPECT_FALSE(shown);
}
