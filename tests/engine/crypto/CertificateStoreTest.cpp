/*
 * Tests opening PKCS#12 files as Certificate objects and keeping them in a CertificateStore
 * folder. The test helpers make certificates with chosen names, serials, dates and ciphers. These
 * are imported into a store, then listed, found by name, serial or thumbprint, and checked through
 * the engine-level calls that select a certificate by name or by file. Other cases plant files,
 * links, foreign owners or open permissions, and check that the store refuses them or leaves them
 * untouched. Cases that give files away run only when the effective uid is 0.
 */
#include "engine/crypto/CertificateStore.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Clock.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

mode_t Mode(const std::string& path)
{
    struct stat info
    { };
    ::stat(path.c_str(), &info);
    // Keeps only the permission bits. A path that cannot be read leaves the zero-filled struct, so
    // it reads as 0.
    return info.st_mode & 0777;
}

TEST(Certificate, OpensNewAndLegacyPfxFiles)
{
    struct Row
    {
        const char* Name;
        bool Legacy;
    };
    for (const Row& row : {Row {"AES-256", false}, Row {"RC2-40 and 3DES", true}}) {
        SCOPED_TRACE(row.Name);
        tests::TestCertificateOptions options;
        options.Legacy = row.Legacy;
        // A non-ASCII letter in the name checks that the subject comes back as the same text.
        options.CommonName = "EMPRESA ÁGUA LTDA:12345678000195";
        const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), row.Name, options);

        const engine::Certificate certificate = engine::Certificate::FromPkcs12File(made.PfxFile, made.Password);
        EXPECT_EQ(certificate.SubjectName(), "EMPRESA ÁGUA LTDA:12345678000195");
        EXPECT_TRUE(certificate.HasPrivateKey());
        // The serial is shown in hexadecimal: 4242 is 0x1092.
        EXPECT_EQ(certificate.SerialNumber(), "1092"); // 4242
        // 40 characters, 20 bytes written as hex pairs.
        EXPECT_EQ(certificate.Thumbprint().size(), 40u);
        EXPECT_NO_THROW(certificate.CheckUsable(platform::Clock::Now()));
    }
}

TEST(Certificate, OpeningFailuresSayWhatIsWrongAndNeverShowThePassword)
{
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    tests::WriteFile(tests::TempDir() + "lixo.pfx", "isto não é um certificado");
    // The integrity check's own bytes damaged: the password is right, the file is not.
    std::string damaged = tests::ReadFile(made.PfxFile);
    // Flips bits in the last byte, which belongs to the integrity check, while the password stays
    // right.
    damaged.back() = static_cast<char>(damaged.back() ^ 0x5A);
    tests::WriteFile(tests::TempDir() + "danificado.pfx", damaged);
    tests::TestCertificateOptions hostile;
    // Declares the largest signed 32-bit count of MAC hashing rounds.
    hostile.DeclaredMacIterations = 2147483647;
    const tests::TestCertificate endless = tests::MakeTestCertificate(tests::TempDir(), "infindavel", hostile);
    struct Row
    {
        const char* Name;
        std::string File;
        std::string Password;
        std::string Message;
    };
    // A damaged file opened with the right password reports corruption. Opened with a wrong
    // password, the same file reports the password, so the password check comes first.
    const Row rows[] = {
        {"wrong password", made.PfxFile, "senha-errada-XYZ",
         "Senha do certificado incorreta: \"" + made.PfxFile + "\"."},
        {"missing file", tests::TempDir() + "nada.pfx", "Segredo#991",
         "Arquivo do certificado não encontrado: " + tests::TempDir() + "nada.pfx"},
        {"not PKCS#12", tests::TempDir() + "lixo.pfx", "Segredo#992",
         "O arquivo \"" + tests::TempDir() +
             "lixo.pfx\" não é um certificado digital PKCS#12 "
             "(.pfx) válido."},
        {"damaged file, right password", tests::TempDir() + "danificado.pfx", made.Password,
         "Certificado \"" + tests::TempDir() +
             "danificado.pfx\": arquivo corrompido (a verificação de integridade "
             "falhou)."},
        {"damaged file, wrong password", tests::TempDir() + "danificado.pfx", "senha-errada-XYZ",
         "Senha do certificado incorreta: \"" + tests::TempDir() + "danificado.pfx\"."},
        // Refused at once, where hashing first would take hours.
        {"two billion hashing rounds", endless.PfxFile, endless.Password,
         "Certificado \"" + endless.PfxFile +
             "\": o arquivo pede um número de repetições da senha fora do comum e foi recusado."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The message never shows the password.
        EXPECT_THAT([&] { engine::Certificate::FromPkcs12File(row.File, row.Password); },
                    ThrowsMessage<EmvlException>(AllOf(StrEq(row.Message), Not(HasSubstr(row.Password)))));
    }
}

TEST(Certificate, ValidityPeriodDecidesUse)
{
    struct Row
    {
        const char* Name;
        int From;
        int To;
        std::string MessageStart;
    };
    // From and To are day offsets from now; the valid row spans yesterday to tomorrow.
    const Row rows[] = {
        {"expired", -400, -30, "O certificado \"EMPRESA TESTE LTDA:12345678000195\" está vencido desde "},
        {"not yet valid", 10, 400, "O certificado \"EMPRESA TESTE LTDA:12345678000195\" só é válido a partir de "},
        {"valid", -1, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        tests::TestCertificateOptions options;
        options.ValidFromDays = row.From;
        options.ValidToDays = row.To;
        const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), row.Name, options);
        const engine::Certificate certificate = engine::Certificate::FromPkcs12File(made.PfxFile, made.Password);
        // Only the start of the message is compared, because the date that follows depends on when
        // the test runs.
        const auto check = [&] { certificate.CheckUsable(platform::Clock::Now()); };
        if (row.MessageStart.empty()) {
            EXPECT_NO_THROW(check());
        } else {
            EXPECT_THAT(check, ThrowsMessage<EmvlException>(StartsWith(row.MessageStart)));
        }
    }
}

TEST(CertificateStore, ImportedCertificatesAreListedPrivatelyAndFoundByCnSerialOrThumbprint)
{
    const std::string folder = tests::TempDir() + "store/";
    engine::CertificateStore store(folder);
    tests::TestCertificateOptions second;
    second.CommonName = "Outra Empresa SA:98765432000110";
    second.Serial = 77;
    second.Legacy = true;
    // The same certificate imported twice is kept once. (Made twice, it could differ by its
    // validity, which counts from the second it was made in.)
    const std::string um = tests::MakeTestCertificate(tests::TempDir(), "um").PfxFile;
    const engine::Certificate first = store.Import(um, "senha123");
    store.Import(tests::MakeTestCertificate(tests::TempDir(), "dois", second).PfxFile, "senha123");
    // The repeated import must not add an entry: the list below still has two names.
    store.Import(um, "senha123");

    EXPECT_EQ(Mode(folder), 0700u);
    // Each key file is named by its thumbprint with .pem.
    EXPECT_EQ(Mode(folder + first.Thumbprint() + ".pem"), 0600u);

    std::vector<std::string> names;
    // Listed with the first-imported certificate first, which here is also alphabetical order.
    engine::ListarCertificados(&names, store);
    EXPECT_EQ(names,
              (std::vector<std::string> {"EMPRESA TESTE LTDA:12345678000195", "Outra Empresa SA:98765432000110"}));

    // The subject in other letter case, and serial 77 as hex 4D in either case, all find the
    // second certificate.
    for (const std::string& selector :
         {std::string("outra empresa sa:98765432000110"), std::string("4D"), std::string("4d")}) {
        SCOPED_TRACE(selector);
        const std::optional<engine::Certificate> found = store.Find(selector);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->SubjectName(), "Outra Empresa SA:98765432000110");
        EXPECT_TRUE(found->HasPrivateKey());
    }
    std::string spaced;
    // Writes the thumbprint as pairs, each followed by a colon, the last one included; the store
    // must still match it.
    for (size_t i = 0; i < first.Thumbprint().size(); i += 2) {
        spaced += first.Thumbprint().substr(i, 2) + ":";
    }
    ASSERT_TRUE(store.Find(spaced));
    EXPECT_EQ(store.Find(spaced)->SubjectName(), first.SubjectName());
    EXPECT_FALSE(store.Find("Ninguém"));

    // A null output list throws instead of being written to.
    EXPECT_THAT([&] { engine::ListarCertificados(nullptr, store); },
                ThrowsMessage<EmvlException>(StrEq("A lista do certificado não foi instanciada. ")));
}

TEST(CertificateStore, EngineChecksOfTheSelectedCertificate)
{
    engine::CertificateStore store(tests::TempDir() + "store/");
    tests::TestCertificateOptions expired;
    expired.CommonName = "Vencida Ltda";
    expired.ValidFromDays = -400;
    expired.ValidToDays = -1;
    // An expired and a valid certificate sit side by side, so each check must pick by name.
    store.Import(tests::MakeTestCertificate(tests::TempDir(), "vencida", expired).PfxFile, "senha123");
    const tests::TestCertificate valid = tests::MakeTestCertificate(tests::TempDir(), "valida");
    store.Import(valid.PfxFile, valid.Password);

    EXPECT_TRUE(engine::VerificarCertificado("EMPRESA TESTE LTDA:12345678000195", store));
    EXPECT_FALSE(engine::VerificarCertificado("Vencida Ltda", store));
    EXPECT_FALSE(engine::VerificarCertificado("Ninguém", store));
    // For the certificate that expired yesterday, the date returned lies before now.
    EXPECT_LT(engine::ValidadeCertificado("Vencida Ltda", store), platform::Clock::Now());

    EXPECT_NO_THROW(engine::CheckSelectedCertificate("", "", "", store)) << "nothing chosen, nothing checked";
    // The selection may hold several names, one per line. A name not found does not throw while a
    // later one is found.
    EXPECT_NO_THROW(engine::CheckSelectedCertificate("Ninguém\nEMPRESA TESTE LTDA:12345678000195", "", "", store));
    // With a file and password given, the store is not searched by name.
    EXPECT_NO_THROW(engine::CheckSelectedCertificate("", valid.PfxFile, valid.Password, store));
    EXPECT_THAT([&] { engine::CheckSelectedCertificate("Ninguém", "", "", store); },
                ThrowsMessage<EmvlException>(StrEq("Certificado não encontrado: Ninguém")));
    EXPECT_THAT([&] { engine::CheckSelectedCertificate("Vencida Ltda", "", "", store); },
                ThrowsMessage<EmvlException>(StartsWith("O certificado \"Vencida Ltda\" está vencido desde ")));
    // A wrong password for the given file throws the store's exception type.
    EXPECT_THROW(engine::CheckSelectedCertificate("", valid.PfxFile, "errada", store), EmvlCertStoreException);
}

// The key used to go through a fixed "<thumbprint>.pem.tmp" opened without O_EXCL: whatever
// another user planted there became the installed key, readable by that user.
TEST(CertificateStore, TheKeyNeverLandsInAFileOrLinkPlantedBesideIt)
{
    // Running as root, the planted file is also handed to uid 65534 so it belongs to another user.
    const bool root = ::geteuid() == 0;
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    const std::string thumbprint = engine::Certificate::FromPkcs12File(made.PfxFile, made.Password).Thumbprint();
    struct Row
    {
        const char* Name;
        bool Link;
    };
    for (const Row& row : {Row {"file of another user at the old temporary name", false},
                           Row {"link at the old temporary name", true}}) {
        SCOPED_TRACE(row.Name);
        const std::string folder = tests::TempDir() + (row.Link ? "link/" : "file/");
        // The planted entry takes the key's name with .pem.tmp added, beside where the key is
        // installed.
        const std::string planted = folder + thumbprint + ".pem.tmp";
        const std::string outside = tests::TempDir() + (row.Link ? "link" : "file") + "-outside.pem";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        if (row.Link) {
            tests::WriteFile(outside, "do outro usuário");
            ::chmod(outside.c_str(), 0666);
            std::filesystem::create_symlink(outside, planted);
        } else {
            tests::WriteFile(planted, "do outro usuário");
            ::chmod(planted.c_str(), 0666);
            if (root) {
                ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
            }
        }

        engine::CertificateStore store(folder);
        // Import must still succeed with the planted entry in place.
        store.Import(made.PfxFile, made.Password);

        const std::string installed = folder + thumbprint + ".pem";
        struct stat info
        { };
        // lstat, not stat, so a link at the installed name would show as a link and fail S_ISREG.
        ASSERT_EQ(::lstat(installed.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Owned by the running user, not by the owner of the planted file.
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_THAT(tests::ReadFile(installed), HasSubstr("PRIVATE KEY"));
        // The planted file, or the link's target, keeps its text, so nothing was written through
        // it.
        EXPECT_EQ(tests::ReadFile(row.Link ? outside : planted), "do outro usuário");
        ASSERT_TRUE(store.Find(thumbprint));
        EXPECT_TRUE(store.Find(thumbprint)->HasPrivateKey());
    }
}

// A folder that is not this user's own, closed to others, may hold keys someone else put there
// to be signed with, and would let them read the keys imported into it.
TEST(CertificateStore, AFolderOfAnotherUserOrOpenToOthersIsRefused)
{
    const bool root = ::geteuid() == 0;
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    struct Row
    {
        const char* Name;
        bool NeedsRoot;
        void (*Make)(const std::string& folder);
        const char* Reason;
    };
    // Make changes the folder after it is created with mode 0700: one row gives it to uid 65534,
    // the other opens it to everyone.
    const Row rows[] = {
        {"folder of another user", true,
         [](const std::string& folder) { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
         "pertence a outro usuário (uid 65534)"},
        {"folder others may write to", false, [](const std::string& folder) { ::chmod(folder.c_str(), 0777); },
         "pode ser alterada por outros usuários"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsRoot && !root) {
            continue; // only root can give a folder away; CI runs the tests as root
        }
        // Each row gets its own folder, named by its index in rows.
        const std::string folder = tests::TempDir() + std::to_string(&row - rows) + "/Certificados/";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        row.Make(folder);
        engine::CertificateStore store(folder);
        // Both importing and listing refuse, naming the folder and the reason; the emptiness check
        // after them shows nothing was written.
        EXPECT_THAT([&] { store.Import(made.PfxFile, made.Password); },
                    ThrowsMessage<EmvlCertStoreException>(AllOf(HasSubstr(folder), HasSubstr(row.Reason))));
        EXPECT_THAT([&] { store.Certificates(); },
                    ThrowsMessage<EmvlCertStoreException>(AllOf(HasSubstr(folder), HasSubstr(row.Reason))));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    if (root) {
        // A key file of another user inside the user's own folder is never chosen to sign.
        const std::string folder = tests::TempDir() + "propria/";
        engine::CertificateStore store(folder);
        const std::string thumbprint = store.Import(made.PfxFile, made.Password).Thumbprint();
        // Only the key file changes owner after import. The folder stays the user's, so the store
        // must also check each file's owner.
        ASSERT_EQ(::chown((folder + thumbprint + ".pem").c_str(), 65534, 65534), 0);
        // The foreign key file is skipped rather than refused: listing succeeds but is empty, and
        // Find returns nothing.
        EXPECT_TRUE(store.Certificates().empty());
        EXPECT_FALSE(store.Find(thumbprint));
    }
}

TEST(CertificateStore, WithoutAUserFolderRefusesAndSaysWhatToSet)
{
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    // With both variables unset, the store has no user folder: Folder() is empty, and each call
    // that needs the folder throws the message below.
    const tests::ScopedEnv data("XDG_DATA_HOME", nullptr);
    const tests::ScopedEnv home("HOME", nullptr);
    const std::string reason = "Não há pasta do usuário para guardar os certificados instalados: defina a variável "
                               "de ambiente HOME (ou XDG_DATA_HOME) com a pasta do usuário que executa o programa. "
                               "Uma pasta compartilhada, como /tmp, não é usada.";
    engine::CertificateStore store;
    EXPECT_EQ(store.Folder(), "");
    EXPECT_THAT([&] { store.Import(made.PfxFile, made.Password); },
                ThrowsMessage<EmvlCertStoreException>(StrEq(reason)));
    // Selecting by name needs the store, so it is refused in the same way.
    EXPECT_THAT([&] { engine::SelectCertificate("EMPRESA TESTE LTDA:12345678000195", "", "", store); },
                ThrowsMessage<EmvlCertStoreException>(StrEq(reason)));
    // A certificate given as a file needs no store.
    EXPECT_NO_THROW(engine::SelectCertificate("", made.PfxFile, made.Password, store));
}

} // namespace
