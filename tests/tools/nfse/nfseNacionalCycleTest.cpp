#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

// A city on the national service from the command line: each step reads the file the previous
// one wrote, as an integrator's script would.
TEST(nfseCycle, Tx2SignSendConsultAndCancelAgainstTheNationalService)
{
    tools::NacionalCity city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    city.Install(sim);
    sim.Start();

    const std::string root = tests::TempDir() + "programa/";
    std::filesystem::create_directories(root);
    std::filesystem::copy(tests::SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=2\nCNPJ=11222333000181\n"
                     "DiretorioLog=\\NFSe\\Engine\\Log\\\nCaminhoCertificado=" +
                         certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password + "\n");
    tests::WriteFile(root + "nfseLocais.ini", "[BELOHORIZONTE]\nCollectionName=Nacional\nSerieDPS=1\n");
    tests::WriteFile(root + "nfseServidoresHom.ini",
                     "[BELOHORIZONTE]\nSefinNacional=" + sim.BaseUrl() + "/SefinNacional\n");
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--pasta", root});
        return tests::RunProgram(tests::ProgramDir() + "nfse", args);
    };

    const auto xml = run({"tx2", "xml", "--city", "BELOHORIZONTE", "--extras", "Delimitador=|@|",
                          tests::CopyFixture("providers/Nacional/DuasDps.tx2")});
    ASSERT_EQ(xml.Status, 0) << xml.Errors;
    tests::WriteFile(tests::TempDir() + "dps.xml", xml.Output);
    const auto signedText = run({"sign", "--city", "BELOHORIZONTE", tests::TempDir() + "dps.xml"});
    ASSERT_EQ(signedText.Status, 0) << signedText.Errors;
    const std::string& text = signedText.Output;
    const size_t first = text.find("|@|") + 3;
    const std::string dps = text.substr(first, text.find("|@|", first) - first);
    ASSERT_THAT(dps, HasSubstr("<SignatureValue>"));
    tests::WriteFile(tests::TempDir() + "dps1.xml", dps);

    const auto sent = run(
        {"send", "--city", "BELOHORIZONTE", "--operation", "EnviarSincrono_ViaProxy", tests::TempDir() + "dps1.xml"});
    ASSERT_EQ(sent.Status, 0) << sent.Errors;
    const size_t keyAt = sent.Output.find("Id=\"NFS");
    ASSERT_NE(keyAt, std::string::npos) << sent.Output;
    const std::string chave = sent.Output.substr(keyAt + 7, 50);
    const std::string idDps = dps.substr(dps.find("Id=\"DPS") + 4, 45);

    for (const std::vector<std::string>& consult :
         {std::vector<std::string> {"nfse", chave}, std::vector<std::string> {"rps", "345", "NF", "1"},
          std::vector<std::string> {"lot", idDps}}) {
        SCOPED_TRACE(consult.front());
        std::vector<std::string> args {"consult", "--city", "BELOHORIZONTE"};
        args.insert(args.end(), consult.begin(), consult.end());
        const auto answer = run(args);
        ASSERT_EQ(answer.Status, 0) << answer.Errors;
        EXPECT_THAT(answer.Output, HasSubstr("Id=\"NFS" + chave + "\""));
    }

    // Sent again, the DPS finds its note: still one NFS-e at the city.
    const auto again = run(
        {"send", "--city", "BELOHORIZONTE", "--operation", "EnviarSincrono_ViaProxy", tests::TempDir() + "dps1.xml"});
    ASSERT_EQ(again.Status, 0) << again.Errors;
    EXPECT_THAT(again.Output, HasSubstr("Id=\"NFS" + chave + "\""));
    EXPECT_EQ(city.NoteCount(), 1u);

    const auto cancelled = run({"cancel", "--city", "BELOHORIZONTE", "--extras", "Motivo=Serviço não prestado", chave});
    ASSERT_EQ(cancelled.Status, 0) << cancelled.Errors;
    EXPECT_THAT(cancelled.Output, HasSubstr("101101"));
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }
}
