/*
 * Checks the simulator's dialect catalog in two ways. In process, every entry of KnownDialects
 * must build rows from fully filled settings and be found again by its upper-cased name. Each
 * dialect must also throw an invalid_argument that names the command-line option when one setting
 * it needs is blank. Out of process, the citysim program's help must list every dialect, and an
 * unknown dialect must end with status 2. Complete() supplies the settings, and the two ledgers
 * are built from the settings' own folder and schema before any rows are asked for.
 */
#include "tools/citysim/DialectCatalog.h"

#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using testing::HasSubstr;

namespace {

// Every setting a dialect may need, filled at once; RangeSchema points into StandardsDir() whether
// or not that folder exists.
tools::DialectSettings Complete()
{
    tools::DialectSettings settings;
    settings.SchemaRoot = tests::SourceDir() + "data/NFSe/Engine/Esquemas/";
    settings.ServiceNamespace = "http://servico.exemplo/nfse";
    settings.SchemaNamespace = "http://esquema.exemplo/nfse.xsd";
    settings.CityNamespace = "http://cidade.exemplo/homologacao/schema/nfse_v202.xsd";
    settings.RangeSchema = tests::StandardsDir() + "abrasf-2.02/nfse.xsd";
    return settings;
}

} // namespace

TEST(DialectCatalog, EveryDialectBuildsItsRowsFromTheProgramsSchemas)
{
    // Without the shared folder, RangeSchema names a missing file, so the test returns after
    // HaveStandards() has reported the skip (or failed it under CI).
    if (!tests::HaveStandards()) {
        return;
    }
    const tools::DialectSettings settings = Complete();
    tools::Abrasf100City ledger100(settings.Abrasf100Folder());
    tools::Abrasf2City ledger2(settings.Abrasf2Schema());
    for (const tools::DialectChoice& dialect : tools::KnownDialects()) {
        SCOPED_TRACE(dialect.Name);
        const std::vector<tools::DialectService> rows = dialect.Rows(ledger100, ledger2, settings);
        ASSERT_FALSE(rows.empty());
        for (const tools::DialectService& row : rows) {
            SCOPED_TRACE(row.Action);
            EXPECT_TRUE(row.Answer != nullptr);
            // A row may carry no schema, but a schema it does name must exist on disk.
            EXPECT_TRUE(row.Schema.empty() || platform::FileExists(row.Schema)) << row.Schema;
        }
        // The pointers are compared, so lookup by the upper-cased name must return the catalog's
        // own entry.
        EXPECT_EQ(tools::FindDialect(platform::UpperAscii(dialect.Name)), &dialect);
    }
    // An unknown name gives nullptr here rather than an exception.
    EXPECT_EQ(tools::FindDialect("Inexistente"), nullptr);
}

TEST(DialectCatalog, ADialectWithoutWhatItNeedsNamesTheOption)
{
    // Each row blanks one member through a pointer-to-member, so one loop covers every option, and
    // one option may be listed for two dialects.
    const struct
    {
        const char* Dialect;
        std::string tools::DialectSettings::*Missing;
        const char* Option;
    } rows[] = {
        {"CSM", &tools::DialectSettings::ServiceNamespace, "--ns-servico"},
        {"CSM", &tools::DialectSettings::SchemaNamespace, "--ns-esquema"},
        {"Actcon", &tools::DialectSettings::CityNamespace, "--ns-cidade"},
        {"TecnoSistemas", &tools::DialectSettings::RangeSchema, "--esquema-faixa"},
        {"Maringa", &tools::DialectSettings::RangeSchema, "--esquema-faixa"},
        {"GovBR20", &tools::DialectSettings::SchemaRoot, "--esquemas"},
    };
    const tools::DialectSettings complete = Complete();
    tools::Abrasf100City ledger100(complete.Abrasf100Folder());
    tools::Abrasf2City ledger2(complete.Abrasf2Schema());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Option);
        // A fresh copy for each row, so only one setting is missing at a time.
        tools::DialectSettings settings = complete;
        settings.*row.Missing = "";
        const tools::DialectChoice* dialect = tools::FindDialect(row.Dialect);
        ASSERT_NE(dialect, nullptr);
        EXPECT_THAT([&] { (void)dialect->Rows(ledger100, ledger2, settings); },
                    testing::ThrowsMessage<std::invalid_argument>(HasSubstr(row.Option)));
    }
}

TEST(CitySimCommandLine, HelpListsEveryDialectAndAnUnknownOneIsRefused)
{
    const tests::ProgramRun help = tests::RunProgram(tests::ProgramDir() + "citysim", {"--help"});
    EXPECT_EQ(help.Status, 0);
    for (const tools::DialectChoice& dialect : tools::KnownDialects()) {
        // Each dialect name is expected at the start of a help line indented by two blanks.
        EXPECT_THAT(help.Output, HasSubstr("\n  " + std::string(dialect.Name))) << dialect.Name;
    }
    const tests::ProgramRun unknown = tests::RunProgram(
        tests::ProgramDir() + "citysim", {"--dialeto", "Inexistente", "--esquemas", Complete().SchemaRoot});
    // An unknown dialect is a usage error with status 2, and its message goes to the error stream.
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_THAT(unknown.Errors, HasSubstr("dialeto desconhecido: Inexistente"));
}
