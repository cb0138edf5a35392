/*
 * Runs whole NFSe cycles through the nfse program against cities simulated in process. A CitySim
 * serves an ABRASF 1.00 city, the 2.x collections or a SIGISS city at a local address, and
 * WriteProgramFolder builds a program folder whose nfseServidoresHom.ini sends that city's calls
 * there. Each test chains commands with --pasta: converting a tx2 batch, signing, sending,
 * consulting, reading answers and cancelling. Each printed result is written into TempDir(), and
 * the next command reads it from there. The city objects record what they received, and each test
 * ends by asserting that every recorded check is empty and by checking their count or the
 * operations seen.
 */
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/SigissCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

namespace {

// A program folder with the installation data, one city served at `address` and a certificate.
void WriteProgramFolder(const std::string& root, const std::string& city, const std::string& locals,
                        const std::string& address)
{
    // The installation data is copied first with overwrite, and the ini files written after it
    // replace any copies of the same name.
    std::filesystem::create_directories(root);
    std::filesystem::copy(tests::SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // A new certificate for the folder; its path and password go into nfseConfig.ini.
    const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
    // Folder entries are written with backslashes, ValidarEsquema=1 turns schema checks on, and
    // the file ends with a newline so that a line appended later stands on its own.
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=" + city +
                         "\nAmbiente=2\nCNPJ=12345678000195\n"
                         "InscricaoMunicipal=98765\nValidarEsquema=1\n"
                         "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                         "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                         "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                         "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n"
                         "CaminhoCertificado=" +
                         certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password + "\n");
    tests::WriteFile(root + "nfseLocais.ini", locals);
    // The city's section sends its NFSe calls to the simulator's address.
    tests::WriteFile(root + "nfseServidoresHom.ini", "[" + city + "]\nNFSe=" + address + "\n");
}

} // namespace

// The whole ABRASF 1.00 cycle from the command line: each command prints what the engine's
// proxy returns, and each step reads the file the previous one wrote.
TEST(nfseCycle, Tx2SignSendConsultAndCancelAgainstAnAbrasfCity)
{
    const std::string schemas = tests::SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/";
    tools::Abrasf100City city(schemas);
    tools::CitySim sim;
    city.Install(sim, "/nfse");
    // Started before the folder is written, because BaseUrl() goes into the server list.
    sim.Start();

    const std::string root = tests::TempDir() + "programa/";
    WriteProgramFolder(root, "ARACAJU", "[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n",
                       sim.BaseUrl() + "/nfse");
    const std::string nfse = tests::ProgramDir() + "nfse";
    const auto run = [&](std::vector<std::string> args) {
        // --pasta comes before the command words in every call.
        args.insert(args.begin(), {"--pasta", root});
        return tests::RunProgram(nfse, args);
    };

    const auto xml =
        run({"tx2", "xml", "--city", "aracaju", tests::CopyFixture("providers/Abrasf/LoteDoisTomadores.tx2")});
    ASSERT_EQ(xml.Status, 0) << xml.Errors;
    EXPECT_THAT(xml.Output, HasSubstr("<LoteRps Id=\"L12\">"));
    tests::WriteFile(tests::TempDir() + "lote.xml", xml.Output);

    const auto signedLot = run({"sign", "--city", "ARACAJU", tests::TempDir() + "lote.xml"});
    ASSERT_EQ(signedLot.Status, 0) << signedLot.Errors;
    EXPECT_THAT(signedLot.Output, HasSubstr("<SignatureValue>"));
    tests::WriteFile(tests::TempDir() + "assinado.xml", signedLot.Output);

    const auto sent =
        run({"send", "--city", "ARACAJU", "--operation", "Enviar_ViaProxy", tests::TempDir() + "assinado.xml"});
    ASSERT_EQ(sent.Status, 0) << sent.Errors;
    // send prints only the protocol; the path of the logged answer goes to the error stream.
    EXPECT_EQ(sent.Output, "PROT5000\n");
    EXPECT_THAT(sent.Errors, HasSubstr("enviar_lote_rps_resposta.xml"));

    const auto lot = run({"consult", "--city", "ARACAJU", "--extras", "Cabecalho=true", "lot", "PROT5000"});
    ASSERT_EQ(lot.Status, 0) << lot.Errors;
    EXPECT_THAT(lot.Output, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));

    // The batch reads the logged answer of the send and the lot consultation as printed.
    const size_t logged = sent.Errors.find("enviar_lote_rps_resposta.xml");
    ASSERT_NE(logged, std::string::npos);
    // The path starts after the last ": " before the file name and ends with the 28-character name
    // enviar_lote_rps_resposta.xml, so logged + 28 - pathStart is its length.
    const size_t pathStart = sent.Errors.rfind(": ", logged) + 2;
    const std::string answerFile = sent.Errors.substr(pathStart, logged + 28 - pathStart);
    const auto sendRead = run({"answer", "--city", "ARACAJU", "assincrono", answerFile});
    ASSERT_EQ(sendRead.Status, 0) << sendRead.Errors;
    // The answer command prints semicolon-separated fields; for the send answer, the third field
    // is the protocol.
    EXPECT_THAT(sendRead.Output, HasSubstr("\n0;;PROT5000;\n"));
    tests::WriteFile(tests::TempDir() + "lote-resposta.xml", lot.Output);
    const auto lotRead = run({"answer", "--city", "ARACAJU", "lote", tests::TempDir() + "lote-resposta.xml"});
    ASSERT_EQ(lotRead.Status, 0) << lotRead.Errors;
    EXPECT_THAT(lotRead.Output, HasSubstr(";202600001;"));
    EXPECT_THAT(lotRead.Output, HasSubstr(";202600002;"));
    // The lot reading starts with a header row that begins with Status and Motivo.
    EXPECT_THAT(lotRead.Output, testing::StartsWith("Status;Motivo;"));

    const auto rps = run({"consult", "--city", "ARACAJU", "rps", "102", "NF", "1"});
    EXPECT_THAT(rps.Output, HasSubstr("<Numero>202600002</Numero>"));
    const auto note = run({"consult", "--city", "ARACAJU", "nfse", "202600001"});
    EXPECT_THAT(note.Output, HasSubstr("<Numero>202600001</Numero>"));

    const auto cancelled = run({"cancel", "--city", "ARACAJU", "--extras", "Cabecalho=true", "202600001"});
    ASSERT_EQ(cancelled.Status, 0) << cancelled.Errors;
    EXPECT_THAT(cancelled.Output, HasSubstr("<Cancelada>true</Cancelada>"));

    // Every check the city ran on a request must be empty; there are five, one for each call that
    // reached it: the send, the three consults and the cancel.
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }
    EXPECT_EQ(city.Checks().size(), 5u);

    // An rps consult with one word instead of three is refused with a non-zero status.
    const auto usage = run({"consult", "--city", "ARACAJU", "rps", "102"});
    EXPECT_NE(usage.Status, 0);
}

// The same cycle for the cities of the 2.x collections, with the synchronous send of one RPS.
TEST(nfseCycle, Abrasf2CitiesFromTheCommandLine)
{
    struct Row
    {
        const char* City;
        const char* Collection;
        const char* SyncAction;
    };
    // Each collection has its own name for the synchronous send, which the city records as its
    // last action.
    for (const Row& row :
         {Row {"SAOCRISTOVAO", "ABRASF22", "GerarNfse"}, Row {"ITABAIANA", "Abrasf21", "RecepcionarLoteRpsSincrono"}}) {
        SCOPED_TRACE(row.Collection);
        tools::Abrasf2City city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/" + row.Collection + "/nfse.xsd");
        tools::CitySim sim;
        city.Install(sim, "/nfse");
        sim.Start();

        // Each row has its own program folder, but the files passed between steps share TempDir(),
        // so the second row overwrites the first row's files.
        const std::string root = tests::TempDir() + row.Collection + "/";
        WriteProgramFolder(root, row.City,
                           std::string("[LOCAIS]\n") + row.City + "=2806701\n[" + row.City +
                               "]\nCollectionName=" + row.Collection + "\n",
                           sim.BaseUrl() + "/nfse");
        const std::string nfse = tests::ProgramDir() + "nfse";
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"--pasta", root});
            return tests::RunProgram(nfse, args);
        };
        // step expects status 0 and saves the output under `name` in TempDir(), where the
        // following step reads it.
        const auto step = [&](const std::string& name, std::vector<std::string> args) {
            const auto result = run(std::move(args));
            EXPECT_EQ(result.Status, 0) << name << ": " << result.Errors;
            tests::WriteFile(tests::TempDir() + name, result.Output);
            return result;
        };

        const std::string lotTx2 = tests::CopyFixture("providers/Abrasf/LoteDoisTomadores.tx2");
        step("lote.xml", {"tx2", "xml", "--city", row.City, lotTx2});
        step("assinado.xml", {"sign", "--city", row.City, tests::TempDir() + "lote.xml"});
        const auto sent =
            step("protocolo",
                 {"send", "--city", row.City, "--operation", "Enviar_ViaProxy", tests::TempDir() + "assinado.xml"});
        EXPECT_EQ(sent.Output, "PROT7000\n");
        EXPECT_THAT(run({"consult", "--city", row.City, "--extras", "Cabecalho=true", "lot", "PROT7000"}).Output,
                    HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"));
        EXPECT_THAT(run({"consult", "--city", row.City, "rps", "102", "NF", "1"}).Output,
                    HasSubstr("<Numero>202700002</Numero>"));
        EXPECT_THAT(run({"consult", "--city", row.City, "nfse", "202700001"}).Output,
                    HasSubstr("<Numero>202700001</Numero>"));
        EXPECT_THAT(run({"cancel", "--city", row.City, "--extras", "Cabecalho=true", "202700001"}).Output,
                    HasSubstr("<Cancelada>true</Cancelada>"));

        // One RPS issued at once: the answer holds the note, and the batch reads it as issued.
        std::string single = tests::ReadFile(lotTx2);
        // The search for INCLUIRRPS starts after the first SALVARRPS, so the header and the first
        // RPS are kept and the second RPS is cut off.
        single = single.substr(0, single.find("INCLUIRRPS", single.find("SALVARRPS")));
        tests::WriteFile(tests::TempDir() + "um.tx2", single);
        step("um.xml",
             {"tx2", "xml", "--city", row.City, "--extras", "EnvioSincrono=true", tests::TempDir() + "um.tx2"});
        step("um-assinado.xml", {"sign", "--city", row.City, tests::TempDir() + "um.xml"});
        const auto issued = step("nota.xml",
                                 {"send", "--city", row.City, "--operation", "EnviarSincrono_ViaProxy",
                                  tests::TempDir() + "um-assinado.xml"});
        EXPECT_THAT(issued.Output, HasSubstr("<Numero>202700003</Numero>"));
        // The last action names the collection's synchronous operation, so the tx2 extra
        // EnvioSincrono=true reaches the city as that operation.
        EXPECT_EQ(city.Actions().back(), row.SyncAction);
        const auto read = run({"answer", "--city", row.City, "sincrono", tests::TempDir() + "nota.xml"});
        EXPECT_THAT(read.Output, HasSubstr(";202700003;")) << read.Errors;

        for (const std::string& check : city.Checks()) {
            EXPECT_EQ(check, "");
        }
        // Six checks: the five of the batch cycle plus the synchronous send.
        EXPECT_EQ(city.Checks().size(), 6u);
    }
}

// Botucatu as the installation ships it: one unsigned RPS per call with the provider's password,
// the note's print link, its consult and its cancel, each from the command line.
TEST(nfseCycle, SigissCityFromTheCommandLine)
{
    // The city accepts only this password; senha=segredo passes, and senha=outra is refused at the
    // end.
    tools::SigissCity city("segredo");
    tools::CitySim sim;
    city.Install(sim, "/ws/sigiss_ws.php");
    sim.Start();

    const std::string root = tests::TempDir() + "programa/";
    // The shipped nfseLocais.ini is used as it is, so the city's collection comes from it, which
    // the city command confirms below.
    WriteProgramFolder(root, "BOTUCATUSP", tests::ReadFile(tests::SourceDir() + "data/nfseLocais.ini"),
                       sim.BaseUrl() + "/ws/sigiss_ws.php");
    // The provider offers no schema to hold the record to, and says so when asked to. Botucatu
    // moved to the national service; this issuer keeps the former provider.
    tests::WriteFile(root + "nfseConfig.ini",
                     platform::ReplaceAll(platform::ReplaceAll(tests::ReadFile(root + "nfseConfig.ini"),
                                                               "ValidarEsquema=1", "ValidarEsquema=0"),
                                          "InscricaoMunicipal=98765", "InscricaoMunicipal=0123456") +
                         "RotaMunicipal=1\n");
    const std::string nfse = tests::ProgramDir() + "nfse";
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--pasta", root});
        return tests::RunProgram(nfse, args);
    };

    // The city is looked up in lower case.
    const auto lookup = run({"city", "botucatusp"});
    ASSERT_EQ(lookup.Status, 0) << lookup.Errors;
    EXPECT_THAT(lookup.Output, HasSubstr("Coleção: SIGISS"));

    const auto xml = run({"tx2", "xml", "--city", "BOTUCATUSP", tests::CopyFixture("app/tx2/sorocaba.tx2")});
    ASSERT_EQ(xml.Status, 0) << xml.Errors;
    EXPECT_THAT(xml.Output, HasSubstr("<DescricaoRps>"));
    tests::WriteFile(tests::TempDir() + "rps.xml", xml.Output);

    const auto sent = run({"send", "--city", "BOTUCATUSP", "--operation", "EnviarSincrono_ViaProxy", "--extras",
                           "senha=segredo;Cabecalho=true", tests::TempDir() + "rps.xml"});
    ASSERT_EQ(sent.Status, 0) << sent.Errors;
    EXPECT_THAT(sent.Output, HasSubstr("<TipoRetorno>LoteNotas</TipoRetorno>"));
    tests::WriteFile(tests::TempDir() + "nota.xml", sent.Output);

    const auto link =
        run({"send", "--city", "BOTUCATUSP", "--operation", "ObterLinkImpressaoNfse", tests::TempDir() + "nota.xml"});
    ASSERT_EQ(link.Status, 0) << link.Errors;
    // The link carries the registration from nfseConfig.ini as ccm and the note number 701 that
    // the city gave.
    EXPECT_THAT(link.Output, HasSubstr("/sigiss/nota.php?ccm=0123456&nota=701&cod="));

    const auto note = run({"consult", "--city", "BOTUCATUSP", "--extras", "senha=segredo", "nfse", "701"});
    ASSERT_EQ(note.Status, 0) << note.Errors;
    EXPECT_THAT(note.Output, HasSubstr("<Resultado>1</Resultado><Nota>701</Nota>"));

    const auto cancelled =
        run({"cancel", "--city", "BOTUCATUSP", "--extras", "Cabecalho=true;senha=segredo;motivo=Erro", "701"});
    ASSERT_EQ(cancelled.Status, 0) << cancelled.Errors;
    EXPECT_THAT(cancelled.Output, HasSubstr("<Cancelada>true</Cancelada>"));
    // The print link step adds no operation; only these three are recorded, in this order, and the
    // refused send comes after this check.
    EXPECT_EQ(city.Operations(), (std::vector<std::string> {"GerarNota", "ConsultarNotaPrestador", "CancelarNota"}));

    // The wrong password issues nothing, and the command says so.
    const auto refused = run({"send", "--city", "BOTUCATUSP", "--operation", "EnviarSincrono_ViaProxy", "--extras",
                              "senha=outra", tests::TempDir() + "rps.xml"});
    EXPECT_NE(refused.Status, 0);
    // A refused call ends with a non-zero status and a failure message on the error stream.
    EXPECT_THAT(refused.Errors, HasSubstr("A operação falhou"));
}
