#include "providers/NacionalApi.h"

#include "engine/base/mvlExceptions.h"
#include "providers/NacionalDps.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

namespace nacional = providers::nacional;

std::string Answers()
{
    return tests::StandardsDir() + "answers/nacional/";
}

TEST(NacionalApi, DocumentsTravelAsGzipInBase64)
{
    const std::string dps = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS>Ação &amp; Cia — ç</DPS>";
    const std::string packed = nacional::GzipBase64(dps);
    EXPECT_THAT(packed, testing::StartsWith("H4sI")); // the gzip magic, base64-encoded
    EXPECT_EQ(nacional::GunzipBase64(packed), dps);
    EXPECT_EQ(nacional::GunzipBase64(packed.substr(0, 40) + "\r\n" + packed.substr(40)), dps);

    const std::string body = nacional::DpsRequestBody(dps);
    EXPECT_EQ(body, "{\"dpsXmlGZipB64\":\"" + packed + "\"}");
    EXPECT_EQ(nacional::EventRequestBody(dps), "{\"pedidoRegistroEventoXmlGZipB64\":\"" + packed + "\"}");

    // Texts that are not a whole gzip in base64 fail; nothing is read as a document.
    for (const std::string& bad :
         {std::string("not base64!"), std::string("PERQUz4="), packed.substr(0, packed.size() / 2 / 4 * 4),
          std::string("SDRzSUFBQUFBQUFFQUsxWDZaS3EycEorbFlyYVA0MWRESUxDQ1hmZFdJdEpVRkFHVWZqVHdTU2dERElQZisr…")}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(nacional::GunzipBase64(bad), EmvlNFSeException);
    }
}

TEST(NacionalApi, ReadsEveryAnswerShapeOfTheService)
{
    if (!tests::HaveStandards()) {
        return;
    }
    struct Case
    {
        const char* File;
        bool Json;
        std::vector<std::string> Codes;
        const char* Fragment; // of the first message's description
    };
    const Case cases[] = {
        {"niner-post-400-E0712.json", true, {"E0712"}, "Para ME/EPP"},
        {"get-nfse-404-E2401-erro-objeto.json", true, {"E2401"}, "Chave de acesso não encontrada."},
        {"ownerpro-evento-400-E0822-erro-lista.json", true, {"E0822"}, "prazo para o cancelamento"},
        {"get-eventos-404-sem-erro.json", true, {}, ""},
        {"issue-nfse-php-17-post-404-html-truncado.html", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const nacional::ServiceAnswer answer = nacional::ReadAnswer(400, tests::ReadFile(Answers() + c.File));
        EXPECT_EQ(answer.Json, c.Json);
        std::vector<std::string> codes;
        for (const nacional::ServiceMessage& message : answer.Erros) {
            codes.push_back(message.Codigo);
        }
        EXPECT_EQ(codes, c.Codes);
        if (!answer.Erros.empty()) {
            EXPECT_THAT(answer.Erros[0].Descricao, testing::HasSubstr(c.Fragment));
        }
        EXPECT_TRUE(answer.ChaveAcesso.empty());
        EXPECT_TRUE(answer.NfseXml.empty());
    }
    EXPECT_EQ(nacional::ReadAnswer(400, tests::ReadFile(Answers() + "niner-post-400-E0712.json")).IdDps,
              "DPS410690222212025400018600001000000002001000");

    const std::string nfse = tests::ReadFile(Answers() + "nfsephp-nfse-doc-pacaja-2.xml");
    const nacional::ServiceAnswer issued = nacional::ReadAnswer(
        201,
        R"({"tipoAmbiente":2,"idDps":"DPS1","chaveAcesso":"15054862231305199000190000000000000225121645026250",)"
        R"("nfseXmlGZipB64":")" +
            nacional::GzipBase64(nfse) + R"(","alertas":[{"codigo":"A001","descricao":"Aviso","complemento":"x"}]})");
    EXPECT_EQ(issued.ChaveAcesso, "15054862231305199000190000000000000225121645026250");
    EXPECT_EQ(issued.NfseXml, nfse);
    EXPECT_TRUE(issued.Erros.empty());
    EXPECT_EQ(nacional::MessagesText(issued.Alertas), "A001 - Aviso (x)");
}

TEST(NacionalApi, AccessKeysOfRealNotesCarryTheirCheckDigit)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const std::regex key("Id=\"NFS([0-9]{50})\"");
    for (const char* file : {"nfsephp-nfse-doc-pacaja-2.xml", "cristianomzn-nfse-doc-saopaulo-ambger1.xml"}) {
        SCOPED_TRACE(file);
        const std::string xml = tests::ReadFile(Answers() + file);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(xml, match, key));
        const std::string chave = match[1];
        EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string_view(chave).substr(0, 49)), chave.back());
    }
}

} // namespace
