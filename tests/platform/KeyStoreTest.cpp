/*
 * Tests of the key store, which keeps registry-style key paths as INI sections in the user's
 * configuration folder. Key paths match without case and without outer backslashes. The store
 * makes its folder 0700 and its file 0600, and it tightens an owned folder and file to those
 * modes. It refuses every read and write when the folder or file belongs to another user, can be
 * changed by others, or is a link. With no user folder known, the constructor itself throws.
 */
#include "platform/KeyStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace platform;
using tests::TempDir;

TEST(KeyStore, LivesUnderTheUsersConfigFolder)
{
    setenv("XDG_CONFIG_HOME", (TempDir() + "cfg").c_str(), 1);
    // The store's folder and file name are appended to XDG_CONFIG_HOME when it is set.
    EXPECT_EQ(KeyStore::DefaultFileName(), TempDir() + "cfg/Brevant/registry.ini");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(KeyStore, KeyPathsMatchWithoutCaseAndSlashes)
{
    KeyStore store(TempDir() + "Brevant/registry.ini");
    EXPECT_FALSE(store.KeyExists("\\Software\\Brevant\\Servers"));
    EXPECT_EQ(store.ReadString("\\Software\\Brevant\\Servers", "Usuario", "nenhum"), "nenhum");
    store.WriteString("\\Software\\Brevant\\Servers", "Usuario", "JOÃO");
    // Written without the leading backslash and with a trailing one, this still lands under the
    // same key as the line above.
    store.WriteInteger("Software\\Brevant\\Servers\\", "Tentativas", 3);
    EXPECT_TRUE(store.KeyExists("software\\brevant\\servers"));
    EXPECT_EQ(store.ReadString("SOFTWARE\\BREVANT\\SERVERS", "usuario"), "JOÃO");
    EXPECT_EQ(store.ReadInteger("\\Software\\Brevant\\Servers", "Tentativas"), 3);
    store.DeleteValue("\\Software\\Brevant\\Servers", "Usuario");
    EXPECT_FALSE(store.ValueExists("\\Software\\Brevant\\Servers", "Usuario"));

    struct stat info
    { };
    ASSERT_EQ(stat((TempDir() + "Brevant").c_str(), &info), 0);
    // The folder the store created keeps only its owner's permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Cron, a service or "env -i" run without HOME: the store must not move to a shared folder,
// where another user could have made it first.
TEST(KeyStore, WithoutAUserFolderRefusesAndSaysWhatToSet)
{
    const tests::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    const tests::ScopedEnv home("HOME", nullptr);
    try {
        // The constructor throws, so no store exists to read or write. The message names HOME and
        // says that a shared folder is not used.
        KeyStore store;
        FAIL() << "made in " << store.FileName();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Não há pasta do usuário para guardar as configurações do usuário: defina a "
                     "variável de ambiente HOME (ou XDG_CONFIG_HOME) com a pasta do usuário que "
                     "executa o programa. Uma pasta compartilhada, como /tmp, não é usada.");
    }
}

TEST(KeyStore, OnlyItsOwnerReadsTheFile)
{
    const std::string folder = TempDir() + "Brevant/";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The folder and file start out readable by others.
    tests::WriteFile(folder + "registry.ini", "[Software\\Brevant\\Mail]\nUsuario=ana\n");
    ::chmod((folder + "registry.ini").c_str(), 0644);

    KeyStore store(folder + "registry.ini");
    // A write tightens the file to 0600 and the folder to 0700, and it keeps the key already in
    // the file.
    store.WriteString("Software\\Brevant\\Mail", "Senha_1", "Segredo#77");
    struct stat info
    { };
    ASSERT_EQ(::stat((folder + "registry.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(store.ReadString("Software\\Brevant\\Mail", "Usuario"), "ana");
}

// A store another user made, or can change, may hold what that user wants read (a server, a
// remembered name) and would read what this user writes: every read and write is refused, and
// nothing is written to it.
TEST(KeyStore, AStoreOfAnotherUserOrOpenToOthersIsRefused)
{
    const bool root = ::geteuid() == 0;
    struct Row
    {
        const char* Name;
        bool NeedsRoot;
        void (*Make)(const std::string& folder, const std::string& file);
    };
    const Row rows[] = {
        {"folder of another user", true,
         [](const std::string& folder, const std::string&) { ASSERT_EQ(::chown(folder.c_str(), 65534, -1), 0); }},
        {"file of another user", true,
         [](const std::string&, const std::string& file) { ASSERT_EQ(::chown(file.c_str(), 65534, -1), 0); }},
        {"folder others may write to", false,
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); }},
        {"file others may write to", false,
         [](const std::string&, const std::string& file) { ::chmod(file.c_str(), 0666); }},
        {"link in the file's place", false,
         [](const std::string& folder, const std::string& file) {
             // The real file moves out of the folder and a link to it takes its place, so the
             // content stays the same but the path is a link.
             std::filesystem::rename(file, folder + "../plantado.ini");
             std::filesystem::create_symlink(folder + "../plantado.ini", file);
         }},
    };
    // Each row starts from this content; the last check shows that a refused store wrote nothing.
    const std::string planted = "[Software\\Brevant\\Servers]\nServidor=ataque.example\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsRoot && !root) {
            continue; // only root can give a file away; CI runs the tests as root
        }
        // The row's index gives each row its own folder, so no row sees what an earlier row
        // changed.
        const std::string folder = TempDir() + std::to_string(&row - rows) + "/Brevant/";
        const std::string file = folder + "registry.ini";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        tests::WriteFile(file, planted);
        ::chmod(file.c_str(), 0600);
        row.Make(folder, file);

        KeyStore store(file);
        // Reads are refused too, not only writes, since the content may be someone else's.
        EXPECT_THROW(store.ReadString("Software\\Brevant\\Servers", "Servidor"), std::runtime_error);
        EXPECT_THROW(store.WriteString("Software\\Brevant\\Mail", "Senha_1", "Segredo#77"), std::runtime_error);
        EXPECT_EQ(tests::ReadFile(file), planted);
    }
}
