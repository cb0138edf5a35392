/*
 * Checks TaxReformTables against the installed reform tables and against temporary copies of them,
 * changed per case before they are loaded. Each refusal case starts from the Ordinary declaration,
 * applies one change and calls Refusal with a competence date. An empty answer means accepted;
 * otherwise every listed fragment must appear in the message. CopyOfTables lets a test rewrite the
 * settings file or append table rows, so Load has to run after those changes. Other tests cover
 * the pick lists from Codes, Suggestions for a service item, Version texts, load failures and
 * whether the installed files match the converter's output.
 */
#include "engine/config/TaxReformTables.h"

#include "engine/base/mvlExceptions.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using engine::IbsCbsDeclaration;
using engine::TaxReformTables;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

// Tests read the tables straight from the source tree, so the counts below (26, 24, 73) follow the
// installed data and change when it changes.
std::string InstalledEngineFolder()
{
    return tests::SourceDir() + "data/NFSe/Engine";
}

// A copy of the installed tables the test may change.
std::string CopyOfTables()
{
    // The copy goes under an Engine folder because Load takes that folder and reads the
    // ReformaTributaria folder inside it.
    const std::string engineFolder = tests::TempDir() + "Engine";
    std::filesystem::create_directories(engineFolder);
    // Without options, copy on a directory copies only the files directly inside it. It throws if
    // a target file already exists, which is why the load-failure loop removes each copy before
    // making the next.
    std::filesystem::copy(InstalledEngineFolder() + "/ReformaTributaria", engineFolder + "/ReformaTributaria");
    return engineFolder;
}

void AppendRow(const std::string& file, const std::string& row)
{
    // Rewrites the whole file with the row and a newline added at the end. If the table's last
    // line had no trailing newline, the new row would join it.
    tests::WriteFile(file, tests::ReadFile(file) + row + "\n");
}

// The worked example's declaration: an ordinary service, fully taxed, the taker receives it.
IbsCbsDeclaration Ordinary()
{
    // Every case starts from this declaration, and the accepted "ordinary service" row shows these
    // four codes pass together on 2026-12-10. All other fields stay empty, which the recipient
    // rows rely on.
    IbsCbsDeclaration d;
    d.CIndOp = "100301";
    d.CstIbsCbs = "000";
    d.CClassTrib = "000001";
    d.CodigoNBS = "118029000";
    return d;
}

// A change applied to Ordinary, the competence passed to Refusal as yyyy-mm-dd text, and the
// fragments the refusal must contain.
struct RefusalRow
{
    const char* Name;
    std::function<void(IbsCbsDeclaration&)> Change;
    const char* Competence;
    std::vector<std::string> Refusal; // pieces of the sentence; none: accepted
};

// A row fails if an accepted case gets any message, or if a refused case gets none or lacks a
// fragment. Fragments are checked one by one, in any order.
void CheckRows(const TaxReformTables& tables, const std::vector<RefusalRow>& rows)
{
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.Name);
        IbsCbsDeclaration d = Ordinary();
        // Each row changes its own fresh copy, so no change carries over into the next row.
        row.Change(d);
        const std::string refusal = tables.Refusal(d, row.Competence);
        if (row.Refusal.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal, "");
        }
        for (const std::string& piece : row.Refusal) {
            EXPECT_THAT(refusal, HasSubstr(piece));
        }
    }
}

} // namespace

TEST(TaxReformTables, RefusesWhatTheNationalServiceWouldRefuse)
{
    // Loaded once for all rows. Refusal is called on a const object, so checking a declaration
    // does not change the tables.
    const TaxReformTables tables = TaxReformTables::Load(InstalledEngineFolder());
    const auto keep = [](IbsCbsDeclaration&) {};
    const std::vector<RefusalRow> rows {
        {"ordinary service", keep, "2026-12-10", {}},
        {"nothing declared carries no group", [](IbsCbsDeclaration& d) { d = {}; }, "2025-01-10", {}},
        {"reduced rate with its CST",
         [](IbsCbsDeclaration& d) {
             // CST 200 with a cClassTrib of its own group is accepted. The "cClassTrib of another
             // CST" row keeps 000001 with CST 200 and is refused.
             d.CstIbsCbs = "200";
             d.CClassTrib = "200052";
         },
         "2026-12-10",
         {}},
        {"NBS written with its dots", [](IbsCbsDeclaration& d) { d.CodigoNBS = "1.1802.90.00"; }, "2026-12-10", {}},
        {"every optional field",
         [](IbsCbsDeclaration& d) {
             // All five optional fields hold values the layout accepts. FinNFSe 1 and TpOper 9,
             // further down, fall outside their lists.
             d.FinNFSe = "0";
             d.IndFinal = "1";
             d.TpOper = "5";
             d.TpEnteGov = "4";
             d.IndDest = "0";
         },
         "2026-12-10",
         {}},
        {"competence before the reform", keep, "2025-12-31", {"2025-12-31", "E0850"}},
        {"competence that is not a date", keep, "10/12/2026", {"10/12/2026"}},
        {"unknown cClassTrib",
         [](IbsCbsDeclaration& d) { d.CClassTrib = "999999"; },
         "2026-12-10",
         {"CClassTrib", "999999", "IT 2025.002 v1.70"}},
        {"cClassTrib of other documents only",
         [](IbsCbsDeclaration& d) { d.CClassTrib = "000002"; },
         "2026-12-10",
         {"CClassTrib", "000002", "NFS-e", "IT 2025.002 v1.70", "E0958"}},
        {"cClassTrib left out", [](IbsCbsDeclaration& d) { d.CClassTrib.clear(); }, "2026-12-10", {"CClassTrib"}},
        {"cClassTrib of another CST",
         [](IbsCbsDeclaration& d) { d.CstIbsCbs = "200"; },
         "2026-12-10",
         {"000001", "CST 000", "200"}},
        {"unknown CST", [](IbsCbsDeclaration& d) { d.CstIbsCbs = "123"; }, "2026-12-10", {"CstIbsCbs", "123", "CST"}},
        {"cClassTrib that needs the regular-taxation group",
         [](IbsCbsDeclaration& d) {
             // The CST and cClassTrib match, yet the pair is refused because the code requires the
             // regular-taxation group, which this declaration does not carry.
             d.CstIbsCbs = "550";
             d.CClassTrib = "550016";
         },
         "2026-12-10",
         {"550016", "gTribRegular", "E0964"}},
        {"cCredPres with a cClassTrib that admits none",
         [](IbsCbsDeclaration& d) { d.CCredPres = "01"; },
         "2027-02-01",
         {"CCredPres", "01", "000001"}},
        {"unknown cCredPres",
         [](IbsCbsDeclaration& d) { d.CCredPres = "77"; },
         "2026-12-10",
         {"CCredPres", "77", "2026-06-23"}},
        {"NBS left out", [](IbsCbsDeclaration& d) { d.CodigoNBS.clear(); }, "2026-12-10", {"CodigoNBS", "E0322"}},
        {"NBS one digit short",
         [](IbsCbsDeclaration& d) { d.CodigoNBS = "11802900"; },
         "2026-12-10",
         {"CodigoNBS", "11802900"}},
        {"NBS with letters",
         [](IbsCbsDeclaration& d) { d.CodigoNBS = "1.1802.9O.00"; },
         "2026-12-10",
         {"CodigoNBS", "1.1802.9O.00"}},
        {"finality the layout does not know",
         [](IbsCbsDeclaration& d) { d.FinNFSe = "1"; },
         "2026-12-10",
         {"FinNFSe", "\"1\""}},
        {"operation type out of its list",
         [](IbsCbsDeclaration& d) { d.TpOper = "9"; },
         "2026-12-10",
         {"TpOper", "\"9\"", "1, 2, 3, 4, 5"}},
        {"cIndOp left out", [](IbsCbsDeclaration& d) { d.CIndOp.clear(); }, "2026-12-10", {"CIndOp"}},
        {"recipient declared but no recipient",
         [](IbsCbsDeclaration& d) { d.IndDest = "1"; },
         "2026-12-10",
         {"IndDest", "DestCpfCnpj"}},
        {"recipient with a CNPJ",
         [](IbsCbsDeclaration& d) {
             // A CNPJ written with its dots, slash and dash is accepted. The ten-digit value in
             // the next row is refused as fitting neither document length.
             d.IndDest = "1";
             d.DestCpfCnpj = "12.345.678/0001-95";
             d.DestRazaoSocial = "Destinatário Ltda";
             d.DestEmail = "contato@destinatario.com.br";
         },
         "2026-12-10",
         {}},
        {"recipient document of neither length",
         [](IbsCbsDeclaration& d) {
             d.IndDest = "1";
             d.DestCpfCnpj = "1234567890";
             d.DestRazaoSocial = "Destinatário Ltda";
         },
         "2026-12-10",
         {"DestCpfCnpj", "1234567890"}},
        {"recipient fields without IndDest 1",
         [](IbsCbsDeclaration& d) { d.DestRazaoSocial = "Outro"; },
         "2026-12-10",
         {"IndDest"}},
    };
    CheckRows(tables, rows);
}

TEST(TaxReformTables, IndOpTableFollowsTheCompetenceAndTheSwitchDate)
{
    // Builds a change that sets only CIndOp, so each row differs from Ordinary in that one code.
    const auto indOp = [](const char* code) { return [code](IbsCbsDeclaration& d) { d.CIndOp = code; }; };
    const TaxReformTables installed = TaxReformTables::Load(InstalledEngineFolder());
    // 2026-09-30 is the last day the Anexo C list applies and 2026-10-01 is the first day of Anexo
    // VII. A code found in only one list is therefore accepted on one side of the switch and
    // refused on the other.
    CheckRows(installed,
              {
                  {"code only in Anexo C, its last day", indOp("030103"), "2026-09-30", {}},
                  {"code only in Anexo C, after the switch",
                   indOp("030103"),
                   "2026-10-01",
                   {"CIndOp", "030103", "Anexo VII v1.02.00", "E0901"}},
                  {"code only in Anexo VII, before the switch",
                   indOp("010101"),
                   "2026-09-30",
                   {"CIndOp", "010101", "Anexo C v1.01", "E0901"}},
                  {"code only in Anexo VII, after the switch", indOp("010101"), "2026-10-01", {}},
                  {"Anexo VII code not for the NFS-e",
                   indOp("100501"),
                   "2026-12-10",
                   {"100501", "NFS-e", "Anexo VII v1.02.00"}},
              });
    // Codes returns the list in force on the given date, so the count changes across the switch:
    // 26 codes the day before, 24 from the switch day on.
    EXPECT_EQ(installed.Codes("cIndOp", "2026-09-30").size(), 26u);
    EXPECT_EQ(installed.Codes("cIndOp", "2026-10-01").size(), 24u);

    const std::string moved = CopyOfTables();
    // The settings file is replaced by one holding only the switch key, which moves the switch to
    // 2027-01-01. The tables themselves stay as installed.
    tests::WriteFile(moved + "/ReformaTributaria/ReformaTributaria.ini", "[cIndOp]\nInicioAnexoVII=2027-01-01\n");
    const TaxReformTables later = TaxReformTables::Load(moved);
    // The date read from the settings is checked before the rows below rely on it.
    EXPECT_EQ(later.IndOpSwitchDate(), "2027-01-01");
    CheckRows(later,
              {
                  {"Anexo C kept by the setting", indOp("030103"), "2026-12-10", {}},
                  {"Anexo VII from the set date", indOp("030103"), "2027-01-01", {"030103", "E0901"}},
              });
}

TEST(TaxReformTables, ValidityDatesOfClassTribAndCredPres)
{
    // No code of the installed tables is both for the NFS-e and dated after the reform began, and
    // none for the NFS-e admits a presumed credit: two rows added to a copy show the dates work.
    const std::string folder = CopyOfTables();
    // The sixth and seventh fields are the start and end dates. 999001 runs from 2027-01-01 to
    // 2027-12-31. 999002 starts on 2026-01-01 and has no end date.
    AppendRow(folder + "/ReformaTributaria/cClassTrib.txt",
              "999001\t000\t1\t0\t1\t2027-01-01\t2027-12-31\t0\t0\tCódigo futuro de teste");
    AppendRow(folder + "/ReformaTributaria/cClassTrib.txt",
              "999002\t000\t1\t0\t1\t2026-01-01\t\t0\t0\tCódigo de teste com crédito presumido");
    // Loaded after both rows are appended, so they appear only in this copy.
    const TaxReformTables tables = TaxReformTables::Load(folder);
    const auto set = [](const char* classTrib, const char* credPres) {
        return [=](IbsCbsDeclaration& d) {
            d.CClassTrib = classTrib;
            d.CCredPres = credPres;
        };
    };
    // Both ends of the validity count as valid: 2027-01-01 and 2027-12-31 pass, while the days
    // just outside them, 2026-12-31 and 2028-01-01, are refused with the competence named.
    CheckRows(tables,
              {
                  {"code not yet valid", set("999001", ""), "2026-12-31", {"999001", "2026-12-31", "2027-01-01"}},
                  {"code valid on its first day", set("999001", ""), "2027-01-01", {}},
                  {"code valid on its last day", set("999001", ""), "2027-12-31", {}},
                  {"code no longer valid", set("999001", ""), "2028-01-01", {"999001", "2028-01-01"}},
                  {"presumed credit not yet valid",
                   set("999002", "01"),
                   "2026-12-10",
                   {"CCredPres", "01", "2026-12-10", "2026-06-23"}},
                  {"presumed credit valid", set("999002", "01"), "2027-01-01", {}},
              });
    // The list applies two filters at once. 999001 is missing because it is not valid yet, and
    // 000002 because it is not for the NFS-e.
    const auto codes = tables.Codes("cClassTrib", "2026-12-10");
    const auto has = [&](const std::string& code) {
        return std::any_of(codes.begin(), codes.end(), [&](const engine::TaxCode& c) { return c.Code == code; });
    };
    EXPECT_TRUE(has("000001"));
    EXPECT_TRUE(has("999002"));
    EXPECT_FALSE(has("999001")) << "not valid yet";
    EXPECT_FALSE(has("000002")) << "not for the NFS-e";
    // No cCredPres code of the installed tables is valid on 2026-12-10, but some are on
    // 2027-01-01. The same dates decide the presumed-credit rows above.
    EXPECT_TRUE(tables.Codes("cCredPres", "2026-12-10").empty());
    EXPECT_FALSE(tables.Codes("cCredPres", "2027-01-01").empty());
}

TEST(TaxReformTables, PickListsAndSuggestions)
{
    const TaxReformTables tables = TaxReformTables::Load(InstalledEngineFolder());
    // 73 is the number of installed codes for the NFS-e valid on that date. The rows appended in
    // the previous test are absent because this test loads the installed folder.
    EXPECT_EQ(tables.Codes("cClassTrib", "2026-12-10").size(), 73u);
    std::vector<std::string> csts;
    for (const auto& c : tables.Codes("CST", "2026-12-10")) {
        csts.push_back(c.Code);
    }
    // CSTs whose every cClassTrib belongs to other documents are not offered.
    EXPECT_THAT(csts, testing::Contains("000"));
    EXPECT_THAT(csts, testing::Contains("200"));
    EXPECT_THAT(csts, testing::Not(testing::Contains("620")));
    EXPECT_EQ(tables.Codes("tpEnteGov", "2026-12-10").size(), 4u);
    // A table name that Codes does not know throws, with the name in the message, rather than
    // giving an empty list.
    EXPECT_THAT([&] { (void)tables.Codes("NCM", "2026-12-10"); }, ThrowsMessage<EmvlNFSeException>(HasSubstr("NCM")));

    // Four spellings of one service item, with or without dots and with or without the sub-item,
    // must each give NBS 118029000, cIndOp 030101 first, and exactly one cClassTrib.
    for (const char* item : {"11.02", "11.02.01", "1102", "110201"}) {
        SCOPED_TRACE(item);
        const auto nbs = tables.Suggestions(item, "NBS");
        ASSERT_FALSE(nbs.empty());
        EXPECT_TRUE(std::any_of(nbs.begin(), nbs.end(), [](const auto& c) { return c.Code == "118029000"; }));
        const auto indOp = tables.Suggestions(item, "cIndOp");
        EXPECT_EQ(indOp.front().Code, "030101");
        EXPECT_FALSE(indOp.front().Description.empty());
        ASSERT_EQ(tables.Suggestions(item, "cClassTrib").size(), 1u);
    }
    // Item 1.01 still gets a cClassTrib suggestion, led by 000001. An unknown item or empty text
    // gets none.
    const auto soft = tables.Suggestions("1.01", "cClassTrib");
    EXPECT_EQ(soft.front().Code, "000001");
    EXPECT_TRUE(tables.Suggestions("99.99", "NBS").empty());
    EXPECT_TRUE(tables.Suggestions("", "NBS").empty());
    // These are the same source texts that refusal messages quote, such as "IT 2025.002 v1.70".
    EXPECT_THAT(tables.Version("cIndOp"), HasSubstr("Anexo C v1.01"));
    EXPECT_EQ(tables.Version("cClassTrib"), "IT 2025.002 v1.70");
}

TEST(TaxReformTables, MissingOrBrokenFilesStopTheLoad)
{
    struct Row
    {
        const char* Name;
        std::function<void(const std::string&)> Break;
        std::string Message;
    };
    const std::vector<Row> rows {
        {"table missing", [](const std::string& f) { std::filesystem::remove(f + "CST.txt"); }, "CST.txt"},
        {"row with a field too few", [](const std::string& f) { AppendRow(f + "cClassTrib.txt", "999003\t000\t1"); },
         "cClassTrib.txt está malformada na linha 177"},
        {"no version line",
         [](const std::string& f) { tests::WriteFile(f + "CST.txt", "colunas\tcodigo\tdescricao\n000\tx\n"); },
         "CST.txt está malformada"},
        {"column renamed",
         [](const std::string& f) { tests::WriteFile(f + "CST.txt", "versao\t1\ncolunas\tcod\tdescricao\n000\tx\n"); },
         "\"codigo\""},
        {"switch date that is not a date",
         [](const std::string& f) {
             // The switch date must be yyyy-mm-dd. A dd/mm/yyyy value stops the load, and the
             // message quotes it.
             tests::WriteFile(f + "ReformaTributaria.ini", "[cIndOp]\nInicioAnexoVII=01/10/2026\n");
         },
         "01/10/2026"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string engineFolder = CopyOfTables();
        row.Break(engineFolder + "/ReformaTributaria/");
        EXPECT_THAT([&] { (void)TaxReformTables::Load(engineFolder); },
                    ThrowsMessage<EmvlNFSeException>(HasSubstr(row.Message)));
        // Removed so the next row's CopyOfTables does not find files already at the target.
        std::filesystem::remove_all(engineFolder);
    }
}

TEST(TaxReformTables, InstalledFilesAreTheConverterOutput)
{
    // Returns early, rather than failing, when the published standards are not available.
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string published = tests::StandardsDir() + "reforma-tributaria/";
    ASSERT_TRUE(std::filesystem::exists(published + "cclasstrib.csv")) << "sem as tabelas publicadas em " << published;
    const std::string out = tests::TempDir() + "converted/";
    // Converts the published files into a scratch folder, then compares each written file byte for
    // byte with the installed one.
    const tests::ProgramRun run =
        tests::RunProgram("/usr/bin/python3", {tests::SourceDir() + "scripts/tax-reform-tables.py", published, out});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string installed =
            InstalledEngineFolder() + "/ReformaTributaria/" + entry.path().filename().string();
        ASSERT_TRUE(std::filesystem::exists(installed));
        EXPECT_TRUE(tests::ReadFile(installed) == tests::ReadFile(entry.path().string()))
            << "run scripts/tax-reform-tables.py again and commit its output";
        ++compared;
    }
    // Seven files are expected, so a file the converter stops writing is caught even though the
    // loop only visits files that exist.
    EXPECT_EQ(compared, 7);
}
