/*
 * Checks that an answer read by AnswerReader is held against the SentBatch it answers before
 * anything of it is stored. Each case builds an answer from small XML helpers and reads it with
 * the rows of one collection's Respostas.ini. The result, the sent batch and the reader's note
 * rows then go to AnswerMismatch, or to CancelMismatch for a cancel. An empty string from either
 * means the answer may be stored; a non-empty one is the refusal, checked for the fragments it
 * must name. Ambiguity, such as two protocols or two notes for one RPS, is also checked directly
 * on what Read returns.
 */
#include "engine/answers/AnswerIdentity.h"

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using engine::AnswerKind;
using engine::AnswerReader;
using engine::AnswerResult;
using engine::SentBatch;
using testing::HasSubstr;

namespace {

// Builds a reader from the installed Respostas.ini of the named collection folder under
// data/NFSe/Engine/Templates, so each case runs against the rows that collection ships.
AnswerReader RowsOf(const std::string& collection)
{
    return AnswerReader(engine::AnswerRows::FromIni(
        platform::IniFile(tests::SourceDir() + "data/NFSe/Engine/Templates/" + collection + "/Respostas.ini")));
}

constexpr const char* kNs = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// Series and type default to "NF" and "1", the values of every RPS in kLot101 and kLot101And102,
// so a case spells out only the part that differs.
std::string Rps(const std::string& number, const std::string& series = "NF", const std::string& type = "1")
{
    return "<IdentificacaoRps><Numero>" + number + "</Numero><Serie>" + series + "</Serie><Tipo>" + type +
        "</Tipo></IdentificacaoRps>";
}

// An ABRASF 1.00 note; `rps` is its IdentificacaoRps (empty: the note names none).
std::string Note100(const std::string& number, const std::string& rps)
{
    // The verification code and issue date are fixed, so only the note number and its RPS part
    // vary between cases.
    return "<CompNfse><Nfse><InfNfse><Numero>" + number +
        "</Numero><CodigoVerificacao>AB12CD</CodigoVerificacao><DataEmissao>2026-12-01T10:00:00</DataEmissao>" + rps +
        "</InfNfse></Nfse></CompNfse>";
}

// All notes go into one ListaNfse of an ABRASF 1.00 lot-query answer in the kNs namespace.
std::string LotQuery(const std::string& notes)
{
    return std::string("<ConsultarLoteRpsResposta xmlns=\"") + kNs + "\"><ListaNfse>" + notes +
        "</ListaNfse></ConsultarLoteRpsResposta>";
}

// content carries the NumeroLote and Protocolo elements, and the receipt date is appended after
// them.
std::string AsyncSend(const std::string& content)
{
    return std::string("<EnviarLoteRpsResposta xmlns=\"") + kNs + "\">" + content +
        "<DataRecebimento>2026-12-01T10:00:00</DataRecebimento></EnviarLoteRpsResposta>";
}

// An ABRASF 2.x note keeps its RPS inside the declaration it was issued from.
std::string Note2(const std::string& number, const std::string& rpsNumber)
{
    // rpsNumber goes through Rps with its defaults, so the declared RPS always has series "NF" and
    // type "1", as kLot101 sends.
    return "<CompNfse><Nfse><InfNfse><Numero>" + number +
        "</Numero><CodigoVerificacao>X1</CodigoVerificacao><DeclaracaoPrestacaoServico>"
        "<InfDeclaracaoPrestacaoServico><Rps>" +
        Rps(rpsNumber) +
        "</Rps></InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
}

std::string Sync2(const std::string& notes)
{
    // The lot number 12 matches the lot of kLot101, so only the notes decide whether the answer
    // names what was sent.
    return "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>12</NumeroLote>"
           "<ListaNfse>" +
        notes + "</ListaNfse></EnviarLoteRpsSincronoResposta>";
}

std::string DpsId(char last)
{
    // Builds a 45-character DPS identifier: "DPS", runs of 7, 1, 14 and 5 digits, 14 zeros, then
    // the given character. Only that last character differs between the DPS sent and another
    // note's DPS, as in DpsId('1') against DpsId('9').
    return "DPS"
           "3550308"
           "2"
           "12345678000195"
           "00001" +
        std::string(14, '0') + std::string(1, last);
}

// A national note: its key, and the DPS it came from.
std::string NacionalNote(const std::string& number, const std::string& dpsId)
{
    // number is zero-padded to 13 characters, so "5" becomes twelve zeros followed by "5"; number
    // must therefore have at most 13 characters. nDPS takes dpsId from index 44, which for a DpsId
    // value is its last character.
    const std::string key = "3550308"
                            "1"
                            "2"
                            "12345678000195" +
        std::string(13 - number.size(), '0') + number +
        "2612"
        "111111111"
        "1";
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + key + "\"><nNFSe>" + number +
        "</nNFSe><DPS><infDPS Id=\"" + dpsId + "\"><serie>1</serie><nDPS>" + dpsId.substr(44) +
        "</nDPS></infDPS></DPS></infNFSe></NFSe>";
}

// SIGISS's GerarNota record: the note, without the RPS it came from.
const std::string kSigissIssued = "<GerarNotaResponse><RetornoNota><Resultado>1</Resultado><Nota>701</Nota>"
                                  "<autenticidade>A1B2C3</autenticidade></RetornoNota></GerarNotaResponse>";

// Each sent entry gives RPS number, series, type and, as the national rows show, a DPS id, left
// empty here. "12" is the lot number that AsyncSend answers must echo in NumeroLote.
const SentBatch kLot101 = {{{"101", "NF", "1", {}}}, "12", {}};
const SentBatch kLot101And102 = {{{"101", "NF", "1", {}}, {"102", "NF", "1", {}}}, "12", {}};

// One case: the collection whose rows read Answer, the kind of answer it is, and the batch it is
// held against.
struct Row
{
    const char* Name;
    const char* Collection;
    AnswerKind Kind;
    std::string Answer;
    SentBatch Sent;
    // Empty: the answer may be stored. Otherwise every fragment is in the refusal.
    std::vector<std::string> Named;
};

} // namespace

// Every answer is held to what the batch sent before anything of it is stored: a note of another
// RPS or DPS, two notes for one RPS, two protocols, another lot, or a number that would name a
// file elsewhere is refused, and the refusal names both sides so that the user can act on it.
TEST(AnswerIdentity, AnAnswerIsStoredOnlyWhenItNamesWhatWasSent)
{
    // Leading zeros do not make another RPS: "000101" in the first case matches the sent 101. A
    // SIGISS note, which never names its RPS, passes for a lot of one RPS. For a lot of two it is
    // refused, and the refusal names the note and both RPS.
    const Row rows[] = {
        {"the note of the RPS sent",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("000101"))),
         kLot101,
         {}},
        {"one note for each RPS of the lot",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("101")) + Note100("78", Rps("102"))),
         kLot101And102,
         {}},
        {"the note of another RPS",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("999999"))),
         kLot101,
         {"NFS-e 77", "RPS 999999", "o lote enviou o RPS 101", "nada foi gravado"}},
        {"the note of the same number in another series",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("101", "XX"))),
         kLot101,
         {"RPS 101 série XX", "RPS 101 série NF"}},
        {"the note of another RPS type",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("101", "NF", "2"))),
         kLot101,
         {"tipo 2", "tipo 1"}},
        {"a note that names no RPS where the layout always does",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", "")),
         kLot101,
         {"NFS-e 77", "sem dizer de que RPS", "RPS 101"}},
        {"two notes for one RPS",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("101")) + Note100("78", Rps("101"))),
         kLot101,
         {"77", "78", "101"}},
        {"two protocols",
         "ABRASF",
         AnswerKind::AsyncSend,
         AsyncSend("<NumeroLote>12</NumeroLote><Protocolo>AAA111</Protocolo><Protocolo>BBB222</Protocolo>"),
         kLot101,
         {"AAA111", "BBB222"}},
        {"the protocol of another lot",
         "ABRASF",
         AnswerKind::AsyncSend,
         AsyncSend("<NumeroLote>13</NumeroLote><Protocolo>AAA111</Protocolo>"),
         kLot101,
         {"lote 13", "lote 12"}},
        {"a hostile note number",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("../../../../escaped", Rps("101"))),
         kLot101,
         {"../../../../escaped"}},
        {"a hostile protocol",
         "ABRASF",
         AnswerKind::AsyncSend,
         AsyncSend("<NumeroLote>12</NumeroLote><Protocolo>../lotes/1</Protocolo>"),
         kLot101,
         {"../lotes/1"}},
        {"an answer about nothing the batch knows it sent",
         "ABRASF",
         AnswerKind::LotQuery,
         LotQuery(Note100("77", Rps("101"))),
         SentBatch {},
         {"NFS-e 77", "RPS o lote enviou"}},
        {"a note of a kind that never names its RPS, for the one RPS sent",
         "SIGISS",
         AnswerKind::SyncSend,
         kSigissIssued,
         kLot101,
         {}},
        {"a note of a kind that never names its RPS, for a lot of two",
         "SIGISS",
         AnswerKind::SyncSend,
         kSigissIssued,
         kLot101And102,
         {"NFS-e 701", "RPS 101", "RPS 102"}},
        {"the 2.x note of the RPS sent", "ABRASF22", AnswerKind::SyncSend, Sync2(Note2("5", "101")), kLot101, {}},
        {"the 2.x note of another RPS",
         "ABRASF22",
         AnswerKind::SyncSend,
         Sync2(Note2("5", "999999")),
         kLot101,
         {"NFS-e 5", "RPS 999999", "RPS 101"}},
        {"the national note of the DPS sent",
         "Nacional",
         AnswerKind::SyncSend,
         "<NotasNacionais>" + NacionalNote("5", DpsId('1')) + "</NotasNacionais>",
         SentBatch {{{{}, {}, {}, DpsId('1')}}, {}, {}},
         {}},
        {"the national note of another DPS",
         "Nacional",
         AnswerKind::SyncSend,
         "<NotasNacionais>" + NacionalNote("5", DpsId('9')) + "</NotasNacionais>",
         SentBatch {{{{}, {}, {}, DpsId('1')}}, {}, {}},
         {DpsId('9'), DpsId('1')}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const AnswerReader reader = RowsOf(row.Collection);
        const AnswerResult result = reader.Read(row.Kind, row.Answer);
        // AnswerMismatch gets the reader's note rows alongside the result and the batch; its empty
        // return is the only sign that storing may go on.
        const std::string refusal = engine::AnswerMismatch(result, row.Sent, reader.Rows().Note);
        if (row.Named.empty()) {
            // A failing expectation prints the reader's own reason, showing why Read refused a
            // case that should pass.
            EXPECT_EQ(result.Status, engine::AnswerStatus::Success) << result.Reason;
            EXPECT_EQ(refusal, "");
            continue;
        }
        // Only substrings are checked, so the wording around each named fragment can change
        // without breaking these cases.
        EXPECT_NE(refusal, "");
        for (const std::string& named : row.Named) {
            EXPECT_THAT(refusal, HasSubstr(named));
        }
    }
}

// The reader itself refuses what it cannot read one way only, so that no caller takes the first
// of two protocols or of two notes, nor reads the refusal as "the city has nothing".
TEST(AnswerIdentity, TheReaderCallsTwoProtocolsOrTwoNotesForOneRpsAmbiguous)
{
    const AnswerReader reader = RowsOf("ABRASF");
    // Protocols 111 and 222 differ, so Read must not pick one of them: it flags the answer and
    // names both protocols.
    const AnswerResult protocols =
        reader.Read(AnswerKind::AsyncSend,
                    AsyncSend("<NumeroLote>12</NumeroLote><Protocolo>111</Protocolo><Protocolo>222</Protocolo>"));
    EXPECT_TRUE(protocols.Ambiguous);
    EXPECT_EQ(protocols.Status, engine::AnswerStatus::Error);
    EXPECT_THAT(protocols.Reason, HasSubstr("111"));
    EXPECT_THAT(protocols.Reason, HasSubstr("222"));

    // "101" and "0101" name the same RPS, so notes 77 and 78 are two notes for one RPS, and the
    // reason lists them as "77 e 78".
    const AnswerResult notes =
        reader.Read(AnswerKind::LotQuery, LotQuery(Note100("77", Rps("101")) + Note100("78", Rps("0101"))));
    EXPECT_TRUE(notes.Ambiguous);
    EXPECT_EQ(notes.Status, engine::AnswerStatus::Error);
    EXPECT_THAT(notes.Reason, HasSubstr("77 e 78"));

    // The same note repeated and one protocol said twice are no ambiguity.
    const AnswerResult repeated =
        reader.Read(AnswerKind::AsyncSend,
                    AsyncSend("<NumeroLote>12</NumeroLote><Protocolo>111</Protocolo><Protocolo>111</Protocolo>"));
    // The protocol 111 said twice counts as one value, so the answer stays a success, and lot 12
    // is still read from it.
    EXPECT_FALSE(repeated.Ambiguous);
    EXPECT_EQ(repeated.Status, engine::AnswerStatus::Success);
    EXPECT_EQ(repeated.Lot, "12");
}

// A cancel answer confirms the note it names: the confirmation of another note is no cancel of
// the one asked, and an answer that names no note is judged as before, by its confirmation.
TEST(AnswerIdentity, ACancelConfirmsOnlyTheNoteItNames)
{
    const AnswerReader reader = RowsOf("ABRASF");
    // Builds a confirmed ABRASF cancel answer with cancel code 2 and a confirmation date, so only
    // the note number differs between calls.
    const auto cancel = [&](const std::string& number) {
        return reader.Read(AnswerKind::Cancel,
                           std::string("<CancelarNfseResposta xmlns=\"") + kNs +
                               "\"><Cancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse>"
                               "<Numero>" +
                               number +
                               "</Numero></IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento>"
                               "</InfPedidoCancelamento></Pedido><DataHoraCancelamento>2026-12-01T10:00:00"
                               "</DataHoraCancelamento></Confirmacao></Cancelamento></CancelarNfseResposta>");
    };
    const AnswerResult asked = cancel("0077");
    ASSERT_EQ(asked.Status, engine::AnswerStatus::Success);
    // "0077" confirms note 77, because the numbers match once their leading zeros are set aside.
    EXPECT_EQ(engine::CancelMismatch(asked, "77"), "");

    // A confirmed cancel of note 78 is refused when note 77 was asked. The refusal names both
    // notes and says nothing was stored.
    const std::string other = engine::CancelMismatch(cancel("78"), "77");
    EXPECT_THAT(other, HasSubstr("NFS-e 78"));
    EXPECT_THAT(other, HasSubstr("NFS-e 77"));
    EXPECT_THAT(other, HasSubstr("nada foi gravado"));
}
