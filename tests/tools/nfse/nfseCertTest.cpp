/*
 * Drives the nfse program's cert command against certificates made for each test by
 * MakeTestCertificate, with the password given on standard input or with --password. The exit
 * status carries the verdict: 0 while the certificate is valid and not near its end, 3 when its
 * end is near, 4 when it has ended or is not valid yet, 1 when it cannot be loaded, and 2 for a
 * misused command line. Other cases read the certificate named in nfseConfig.ini under --pasta,
 * and check that the certificate store refuses to work when neither HOME nor XDG_DATA_HOME is set.
 */
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// --log points into TempDir() and comes first; input, when given, is fed to the program, here the
// password followed by a newline.
tests::ProgramRun Nfse(const std::vector<std::string>& args, const std::string& input = {})
{
    std::vector<std::string> all {"--log", tests::TempDir()};
    all.insert(all.end(), args.begin(), args.end());
    return tests::RunProgram(tests::ProgramDir() + "nfse", all, input);
}

TEST(nfseCert, ExitCodeTellsWhetherTheCertificateStillSigns)
{
    struct Row
    {
        const char* Name;
        int ValidFromDays;
        int ValidToDays;
        int Status;
        const char* Situation;
    };
    // Days count from now: 20 days or 1 day left give status 3 and a countdown, 31 days left still
    // count as plainly valid, and a start 30 days ahead gives 4, just as an ended certificate
    // does.
    const Row rows[] = {
        {"valid for a year", -1, 365, 0, "Situação: válido\n"},
        {"ending next month", -300, 31, 0, "Situação: válido\n"},
        {"ending in 20 days", -300, 20, 3, "Situação: vence em 20 dias\n"},
        {"ending tomorrow", -300, 1, 3, "Situação: vence em 1 dias\n"},
        {"ended yesterday", -300, -1, 4, "Situação: vencido\n"},
        {"valid from next month", 30, 400, 4, "Situação: ainda não válido\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const tests::TestCertificate made = tests::MakeTestCertificate(
            tests::TempDir(), row.Name, tests::ValidityDays(row.ValidFromDays, row.ValidToDays));

        const tests::ProgramRun run = Nfse({"cert", "--pfx", made.PfxFile}, made.Password + "\n");
        EXPECT_EQ(run.Status, row.Status) << run.Errors;
        // rfind with position 0 returns 0 only when the output begins with this prefix.
        EXPECT_EQ(run.Output.rfind("Titular: EMPRESA TESTE LTDA\nCNPJ: 12345678000195\nEmissor: ", 0), 0u)
            << run.Output;
        EXPECT_THAT(run.Output, HasSubstr("Válido até: "));
        EXPECT_THAT(run.Output, HasSubstr(row.Situation));
        // The warning names the date and what to do; a certificate far from its end has none.
        EXPECT_EQ(run.Errors.empty(), row.Status == 0) << run.Errors;
    }
}

TEST(nfseCert, TheConfiguredCertificateAndTheFailures)
{
    const std::string root = tests::TempDir() + "programa/";
    tests::TestCertificateOptions options;
    // The common name has a number after a colon; the command shows the part before the colon as
    // Titular and the number as CPF.
    options.CommonName = "JOSÉ DA SILVA:12345678909";
    options.ValidToDays = 5;
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "cpf", options);
    // The files a --pasta folder needs; here the certificate's path and password come only from
    // nfseConfig.ini.
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "");
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=ARACAJU\nAmbiente=2\nCaminhoCertificado=" + made.PfxFile +
                         "\nSenhaCertificado=" + made.Password + "\n");
    const tests::ProgramRun configured = Nfse({"--pasta", root, "cert"});
    // Five days left give status 3 and a warning that counts the days.
    EXPECT_EQ(configured.Status, 3) << configured.Errors;
    EXPECT_THAT(configured.Output, HasSubstr("Titular: JOSÉ DA SILVA\nCPF: 12345678909\n"));
    EXPECT_THAT(configured.Errors, HasSubstr("daqui a 5 dias"));

    // The same folder with the certificate lines removed: status 1 and a message that none is
    // configured.
    tests::WriteFile(root + "nfseConfig.ini", "[NFSE]\nCIDADE=ARACAJU\nAmbiente=2\n");
    const tests::ProgramRun none = Nfse({"--pasta", root, "cert"});
    EXPECT_EQ(none.Status, 1);
    EXPECT_THAT(none.Errors, HasSubstr("Nenhum certificado foi configurado"));

    // A wrong password fails with status 1 and prints nothing.
    const tests::ProgramRun wrongPassword = Nfse({"cert", "--pfx", made.PfxFile, "--password", "errada"});
    EXPECT_EQ(wrongPassword.Status, 1);
    EXPECT_EQ(wrongPassword.Output, "");

    // An extra word, or --pfx together with --cert, is a usage error.
    EXPECT_EQ(Nfse({"cert", "demais"}).Status, 2);
    EXPECT_EQ(Nfse({"cert", "--pfx", made.PfxFile, "--cert", "JOSÉ"}).Status, 2);
}

// Cron, a service or "env -i": no user folder, so no store, and never one in a shared folder.
TEST(nfseCert, WithoutAUserFolderTheStoreRefusesAndSaysWhatToSet)
{
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    // Both variables are removed for this test only, and each ScopedEnv restores its own variable
    // when the test ends.
    const tests::ScopedEnv data("XDG_DATA_HOME", nullptr);
    const tests::ScopedEnv home("HOME", nullptr);
    const std::string reason = "defina a variável de ambiente HOME (ou XDG_DATA_HOME)";
    const tests::ProgramRun imported = Nfse({"cert", "import", made.PfxFile}, made.Password + "\n");
    EXPECT_EQ(imported.Status, 1);
    EXPECT_THAT(imported.Errors, HasSubstr(reason));
    const tests::ProgramRun listed = Nfse({"cert", "list"});
    EXPECT_EQ(listed.Status, 1);
    EXPECT_THAT(listed.Errors, HasSubstr(reason));
    // A certificate given as a file needs no store.
    EXPECT_EQ(Nfse({"cert", "--pfx", made.PfxFile, "--password", made.Password}).Status, 0);
}

} // namespace
