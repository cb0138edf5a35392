/*
 * Drives the nfse program against simulated cities to check note substitution end to end. The path
 * runs from TX2 input through conversion, signing and issuing, then replacing. Each test starts a
 * CitySim and installs a national or ABRASF 2.x city on it. It then builds a ProgramFolder whose
 * INI files point the program at the simulator's base URL. OneRps cuts one renumbered RPS out of a
 * TX2 fixture, so each call issues or substitutes a distinct note. After each command the tests
 * read the city's notes, actions and checks to count what reached it and whether anything was sent
 * at all.
 */
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// The first RPS of a TX2 fixture, renumbered: the note to issue, or its substitute.
std::string OneRps(const std::string& fixture, const std::string& from, const std::string& to)
{
    std::string text = tests::ReadFile(tests::CopyFixture(fixture));
    // Keeps the text before the first INCLUIRRPS that follows the first SALVARRPS, which leaves
    // the first RPS only. If no later INCLUIRRPS exists, find gives npos and substr keeps the
    // whole text.
    text = text.substr(0, text.find("INCLUIRRPS", text.find("SALVARRPS")));
    const size_t at = text.find("NumeroRps=" + from);
    // Replaces the key together with its old value. "NumeroRps=" is 10 characters, so for from
    // "345" and to "347" the 13 characters "NumeroRps=345" become "NumeroRps=347". The fixture
    // must hold NumeroRps=from; otherwise at is npos and replace throws std::out_of_range.
    text.replace(at, from.size() + 10, "NumeroRps=" + to);
    // Named after the new number, so calls for different numbers keep separate files, while a
    // second call for the same number overwrites the first.
    const std::string file = tests::TempDir() + "rps" + to + ".tx2";
    tests::WriteFile(file, text);
    return file;
}

// One program folder per test or row, under the temporary folder. It holds a copy of the shipped
// data tree plus the three INI files the constructor writes.
struct ProgramFolder
{
    std::string Root;

    ProgramFolder(const std::string& name, const std::string& config, const std::string& locals,
                  const std::string& servers)
        : Root(tests::TempDir() + name + "/")
    {
        std::filesystem::create_directories(Root);
        // The data tree is copied first, so the INI files written next replace any copies of the
        // same name that it brought.
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        // Ambiente=2 is homologation, which is why the servers go into nfseServidoresHom.ini. The
        // certificate made here is the one the program signs with.
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nAmbiente=2\n" + config + "CaminhoCertificado=" + certificate.PfxFile +
                             "\nSenhaCertificado=" + certificate.Password + "\n");
        tests::WriteFile(Root + "nfseLocais.ini", locals);
        tests::WriteFile(Root + "nfseServidoresHom.ini", servers);
    }

    // Takes args by value so that --pasta and the root can be put in front without touching the
    // caller's vector.
    tests::ProgramRun Nfse(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--pasta", Root});
        return tests::RunProgram(tests::ProgramDir() + "nfse", args);
    }
};

} // namespace

// A national note replaced from the command line. The first answer is lost: the command fails,
// and run again it finds the note its DPS became instead of issuing a second one.
TEST(nfseSubstitute, ANationalNoteIsReplacedOnceEvenWhenTheAnswerIsLost)
{
    tools::NacionalCity city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    city.Install(sim);
    sim.Start();
    const ProgramFolder folder("nacional",
                               "CIDADE=BELOHORIZONTE\nCNPJ=11222333000181\nDiretorioLog=\\NFSe\\Engine\\Log\\\n",
                               "[BELOHORIZONTE]\nCollectionName=Nacional\nSerieDPS=1\n",
                               "[BELOHORIZONTE]\nSefinNacional=" + sim.BaseUrl() + "/SefinNacional\n");

    // Issues the first note: the TX2 is converted to XML, the XML is signed, then it is sent
    // synchronously. Each step's standard output is written to a file that the next step reads.
    const auto xml =
        folder.Nfse({"tx2", "xml", "--city", "BELOHORIZONTE", OneRps("providers/Nacional/DuasDps.tx2", "345", "345")});
    ASSERT_EQ(xml.Status, 0) << xml.Errors;
    tests::WriteFile(tests::TempDir() + "dps.xml", xml.Output);
    const auto signedDps = folder.Nfse({"sign", "--city", "BELOHORIZONTE", tests::TempDir() + "dps.xml"});
    tests::WriteFile(tests::TempDir() + "assinada.xml", signedDps.Output);
    const auto issued = folder.Nfse({"send", "--city", "BELOHORIZONTE", "--operation", "EnviarSincrono_ViaProxy",
                                     tests::TempDir() + "assinada.xml"});
    ASSERT_EQ(issued.Status, 0) << issued.Errors;
    // Skips the 7 characters of Id="NFS and takes the 50 that follow, which are the note's key,
    // the same length ReplacedBy returns below.
    const std::string chave = issued.Output.substr(issued.Output.find("Id=\"NFS") + 7, 50);

    const std::vector<std::string> substitute {"substitute",
                                               "--city",
                                               "BELOHORIZONTE",
                                               "--justificativa",
                                               "Tomador informado errado",
                                               chave,
                                               OneRps("providers/Nacional/DuasDps.tx2", "345", "347")};
    // The city handles the next request, but its answer never reaches the program. The
    // substitution therefore happens in the city while the command fails.
    city.LoseNextAnswer();
    const auto lost = folder.Nfse(substitute);
    EXPECT_EQ(lost.Status, 1);
    EXPECT_EQ(lost.Output, "");
    // Two notes now: the original and its replacement, whose key the city reports.
    ASSERT_EQ(city.NoteCount(), 2u);
    const std::string replacement = city.ReplacedBy(chave);
    EXPECT_EQ(replacement.size(), 50u);

    // Same arguments again. The output must name the replacement already made and carry the
    // substitution group with the old key, code 99 and the justification, while the note count
    // stays at two.
    const auto recovered = folder.Nfse(substitute);
    ASSERT_EQ(recovered.Status, 0) << recovered.Errors;
    EXPECT_THAT(recovered.Output, HasSubstr("Id=\"NFS" + replacement + "\""));
    EXPECT_THAT(
        recovered.Output,
        HasSubstr("<subst><chSubstda>" + chave + "</chSubstda><cMotivo>99</cMotivo><xMotivo>Tomador informado errado"));
    EXPECT_EQ(city.NoteCount(), 2u) << "the lost answer's note was fetched, not issued again";

    // The replaced note is gone: neither a second substitute nor a cancel reaches it.
    const auto again = folder.Nfse({"substitute", "--city", "BELOHORIZONTE", "--motivo", "01", chave,
                                    OneRps("providers/Nacional/DuasDps.tx2", "345", "348")});
    EXPECT_EQ(again.Status, 1);
    EXPECT_EQ(city.NoteCount(), 2u);
    const auto cancel =
        folder.Nfse({"cancel", "--city", "BELOHORIZONTE", "--extras", "Motivo=Serviço não prestado", chave});
    EXPECT_EQ(cancel.Status, 1);
    // Every check the city recorded on the requests it received must be empty text.
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }

    // A reason the layout refuses stops the command before anything is sent.
    const size_t requests = sim.Requests().size();
    // "erro" has 4 characters, under the 15 the layout requires, while "Tomador informado errado"
    // above has 24. The request count taken just before shows nothing went out.
    const auto shortReason = folder.Nfse({"substitute", "--city", "BELOHORIZONTE", "--justificativa", "erro",
                                          replacement, OneRps("providers/Nacional/DuasDps.tx2", "345", "349")});
    EXPECT_EQ(shortReason.Status, 1);
    EXPECT_THAT(shortReason.Errors, HasSubstr("de 15 a 255 caracteres"));
    EXPECT_EQ(sim.Requests().size(), requests);
}

// An ABRASF 2.x city replaces a note in one request; a collection without the operation says so
// before anything reaches the city.
TEST(nfseSubstitute, AbrasfCitiesReplaceByTheirOperationOrRefuseBeforeSending)
{
    struct Row
    {
        const char* City;
        const char* Collection;
        bool Substitutes;
    };
    // Abrasf21 offers the substitution operation and ABRASF22 does not. Each row gets its own
    // simulator and a folder named after its collection.
    for (const Row& row : {Row {"ITABAIANA", "Abrasf21", true}, Row {"SAOCRISTOVAO", "ABRASF22", false}}) {
        SCOPED_TRACE(row.Collection);
        tools::Abrasf2City city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/" + row.Collection + "/nfse.xsd");
        tools::CitySim sim;
        // Served under /nfse, the path that the NFSe key of the servers file points at.
        city.Install(sim, "/nfse");
        sim.Start();
        const ProgramFolder folder(
            row.Collection,
            std::string("CIDADE=") + row.City +
                "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\nValidarEsquema=1\n"
                "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\nDiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                "DiretorioLog=\\NFSe\\Engine\\Log\\\nDiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n",
            std::string("[LOCAIS]\n") + row.City + "=2806701\n[" + row.City + "]\nCollectionName=" + row.Collection +
                "\n",
            std::string("[") + row.City + "]\nNFSe=" + sim.BaseUrl() + "/nfse\n");

        // RPS 101 keeps its number. The simulator numbers this first note 202700001, which the
        // issue step asserts, and the substitute expects the next number, 202700002.
        const std::string first = OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "101");
        const auto xml = folder.Nfse({"tx2", "xml", "--city", row.City, "--extras", "EnvioSincrono=true", first});
        tests::WriteFile(tests::TempDir() + "um.xml", xml.Output);
        const auto signedRps = folder.Nfse({"sign", "--city", row.City, tests::TempDir() + "um.xml"});
        tests::WriteFile(tests::TempDir() + "um-assinado.xml", signedRps.Output);
        const auto issued = folder.Nfse({"send", "--city", row.City, "--operation", "EnviarSincrono_ViaProxy",
                                         tests::TempDir() + "um-assinado.xml"});
        ASSERT_THAT(issued.Output, HasSubstr("<Numero>202700001</Numero>")) << issued.Errors;
        // Counted after issuing, so the checks below count only what substitution sends.
        const size_t requests = city.Actions().size();

        // Asks to replace note 202700001 with RPS 201.
        const auto replaced = folder.Nfse({"substitute", "--city", row.City, "202700001",
                                           OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "201")});
        if (row.Substitutes) {
            ASSERT_EQ(replaced.Status, 0) << replaced.Errors;
            // The city's answer as it came, escaped in its envelope: the old note now names its successor.
            EXPECT_THAT(replaced.Output, HasSubstr("&lt;NfseSubstituidora&gt;202700002&lt;/NfseSubstituidora&gt;"));
            EXPECT_EQ(city.Actions().back(), "SubstituirNfse");
            EXPECT_EQ(city.Actions().size(), requests + 2) << "the consult of the new RPS, then the substitution";

            // Run again, as after a lost answer: the RPS is found as a note and nothing is sent.
            const auto again = folder.Nfse({"substitute", "--city", row.City, "202700001",
                                            OneRps("providers/Abrasf/LoteDoisTomadores.tx2", "101", "201")});
            ASSERT_EQ(again.Status, 0) << again.Errors;
            EXPECT_THAT(again.Output, HasSubstr("202700002"));
            // One more action, a consult, and no second SubstituirNfse.
            EXPECT_EQ(city.Actions().size(), requests + 3);
            EXPECT_NE(city.Actions().back(), "SubstituirNfse");
        } else {
            // Refused before any request: Actions stays at the count taken after issuing.
            EXPECT_EQ(replaced.Status, 1);
            EXPECT_EQ(replaced.Output, "");
            EXPECT_THAT(replaced.Errors,
                        HasSubstr("Esta cidade não aceita substituição: cancele e emita uma nova nota"));
            EXPECT_EQ(city.Actions().size(), requests);
        }
        for (const std::string& check : city.Checks()) {
            EXPECT_EQ(check, "");
        }
    }
}
