/*
 * Tests the dialects that the simulator reads from files. The source folder must hold exactly the
 * files DialectFiles() carries, and each file's rows must build from the command-line values.
 * Unknown names and missing values must be refused, and every recorded request under tests/data
 * must get the answer recorded beside it. Values() stands in for the command line, Served builds a
 * DialectCity the way the program does, and Unescaped lets expected lines be plain text. When the
 * shared standards folder is absent, dialects that need its values are passed over; when it is
 * present, any refusal fails.
 */
#include "tools/citysim/DialectFiles.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/DialectCatalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

std::string DialectFolder()
{
    return tests::SourceDir() + "tools/citysim/dialects/";
}

std::string CaseFolder()
{
    return tests::SourceDir() + "tests/data/tools/citysim/dialects/";
}

// Every value a dialect may ask of the command line; the published layouts' without them.
tools::DialectValues Values()
{
    tools::DialectValues values = {{"esquemas", tests::SourceDir() + "data/NFSe/Engine/Esquemas/"},
                                   {"ns-servico", "http://servico.exemplo/nfse"},
                                   {"ns-esquema", "http://esquema.exemplo/nfse.xsd"},
                                   {"ns-cidade", "http://cidade.exemplo/homologacao/schema/nfse_v202.xsd"}};
    // These two values exist only in the shared folder, so without it they are left out and the
    // dialects that need them throw, which the callers treat as a skip.
    if (tests::HaveStandards()) {
        values["esquema-faixa"] = tests::StandardsDir() + "abrasf-2.02/nfse.xsd";
        values["esquemas-provedor"] = tests::StandardsDir() + "ginfes-v03/";
    }
    return values;
}

// A dialect's city with fresh ledgers, as the command line builds it.
struct Served
{
    // Built fresh for each Served, so no ledger state carries from one case to the next.
    tools::Abrasf100City Ledger100 {tools::DialectValue("esquemas100", Values())};
    tools::Abrasf2City Ledger2 {tools::DialectValue("esquema2", Values())};
    std::unique_ptr<tools::DialectCity> City;

    // False when the dialect needs a value only the published layouts give.
    bool Serve(const std::string& dialect)
    {
        try {
            // The ledgers go in by address, so they are owned here, beside the city built from
            // them.
            City = std::make_unique<tools::DialectCity>(
                tools::DialectRows(dialect, {.Abrasf100 = &Ledger100, .Abrasf2 = &Ledger2}, Values()));
            return true;
        } catch (const std::invalid_argument& error) {
            // With the shared folder present every dialect must build, so the refusal is rethrown
            // and fails the test; without it the caller skips the case.
            if (tests::HaveStandards()) {
                throw;
            }
            return false;
        }
    }
};

std::string Unescaped(std::string text)
{
    // &amp; is replaced last, so "&amp;lt;" becomes "&lt;" and not "<": the text is unescaped one
    // level only.
    for (const auto& [from, to] : {std::pair {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        text = platform::ReplaceAll(text, from, to);
    }
    return text;
}

} // namespace

TEST(DialectFiles, TheFolderIsWhatTheSimulatorCarriesAndEveryFileHoldsTogether)
{
    std::set<std::string> onDisk;
    for (const fs::directory_entry& entry : fs::directory_iterator(DialectFolder())) {
        // File names without their extension, to compare with the names the build carries.
        onDisk.insert(entry.path().stem().string());
    }
    std::set<std::string> built;
    std::map<std::string, std::string> valueOwners;
    for (const tools::DialectFile& file : tools::DialectFiles()) {
        SCOPED_TRACE(std::string(file.Name));
        built.insert(std::string(file.Name));
        // A value has one home: two files giving it would make one dialect's setting another's.
        const platform::IniFile ini = platform::IniFile::FromText(file.Text);
        // Section Valores lists the values a file asks for; emplace fails when a second file names
        // the same value, and the message then names the first owner.
        for (const std::string& value : ini.ReadSection("Valores")) {
            EXPECT_TRUE(valueOwners.emplace(value, std::string(file.Name)).second)
                << value << " também em " << valueOwners[value];
        }
        Served served;
        std::vector<tools::DialectService> rows;
        try {
            rows =
                tools::DialectRows(file.Name, {.Abrasf100 = &served.Ledger100, .Abrasf2 = &served.Ledger2}, Values());
        } catch (const std::invalid_argument& error) {
            // A refusal is allowed only when the shared folder's values are missing.
            ASSERT_FALSE(tests::HaveStandards()) << error.what();
            continue;
        }
        ASSERT_FALSE(rows.empty());
        for (const tools::DialectService& row : rows) {
            SCOPED_TRACE(row.Action);
            EXPECT_FALSE(row.Request.empty());
            EXPECT_FALSE(row.AnswerRoot.empty());
            EXPECT_TRUE(row.Schema.empty() || platform::FileExists(row.Schema)) << row.Schema;
        }
    }
    // Named in the build by hand: a file left out of it would never be served.
    EXPECT_EQ(onDisk, built);
}

TEST(DialectFiles, AnUnknownDialectOrAMissingValueIsRefusedByName)
{
    tools::Abrasf100City ledger100 {""};
    tools::Abrasf2City ledger2 {""};
    const tools::DialectLedgers ledgers {.Abrasf100 = &ledger100, .Abrasf2 = &ledger2};
    EXPECT_THAT([&] { (void)tools::DialectRows("Inexistente", ledgers, Values()); },
                testing::ThrowsMessage<std::invalid_argument>(HasSubstr("dialeto desconhecido: Inexistente")));
    // An empty value map leaves CSM without every value it needs, and the refusal names the option
    // with its leading "--".
    EXPECT_THAT([&] { (void)tools::DialectRows("CSM", ledgers, {}); },
                testing::ThrowsMessage<std::invalid_argument>(HasSubstr("precisa de --")));
    // A dialect answered by a ledger it was not given cannot be served.
    EXPECT_THAT([&] { (void)tools::DialectRows("CSM", {.Abrasf2 = &ledger2}, Values()); },
                testing::ThrowsMessage<std::invalid_argument>(HasSubstr("abrasf100")));
}

// Each recorded request of tests/data/tools/citysim/dialects/<dialect>/<operation>.<case>.xml is
// answered with every line of <operation>.<case>.resposta, the answer's document unescaped (the
// messages as the answer writes them: without accents); a line that starts with "!" must not be in it.
TEST(DialectFiles, EveryRecordedRequestGetsTheAnswerRecordedBesideIt)
{
    // Counts the cases actually run, so a tree that yields none, whether empty or wholly skipped,
    // fails at the end.
    size_t cases = 0;
    for (const fs::directory_entry& folder : fs::directory_iterator(CaseFolder())) {
        const std::string dialect = folder.path().filename().string();
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
            // Only the .xml requests are cases; the .resposta files beside them hold the expected
            // lines.
            if (entry.path().extension() != ".xml") {
                continue;
            }
            const std::string name = entry.path().stem().string();
            SCOPED_TRACE(dialect + "/" + name);
            Served served;
            if (!served.Serve(dialect)) {
                continue;
            }
            tools::RecordedRequest request;
            request.Method = "POST";
            request.Path = "/nfse";
            request.Headers = {{"Content-Type", "text/xml; charset=utf-8"}};
            request.Body = tests::ReadFile(entry.path().string());
            request.SoapAction = "http://nfse.exemplo/" + name.substr(0, name.find('.'));
            const std::string answer = Unescaped(served.City->Answer(request).Body);
            const std::string expected =
                tests::ReadFile(platform::ReplaceAll(entry.path().string(), ".xml", ".resposta"));
            for (const std::string& line : platform::SplitLines(expected)) {
                // A line "!text" requires that text to be absent; blank lines are ignored, and
                // every other line must appear verbatim in the unescaped answer.
                if (line.starts_with("!")) {
                    EXPECT_THAT(answer, Not(HasSubstr(line.substr(1))));
                } else if (!platform::Trim(line).empty()) {
                    EXPECT_THAT(answer, HasSubstr(line));
                }
            }
            ++cases;
        }
    }
    EXPECT_GT(cases, 0u);
}
