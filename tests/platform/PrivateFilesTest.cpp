/*
 * Tests of the helpers that place private stores and write files whole. UserBaseFolder takes an
 * absolute variable, or else a folder under an absolute HOME, and it refuses rather than fall back
 * to a shared folder. EnsurePrivateFolder creates a folder, or closes one to 0700. Together with
 * CheckPrivateFile it refuses anything another user owns or others can write, links, and entries
 * of the wrong kind, while CheckPrivateFolder only answers yes or no. WriteFileAtomically replaces
 * a file's content and mode so that after any failure the folder is left as it was.
 */
#include "platform/PrivateFiles.h"

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

using testing::AllOf;
using testing::HasSubstr;
using testing::ThrowsMessage;
using tests::TempDir;

namespace {

// Owner given to folders and files in the rows that need root, so they belong to someone other
// than the user running the tests.
constexpr uid_t kOtherUser = 65534; // nobody

// Uses lstat, so a link reports its own mode, not its target's. The mask also keeps the setuid,
// setgid and sticky bits, so a stray special bit fails the comparison.
mode_t Mode(const std::string& path)
{
    struct stat info
    { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(UserBaseFolder, NeverFallsBackToASharedFolder)
{
    struct Row
    {
        const char* Name;
        const char* Own;
        const char* Home;
        std::optional<std::string> Folder; // none: refused
    };
    // An absolute XDG_DATA_HOME is used as it is; otherwise ".local/share" is added to an absolute
    // HOME, as the second and third rows show.
    const Row rows[] = {
        {"own variable", "/srv/dados", "/home/ana", "/srv/dados"},
        {"home only", nullptr, "/home/ana", "/home/ana/.local/share"},
        {"relative own variable is ignored", "dados", "/home/ana", "/home/ana/.local/share"},
        {"neither (cron, env -i)", nullptr, nullptr, std::nullopt},
        {"both empty", "", "", std::nullopt},
        {"relative home", nullptr, "home", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const tests::ScopedEnv own("XDG_DATA_HOME", row.Own);
        const tests::ScopedEnv home("HOME", row.Home);
        const auto call = [] {
            // The third argument names what the folder is for, and the refusal message quotes it
            // along with the variables to set.
            return platform::UserBaseFolder("XDG_DATA_HOME", ".local/share", "os certificados instalados");
        };
        if (row.Folder) {
            EXPECT_EQ(call(), *row.Folder);
        } else {
            EXPECT_THAT(call,
                        ThrowsMessage<std::runtime_error>(AllOf(
                            HasSubstr("os certificados instalados"), HasSubstr("defina a variável de ambiente HOME"),
                            HasSubstr("XDG_DATA_HOME"), HasSubstr("/tmp, não é usada"))));
        }
    }
}

// What a store finds in its place decides whether it may be used: only a folder or file of the
// user running the program that no one else may change.
TEST(PrivateFiles, StoreFoldersAndFilesOfOthersAreRefused)
{
    const bool root = ::geteuid() == 0;
    struct Row
    {
        const char* Name;
        bool NeedsRoot; // giving a file to another user takes root
        std::function<void(const std::string& folder, const std::string& file)> Make;
        std::string Refusal; // empty: accepted
        // Mode expected on the folder after the check, accepted or refused; 0 skips this where the
        // folder is no longer a folder.
        mode_t FolderModeAfter;
    };
    // A refused folder keeps its mode, so 0777 stays 0777, while an owned folder that others may
    // only read is closed to 0700 and accepted.
    const Row rows[] = {
        {"own folder and file", false, [](const std::string&, const std::string& file) { tests::WriteFile(file, "x"); },
         "", 0700},
        {"own folder others may read is closed", false,
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0755); }, "", 0700},
        {"folder of another user", true,
         [](const std::string& folder, const std::string&) { ASSERT_EQ(::chown(folder.c_str(), kOtherUser, -1), 0); },
         "pertence a outro usuário (uid 65534)", 0700},
        {"folder others may write to", false,
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); },
         "pode ser alterada por outros usuários", 0777},
        {"file of another user", true,
         [](const std::string&, const std::string& file) {
             tests::WriteFile(file, "x");
             ASSERT_EQ(::chown(file.c_str(), kOtherUser, -1), 0);
         },
         "pertence a outro usuário (uid 65534)", 0700},
        {"file others may write to", false,
         [](const std::string&, const std::string& file) {
             tests::WriteFile(file, "x");
             ::chmod(file.c_str(), 0666);
         },
         "pode ser alterado por outros usuários", 0700},
        {"link in the file's place", false,
         [](const std::string& folder, const std::string& file) {
             tests::WriteFile(folder + "../alvo", "x");
             std::filesystem::create_symlink(folder + "../alvo", file);
         },
         "não é um arquivo comum", 0700},
        {"file in the folder's place", false,
         [](const std::string& folder, const std::string&) {
             std::filesystem::remove_all(folder);
             // The folder path ends in '/', so dropping the last character gives the folder's own
             // name, and a plain file is written there instead.
             tests::WriteFile(folder.substr(0, folder.size() - 1), "x");
         },
         "não é uma pasta", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsRoot && !root) {
            continue; // only root can give a file away; CI runs the tests as root
        }
        // Each row gets its own base folder by its index, because rows leave links, files and
        // changed owners behind.
        const std::string base = TempDir() + std::to_string(&row - rows) + "/";
        const std::string folder = base + "loja/";
        const std::string file = folder + "registry.ini";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        row.Make(folder, file);
        // EnsurePrivateFolder runs first; a refusal from either call fails the row, and its
        // message must contain the row's text.
        const auto check = [&] {
            platform::EnsurePrivateFolder(folder);
            platform::CheckPrivateFile(file);
        };
        if (row.Refusal.empty()) {
            EXPECT_NO_THROW(check());
            // CheckPrivateFolder returns a bool rather than throwing; here it confirms the
            // accepted folder.
            EXPECT_TRUE(platform::CheckPrivateFolder(folder));
        } else {
            EXPECT_THAT(check, ThrowsMessage<std::runtime_error>(HasSubstr(row.Refusal)));
        }
        if (row.FolderModeAfter != 0) {
            EXPECT_EQ(Mode(folder), row.FolderModeAfter);
        }
    }
    // A folder that does not exist is simply reported as not private, without an exception.
    EXPECT_FALSE(platform::CheckPrivateFolder(TempDir() + "nada/"));
    platform::EnsurePrivateFolder(TempDir() + "nova/pasta/");
    // Each folder created on the way, not only the last, gets 0700.
    EXPECT_EQ(Mode(TempDir() + "nova"), 0700u);
    EXPECT_EQ(Mode(TempDir() + "nova/pasta"), 0700u);
}

TEST(WriteFileAtomically, GivesTheModeAskedForAndLeavesNoTemporaryFile)
{
    struct Row
    {
        const char* Name;
        std::optional<mode_t> Before; // none: no file yet
        std::optional<unsigned> Asked;
        mode_t After;
    };
    // The mode asked for is set even when it narrows an existing file. With none asked, an
    // existing file keeps its mode and a new file is expected at 0644.
    const Row rows[] = {
        {"new private file", std::nullopt, platform::kPrivateFileMode, 0600},
        {"readable file made private", 0644, platform::kPrivateFileMode, 0600},
        {"open file made private", 0666, platform::kPrivateFileMode, 0600},
        {"no mode keeps the old one", 0640, std::nullopt, 0640},
        {"no mode on a new file", std::nullopt, std::nullopt, 0644},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string folder = TempDir() + std::to_string(&row - rows) + "/";
        std::filesystem::create_directories(folder);
        const std::string file = folder + "segredo.ini";
        if (row.Before) {
            tests::WriteFile(file, "antigo");
            ::chmod(file.c_str(), *row.Before);
        }
        platform::WriteFileAtomically(file, "novo", row.Asked);
        EXPECT_EQ(tests::ReadFile(file), "novo");
        EXPECT_EQ(Mode(file), row.After);
        // A single entry in the folder means no temporary file was left beside the result.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}

// Whichever step fails, the old file stays whole and no temporary file is left beside it.
TEST(WriteFileAtomically, AFailureAtAnyStepLeavesTheOldFileWhole)
{
    struct Row
    {
        const char* Name;
        // Prepares the folder; returns the file to write.
        std::function<std::string(const std::string& folder)> Prepare;
        const char* Reason;
        bool LimitFileSize = false;
    };
    // The rows fail at three steps: a missing folder stops the temporary file, a size limit stops
    // the write, and a non-empty folder at the file's path stops the rename.
    const Row rows[] = {
        {"the temporary file cannot be created", [](const std::string& folder) { return folder + "falta/nota.pdf"; },
         "a pasta não existe"},
        {"the write stops part-way",
         [](const std::string& folder) {
             tests::WriteFile(folder + "nota.pdf", "antigo");
             return folder + "nota.pdf";
         },
         "Não foi possível gravar", true},
        {"the rename fails",
         [](const std::string& folder) {
             // A folder where the file should be: nothing may be renamed over it.
             std::filesystem::create_directories(folder + "nota.pdf/dentro");
             return folder + "nota.pdf";
         },
         "Não foi possível gravar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string folder = TempDir() + "passo" + std::to_string(&row - rows) + "/";
        std::filesystem::create_directories(folder);
        const std::string file = row.Prepare(folder);
        // Records every path under the folder, with each regular file's content, sorted so that
        // listing order does not matter.
        const auto before = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                names.push_back(entry.path().string() +
                                (entry.is_regular_file() ? "=" + tests::ReadFile(entry.path().string()) : ""));
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> was = before();
        rlimit previous {};
        // With SIGXFSZ ignored, a write past the limit fails with an error the writer can report,
        // instead of ending the test process.
        if (row.LimitFileSize) {
            // A file size limit makes the write fail part-way, even for root.
            signal(SIGXFSZ, SIG_IGN);
            // The old limits are saved so that the hard limit stays as it was and the soft limit
            // can be restored after the call.
            getrlimit(RLIMIT_FSIZE, &previous);
            // 4096 bytes is far below the 64 KiB written below, so the write stops part-way.
            const rlimit small {4096, previous.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        EXPECT_THAT([&] { platform::WriteFileAtomically(file, std::string(64 * 1024, 'n')); },
                    ThrowsMessage<std::runtime_error>(AllOf(HasSubstr(file), HasSubstr(row.Reason))));
        if (row.LimitFileSize) {
            // Restored before the checks, so that later writes in the run are not cut off.
            setrlimit(RLIMIT_FSIZE, &previous);
        }
        // Paths and contents match the earlier record: the old content is whole and no temporary
        // file remains.
        EXPECT_EQ(before(), was);
    }
}

} // namespace
