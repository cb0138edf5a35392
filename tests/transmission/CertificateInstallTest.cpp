#include "transmission/CertificateInstall.h"

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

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
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Holder, "ESCRITORIO ANTIGO");
    EXPECT_EQ(list[0].Cnpj, "98765432000110");
    EXPECT_EQ(list[1].Holder, "PADARIA MODERNA LTDA");
    EXPECT_EQ(list[1].Cnpj, "12345678000195");
    EXPECT_LT(list[1].ValidTo, list[0].ValidTo);

    const std::string encoded = transmission::EncodeCertificateList(list);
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
