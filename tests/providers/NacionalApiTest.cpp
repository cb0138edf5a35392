/*
 * Tests the national service's wire helpers. Documents are packed as gzip in base64 and wrapped in
 * JSON request bodies. Saved service answers are read into a ServiceAnswer, whose errors, alerts,
 * key and decoded note are checked. ReadSavedAnswer takes a logged answer that may start with an
 * HTTP status line, and reports documents that fail to decode in Unreadable while still keeping
 * the rest of the answer. The access key's check digit is checked against real notes. Tests that
 * need the standards folder return early, and so pass, when it is absent.
 */
#include "providers/NacionalApi.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Digests.h"
#include "providers/NacionalDps.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

namespace nacional = providers::nacional;

// Folder of saved service answers inside the standards directory; the trailing slash lets a file
// name be appended directly.
std::string Answers()
{
    return tests::StandardsDir() + "answers/nacional/";
}

TEST(NacionalApi, DocumentsTravelAsGzipInBase64)
{
    // Accents, an entity and a non-ASCII dash make the round trip also prove that bytes beyond
    // ASCII come back unchanged.
    const std::string dps = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS>Ação &amp; Cia — ç</DPS>";
    const std::string packed = nacional::GzipBase64(dps);
    EXPECT_THAT(packed, testing::StartsWith("H4sI")); // the gzip magic, base64-encoded
    EXPECT_EQ(nacional::GunzipBase64(packed), dps);
    // A CRLF inserted after the 40th character must still decode to the same text, so line breaks
    // inside the base64 are tolerated.
    EXPECT_EQ(nacional::GunzipBase64(packed.substr(0, 40) + "\r\n" + packed.substr(40)), dps);

    // Both request bodies hold the packed text verbatim and differ only in the JSON member name.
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
    // One saved answer: its file, whether it must read as JSON, the error codes in order, and a
    // fragment of the first error's description.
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
        // Every file is read with status 400. The cases are an error list, a single error object,
        // a list from an event refusal, a JSON answer without errors and a truncated HTML page
        // that is not JSON.
        const nacional::ServiceAnswer answer = nacional::ReadAnswer(400, tests::ReadFile(Answers() + c.File));
        EXPECT_EQ(answer.Json, c.Json);
        std::vector<std::string> codes;
        for (const nacional::ServiceMessage& message : answer.Erros) {
            codes.push_back(message.Codigo);
        }
        EXPECT_EQ(codes, c.Codes);
        // The fragment is checked only when errors were read, so the empty fragments of the last
        // two cases are never compared.
        if (!answer.Erros.empty()) {
            EXPECT_THAT(answer.Erros[0].Descricao, testing::HasSubstr(c.Fragment));
        }
        // An error answer yields neither an access key nor a note.
        EXPECT_TRUE(answer.ChaveAcesso.empty());
        EXPECT_TRUE(answer.NfseXml.empty());
    }
    EXPECT_EQ(nacional::ReadAnswer(400, tests::ReadFile(Answers() + "niner-post-400-E0712.json")).IdDps,
              "DPS410690222212025400018600001000000002001000");

    const std::string nfse = tests::ReadFile(Answers() + "nfsephp-nfse-doc-pacaja-2.xml");
    // The 201 body is built inline with the note packed by GzipBase64, so ReadAnswer must unpack
    // it to the very bytes of the file.
    const nacional::ServiceAnswer issued = nacional::ReadAnswer(
        201,
        R"({"tipoAmbiente":2,"idDps":"DPS1","chaveAcesso":"15054862231305199000190000000000000225121645026250",)"
        R"("nfseXmlGZipB64":")" +
            nacional::GzipBase64(nfse) + R"(","alertas":[{"codigo":"A001","descricao":"Aviso","complemento":"x"}]})");
    EXPECT_EQ(issued.ChaveAcesso, "15054862231305199000190000000000000225121645026250");
    EXPECT_EQ(issued.NfseXml, nfse);
    EXPECT_TRUE(issued.Erros.empty());
    // The single alert is rendered as code, dash, description and its complement in parentheses.
    EXPECT_EQ(nacional::MessagesText(issued.Alertas), "A001 - Aviso (x)");
}

// A document that does not decode takes nothing else of the answer with it, and a saved answer
// reads the same whether it is the collection's log of it or the body alone.
TEST(NacionalApi, ReadsAroundADocumentThatDoesNotDecode)
{
    const std::string chave = "15054862231305199000190000000000000225121645026250";
    const std::string evento = "<evento><infEvento/></evento>";
    const std::string abridged =
        "SDRzSUFBQUFBQUFFQUsxWDZaS3EycEorbFlyYVA0MWRESUxDQ1hmZFdJdEpVRkFHVWZqVHdTU2dERElQZisr…";
    const std::string gzip = nacional::GzipBase64(evento);
    struct Case
    {
        const char* Name;
        std::string Saved;
        long Status;
        std::string Key;
        std::vector<std::string> Events;
        const char* Unreadable; // a fragment; empty when every document decoded
    };
    // Status comes from the saved text's leading "HTTP <status> ..." line and is 0 without one. In
    // the events case, one entry is base64 of the packed text and the other is the packed text
    // itself, and both must decode to the same event.
    const Case cases[] = {
        {"a 201 whose note does not inflate, as logged",
         "HTTP 201 POST /nfse\n{\"chaveAcesso\":\"" + chave + "\",\"nfseXmlGZipB64\":\"" + abridged + "\"}",
         201,
         chave,
         {},
         "O XML da NFS-e da resposta não pôde ser lido"},
        {"an event not in gzip", "{\"eventoXmlGZipB64\":\"PERQUz4=\"}", 0, "", {}, "O XML do evento"},
        {"an events list, base64 twice over",
         "HTTP 200 GET /nfse/" + chave + "/eventos/101101/1\r\n{\"eventos\":[{\"arquivoXml\":\"" +
             engine::Base64(gzip) + "\"},{\"arquivoXml\":\"" + gzip + "\"}]}",
         200,
         "",
         {evento, evento},
         ""},
        {"an abridged events list",
         "{\"eventos\":[{\"chaveAcesso\":\"430440…977201\",\"arquivoXml\":\"" + abridged + "\"}]}",
         0,
         "",
         {},
         "O XML do evento"},
        {"a first line that is no status", "HTTP/1.1 ok\n{}", 0, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const nacional::ServiceAnswer answer = nacional::ReadSavedAnswer(c.Saved);
        EXPECT_EQ(answer.Status, c.Status);
        EXPECT_EQ(answer.ChaveAcesso, c.Key);
        EXPECT_EQ(answer.Eventos, c.Events);
        EXPECT_TRUE(answer.NfseXml.empty());
        // An empty C string in the case means every document decoded, so Unreadable must be empty
        // as well.
        if (*c.Unreadable == '\0') {
            EXPECT_EQ(answer.Unreadable, "");
        } else {
            EXPECT_THAT(answer.Unreadable, testing::HasSubstr(c.Unreadable));
        }
    }
    // A first line that is not a status makes the whole text the body, and that text is not JSON.
    EXPECT_FALSE(nacional::ReadSavedAnswer("HTTP/1.1 ok\n{}").Json) << "the whole text is the body";
}

TEST(NacionalApi, AccessKeysOfRealNotesCarryTheirCheckDigit)
{
    if (!tests::HaveStandards()) {
        return;
    }
    // Captures the 50 digits after the NFS prefix of the note's Id attribute.
    const std::regex key("Id=\"NFS([0-9]{50})\"");
    for (const char* file : {"nfsephp-nfse-doc-pacaja-2.xml", "cristianomzn-nfse-doc-saopaulo-ambger1.xml"}) {
        SCOPED_TRACE(file);
        const std::string xml = tests::ReadFile(Answers() + file);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(xml, match, key));
        const std::string chave = match[1];
        // The digit computed from the first 49 digits must equal the 50th.
        EXPECT_EQ(nacional::AccessKeyCheckDigit(std::string_view(chave).substr(0, 49)), chave.back());
    }
}

} // namespace
