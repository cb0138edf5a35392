/*
 * Checks that an AnswerReader, loaded with one collection's Respostas.ini rows, reads real service
 * answers into the status, protocol, note numbers, message codes, alert codes and reason a person
 * would give them. Helpers build each answer in one of three shapes: a SOAP envelope, a .NET
 * result with no root, or DSF's escaped return. Each Row pairs an answer with its expected
 * reading. A parameterised test passes every row through RowsOf(collection).Read(kind, answer),
 * and ExpectRead compares the result field by field, joining lists with ';'. Two further tests
 * check each DSF note field the batch stores and São Paulo's published answers read by two
 * collections.
 */
#include "engine/answers/AnswerReader.h"
#include "platform/IniFile.h"
#include "tests/engine/answers/AnswerTexts.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using engine::AnswerKind;
using engine::AnswerReader;
using engine::AnswerResult;
using engine::AnswerStatus;
using testing::HasSubstr;
using testing::Not;
using tests::Escape;
using tests::Soap;

// Answers as services really word them, beyond the shapes their schemas publish: each row is
// labelled as a person reading the answer would label it (status, protocol, note numbers, the
// city's codes and its warnings).

namespace {

// Builds the reader for a collection on its first request and reuses it afterwards, so each
// Respostas.ini is parsed once per test process. For example, "DSF" loads SourceDir() +
// "data/NFSe/Engine/Templates/DSF/Respostas.ini".
const AnswerReader& RowsOf(const std::string& collection)
{
    // A std::map keeps its elements in place when others are inserted, so a reference returned for
    // one collection stays valid after later collections are added.
    static std::map<std::string, AnswerReader> readers;
    auto found = readers.find(collection);
    if (found == readers.end()) {
        // find has just failed, so emplace always inserts here, and .first is the iterator to the
        // new entry.
        found = readers
                    .emplace(collection,
                             AnswerReader(engine::AnswerRows::FromIni(platform::IniFile(
                                 tests::SourceDir() + "data/NFSe/Engine/Templates/" + collection + "/Respostas.ini"))))
                    .first;
    }
    return found->second;
}

// A .NET service that leaves the answer's root out: its elements sit directly in the
// operation's result, each declaring the layout's namespace itself.
constexpr const char* kLayout = "http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd";

// Wraps content directly in the operation's Result element, unescaped. For example,
// Bare("RecepcionarLoteRps", x) yields RecepcionarLoteRpsResponse > RecepcionarLoteRpsResult > x
// inside a SOAP body, so the answer's children arrive with no answer root.
std::string Bare(const std::string& operation, const std::string& content)
{
    return Soap("<" + operation + "Response xmlns=\"http://www.sistema.com.br/Sistema.Ws.Nfse\"><" + operation +
                "Result>" + content + "</" + operation + "Result></" + operation + "Response>");
}

// Own("Protocolo", "99") gives <Protocolo xmlns="…nfse_3.xsd">99</Protocolo>. The element carries
// a default namespace declaration of its own instead of inheriting one.
std::string Own(const std::string& name, const std::string& value)
{
    return "<" + name + " xmlns=\"" + kLayout + "\">" + value + "</" + name + ">";
}

// The note carries no namespace. One row drops the leading "<CompNfse>" (10 characters) with
// substr and puts a namespaced opening tag in its place.
std::string AbrasfNote(const std::string& number)
{
    return "<CompNfse><Nfse><InfNfse><Numero>" + number +
        "</Numero><CodigoVerificacao>AB12</CodigoVerificacao><DataEmissao>2026-12-01T10:00:00</DataEmissao>"
        "<IdentificacaoRps><Numero>5</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></InfNfse></Nfse>"
        "</CompNfse>";
}

// The codes " E10" and "E44 \n" and the message " RPS já informado. " carry stray blanks. The rows
// expect "E10;E44" and the reason "E10 - RPS já informado.; E44 - …", so the reader must trim both
// codes and texts. The empty Correcao must not disturb the reading.
const std::string kTwoCodes = "<ListaMensagemRetorno xmlns=\"" + std::string(kLayout) +
    "\"><MensagemRetorno><Codigo> E10</Codigo><Mensagem> RPS já informado. </Mensagem><Correcao/>"
    "</MensagemRetorno><MensagemRetorno><Codigo>E44 \n</Codigo><Mensagem>CNPJ do prestador inválido"
    "</Mensagem></MensagemRetorno></ListaMensagemRetorno>";
// Holds an empty code and a whitespace-only text. Beside a note it must not turn success into an
// error. Alone in a lot consult it must give the unrecognised-answer error.
const std::string kEmptyMessage =
    "<ListaMensagemRetorno><MensagemRetorno><Codigo/><Mensagem> </Mensagem></MensagemRetorno></ListaMensagemRetorno>";
// Gives a lot number and a receipt date but no protocol. Read alone as a lot send, this must not
// count as success.
const std::string kReceived = Own("NumeroLote", "12") + Own("DataRecebimento", "2026-12-01T10:00:00.12-03:00");

// DSF's layout: the answer escaped in the operation's return, the root in the lot namespace and
// its children unqualified.
std::string Dsf(const std::string& root, const std::string& header, const std::string& content)
{
    // The header text is spliced into Cabecalho between CodCidade and CPFCNPJRemetente. The
    // content follows the Cabecalho inside the ns1 root.
    const std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns1:" + root +
        " xmlns:ns1=\"http://localhost:8080/WsNFe2/lote\" xmlns:tipos=\"http://localhost:8080/WsNFe2/tp\">"
        "<Cabecalho><CodCidade>6291</CodCidade>" +
        header + "<CPFCNPJRemetente>11222333000181</CPFCNPJRemetente><Versao>1</Versao></Cabecalho>" + content +
        "</ns1:" + root + ">";
    // The whole inner document, XML declaration included, is escaped into the text of
    // enviarReturn, so the reader must unescape it before parsing. The same enviarResponse wrapper
    // carries every root, including consults and cancels.
    return Soap("<ns1:enviarResponse xmlns:ns1=\"http://proces.wsnfe2.dsfnet.com.br\"><enviarReturn>" + Escape(answer) +
                "</enviarReturn></ns1:enviarResponse>");
}

// The verification code is "CV" followed by the note number. For example, DsfKey("1001", "41")
// gives NumeroNFe 1001, CodigoVerificacao CV1001 and NumeroRPS 41, which the field test expects.
std::string DsfKey(const std::string& note, const std::string& rps)
{
    return "<ChaveNFSeRPS><ChaveNFe><InscricaoPrestador>317330</InscricaoPrestador><NumeroNFe>" + note +
        "</NumeroNFe><CodigoVerificacao>CV" + note +
        "</CodigoVerificacao><RazaoSocialPrestador>EMPRESA</RazaoSocialPrestador></ChaveNFe><ChaveRPS>"
        "<InscricaoPrestador>317330</InscricaoPrestador><SerieRPS>NF</SerieRPS><NumeroRPS>" +
        rps + "</NumeroRPS><DataEmissaoRPS>2026-12-01T10:00:00</DataEmissaoRPS></ChaveRPS></ChaveNFSeRPS>";
}

// DsfEvent("Erros", "Erro", "1405", "Nota já cancelada") gives one Erro holding that Codigo and
// Descricao inside an Erros list. Alerts use the same shape with Alertas and Alerta.
std::string DsfEvent(const std::string& list, const std::string& element, const std::string& code,
                     const std::string& text)
{
    return "<" + list + "><" + element + "><Codigo>" + code + "</Codigo><Descricao>" + text + "</Descricao></" +
        element + "></" + list + ">";
}

// The field test expects DataProcessamento to be read as the issue date and the note's Xml to
// equal this exact string.
const std::string kDsfNote =
    "<Nota><NumeroNota>1001</NumeroNota><DataProcessamento>2026-12-01T10:00:05</DataProcessamento>"
    "<CodigoVerificacao>7A1B2C3D</CodigoVerificacao><InscricaoMunicipalPrestador>317330"
    "</InscricaoMunicipalPrestador><TipoRPS>RPS</TipoRPS><SerieRPS>NF</SerieRPS><NumeroRPS>41</NumeroRPS>"
    "<SituacaoRPS>N</SituacaoRPS></Nota>";

// Trailing fields default to "", so a row stops after the last value it checks. Protocol, Numbers,
// Codes and Alerts are compared with EXPECT_EQ, so "" there means the result must be empty. Reason
// is matched with HasSubstr, so "" there accepts any reason.
struct Row
{
    const char* Name;
    const char* Collection;
    AnswerKind Kind;
    std::string Answer;
    AnswerStatus Status;
    const char* Protocol = "";
    const char* Numbers = "";
    const char* Codes = "";
    const char* Alerts = "";
    // Part of the reason, when it matters.
    const char* Reason = "";
};

// Puts ';' only when text is already non-empty: {"E10", "E44"} gives "E10;E44" and an empty vector
// gives "". An empty first value adds no separator, so {"", "x"} gives "x".
std::string Joined(const std::vector<std::string>& values)
{
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : ";") + value;
    }
    return text;
}

// Keeps only the codes. Message texts are checked through Reason instead.
std::string Codes(const std::vector<engine::AnswerMessage>& messages)
{
    std::vector<std::string> codes;
    for (const engine::AnswerMessage& message : messages) {
        codes.push_back(message.Code);
    }
    return Joined(codes);
}

// Collects each note's NFSe number in the order the result lists the notes.
std::string Numbers(const AnswerResult& result)
{
    std::vector<std::string> numbers;
    for (const engine::AnswerNote& note : result.Notes) {
        numbers.push_back(note.NfseNumber);
    }
    return Joined(numbers);
}

void ExpectRead(const Row& row, const AnswerResult& result)
{
    // Prints the result's reason when the status differs, which shows why the reader chose that
    // status.
    EXPECT_EQ(result.Status, row.Status) << result.Reason;
    EXPECT_EQ(result.Protocol, row.Protocol);
    EXPECT_EQ(Numbers(result), row.Numbers);
    EXPECT_EQ(Codes(result.Messages), row.Codes);
    EXPECT_EQ(Codes(result.Alerts), row.Alerts);
    EXPECT_THAT(result.Reason, HasSubstr(row.Reason));
    // Whatever codes an answer carries reach the user with their texts.
    if (*row.Codes != '\0' || *row.Alerts != '\0') {
        EXPECT_THAT(result.Reason, Not(HasSubstr(engine::kUnrecognisedAnswer)));
    }
}

const std::string kUnrecognised(engine::kUnrecognisedAnswer);

// Row order matters because each test is named "Abrasf" plus the row's index. Rows before the
// existing comment are answers that must be read despite their shape, such as no wrapper,
// lower-case roots, per-element prefixes, or codes under a root the rows cannot place. The rows
// after it must be errors whose reason is the unrecognised-answer text, or the fault's
// faultstring.
std::vector<Row> AbrasfRows()
{
    return {
        {"lot send without its wrapper, each element with its namespace", "ABRASF", AnswerKind::AsyncSend,
         Bare("RecepcionarLoteRps", kReceived + Own("Protocolo", "2016-000123")), AnswerStatus::Success, "2016-000123"},
        {"refusal without its wrapper: codes with blanks, two codes", "ABRASF", AnswerKind::AsyncSend,
         Bare("RecepcionarLoteRps", kTwoCodes), AnswerStatus::Error, "", "", "E10;E44", "",
         "E10 - RPS já informado.; E44 - CNPJ do prestador inválido"},
        {"protocol beside a refusal, without wrapper", "ABRASF", AnswerKind::AsyncSend,
         Bare("RecepcionarLoteRps", kReceived + Own("Protocolo", "99") + kTwoCodes), AnswerStatus::Error, "99", "",
         "E10;E44"},
        {"note of a one-RPS send without wrapper", "ABRASF", AnswerKind::SyncSend,
         Bare("GerarNfse",
              "<CompNfse xmlns=\"" + std::string(kLayout) + "\">" +
                  AbrasfNote("31").substr(std::string("<CompNfse>").size())),
         AnswerStatus::Success, "", "31"},
        {"root spelt in lower case", "ABRASF", AnswerKind::AsyncSend,
         "<enviarLoteRpsResposta><NumeroLote>3</NumeroLote><Protocolo>P3</Protocolo></enviarLoteRpsResposta>",
         AnswerStatus::Success, "P3"},
        {"consult root spelt ConsultarNfsePorRpsResposta, empty message beside the note", "ABRASF",
         AnswerKind::RpsQuery,
         Soap("<ConsultarNfsePorRpsResposta xmlns=\"" + std::string(kLayout) + "\">" + AbrasfNote("58") +
              kEmptyMessage + "</ConsultarNfsePorRpsResposta>"),
         AnswerStatus::Success, "", "58"},
        {"a prefix and a namespace per element, blanks around the protocol", "ABRASF22", AnswerKind::AsyncSend,
         "<a:EnviarLoteRpsResposta xmlns:a=\"urn:a\"><b:NumeroLote xmlns:b=\"urn:b\">3</b:NumeroLote>"
         "<c:Protocolo xmlns:c=\"urn:c\">\n 77 \t</c:Protocolo><a:ListaMensagemRetorno/></a:EnviarLoteRpsResposta>",
         AnswerStatus::Success, "77"},
        {"codes in an answer the rows cannot place", "ABRASF", AnswerKind::AsyncSend,
         Soap("<ConsultarSituacaoLoteRpsResposta>" + kTwoCodes + "</ConsultarSituacaoLoteRpsResposta>"),
         AnswerStatus::Error, "", "", "E10;E44", "", "E44 - CNPJ do prestador inválido"},
        {"codes escaped in a return the rows cannot place", "ABRASF22", AnswerKind::LotQuery,
         Soap("<ns2:ConsultarLoteRpsResponse xmlns:ns2=\"urn:x\"><return>" +
              Escape("<Resposta>" + kTwoCodes + "</Resposta>") + "</return></ns2:ConsultarLoteRpsResponse>"),
         AnswerStatus::Error, "", "", "E10;E44"},
        {"an unplaced consult whose only message says the lot waits", "ABRASF", AnswerKind::LotQuery,
         Soap("<Resposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E92</Codigo><Mensagem>Lote ainda não "
              "processado</Mensagem></MensagemRetorno></ListaMensagemRetorno></Resposta>"),
         AnswerStatus::Processing, "", "", "E92"},
        // What looks like success and is not.
        {"an empty answer", "ABRASF", AnswerKind::AsyncSend, "", AnswerStatus::Error, "", "", "", "",
         engine::kUnrecognisedAnswer.data()},
        {"an empty result", "ABRASF", AnswerKind::AsyncSend, Bare("RecepcionarLoteRps", ""), AnswerStatus::Error, "",
         "", "", "", engine::kUnrecognisedAnswer.data()},
        {"a result with the lot number and no protocol", "ABRASF", AnswerKind::AsyncSend,
         Bare("RecepcionarLoteRps", kReceived), AnswerStatus::Error, "", "", "", "",
         engine::kUnrecognisedAnswer.data()},
        {"a protocol of zero", "ABRASF", AnswerKind::AsyncSend,
         Bare("RecepcionarLoteRps", kReceived + Own("Protocolo", "0")), AnswerStatus::Error, "", "", "", "",
         engine::kUnrecognisedAnswer.data()},
        {"the result of another operation without its wrapper", "ABRASF", AnswerKind::AsyncSend,
         Bare("ConsultarLoteRps", "<ListaNfse>" + AbrasfNote("31") + "</ListaNfse>"), AnswerStatus::Error, "", "", "",
         "", engine::kUnrecognisedAnswer.data()},
        {"a lot consult with only an empty message", "ABRASF", AnswerKind::LotQuery,
         "<ConsultarLoteRpsResposta>" + kEmptyMessage + "</ConsultarLoteRpsResposta>", AnswerStatus::Error, "", "", "",
         "", engine::kUnrecognisedAnswer.data()},
        {"a fault", "ABRASF", AnswerKind::AsyncSend,
         Soap("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Serviço indisponível</faultstring>"
              "</soap:Fault>"),
         AnswerStatus::Error, "", "", "", "", "Serviço indisponível"},
    };
}

// A refused lot still reports its lot number, 4821, as the protocol. Each of the following alone
// yields the unrecognised-answer error: "Sucesso" true with an empty NumeroLote, a lot consult
// with no note, or a lot consult read as a cancel. A one-call send that is received but has no
// keys yet reads as Processing.
std::vector<Row> DsfRows()
{
    // The same header serves as the lot send's acknowledgement and as the lot consult's header.
    const std::string sent = "<Sucesso>true</Sucesso><NumeroLote>4821</NumeroLote>";
    const std::string refused = "<Sucesso>false</Sucesso><NumeroLote>4821</NumeroLote>";
    return {
        {"lot received with its number", "DSF", AnswerKind::AsyncSend, Dsf("RetornoEnvioLoteRPS", sent, ""),
         AnswerStatus::Success, "4821"},
        {"lot refused with two codes", "DSF", AnswerKind::AsyncSend,
         Dsf("RetornoEnvioLoteRPS", refused,
             "<Erros><Erro><Codigo>203</Codigo><Descricao>Data de emissão inválida</Descricao></Erro><Erro>"
             "<Codigo> 214 </Codigo><Descricao>Valor do serviço inválido </Descricao></Erro></Erros>"),
         AnswerStatus::Error, "4821", "", "203;214", "", "203 - Data de emissão inválida; 214 - Valor"},
        {"Sucesso true without a lot number", "DSF", AnswerKind::AsyncSend,
         Dsf("RetornoEnvioLoteRPS", "<Sucesso>true</Sucesso><NumeroLote/>", ""), AnswerStatus::Error, "", "", "", "",
         engine::kUnrecognisedAnswer.data()},
        {"one-call send with two notes and a warning", "DSF", AnswerKind::SyncSend,
         Dsf("RetornoEnvioLoteRPS", sent,
             DsfEvent("Alertas", "Alerta", "301", "Alíquota ajustada") + "<ChavesNFSeRPS>" + DsfKey("1001", "41") +
                 DsfKey("1002", "42") + "</ChavesNFSeRPS>"),
         AnswerStatus::Success, "4821", "1001;1002", "", "301"},
        {"one-call send received without notes yet", "DSF", AnswerKind::SyncSend, Dsf("RetornoEnvioLoteRPS", sent, ""),
         AnswerStatus::Processing, "4821"},
        {"lot consult with its notes", "DSF", AnswerKind::LotQuery,
         Dsf("RetornoConsultaLote", sent,
             "<ListaNFSe><ConsultaNFSe><InscricaoPrestador>317330</InscricaoPrestador><NumeroNFe>1001</NumeroNFe>"
             "<CodigoVerificacao>CV1001</CodigoVerificacao><SerieRPS>NF</SerieRPS><NumeroRPS>41</NumeroRPS>"
             "</ConsultaNFSe></ListaNFSe>"),
         AnswerStatus::Success, "", "1001"},
        {"lot consult with Sucesso true and no note", "DSF", AnswerKind::LotQuery, Dsf("RetornoConsultaLote", sent, ""),
         AnswerStatus::Error, "", "", "", "", engine::kUnrecognisedAnswer.data()},
        {"note cancelled", "DSF", AnswerKind::Cancel,
         Dsf("RetornoCancelamentoNFSe", "<Sucesso>true</Sucesso>",
             "<NotasCanceladas><Nota Id=\"nota:1001\"><InscricaoMunicipalPrestador>317330"
             "</InscricaoMunicipalPrestador><NumeroNota>1001</NumeroNota><CodigoVerificacao>CV1001"
             "</CodigoVerificacao><MotivoCancelamento>Emitida por engano</MotivoCancelamento></Nota>"
             "</NotasCanceladas>"),
         AnswerStatus::Success},
        {"cancel refused", "DSF", AnswerKind::Cancel,
         Dsf("RetornoCancelamentoNFSe", "<Sucesso>false</Sucesso>",
             DsfEvent("Erros", "Erro", "1405", "Nota já cancelada")),
         AnswerStatus::Error, "", "", "1405"},
        {"consult by RPS with its note", "DSF", AnswerKind::RpsQuery,
         Dsf("RetornoConsultaNFSeRPS", "<transacao>true</transacao>",
             "<NotasConsultadas>" + kDsfNote + "</NotasConsultadas>"),
         AnswerStatus::Success, "", "1001"},
        {"consult by RPS that finds nothing", "DSF", AnswerKind::RpsQuery,
         Dsf("RetornoConsultaNFSeRPS", "", DsfEvent("Erros", "Erro", "1207", "RPS não encontrado")),
         AnswerStatus::Error, "", "", "1207"},
        {"a lot consult read as a cancel", "DSF", AnswerKind::Cancel, Dsf("RetornoConsultaLote", sent, ""),
         AnswerStatus::Error, "", "", "", "", engine::kUnrecognisedAnswer.data()},
    };
}

// GoogleTest finds this printer by argument-dependent lookup, since it shares Row's namespace.
// Failure messages then show "collection: name" instead of the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.Collection << ": " << row.Name;
}

// Has no members of its own. It only fixes Row as the parameter type for TEST_P.
class AnswerVariations : public testing::TestWithParam<Row>
{ };

} // namespace

TEST_P(AnswerVariations, ReadAsAPersonWouldLabelThem)
{
    const Row& row = GetParam();
    // Each row is read by its own collection's cached reader.
    ExpectRead(row, RowsOf(row.Collection).Read(row.Kind, row.Answer));
}

// The generated names use the row index because GoogleTest names allow only letters, digits and
// underscores, which the row names' spaces and accents would break. For example, the fourth ABRASF
// row runs as Abrasf3.
INSTANTIATE_TEST_SUITE_P(Abrasf, AnswerVariations, testing::ValuesIn(AbrasfRows()),
                         [](const auto& info) { return "Abrasf" + std::to_string(info.index); });
INSTANTIATE_TEST_SUITE_P(Dsf, AnswerVariations, testing::ValuesIn(DsfRows()),
                         [](const auto& info) { return "Dsf" + std::to_string(info.index); });

// The note fields a DSF consult gives, where the batch stores them.
TEST(AnswerVariationsDsf, ReadsEveryFieldTheBatchStores)
{
    // This consult's header is empty, with neither Sucesso nor transacao, yet the note must still
    // be read with all its fields.
    const AnswerResult result =
        RowsOf("DSF").Read(AnswerKind::RpsQuery,
                           Dsf("RetornoConsultaNFSeRPS", "", "<NotasConsultadas>" + kDsfNote + "</NotasConsultadas>"));
    ASSERT_EQ(result.Notes.size(), 1u);
    const engine::AnswerNote& note = result.Notes[0];
    EXPECT_EQ(note.NfseNumber, "1001");
    EXPECT_EQ(note.VerificationCode, "7A1B2C3D");
    EXPECT_EQ(note.MunicipalRegistration, "317330");
    EXPECT_EQ(note.RpsSeries, "NF");
    EXPECT_EQ(note.RpsNumber, "41");
    EXPECT_EQ(note.IssueDate, "2026-12-01T10:00:05");
    EXPECT_EQ(note.Situation, "N");
    // Xml keeps the Nota element exactly as the answer held it, after unescaping.
    EXPECT_EQ(note.Xml, kDsfNote);

    // In a one-call send, the ChaveNFSeRPS keys supply the verification code and the RPS number
    // and series.
    const AnswerResult sent =
        RowsOf("DSF").Read(AnswerKind::SyncSend,
                           Dsf("RetornoEnvioLoteRPS", "<Sucesso>true</Sucesso><NumeroLote>9</NumeroLote>",
                               "<ChavesNFSeRPS>" + DsfKey("1001", "41") + "</ChavesNFSeRPS>"));
    ASSERT_EQ(sent.Notes.size(), 1u);
    EXPECT_EQ(sent.Notes[0].VerificationCode, "CV1001");
    EXPECT_EQ(sent.Notes[0].RpsNumber, "41");
    EXPECT_EQ(sent.Notes[0].RpsSeries, "NF");
}

// São Paulo's published answers with alerts, read by its rows and by Blumenau's (the same model
// without a test send): the alerts stay beside the result with their codes and texts.
TEST(AnswerVariationsSaoPaulo, AlertsStayBesideTheResultWithTheirCodes)
{
    // When the published standards are not available, the test returns without checking anything.
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string folder = tests::StandardsDir() + "answers/saopaulo/";
    const std::string testSend = tests::ReadFile(folder + "erpbrasil-vcr-testeenviolote-alertas-208-307-soap.xml");
    const std::string alertOnly = tests::ReadFile(folder + "erpbrasil-vcr-consultanfe-so-alerta-1106-soap.xml");
    const std::string issued = tests::ReadFile(folder + "sp-v2-envio-lote-sucesso-chavenacional-example.xml");
    // The same test-send answer gives Success with protocol "0" under SaoPaulo. Under BLUMENAU it
    // gives Error, because lot number 0 issues nothing there. Both collections must still carry
    // alerts 208 and 307. An answer holding only an alert is an error under both collections.
    const Row rows[] = {
        {"test send with two alerts", "SaoPaulo", AnswerKind::AsyncSend, testSend, AnswerStatus::Success, "0", "", "",
         "208;307"},
        {"consult answered by an alert alone", "SaoPaulo", AnswerKind::RpsQuery, alertOnly, AnswerStatus::Error, "", "",
         "", "1106", "1106 - "},
        {"Blumenau: a lot number 0 issues nothing", "BLUMENAU", AnswerKind::AsyncSend, testSend, AnswerStatus::Error,
         "0", "", "", "208;307", "208 - "},
        {"Blumenau: an alert alone", "BLUMENAU", AnswerKind::RpsQuery, alertOnly, AnswerStatus::Error, "", "", "",
         "1106"},
        {"Blumenau: a lot issued", "BLUMENAU", AnswerKind::SyncSend, issued, AnswerStatus::Success, "9853560",
         "49668;49669"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Collection) + ": " + row.Name);
        ExpectRead(row, RowsOf(row.Collection).Read(row.Kind, row.Answer));
    }
    const AnswerResult warned = RowsOf("SaoPaulo").Read(AnswerKind::AsyncSend, testSend);
    // The CSV, using ";" as the separator and "\n" as the line end, must hold a line beginning
    // "0;" followed by a quoted field that starts with the prefeitura's alerts and alert 208.
    EXPECT_THAT(engine::AnswerCsv(warned, ";", "\n"), HasSubstr("\n0;\"Alertas da prefeitura: 208 - "));
    // AlertsLine separates alerts with "; ", so the second alert appears as "; 307 - ".
    EXPECT_THAT(engine::AlertsLine(warned), HasSubstr("; 307 - "));
}
