/*
 * Tests the month export of one issuer's notes. The fixture's SetUp stores a month of rows and
 * PDFs and commits them; each test then reads the period back through Notas, may complete
 * cancellation documents from a batch folder with CompletarCancelamentos, and writes the zip with
 * ExportarPeriodo. The resulting archive is read back with the system's zipinfo and unzip, so the
 * checks see only what any unzip tool would see. The tests cover the archive's order and summary,
 * stopping or failing partway without leaving a partial zip, and a stored number that is a path.
 */
#include "app/PeriodExport.h"

#include "tests/app/LibraryFixture.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The national-layout note carries the tax reform totals, and the summary's last two columns come
// from them: vIBSTot 10.50 and vCBS 88.25 become 10,50 and 88,25 for note 103.
constexpr const char* kNacional = "<NFSe><infNFSe Id=\"NFS31062001234567890123456789012345678901234567890\"><IBSCBS>"
                                  "<totCIBS><vTotNF>1100.00</vTotNF><gIBS><vIBSTot>10.50</vIBSTot></gIBS>"
                                  "<gCBS><vCBS>88.25</vCBS></gCBS></totCIBS></IBSCBS></infNFSe></NFSe>";

// The zip's names in archive order, and one entry's bytes, read back by Debian's own unzip.
std::vector<std::string> Listing(const std::string& zip)
{
    // The -1 option prints only the entry names, one per line, in the order they were stored.
    const tests::ProgramRun run = tests::RunProgram("/usr/bin/zipinfo", {"-1", zip});
    std::vector<std::string> names;
    // The output is split at each newline; any text after the last newline is not kept as a name.
    for (const std::string& line : {run.Output}) {
        size_t start = 0;
        for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n', start)) {
            names.push_back(line.substr(start, end - start));
            start = end + 1;
        }
    }
    return names;
}

std::string Entry(const std::string& zip, const std::string& name)
{
    // The -p option writes the entry's bytes to standard output unchanged, so they can be compared
    // byte for byte.
    return tests::RunProgram("/usr/bin/unzip", {"-p", zip, name}).Output;
}

// A month of one issuer: issued notes (one of them national, with the tax reform's totals), a
// cancelled one, and rows the export must leave out.
class PeriodExport : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The taker name holds a semicolon and quotes, so the summary must quote the field and
        // double the inner quotes.
        InsertRps({{"RET_NFSE_NUMERO", "101"},
                   {"RET_NFSE_DATA_EMISSAO", "2026-11-03"},
                   {"RET_NFSE_XML", "<Nfse><Numero>101</Numero></Nfse>"},
                   {"TOM_RAZAOSOCIALTOMADOR", "Padaria Pão; Cia \"Boa\""},
                   {"TOM_CPFCNPJTOMADOR", "44555666000177"},
                   {"RPS_VALORSERVICOS", "1234.5"},
                   {"RPS_VALORISS", "30.86"}});
        // This note is cancelled within the month and has an event XML, which becomes
        // Cancelamento_NFSe_102.xml in the zip.
        InsertRps({{"RET_NFSE_NUMERO", "102"},
                   {"RET_NFSE_DATA_EMISSAO", "2026-11-10"},
                   {"RET_NFSE_DATA_CANCELAMENTO", "2026-11-12"},
                   {"RET_NFSE_XML", "<Nfse><Numero>102</Numero></Nfse>"},
                   {"RET_NFSE_XML_EVENTO", "<evento>101101</evento>"},
                   {"TOM_RAZAOSOCIALTOMADOR", "Mercado Ágil"},
                   {"RPS_VALORSERVICOS", "500"},
                   {"RPS_VALORISS", "12.5"}});
        // No PDF is written for 103 below, so it is the one expected in SemPdf.
        InsertRps({{"RET_NFSE_NUMERO", "103"},
                   {"RET_NFSE_DATA_EMISSAO", "2026-11-30"},
                   {"RET_NFSE_XML", kNacional},
                   {"TOM_RAZAOSOCIALTOMADOR", "Tomador Nacional"},
                   {"RPS_VALORSERVICOS", "1000"},
                   {"RPS_VALORISS", "0"}});
        // Issued in October, cancelled in November: the accountant books the cancellation now.
        InsertRps({{"RET_NFSE_NUMERO", "90"},
                   {"RET_NFSE_DATA_EMISSAO", "2026-10-28"},
                   {"RET_NFSE_DATA_CANCELAMENTO", "2026-11-02"},
                   {"RET_NFSE_XML", "<Nfse><Numero>90</Numero></Nfse>"},
                   {"TOM_RAZAOSOCIALTOMADOR", "Antigo"}});
        // The last three rows must be left out: one has no note number, one is dated on the
        // period's end, which is excluded, and one belongs to another issuer.
        InsertRps({{"RPS_NUMERORPS", "900"}});                                           // never sent
        InsertRps({{"RET_NFSE_NUMERO", "88"}, {"RET_NFSE_DATA_EMISSAO", "2026-12-01"}}); // next month
        InsertRps({{"RET_NFSE_NUMERO", "77"},
                   {"RET_NFSE_DATA_EMISSAO", "2026-11-15"},
                   {"PRE_CPFCNPJPRESTADOR", "99888777000166"}}); // another issuer
        // Notas reads through its own transaction, so the inserted rows must be committed first.
        Db->Commit();
        m_pdfs = tests::TempDir() + "pdfs/";
        std::filesystem::create_directories(m_pdfs);
        // Note 103 is missing from this list on purpose.
        for (const char* number : {"101", "102", "90"}) {
            tests::WriteFile(m_pdfs + "NFSe_" + number + ".pdf", std::string("%PDF-1.4 nota ") + number);
        }
    }

    std::vector<app::NotaDoPeriodo> Notas()
    {
        TCmTransaction transaction("trTeste");
        transaction.SetDefaultDatabase(&Module->dbMain());
        // The period is half-open: the row dated 2026-12-01 is left out, while note 90, issued in
        // October but cancelled in November, is included.
        auto notas = app::NotasDoPeriodo(Module->dbMain(), transaction, kCnpj, "2026-11-01", "2026-12-01");
        transaction.Commit();
        return notas;
    }

    std::string Pdf(const app::NotaDoPeriodo& nota) const
    {
        const std::string file = m_pdfs + "NFSe_" + nota.Numero + ".pdf";
        // An empty path tells the export that the note has no PDF.
        return std::filesystem::exists(file) ? file : std::string();
    }

    std::string m_pdfs;
};

} // namespace

TEST_F(PeriodExport, TheZipHoldsEveryDocumentAndASummaryASpreadsheetReads)
{
    // The city's answer that a cancel left beside the PDF stands for the document the row lacks.
    const std::string lotes = tests::TempDir() + "PadraoTx2/";
    std::filesystem::create_directories(lotes + "Lote12");
    tests::WriteFile(lotes + "Lote12/Cancelamento_NFSe_90.xml", "<CancelarNfseResposta/>");
    std::vector<app::NotaDoPeriodo> notas = Notas();
    // Note 90 has no event XML, so its cancellation document is taken from the city's answer found
    // under Lote12.
    app::CompletarCancelamentos(notas, lotes);

    const std::string zip = tests::TempDir() + "saida/NFSe_2026-11.zip";
    std::filesystem::create_directories(tests::TempDir() + "saida");
    std::vector<int> seen;
    // The progress callback returns true, so the export always continues.
    const app::ExportacaoPeriodo feita = app::ExportarPeriodo(
        notas, zip, [this](const app::NotaDoPeriodo& nota) { return Pdf(nota); },
        [&seen](int percent, const std::string&) {
            seen.push_back(percent);
            return true;
        });

    // Four notes are counted (90, 101, 102 and 103); three of them have PDFs.
    EXPECT_EQ(4, feita.Notas);
    EXPECT_EQ(3, feita.Pdfs);
    EXPECT_THAT(feita.SemPdf, ElementsAre("103"));
    // The notes appear in issue-date order, so note 90 comes first. Each note contributes its XML,
    // then its PDF, then its cancellation document, and the summary comes last.
    EXPECT_THAT(Listing(zip),
                ElementsAre("NFSe_90.xml", "NFSe_90.pdf", "Cancelamento_NFSe_90.xml", "NFSe_101.xml", "NFSe_101.pdf",
                            "NFSe_102.xml", "NFSe_102.pdf", "Cancelamento_NFSe_102.xml", "NFSe_103.xml", "resumo.csv"));
    EXPECT_EQ("%PDF-1.4 nota 101", Entry(zip, "NFSe_101.pdf"));
    EXPECT_EQ("<evento>101101</evento>", Entry(zip, "Cancelamento_NFSe_102.xml"));
    EXPECT_EQ("<CancelarNfseResposta/>", Entry(zip, "Cancelamento_NFSe_90.xml"));
    EXPECT_EQ(kNacional, Entry(zip, "NFSe_103.xml"));
    // The summary uses semicolons, comma decimals, day/month/year dates and CRLF line ends; the
    // IBS and CBS columns are empty for notes without those totals.
    EXPECT_EQ("\xEF\xBB\xBF"
              "Número;Data de emissão;Tomador;CPF/CNPJ do tomador;Valor dos serviços;Valor do ISS;Situação;"
              "Data de cancelamento;Valor do IBS;Valor da CBS\r\n"
              "90;28/10/2026;Antigo;44.555.666/0001-77;1000,00;0,00;Cancelada;02/11/2026;;\r\n"
              "101;03/11/2026;\"Padaria Pão; Cia \"\"Boa\"\"\";44555666000177;1234,50;30,86;Emitida;;;\r\n"
              "102;10/11/2026;Mercado Ágil;44.555.666/0001-77;500,00;12,50;Cancelada;12/11/2026;;\r\n"
              "103;30/11/2026;Tomador Nacional;44.555.666/0001-77;1000,00;0,00;Emitida;;10,50;88,25\r\n",
              Entry(zip, "resumo.csv"));
    ASSERT_FALSE(seen.empty());
    // The progress percentages never go back and end at 100.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(100, seen.back());
    // It holds the takers' documents: its owner's only.
    struct stat info
    { };
    ASSERT_EQ(::stat(zip.c_str(), &info), 0);
    // Only the owner may read or write the file: mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the zip is left in its folder.
    EXPECT_EQ(1,
              std::distance(std::filesystem::directory_iterator(tests::TempDir() + "saida"),
                            std::filesystem::directory_iterator()));
}

// Stopped while gathering or while writing, or failing on the way, the export leaves no zip and
// no part of one, and an older zip of the same name is kept whole.
TEST_F(PeriodExport, AnInterruptedExportLeavesNoPartialZip)
{
    struct Row
    {
        const char* Name;
        int StopAt; // the progress percentage that answers "stop"; -1 never
        // When this is set, every note gets the same temporary PDF, and the callback deletes that
        // file once progress reaches 50, so writing fails after gathering has succeeded.
        bool PdfVanishes;
        const char* Expected;
    };
    // The rows assume that gathering reports progress below 50 and writing reports it from 50 up,
    // so 25 stops during gathering and 60 stops during writing.
    const Row rows[] = {
        {"stopped while gathering", 25, false, "Exportação interrompida"},
        {"stopped while writing", 60, false, "Exportação interrompida"},
        {"a PDF gone before writing", -1, true, "Não foi possível gravar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row gets its own folder, named by its StopAt, so one row's leftovers cannot hide
        // another's.
        const std::string folder = tests::TempDir() + "parada-" + std::to_string(row.StopAt) + "/";
        std::filesystem::create_directories(folder);
        const std::string zip = folder + "NFSe_2026-11.zip";
        // This older content must still be there afterwards, whole.
        tests::WriteFile(zip, "zip anterior");
        const std::string vanishing = tests::TempDir() + "some.pdf";
        tests::WriteFile(vanishing, "%PDF-1.4 some");
        try {
            app::ExportarPeriodo(
                Notas(), zip, [&](const app::NotaDoPeriodo& nota) { return row.PdfVanishes ? vanishing : Pdf(nota); },
                [&](int percent, const std::string&) {
                    if (row.PdfVanishes && percent >= 50) {
                        std::filesystem::remove(vanishing);
                    }
                    // The callback answers false from StopAt on; -1 never stops.
                    return row.StopAt < 0 || percent < row.StopAt;
                });
            // Reaching this line means the export returned instead of throwing.
            ADD_FAILURE() << "a exportação terminou";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(row.Expected));
        }
        EXPECT_EQ("zip anterior", tests::ReadFile(zip));
        // The folder must hold only the old zip and no temporary file.
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    }
}

// A number a city once sent that is a path ("../../escaped", stored before such numbers were
// refused) names no entry: unpacked, the zip could write outside the accountant's folder. Its
// documents are named by the row instead, and no file is looked for under that number.
TEST_F(PeriodExport, ANumberThatIsAPathNamesNoEntryOfTheZip)
{
    // The returned id gives the fallback entry name RPS<id> that the export uses in place of the
    // number.
    const int id = InsertRps({{"RET_NFSE_NUMERO", "../../escaped"},
                              {"RET_NFSE_DATA_EMISSAO", "2026-11-20"},
                              {"RET_NFSE_DATA_CANCELAMENTO", "2026-11-21"},
                              {"RET_NFSE_XML", "<Nfse/>"}});
    Db->Commit();
    const std::string lotes = tests::TempDir() + "PadraoTx2/";
    std::filesystem::create_directories(lotes + "Lote12");
    std::vector<app::NotaDoPeriodo> notas = Notas();
    // Lote12 is empty, and nothing may be looked up under a path-like number, so the cancelled row
    // gets no cancellation document.
    app::CompletarCancelamentos(notas, lotes);

    const std::string zip = tests::TempDir() + "NFSe_2026-11.zip";
    (void)app::ExportarPeriodo(
        notas, zip, [this](const app::NotaDoPeriodo& nota) { return Pdf(nota); },
        [](int, const std::string&) { return true; });
    const std::vector<std::string> names = Listing(zip);
    for (const std::string& name : names) {
        // No entry name may contain "..".
        EXPECT_THAT(name, testing::Not(HasSubstr("..")));
    }
    const std::string rps = "RPS" + std::to_string(id);
    EXPECT_THAT(names, testing::Contains("NFSe_" + rps + ".xml"));
    // The row has no event XML and no file is searched for, so no cancellation entry appears for
    // it.
    EXPECT_THAT(names, testing::Not(testing::Contains("Cancelamento_NFSe_" + rps + ".xml")));
    EXPECT_EQ("<Nfse/>", Entry(zip, "NFSe_" + rps + ".xml"));
}
