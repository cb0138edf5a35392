/*
 * Runs AnswerReader over answers of two collections, with each reader built from that collection's
 * Respostas.ini in the source tree's templates. Two helpers flatten a result's notes and messages
 * into ';'-joined strings, so one table row can state everything a published answer should yield.
 * The same answer file is read under more than one AnswerKind, which shows the kind chooses which
 * parts of an answer are taken. SIGISS records are built inline in a SOAP envelope, with the
 * operation name in the response element.
 */
#include "engine/answers/AnswerReader.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using engine::AnswerKind;
using engine::AnswerReader;
using engine::AnswerResult;
using engine::AnswerStatus;

namespace {

// The collection name is joined into the path as given, so it must match the folder's spelling,
// e.g. "SaoPaulo" or "SIGISS".
AnswerReader RowsOf(const std::string& collection)
{
    return AnswerReader(engine::AnswerRows::FromIni(
        platform::IniFile(tests::SourceDir() + "data/NFSe/Engine/Templates/" + collection + "/Respostas.ini")));
}

// A pointer to member lets one helper join either NfseNumber or VerificationCode; notes keep their
// order with ';' only between them, so notes 17943 and 17944 give "17943;17944" and no notes give
// "".
std::string Joined(const AnswerResult& result, std::string engine::AnswerNote::*field)
{
    std::string text;
    for (const engine::AnswerNote& note : result.Notes) {
        text += (text.empty() ? "" : ";") + note.*field;
    }
    return text;
}

// Same joining as Joined, over message codes; an answer with codes 325 and 1306 yields "325;1306".
std::string Codes(const AnswerResult& result)
{
    std::string text;
    for (const engine::AnswerMessage& message : result.Messages) {
        text += (text.empty() ? "" : ";") + message.Code;
    }
    return text;
}

} // namespace

// São Paulo's published answers, as a correct reader takes them: its alerts are warnings, so a
// test send with alerts succeeded and issued nothing, and a consult answered by an alert alone
// ("NFS-e não encontrada", with Sucesso true) found no note.
TEST(OwnModelAnswers, ReadsSaoPaulosPublishedAnswers)
{
    // Without the standards folder the published answers are unavailable, so the test returns
    // early and counts as passed.
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string folder = tests::StandardsDir() + "answers/saopaulo/";
    // Numbers, Codes and MessageCodes hold ';'-joined text in the form the helpers build; an empty
    // string means no notes or no messages.
    const struct
    {
        const char* File;
        AnswerKind Kind;
        AnswerStatus Status;
        const char* Protocol;
        const char* Numbers;
        const char* Codes;
        const char* MessageCodes;
    } rows[] = {
        {"erpbrasil-vcr-cancelamento-erros-325-1306-soap.xml", AnswerKind::Cancel, AnswerStatus::Error, "", "", "",
         "325;1306"},
        {"sp-v1-cancelamento-sucesso-soap12-odd-escaping.xml", AnswerKind::Cancel, AnswerStatus::Success, "", "", "",
         ""},
        {"erpbrasil-vcr-consultalote-erro-1105-soap.xml", AnswerKind::LotQuery, AnswerStatus::Error, "", "", "",
         "1105"},
        {"erpbrasil-vcr-consultanfe-so-alerta-1106-soap.xml", AnswerKind::RpsQuery, AnswerStatus::Error, "", "", "",
         ""},
        {"sp-v1-consulta-nfe-sucesso.xml", AnswerKind::RpsQuery, AnswerStatus::Success, "", "17943;17944",
         "PH5GL6XU;RAJXWXJP", ""},
        {"sp-v1-consulta-nfe-sucesso.xml", AnswerKind::LotQuery, AnswerStatus::Success, "", "17943;17944",
         "PH5GL6XU;RAJXWXJP", ""},
        {"erpbrasil-vcr-testeenviolote-alertas-208-307-soap.xml", AnswerKind::AsyncSend, AnswerStatus::Success, "0", "",
         "", ""},
        {"sp-v2-envio-lote-sucesso-chavenacional-example.xml", AnswerKind::AsyncSend, AnswerStatus::Success, "9853560",
         "", "", ""},
        {"sp-v2-envio-lote-sucesso-chavenacional-example.xml", AnswerKind::SyncSend, AnswerStatus::Success, "9853560",
         "49668;49669", "VD9ILWIJ;5TDEELCI", ""},
        {"sp-v1-envio-rps-sucesso.xml", AnswerKind::SyncSend, AnswerStatus::Success, "", "17943", "PH5GL6XU", ""},
    };
    const AnswerReader reader = RowsOf("SaoPaulo");
    // The send answer read as AsyncSend yields only its protocol, while read as SyncSend it also
    // yields its two notes; the consult answer yields the same notes as RpsQuery and LotQuery.
    for (const auto& row : rows) {
        // Files repeat across rows, so the trace also names the kind's section to identify the
        // failing row.
        SCOPED_TRACE(std::string(row.File) + " " + std::string(engine::AnswerKindSection(row.Kind)));
        const AnswerResult result = reader.Read(row.Kind, tests::ReadFile(folder + row.File));
        // Streaming Reason explains an unexpected status in the failure output.
        EXPECT_EQ(result.Status, row.Status) << result.Reason;
        EXPECT_EQ(result.Protocol, row.Protocol);
        EXPECT_EQ(Joined(result, &engine::AnswerNote::NfseNumber), row.Numbers);
        EXPECT_EQ(Joined(result, &engine::AnswerNote::VerificationCode), row.Codes);
        EXPECT_EQ(Codes(result), row.MessageCodes);
    }
}

// SIGISS answers each call with its RetornoNota record: Resultado 0 is a refusal with its reasons,
// whatever else the record holds, and the note is the record with its number and print link.
TEST(OwnModelAnswers, ReadsSigissRecordsByTheirResult)
{
    // Wraps a RetornoNota record in a SOAP 1.1 body under "<operation>Response" in the
    // urn:sigiss_ws namespace, so the operation name becomes part of the answer the reader sees.
    const auto envelope = [](const std::string& operation, const std::string& record) {
        return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
               "<ns1:" +
            operation + "Response xmlns:ns1=\"urn:sigiss_ws\"><RetornoNota>" + record +
            "</RetornoNota></ns1:" + operation + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    const AnswerReader reader = RowsOf("SIGISS");

    // Resultado 1 yields one note: its number from Nota, its verification code from autenticidade,
    // and its Xml still holding LinkImpressao, whose ampersand is escaped as XML requires.
    const AnswerResult issued =
        reader.Read(AnswerKind::SyncSend,
                    envelope("GerarNota",
                             "<Resultado>1</Resultado><Nota>702</Nota><autenticidade>X9Y8</autenticidade>"
                             "<LinkImpressao>https://sigiss.example/nota.php?nota=702&amp;cod=X9Y8</LinkImpressao>"
                             "<DescricaoErros/>"));
    EXPECT_EQ(issued.Status, AnswerStatus::Success);
    // ASSERT stops the test before Notes[0] is indexed if no note came back.
    ASSERT_EQ(issued.Notes.size(), 1u);
    EXPECT_EQ(issued.Notes[0].NfseNumber, "702");
    EXPECT_EQ(issued.Notes[0].VerificationCode, "X9Y8");
    EXPECT_THAT(issued.Notes[0].Xml, testing::HasSubstr("<LinkImpressao>"));

    // A refusal that still carries a number is never an issued note.
    const AnswerResult refused =
        reader.Read(AnswerKind::SyncSend,
                    envelope("GerarNota",
                             "<Resultado>0</Resultado><Nota>0</Nota><DescricaoErros><item><id>12</id>"
                             "<DescricaoProcesso>Validação</DescricaoProcesso><DescricaoErro>CCM inválido"
                             "</DescricaoErro></item></DescricaoErros>"));
    // Resultado 0 decides the status even though Nota is present, and the Reason must carry the
    // DescricaoErro text.
    EXPECT_EQ(refused.Status, AnswerStatus::Error);
    EXPECT_THAT(refused.Reason, testing::HasSubstr("CCM inválido"));

    // A cancel is judged by Resultado the same way: 1 succeeds, 0 fails.
    EXPECT_EQ(
        reader.Read(AnswerKind::Cancel, envelope("CancelarNota", "<Resultado>1</Resultado><Nota>702</Nota>")).Status,
        AnswerStatus::Success);
    EXPECT_EQ(
        reader.Read(AnswerKind::Cancel, envelope("CancelarNota", "<Resultado>0</Resultado><Nota>702</Nota>")).Status,
        AnswerStatus::Error);
    // A send's answer is not a cancel's.
    EXPECT_EQ(reader.Read(AnswerKind::Cancel, envelope("GerarNota", "<Resultado>1</Resultado><Nota>702</Nota>")).Status,
              AnswerStatus::Error);
}
