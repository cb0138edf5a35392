/*
 * Tests of the path helpers: the executable's folder, joining backslash paths onto Unix ones,
 * case-insensitive lookup, regular-file checks, file stamps and whole-file reads.
 * FindFileIgnoringCase returns the path as spelled on disk when there is a match, and otherwise
 * the path as asked. Listings and stamps kept for files that stood still must still show changes
 * made later.
 */
#include "platform/ProgramFolder.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace platform;
using tests::TempDir;

TEST(ProgramFolder, IsTheExecutablesFolderWithTrailingSlash)
{
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(DirectoryExists(folder));
    // The test binary itself, platform_tests, sits in that folder.
    EXPECT_TRUE(std::filesystem::exists(folder + "platform_tests"));
}

TEST(ProgramFolder, JoinsBackslashPaths)
{
    EXPECT_EQ(JoinPath("/opt/notavia/", "NFSe\\Engine\\PadraoTx2\\"), "/opt/notavia/NFSe/Engine/PadraoTx2/");
    // The missing slash between the parts is added, and the leading backslash does not double it.
    EXPECT_EQ(JoinPath("/opt/notavia", "\\Log"), "/opt/notavia/Log");
    EXPECT_EQ(JoinPath("/opt/notavia/", "nfseConfig.ini"), "/opt/notavia/nfseConfig.ini");
    EXPECT_EQ(ExtractFileName("/a/b/Lote12.tx2"), "Lote12.tx2");
    EXPECT_EQ(ExtractFilePath("NFSe\\Engine\\x.xml"), "NFSe/Engine/");
    // With no folder part the result is empty.
    EXPECT_EQ(ExtractFilePath("x.xml"), "");
}

TEST(ProgramFolder, FindsFilesWhoseCaseDiffers)
{
    const std::string root = TempDir();
    ASSERT_TRUE(ForceDirectories(root + "NFSe/Engine/Templates", 0755));
    tests::WriteFile(root + "NFSe/Engine/Templates/Envelope_SOAP.xml", "<x/>");
    EXPECT_EQ(FindFileIgnoringCase(root + "nfse/engine/templates/envelope_soap.xml"),
              root + "NFSe/Engine/Templates/Envelope_SOAP.xml");
    EXPECT_EQ(FindFileIgnoringCase(JoinPath(root, "NFSE\\ENGINE\\TEMPLATES\\")), root + "NFSe/Engine/Templates/");
    // With no match the path comes back unchanged, in the case it was asked.
    EXPECT_EQ(FindFileIgnoringCase(root + "nfse/nada.xml"), root + "nfse/nada.xml");
    // Only the file's case differs, or a folder's below ones written right.
    EXPECT_EQ(FindFileIgnoringCase(root + "NFSe/Engine/Templates/ENVELOPE_soap.XML"),
              root + "NFSe/Engine/Templates/Envelope_SOAP.xml");
    EXPECT_EQ(FindFileIgnoringCase(root + "NFSe/Engine/TEMPLATES/envelope_soap.xml"),
              root + "NFSe/Engine/Templates/Envelope_SOAP.xml");
    // "Outra" does not exist, so the lookup returns the path as asked.
    EXPECT_EQ(FindFileIgnoringCase(root + "NFSe/Engine/Outra/envelope_soap.xml"),
              root + "NFSe/Engine/Outra/envelope_soap.xml");
    EXPECT_TRUE(FileExists(root + "NFSe/Engine/Templates/Envelope_SOAP.xml"));
    EXPECT_FALSE(FileExists(root + "NFSe/Engine/Templates"));

    // Only a regular file is one: a folder, a miss or a file taken for a folder is not.
    const std::string file = root + "NFSe/Engine/Templates/Envelope_SOAP.xml";
    // Rows cover a hit in another case, a missing file, a missing folder, a folder with and
    // without a trailing slash, a file followed by '/', and an empty path.
    const struct
    {
        std::string Asked;
        std::optional<std::string> Found;
    } rows[] = {
        {file, file},
        {root + "nfse/ENGINE/templates/envelope_soap.XML", file},
        {root + "NFSe/Engine/Templates/nada.xml", std::nullopt},
        {root + "nfse/nada/envelope_soap.xml", std::nullopt},
        {root + "nfse/engine/templates", std::nullopt},
        {root + "NFSe/Engine/Templates/", std::nullopt},
        {file + "/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Asked);
        EXPECT_EQ(FindRegularFile(row.Asked), row.Found);
    }
}

// Listings of folders and stamps of files that stood still are trusted to their state on disk;
// a file added, renamed or rewritten afterwards, even to the same size, must be seen at once.
TEST(ProgramFolder, SeesChangesToFilesAndFoldersThatStoodStill)
{
    const std::string root = TempDir();
    const std::string file = root + "Templates/Envelope.xml";
    ASSERT_TRUE(ForceDirectories(root + "Templates", 0755));
    tests::WriteFile(file, "<x/>");
    // Taken right after the first write; rewriting to the same size must still change it.
    const std::string fresh = FileStamp(file);
    tests::WriteFile(file, "<y/>");
    EXPECT_NE(FileStamp(file), fresh);
    // A missing file stamps as "-".
    EXPECT_EQ(FileStamp(root + "Templates/nada.xml"), "-");
    // After this 2.1 s wait the folder and file have stood still, so the listings and stamps taken
    // next are the kept ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    EXPECT_EQ(FindFileIgnoringCase(root + "Templates/ENVELOPE.XML"), file);
    // Looked up while the file is absent; this miss must not hide the file created below.
    EXPECT_EQ(FindFileIgnoringCase(root + "Templates/envelopecustom.xml"), root + "Templates/envelopecustom.xml");
    const std::string settled = FileStamp(file);
    EXPECT_EQ(FileStamp(file), settled);

    tests::WriteFile(root + "Templates/EnvelopeCustom.xml", "<y/>");
    EXPECT_EQ(FindFileIgnoringCase(root + "Templates/envelopecustom.xml"), root + "Templates/EnvelopeCustom.xml");
    // The same bytes and size as the first write, yet the stamp must differ from the one taken
    // before.
    tests::WriteFile(file, "<x/>");
    EXPECT_NE(FileStamp(file), settled);
    std::filesystem::rename(file, root + "Templates/Outro.xml");
    // With the file renamed, the asked path comes back unchanged, and the new name is found at
    // once.
    EXPECT_EQ(FindFileIgnoringCase(root + "Templates/ENVELOPE.XML"), root + "Templates/ENVELOPE.XML");
    EXPECT_EQ(FindFileIgnoringCase(root + "Templates/outro.xml"), root + "Templates/Outro.xml");
}

TEST(ProgramFolder, ReadsEveryByteOfAFile)
{
    const std::string file = TempDir() + "bytes.bin";
    // NUL, CR, LF and 0xFF come first, so a read that stops at NUL or changes line ends would
    // differ.
    const std::string bytes = std::string("a\0\r\n\xff", 5) + std::string(70000, 'z');
    tests::WriteFile(file, bytes);
    EXPECT_EQ(ReadFileBytes(file), bytes);
    tests::WriteFile(file, "");
    EXPECT_EQ(ReadFileBytes(file), "");
    // A missing file reads as empty, the same as an empty file.
    EXPECT_EQ(ReadFileBytes(TempDir() + "nada.bin"), "");
    // Kernel files announce no size and still hold text.
    EXPECT_NE(ReadFileBytes("/proc/self/status").find("Name:"), std::string::npos);
}
