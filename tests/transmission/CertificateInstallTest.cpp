/*
 * Exercises certificate installation into a CertificateStore kept in the test temp folder. Each
 * PFX made by the test helpers is installed with its password, then read back as a list of holder,
 * CNPJ and expiry, and encoded as text. A failed install must leave the store empty. CNPJ
 * extraction from a common name is checked case by case. The start-up warning is checked as
 * certificates are added and then as one is named in the config.
 */
#include "transmission/CertificateInstall.h"

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test passes its own name, so stores from different tests sit in different folders under the
// temp directory.
engine::CertificateStore EmptyStore(const std::string& name)
{
    return engine::CertificateStore(tests::TempDir() + "/" + name);
}

} // namespace

TEST(CertificateInstall, InstallsAesAndOldRc2FilesAndListsHolderCnpjAndExpiry)
{
    engine::CertificateStore store = EmptyStore("store");
    tests::TestCertificateOptions aes;
    aes.CommonName = "PADARIA MODERNA LTDA:12345678000195";
    aes.ValidToDays = 20;
    tests::TestCertificateOptions rc2;
    rc2.CommonName = "ESCRITORIO ANTIGO:98765432000110";
    // Legacy makes the helper write the RC2-protected PFX, so both encodings go through the same
    // install path.
    rc2.Legacy = true;
    rc2.Serial = 77;
    for (const auto& [name, options] : {std::pair {"aes", aes}, std::pair {"rc2", rc2}}) {
        SCOPED_TRACE(name);
        const tests::TestCertificate file = tests::MakeTestCertificate(tests::TempDir(), name, options);
        std::string message;
        EXPECT_TRUE(transmission::InstallCertificate(store, file.PfxFile, file.Password, message)) << message;
        EXPECT_NE(message.find(options.CommonName), std::string::npos) << message;
    }
    const std::vector<transmission::InstalledCertificate> list = transmission::InstalledCertificates(store);
    // The list is not in install order: the RC2 certificate, installed second, comes first, and
    // each holder and CNPJ are its common name split at the colon.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Holder, "ESCRITORIO ANTIGO");
    EXPECT_EQ(list[0].Cnpj, "98765432000110");
    EXPECT_EQ(list[1].Holder, "PADARIA MODERNA LTDA");
    EXPECT_EQ(list[1].Cnpj, "12345678000195");
    // With ValidToDays = 20, the AES certificate must expire before the RC2 one.
    EXPECT_LT(list[1].ValidTo, list[0].ValidTo);

    const std::string encoded = transmission::EncodeCertificateList(list);
    // The encoding is tab separated with holder then CNPJ first, so the text up to the second tab
    // is the first entry's pair; each entry ends in a newline, giving two here.
    EXPECT_EQ(encoded.substr(0, encoded.find('\t', encoded.find('\t') + 1)), "ESCRITORIO ANTIGO\t98765432000110");
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), '\n'), 2);
}

TEST(CertificateInstall, AWrongPasswordSaysSoAndInstallsNothing)
{
    engine::CertificateStore store = EmptyStore("wrong");
    const tests::TestCertificate file = tests::MakeTestCertificate(tests::TempDir(), "wrong", {});
    std::string message;
    EXPECT_FALSE(transmission::InstallCertificate(store, file.PfxFile, "outra", message));
    EXPECT_NE(message.find("Senha do certificado incorreta"), std::string::npos) << message;
    EXPECT_TRUE(transmission::InstalledCertificates(store).empty());

    EXPECT_FALSE(transmission::InstallCertificate(store, tests::TempDir() + "/nao-existe.pfx", "x", message));
    EXPECT_FALSE(message.empty());
}

TEST(CertificateInstall, TheCnpjIsTheFourteenDigitsAfterTheLastColon)
{
    // Only exactly fourteen digits after the last colon count: eleven digits, no colon, or a
    // letter among the digits all give an empty CNPJ.
    const std::pair<const char*, const char*> cases[] = {
        {"EMPRESA LTDA:12345678000195", "12345678000195"},
        {"A:B:12345678000195", "12345678000195"},
        {"FULANO DE TAL:12345678909", ""},
        {"SEM CNPJ", ""},
        {"EMPRESA:1234567800019X", ""},
    };
    for (const auto& [name, cnpj] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(transmission::CnpjOfCommonName(name), cnpj);
    }
}

// At the program's start the office hears about the certificate it signs with: the configured
// one, else the installed one that lasts longest (an old expired one beside it is no news).
TEST(CertificateInstall, TheStartWarnsAboutTheCertificateThatSigns)
{
    engine::CertificateStore store = EmptyStore("inicio");
    const std::string folder = tests::TempDir() + "programa/";
    EXPECT_EQ(transmission::SigningCertificateWarning(folder, store).Step, 0) << "nothing installed";

    // Each certificate gets validity offsets in days from now and the same CNPJ, so only its name
    // tells them apart in the warning text.
    const auto install = [&](const char* name, int validFromDays, int validToDays) {
        tests::TestCertificateOptions options = tests::ValidityDays(validFromDays, validToDays);
        options.CommonName = std::string(name) + ":12345678000195";
        const tests::TestCertificate file = tests::MakeTestCertificate(tests::TempDir(), name, options);
        std::string message;
        EXPECT_TRUE(transmission::InstallCertificate(store, file.PfxFile, file.Password, message)) << message;
        return file;
    };
    install("VENCIDO", -400, -1);
    install("VINTE DIAS", -300, 20);
    // The expired certificate is passed over for the one valid 20 more days, which gives step 30
    // and is quoted by its full common name.
    transmission::ExpiryWarning warning = transmission::SigningCertificateWarning(folder, store);
    EXPECT_EQ(warning.Step, 30);
    EXPECT_NE(warning.Text.find("\"VINTE DIAS:12345678000195\""), std::string::npos) << warning.Text;

    // Configuring a certificate that only becomes valid in 30 days makes it the signing one, even
    // with others installed, and that case reports Step -1.
    const tests::TestCertificate configured = install("AINDA NAO", 30, 400);
    tests::WriteFile(folder + "nfseLocais.ini", "[LOCAIS]\n");
    tests::WriteFile(folder + "nfseServidoresHom.ini", "");
    // The config selects Ambiente=2 and names the PFX and its password; the locals and
    // homologation-server files sit beside it in the same folder.
    tests::WriteFile(folder + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=ARACAJU\nAmbiente=2\nCaminhoCertificado=" + configured.PfxFile +
                         "\nSenhaCertificado=" + configured.Password + "\n");
    warning = transmission::SigningCertificateWarning(folder, store);
    EXPECT_EQ(warning.Step, -1);
    EXPECT_NE(warning.Text.find("só é válido a partir de"), std::string::npos) << warning.Text;
}
