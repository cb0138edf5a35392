/*
 * Runs the built nfse program as a child process to sign an ABRASF lot, then checks the signed
 * output with xmlsec1 against the PEM file of a freshly made certificate. Each test writes its
 * input XML into the temporary folder and makes a PFX certificate there. It then reads status,
 * standard output and errors back from the run. Failures must exit with 1, print nothing on
 * standard output and explain themselves on the error stream. The last test points XDG_DATA_HOME
 * at the temporary folder, so a certificate imported there can be listed and then used by name.
 */
#include "tests/support/SignatureVerifier.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// One RPS with Numero 10, Serie A and Tipo 1 and no Id attributes. The program adds them, so the
// first test expects the Id "10_A_1" built from these three values, and two signatures: one over
// InfRps and one over LoteRps.
constexpr const char* kLot = "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps><ListaRps>"
                             "<Rps><InfRps><IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                             "</IdentificacaoRps></InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";

// Prepends --log and the temporary folder to every run, so the program's log lands there. The
// input is fed to the child's standard input, which is where the password comes from when
// --password is absent.
tests::ProgramRun Nfse(const std::vector<std::string>& args, const std::string& input = {})
{
    std::vector<std::string> all {"--log", tests::TempDir()};
    all.insert(all.end(), args.begin(), args.end());
    return tests::RunProgram(tests::ProgramDir() + "nfse", all, input);
}

bool Verifies(const std::string& xml, const std::string& pem, int signatures)
{
    // Asks xmlsec1 to verify signatures whose references resolve Id attributes on InfRps and
    // LoteRps of the ABRASF namespace; count receives how many signatures were found.
    int count = 0;
    const std::string failures = tests::VerifyWithXmlsec1(
        xml, pem, {"http://www.abrasf.org.br/nfse.xsd:InfRps", "http://www.abrasf.org.br/nfse.xsd:LoteRps"}, &count);
    // Checked on its own so that a failure prints xmlsec1's text. The result is true only when
    // nothing failed and exactly the expected number of signatures was seen, so a missing or an
    // extra signature also fails.
    EXPECT_EQ(failures, "");
    return failures.empty() && count == signatures;
}

TEST(nfse, SignWritesALotThatXmlsec1VerifiesWithOldAndNewPfxFiles)
{
    const std::string input = tests::TempDir() + "lote.xml";
    tests::WriteFile(input, kLot);
    // False makes an AES-256 PFX and true a legacy one; the trace labels which kind a failure came
    // from.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "RC2-40" : "AES-256");
        tests::TestCertificateOptions options;
        options.Legacy = legacy;
        const tests::TestCertificate made =
            tests::MakeTestCertificate(tests::TempDir(), legacy ? "antigo" : "novo", options);

        const tests::ProgramRun byOption = Nfse({"sign", "--pfx", made.PfxFile, "--password", made.Password, input});
        ASSERT_EQ(byOption.Status, 0) << byOption.Errors;
        EXPECT_NE(byOption.Output.find("<InfRps Id=\"10_A_1\">"), std::string::npos);
        EXPECT_TRUE(Verifies(byOption.Output, made.CertificatePemFile, 2)) << byOption.Output;

        // No --password here: the password arrives on standard input with its newline. --sha256
        // must switch the signature method, which shows as rsa-sha256 in the output.
        const tests::ProgramRun byStdin =
            Nfse({"sign", "--pfx", made.PfxFile, "--sha256", input}, made.Password + "\n");
        ASSERT_EQ(byStdin.Status, 0) << byStdin.Errors;
        EXPECT_NE(byStdin.Output.find("rsa-sha256"), std::string::npos);
        EXPECT_TRUE(Verifies(byStdin.Output, made.CertificatePemFile, 2));
    }
}

TEST(nfse, SignFailuresExplainThemselvesAndPrintNoDocument)
{
    const std::string input = tests::TempDir() + "lote.xml";
    tests::WriteFile(input, kLot);
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");

    const tests::ProgramRun wrong = Nfse({"sign", "--pfx", made.PfxFile, "--password", "Errada#77", input});
    EXPECT_EQ(wrong.Status, 1);
    EXPECT_EQ(wrong.Output, "");
    EXPECT_NE(wrong.Errors.find("Senha do certificado incorreta"), std::string::npos);
    // The wrong password must not appear anywhere in the error text.
    EXPECT_EQ(wrong.Errors.find("Errada#77"), std::string::npos);

    // --id asks for a signature over the element holding that Id. kLot holds no Id at all, so
    // nothing is signed and the message below is the entire error output.
    const tests::ProgramRun noId =
        Nfse({"sign", "--pfx", made.PfxFile, "--password", made.Password, "--id", "X9", input});
    EXPECT_EQ(noId.Status, 1);
    EXPECT_EQ(noId.Errors, "Nenhum elemento com Id=\"X9\" no XML.\n");
}

// A verifier resolves "#Id" over the whole document: an Id held twice, by any two elements,
// gives a signature nobody can check, so it is refused on every path.
TEST(nfse, SignRefusesAnIdHeldTwice)
{
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "dup");
    const std::string rps = "<Rps><InfRps Id=\"R1\"><IdentificacaoRps><Numero>10</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                            "</IdentificacaoRps></InfRps></Rps>";
    const std::string twoRps = std::string("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">") +
        "<LoteRps Id=\"L1\"><ListaRps>" + rps + rps + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    const std::string lotAndRps = std::string("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">") +
        "<LoteRps Id=\"R1\"><ListaRps>" + rps + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    struct Row
    {
        const char* Name;
        std::string Xml;
        std::vector<std::string> Options;
    };
    // Every row must fail the same way, both with --id naming the shared Id and without --id,
    // where the whole lot is signed.
    const std::vector<Row> rows {
        {"lot and RPS share an Id, signed by Id", lotAndRps, {"--id", "R1"}},
        {"lot and RPS share an Id, whole lot", lotAndRps, {}},
        {"two RPS share an Id, signed by Id", twoRps, {"--id", "R1"}},
        {"two RPS share an Id, whole lot", twoRps, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row overwrites the same file, so no row reads another row's input.
        const std::string input = tests::TempDir() + "duplicado.xml";
        tests::WriteFile(input, row.Xml);
        std::vector<std::string> args {"sign", "--pfx", made.PfxFile, "--password", made.Password};
        args.insert(args.end(), row.Options.begin(), row.Options.end());
        args.push_back(input);
        const tests::ProgramRun run = Nfse(args);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Output, "");
        EXPECT_NE(run.Errors.find("Foram encontrados mais de um nó com o atributo Id igual a R1"), std::string::npos)
            << run.Errors;
    }
}

TEST(nfse, CertImportThenListThenSignByName)
{
    // Set before the import and cleared only after signing by name, so import, list and sign all
    // see the same data folder under the temporary folder.
    setenv("XDG_DATA_HOME", (tests::TempDir() + "dados").c_str(), 1);
    const tests::TestCertificate made = tests::MakeTestCertificate(tests::TempDir(), "a1");
    const tests::ProgramRun imported = Nfse({"cert", "import", made.PfxFile}, made.Password + "\n");
    ASSERT_EQ(imported.Status, 0) << imported.Errors;
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the line.
    EXPECT_EQ(imported.Output.rfind("Certificado instalado: EMPRESA TESTE LTDA:12345678000195\n", 0), 0u);

    const tests::ProgramRun listed = Nfse({"cert", "list"});
    EXPECT_EQ(listed.Status, 0);
    EXPECT_EQ(listed.Output.rfind("EMPRESA TESTE LTDA:12345678000195 | válido até ", 0), 0u) << listed.Output;

    const std::string input = tests::TempDir() + "lote.xml";
    tests::WriteFile(input, kLot);
    const tests::ProgramRun signedByName = Nfse({"sign", "--cert", "EMPRESA TESTE LTDA:12345678000195", input});
    // Cleared before the ASSERT below, which returns from the test on failure and would otherwise
    // leave the variable set for later tests.
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(signedByName.Status, 0) << signedByName.Errors;
    EXPECT_TRUE(Verifies(signedByName.Output, made.CertificatePemFile, 2));
}

} // namespace
