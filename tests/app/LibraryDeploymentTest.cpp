/*
 * Tests the functions that read a shared library's version and build id from its bytes, and the
 * function that copies the embedded library beside the program. VersionKey turns a dotted version
 * into a fixed-width text key, so plain string comparison orders versions. ReadLibraryVersion and
 * ReadBuildId read the file or bytes without loading them. DeployLibrary writes, replaces or keeps
 * the target, and must leave the old copy whole when a write fails. Each test builds its inputs
 * under the temporary folder and the test library directory.
 */
#include "app/LibraryDeployment.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

using namespace app;

namespace {

// Reads the whole file as text and returns it as bytes, the form that DeployLibrary, ReadBuildId
// and LibraryIdentity take.
std::vector<unsigned char> Bytes(const std::string& path)
{
    const std::string text = tests::ReadFile(path);
    return {text.begin(), text.end()};
}

std::string Library(const std::string& name)
{
    // Test libraries live in the folder named by the build macro NOTAVIA_TEST_LIBRARIES; this
    // joins that folder with a file name.
    return std::string(NOTAVIA_TEST_LIBRARIES) + "/" + name;
}

} // namespace

TEST(LibraryDeployment, VersionKeyComparesAsText)
{
    struct Row
    {
        const char* Version;
        const char* Key;
    };
    const Row rows[] = {
        {"1.0.0.3", "0001.0000.0000.0003"}, {"1.0.0.10", "0001.0000.0000.0010"}, {"1.2", "0001.0002.0000.0000"},
        {"1.x.0.3", "0001.0000.0000.0003"}, {"", "0000.0000.0000.0000"},         {"2.0.0.0.9", "0002.0000.0000.0000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Version);
        EXPECT_EQ(VersionKey(row.Version), row.Key);
    }
    EXPECT_LT(VersionKey("1.0.0.2"), VersionKey("1.0.0.3"));
    EXPECT_GT(VersionKey("1.0.0.10"), VersionKey("1.0.0.3"));
}

TEST(LibraryDeployment, ReadsTheVersionWithoutLoadingTheFile)
{
    // The program's own copy must report the compiled-in kLibraryVersion.
    EXPECT_EQ(ReadLibraryVersion(tests::ProgramDir() + "NotaviaNFSe.so"), std::string(kLibraryVersion));
    EXPECT_EQ(ReadLibraryVersion(Library("version_1_0_0_10.so")), "1.0.0.10");
    // Each unreadable input gives nullopt rather than an error: a library without a version, a
    // text file, a missing path, and bytes that are not a whole header.
    EXPECT_EQ(ReadLibraryVersion(Library("no_version.so")), std::nullopt);
    tests::WriteFile(tests::TempDir() + "texto.so", "not an ELF file at all");
    EXPECT_EQ(ReadLibraryVersion(tests::TempDir() + "texto.so"), std::nullopt);
    EXPECT_EQ(ReadLibraryVersion(tests::TempDir() + "ausente.so"), std::nullopt);
    // Sixty-four 0x7F bytes match only the first byte of an ELF header, so the reader must reject
    // them on the rest of the header.
    const std::vector<unsigned char> truncated(64, 0x7F);
    EXPECT_EQ(ReadLibraryVersion(std::span<const unsigned char>(truncated)), std::nullopt);
}

TEST(LibraryDeployment, KeepsOnlyTheVeryLibraryItCarries)
{
    const std::vector<unsigned char> embedded = Bytes(tests::ProgramDir() + "NotaviaNFSe.so");
    ASSERT_GT(embedded.size(), 4096u);
    // The program's own library with five bytes changed in place: its version note still says
    // it is current.
    std::string altered(embedded.begin(), embedded.end());
    // Five bytes at the middle are overwritten and the size is kept. Only a comparison of the
    // content, not the size or the version, can tell this copy from the embedded one.
    altered.replace(altered.size() / 2, 5, "XXXXX");
    tests::WriteFile(tests::TempDir() + "alterada.so", altered);
    // One byte short: the same version, and every byte but the last is equal.
    std::string truncated(embedded.begin(), embedded.end() - 1);
    tests::WriteFile(tests::TempDir() + "truncada.so", truncated);
    struct Row
    {
        const char* Name;
        std::string Existing; // empty: no file
        DeployResult Expected;
    };
    // Every row but "A mesma" ends Written or Replaced, even the newer version. DeployLibrary
    // keeps only a copy that is byte-identical, never one that is merely newer.
    const Row rows[] = {
        {"Ausente", "", DeployResult::Written},
        {"Mais antiga", Library("version_1_0_0_2.so"), DeployResult::Replaced},
        {"Sem versao", Library("no_version.so"), DeployResult::Replaced},
        {"Outra compilacao da mesma versao", Library("version_1_0_0_3.so"), DeployResult::Replaced},
        {"Versao mais nova", Library("version_1_0_0_10.so"), DeployResult::Replaced},
        {"Alterada no lugar", tests::TempDir() + "alterada.so", DeployResult::Replaced},
        {"Truncada", tests::TempDir() + "truncada.so", DeployResult::Replaced},
        {"A mesma", tests::ProgramDir() + "NotaviaNFSe.so", DeployResult::Kept},
    };
    const std::string folder = tests::TempDir() + "programa/";
    std::filesystem::create_directories(folder);
    const std::string target = folder + "NotaviaNFSe.so";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Removing the target first makes each row start from only its own existing file, or from
        // none.
        std::filesystem::remove(target);
        if (!row.Existing.empty()) {
            std::filesystem::copy_file(row.Existing, target);
        }
        EXPECT_EQ(DeployLibrary(target, embedded), row.Expected);
        // Whatever the result, the target must end holding exactly the embedded bytes.
        EXPECT_EQ(tests::ReadFile(target), std::string(embedded.begin(), embedded.end()));
        // A file that was written must get mode 0755. A kept file keeps the mode copy_file gave
        // it, so its mode is not checked.
        if (row.Expected != DeployResult::Kept) {
            struct stat info
            { };
            ASSERT_EQ(stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0755u);
        }
        // Nothing but the library is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}

TEST(LibraryDeployment, TheIdentityMovesWithTheBuild)
{
    const std::vector<unsigned char> own = Bytes(tests::ProgramDir() + "NotaviaNFSe.so");
    const std::vector<unsigned char> other = Bytes(Library("version_1_0_0_3.so"));
    const std::optional<std::string> ownId = ReadBuildId(own);
    ASSERT_TRUE(ownId.has_value()) << "the library is linked without a build id";
    // ReadBuildId gives 40 characters, and a build of another library gives a different id.
    EXPECT_EQ(ownId->size(), 40u) << *ownId;
    EXPECT_NE(ReadBuildId(other), ownId);
    // LibraryIdentity is the version plus the first 12 characters of the build id. It is "sem
    // versão" when nothing can be read.
    EXPECT_EQ(LibraryIdentity(own), std::string(kLibraryVersion) + " (compilação " + ownId->substr(0, 12) + ")");
    const std::vector<unsigned char> notElf(64, 0x7F);
    EXPECT_EQ(ReadBuildId(notElf), std::nullopt);
    EXPECT_EQ(LibraryIdentity(notElf), "sem versão");
}

TEST(LibraryDeployment, AFailedWriteLeavesTheOldCopyWhole)
{
    const std::string target = tests::TempDir() + "NotaviaNFSe.so";
    std::filesystem::copy_file(Library("version_1_0_0_2.so"), target);
    const std::string before = tests::ReadFile(target);
    const std::vector<unsigned char> embedded = Bytes(tests::ProgramDir() + "NotaviaNFSe.so");

    // A file size limit makes the write fail part-way, even for root.
    signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    getrlimit(RLIMIT_FSIZE, &previous);
    // The soft limit is cut to 4096 bytes and the hard limit is kept, so the previous limit can be
    // restored afterwards. The embedded library is larger than 4096 bytes, so its write must fail
    // part-way.
    const rlimit small {4096, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(DeployLibrary(target, embedded), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &previous);

    // The old copy must be intact byte for byte, and the folder must hold only the target, with no
    // partial file beside it.
    EXPECT_EQ(tests::ReadFile(target), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tests::TempDir()), {}), 1) << "no temporary file left";
}
