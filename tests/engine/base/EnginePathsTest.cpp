/*
 * Checks ResolvePath against a temporary program folder holding NFSe/Engine/Log and
 * nfseLocais.ini, covering backslash-rooted, case-insensitive relative, absolute and missing
 * paths.
 */
#include "engine/base/EnginePaths.h"

#include "engine/base/mvlExceptions.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(EnginePaths, ResolvePathKeepsConfiguredFoldersUnderTheProgramFolder)
{
    const std::string base = tests::TempDir();
    platform::ForceDirectories(base + "NFSe/Engine/Log");
    tests::WriteFile(base + "nfseLocais.ini", "");
    struct Row
    {
        const char* Name;
        std::string Path;
        std::string Expected;
    };
    // A match keeps its on-disk spelling, and existing folders gain a trailing '/'.
    const std::vector<Row> rows {
        {"leading backslash means the program folder", "\\Log", base + "Log"},
        {"existing folder gets its separator, case ignored", "nfse\\engine\\log", base + "NFSe/Engine/Log/"},
        {"relative file", "NFSELOCAIS.INI", base + "nfseLocais.ini"},
        {"absolute path kept", base + "NFSe/Engine", base + "NFSe/Engine/"},
        {"missing absolute path unchanged", "/nao/existe/x.ini", "/nao/existe/x.ini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ResolvePath(row.Path, base), row.Expected);
    }
    // A relative path under a program folder that does not exist throws instead of being returned.
    EXPECT_THROW((void)ResolvePath("Log", base + "naoexiste/"), EmvlNFSeFileNotFoundException);
}
