/*
 * Drives the nfse command line end to end against simulated services. The first test installs a
 * simulated national city on a CitySim server and builds a program folder from the data folder, a
 * generated certificate and ini files that point at the simulator. It then chains tx2 conversion,
 * signing, sending, three consults, a second send and a cancel, with each step reading the output
 * of the previous one. The second test feeds the answer command a table of stored or constructed
 * service answers. For each one it checks the start of the CSV's second line and some text
 * fragments.
 */
#include "engine/crypto/Digests.h"
#include "providers/NacionalApi.h"
#include "providers/NacionalDps.h"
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
    // The city validates against this DPS schema; anything it finds wrong is collected in
    // Checks(), which the test inspects at the end.
    tools::NacionalCity city(tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    city.Install(sim);
    sim.Start();

    const std::string root = tests::TempDir() + "programa/";
    std::filesystem::create_directories(root);
    // The whole data folder is copied so templates and schemas resolve under the program folder;
    // overwrite_existing lets a rerun reuse the same temp folder.
    std::filesystem::copy(tests::SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const tests::TestCertificate certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=2\nCNPJ=11222333000181\n"
                     "DiretorioLog=\\NFSe\\Engine\\Log\\\nCaminhoCertificado=" +
                         certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password + "\n");
    tests::WriteFile(root + "nfseLocais.ini", "[BELOHORIZONTE]\nCollectionName=Nacional\nSerieDPS=1\n");
    // The SefinNacional URL points at the simulator's base URL, so the program's requests in this
    // run go to the local simulator.
    tests::WriteFile(root + "nfseServidoresHom.ini",
                     "[BELOHORIZONTE]\nSefinNacional=" + sim.BaseUrl() + "/SefinNacional\n");
    // The arguments are taken by value, so prepending --pasta leaves the caller's list untouched.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--pasta", root});
        return tests::RunProgram(tests::ProgramDir() + "nfse", args);
    };

    // The fixture holds two DPS, and the Delimitador extra makes the output separate them with
    // "|@|".
    const auto xml = run({"tx2", "xml", "--city", "BELOHORIZONTE", "--extras", "Delimitador=|@|",
                          tests::CopyFixture("providers/Nacional/DuasDps.tx2")});
    ASSERT_EQ(xml.Status, 0) << xml.Errors;
    tests::WriteFile(tests::TempDir() + "dps.xml", xml.Output);
    const auto signedText = run({"sign", "--city", "BELOHORIZONTE", tests::TempDir() + "dps.xml"});
    ASSERT_EQ(signedText.Status, 0) << signedText.Errors;
    const std::string& text = signedText.Output;
    // This takes the text between the first and second markers, and the +3 skips the marker's own
    // three characters. For output "x|@|<A/>|@|<B/>", first is 4 and dps is "<A/>", so only the
    // first DPS is signed and sent.
    const size_t first = text.find("|@|") + 3;
    const std::string dps = text.substr(first, text.find("|@|", first) - first);
    ASSERT_THAT(dps, HasSubstr("<SignatureValue>"));
    tests::WriteFile(tests::TempDir() + "dps1.xml", dps);

    const auto sent = run(
        {"send", "--city", "BELOHORIZONTE", "--operation", "EnviarSincrono_ViaProxy", tests::TempDir() + "dps1.xml"});
    ASSERT_EQ(sent.Status, 0) << sent.Errors;
    const size_t keyAt = sent.Output.find("Id=\"NFS");
    ASSERT_NE(keyAt, std::string::npos) << sent.Output;
    // The +7 skips the seven characters of `Id="NFS`, leaving the 50-character access key.
    const std::string chave = sent.Output.substr(keyAt + 7, 50);
    // The +4 skips `Id="` and keeps "DPS" plus the following 42 characters, 45 in all.
    const std::string idDps = dps.substr(dps.find("Id=\"DPS") + 4, 45);

    // Consulting by note key, by RPS and by lot must each return the same note key.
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
    // A single note at the city shows the repeated DPS did not create a second one.
    EXPECT_EQ(city.NoteCount(), 1u);

    const auto cancelled = run({"cancel", "--city", "BELOHORIZONTE", "--extras", "Motivo=Serviço não prestado", chave});
    ASSERT_EQ(cancelled.Status, 0) << cancelled.Errors;
    // The cancel output must carry 101101, the same code the answer test uses as tipoEvento and
    // inside the event Id.
    EXPECT_THAT(cancelled.Output, HasSubstr("101101"));
    // Any non-empty string recorded by the simulated city fails the test.
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ(check, "");
    }
}

// What support reads from a national answer someone kept: the service's JSON (or the
// collection's log of it), its documents read by the rows the batch reads them by, one CSV.
TEST(nfseAnswer, ReadsWhatTheNationalServiceAnswered)
{
    // Without the standards folder the test returns early and passes.
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string root = tests::TempDir() + "programa/";
    std::filesystem::create_directories(root);
    std::filesystem::copy(tests::SourceDir() + "data/", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    tests::WriteFile(root + "nfseConfig.ini",
                     "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=2\nCNPJ=11222333000181\n"
                     "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                     "DiretorioLog=\\NFSe\\Engine\\Log\\\n");
    tests::WriteFile(root + "nfseLocais.ini", "[BELOHORIZONTE]\nCollectionName=Nacional\n");

    const std::string answers = tests::StandardsDir() + "answers/nacional/";
    // This 50-digit key appears in the constructed answers and must come back as "NFS" plus the
    // key.
    const std::string chave = "15054862231305199000190000000000000225121645026250";
    // The note is compressed and base64-encoded, the form the nfseXmlGZipB64 field carries.
    const std::string nota =
        providers::nacional::GzipBase64(tests::ReadFile(answers + "nfsephp-nfse-doc-pacaja-2.xml"));
    // A registered cancel event whose Id is "EVT", then the key, then "101101001".
    const std::string evento = "<evento xmlns=\"" + std::string(providers::nacional::kNamespace) +
        "\" versao=\"1.01\"><infEvento Id=\"EVT" + chave +
        "101101001\"><nSeqEvento>1</nSeqEvento><dhProc>2026-12-10T10:00:05-03:00</dhProc><pedRegEvento><infPedReg>"
        "<chNFSe>" +
        chave +
        "</chNFSe><dhEvento>2026-12-10T10:00:00-03:00</dhEvento><e101101><xDesc>Cancelamento de NFS-e</xDesc>"
        "<cMotivo>1</cMotivo><xMotivo>Erro na emissão</xMotivo></e101101></infPedReg></pedRegEvento></infEvento>"
        "</evento>";
    // This base64 text ends in an ellipsis, so it cannot be inflated into a note.
    const std::string abridged =
        "SDRzSUFBQUFBQUFFQUsxWDZaS3EycEorbFlyYVA0MWRESUxDQ1hmZFdJdEpVRkFHVWZqVHdTU2dERElQZisr…";
    struct Case
    {
        const char* Name;
        const char* Kind;
        // Answer is either the literal text of the answer or the name of a file in the answers
        // folder.
        std::string Answer; // the file's text; a name alone is a file of the standards folder
        std::string Line;   // the start of the CSV's second line
        std::vector<std::string> Parts;
    };
    // The "0;" cases are read as a result and the "2;" cases as an error. The events-list case
    // wraps the compressed event in one more Base64 layer inside arquivoXml.
    const Case cases[] = {
        {"201 with the note, as logged",
         "sincrono",
         "HTTP 201 POST /nfse\n{\"idDps\":\"DPS1\",\"chaveAcesso\":\"" + chave + "\",\"nfseXmlGZipB64\":\"" + nota +
             "\",\"alertas\":[{\"codigo\":\"A0001\",\"descricao\":\"Aviso do serviço\"}]}",
         "0;",
         {";2;", ";NFS" + chave + ";", "A0001 - Aviso do serviço"}},
        {"the note of a consult by RPS, the body alone",
         "rps",
         "{\"nfseXmlGZipB64\":\"" + nota + "\"}",
         "0;",
         {";2;", ";NFS" + chave + ";"}},
        {"201 whose note does not inflate",
         "sincrono",
         "HTTP 201 POST /nfse\n{\"chaveAcesso\":\"" + chave + "\",\"nfseXmlGZipB64\":\"" + abridged + "\"}",
         "2;",
         {chave, "ilegível", "não pôde ser lido"}},
        {"a note beside errors stays an error",
         "sincrono",
         "{\"chaveAcesso\":\"" + chave + "\",\"nfseXmlGZipB64\":\"" + nota +
             "\",\"erros\":[{\"codigo\":\"E0001\",\"descricao\":\"Falha\"}]}",
         "2;",
         {"E0001 - Falha"}},
        {"400 with erros[] in PascalCase",
         "sincrono",
         "niner-post-400-E0712.json",
         "2;",
         {"E0712 - Para ME/EPP o indicador"}},
        {"404 with one erro object",
         "rps",
         "get-nfse-404-E2401-erro-objeto.json",
         "2;",
         {"E2401 - Chave de acesso não encontrada."}},
        {"a refused cancel with an erro list",
         "cancelamento",
         "ownerpro-evento-400-E0822-erro-lista.json",
         "2;",
         {"E0822 - O prazo para o cancelamento"}},
        {"404 with no error items",
         "cancelamento",
         "HTTP 404 GET /nfse/" + chave + "/eventos/101101/1\n" +
             tests::ReadFile(answers + "get-eventos-404-sem-erro.json"),
         "2;",
         {"não devolveu evento nem código de erro (HTTP 404)"}},
        {"the registered event",
         "cancelamento",
         "{\"eventoXmlGZipB64\":\"" + providers::nacional::GzipBase64(evento) + "\"}",
         "0;",
         {"2026-12-10T10:00:00-03:00"}},
        {"an events list",
         "cancelamento",
         "{\"eventos\":[{\"chaveAcesso\":\"" + chave + "\",\"tipoEvento\":101101,\"arquivoXml\":\"" +
             engine::Base64(providers::nacional::GzipBase64(evento)) + "\"}]}",
         "0;",
         {"2026-12-10T10:00:00-03:00"}},
        {"an events list whose file was abridged",
         "cancelamento",
         "ownerpro-get-eventos-200-lista-abreviada.json",
         "2;",
         {"O XML do evento da resposta não pôde ser lido"}},
        {"the note alone, as the send prints it",
         "sincrono",
         "nfsephp-nfse-doc-pacaja-2.xml",
         "0;",
         {";2;", ";NFS" + chave + ";"}},
        {"an IIS page where JSON was expected",
         "sincrono",
         "issue-nfse-php-17-post-404-html-truncado.html",
         "2;",
         {"não respondeu em JSON"}},
        {"an event read as a note",
         "sincrono",
         "{\"eventoXmlGZipB64\":\"" + providers::nacional::GzipBase64(evento) + "\"}",
         "2;",
         {"leia-a como cancelamento"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An answer with no brace and no newline is taken as a file name. For example,
        // "get-nfse-404-E2401-erro-objeto.json" is read from the answers folder, while the 404
        // case with its "HTTP 404" header line contains a newline and is written out.
        const bool named = c.Answer.find_first_of("{\n") == std::string::npos;
        const std::string file = named ? answers + c.Answer : tests::TempDir() + "resposta.json";
        if (!named) {
            // Every inline answer overwrites the same resposta.json before its run.
            tests::WriteFile(file, c.Answer);
        }
        const auto read = tests::RunProgram(tests::ProgramDir() + "nfse",
                                            {"--pasta", root, "answer", "--city", "BELOHORIZONTE", c.Kind, file});
        // The command exits with 0 even for error answers; the error is reported in the CSV
        // instead.
        ASSERT_EQ(read.Status, 0) << read.Errors;
        const size_t second = read.Output.find('\n');
        ASSERT_NE(second, std::string::npos) << read.Output;
        // Only the prefix of the text after the first newline is compared, with the same length as
        // the expected start.
        EXPECT_EQ(read.Output.substr(second + 1, c.Line.size()), c.Line) << read.Output;
        for (const std::string& part : c.Parts) {
            EXPECT_THAT(read.Output, HasSubstr(part));
        }
    }
}
