/*
 * Table-driven tests of AnswerReader::Read on the answers a city service returns for each
 * AnswerKind, mostly read with the ABRASF 1.00 rows of Respostas.ini. Small helpers build each
 * answer, plain, in SOAP, escaped or in CDATA. Each Case then compares the status, reason,
 * protocol, cancel date and note numbers that Read returns. Further tests cover every field of a
 * note, the exact bytes kept for each note's XML, the error log, and refusal of oversized,
 * non-UTF-8 or DTD-bearing answers. Others cover rows written inline for another layout, AnswerCsv
 * output, and labelled published answers, read only when tests::HaveStandards() is true.
 */
#include "engine/answers/AnswerReader.h"

#include "engine/base/mvlExceptions.h"
#include "platform/IniFile.h"
#include "tests/engine/answers/AnswerTexts.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using engine::AnswerKind;
using engine::AnswerReader;
using engine::AnswerResult;
using engine::AnswerStatus;
using testing::HasSubstr;
using testing::Not;
using tests::Escape;
using tests::Soap;

namespace {

const AnswerReader& AbrasfReader()
{
    // A function-local static: the ABRASF rows are loaded once, on first use, and the same const
    // reader serves every test in this file.
    static const AnswerReader reader(engine::AnswerRows::FromIni(
        platform::IniFile(tests::SourceDir() + "data/NFSe/Engine/Templates/ABRASF/Respostas.ini")));
    return reader;
}

constexpr const char* kNs = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// Every field derives from numero and rps: Id "N" plus numero, verification code "CV" plus numero,
// and an issue time whose last digit is numero % 10. So Note(9, 4) is issued at
// 2026-12-01T10:00:09 and Note(101, 1) at 10:00:01. extra goes inside CompNfse, after Nfse, where
// a cancellation block sits.
std::string Note(int numero, int rps, const std::string& extra = "")
{
    const std::string n = std::to_string(numero);
    return "<CompNfse><Nfse><InfNfse Id=\"N" + n + "\"><Numero>" + n + "</Numero><CodigoVerificacao>CV" + n +
        "</CodigoVerificacao><DataEmissao>2026-12-01T10:00:0" + std::to_string(numero % 10) +
        "</DataEmissao><IdentificacaoRps><Numero>" + std::to_string(rps) +
        "</Numero><Serie>NF</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>Consultoria</"
        "Discriminacao></Servico><PrestadorServico><IdentificacaoPrestador><Cnpj>12345678000195</"
        "Cnpj><InscricaoMunicipal>98765</InscricaoMunicipal></IdentificacaoPrestador></PrestadorServico></"
        "InfNfse></Nfse>" +
        extra + "</CompNfse>";
}

// Wraps content in an ABRASF 1.00 lot-query root; callers add ListaNfse or messages themselves, so
// the same helper builds both notes and errors.
std::string Lot(const std::string& content)
{
    return std::string("<ConsultarLoteRpsResposta xmlns=\"") + kNs + "\">" + content + "</ConsultarLoteRpsResposta>";
}

// Correcao is written only for a non-empty correction. Read joins code, text and correction with "
// - ", as in "E44 - CNPJ do prestador inválido - Informe o CNPJ".
std::string Message(const std::string& code, const std::string& text, const std::string& correction = "")
{
    return "<ListaMensagemRetorno><MensagemRetorno><Codigo>" + code + "</Codigo><Mensagem>" + text + "</Mensagem>" +
        (correction.empty() ? "" : "<Correcao>" + correction + "</Correcao>") +
        "</MensagemRetorno></ListaMensagemRetorno>";
}

// The async send root; it is also reused as a synchronous answer that carries only a protocol.
std::string Sent(const std::string& content)
{
    return std::string("<EnviarLoteRpsResposta xmlns=\"") + kNs + "\">" + content + "</EnviarLoteRpsResposta>";
}

// Lot 7 with protocol PROT77; every case that expects a protocol expects this one.
const std::string kProtocol = "<NumeroLote>7</NumeroLote><DataRecebimento>2026-12-01T10:00:00</"
                              "DataRecebimento><Protocolo>PROT77</Protocolo>";

std::string Cancel(const std::string& content)
{
    return std::string("<CancelarNfseResposta xmlns=\"") + kNs + "\">" + content + "</CancelarNfseResposta>";
}

// Names note 15 with cancel code 2. An empty date leaves only the echo of the cancel request,
// which on its own must not count as a confirmation.
std::string Confirmation(const std::string& date)
{
    return "<Cancelamento><Confirmacao Id=\"C1\"><Pedido><InfPedidoCancelamento Id=\"PC1\"><IdentificacaoNfse><Numero>"
           "15</Numero><Cnpj>12345678000195</Cnpj><InscricaoMunicipal>98765</InscricaoMunicipal><CodigoMunicipio>"
           "2800308</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento></"
           "InfPedidoCancelamento></Pedido><DataHoraCancelamento>" +
        date + "</DataHoraCancelamento></Confirmacao></Cancelamento>";
}

// The query-by-RPS root; content is either a bare note or a message list.
std::string ByRps(const std::string& content)
{
    return std::string("<ConsultarNfseRpsResposta xmlns=\"") + kNs + "\">" + content + "</ConsultarNfseRpsResposta>";
}

// Reason is compared exactly when set, or when Status is Success. Protocol, CancelDate and
// NoteNumbers are always compared, so their empty defaults assert that Read found none.
struct Case
{
    std::string Name;
    AnswerKind Kind;
    std::string Answer;
    AnswerStatus Status;
    std::string Reason = {}; // exact when set
    std::string Protocol = {};
    std::string CancelDate = {};
    std::vector<std::string> NoteNumbers = {};
};

// A SOAP fault: every kind expects its faultstring as the reason.
const std::string kFault = Soap("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Serviço "
                                "indisponível</faultstring></soap:Fault>");
// Void elements such as meta and br are left open, so the page is not well-formed XML, and every
// kind must refuse it as unrecognised.
const std::string kHtml =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>502 Bad Gateway</title></head>"
    "<body><h1>Bad Gateway</h1><p>O servidor n&atilde;o respondeu&nbsp;a tempo.<br></body></html>";
const std::string kProcessing = "Esse RPS foi enviado para a nossa base de dados, mas ainda não foi processado";
// The reason Read gives for any text it cannot place; it is compared here by value.
const std::string kUnrecognised(engine::kUnrecognisedAnswer);

// A lot query is Processing when a message has code E92 or its text says AGUARDANDO PROCESSAMENTO.
// A processing message next to an error gives Error, with both messages joined by "; ". A cancel
// with a non-empty DataHoraCancelamento succeeds, and its Reason is the cancellation code "2". A
// cancel with only an empty echo is unrecognised, Sucesso false is an Error even with a date, and
// Sucesso true alone is a Success. A SyncSend answer holding only a protocol is Processing.
std::vector<Case> Cases()
{
    // Three notes in ascending order, so the NoteNumbers check also shows that notes come back in
    // document order.
    const std::string threeNotes = Note(101, 1) + Note(102, 2) + Note(103, 3);
    // A protocol beside error messages still gives Error, with the protocol kept, while a protocol
    // of "0" is not taken as one. The answer is found escaped in a return element, in CDATA, or
    // escaped at the root. Named references such as &ccedil; are decoded, a loose "&" stays as
    // written, and a numeric reference ended by ":" instead of ";" is still decoded.
    std::vector<Case> cases = {
        // Sending a lot: the protocol is the answer.
        {"AsyncProtocolo", AnswerKind::AsyncSend, Soap(Sent(kProtocol)), AnswerStatus::Success, "", "PROT77"},
        {"AsyncErro", AnswerKind::AsyncSend, Sent(Message("E44", "CNPJ do prestador inválido", "Informe o CNPJ")),
         AnswerStatus::Error, "E44 - CNPJ do prestador inválido - Informe o CNPJ"},
        {"AsyncProtocoloComErro", AnswerKind::AsyncSend, Sent(kProtocol + Message("E10", "RPS já informado")),
         AnswerStatus::Error, "E10 - RPS já informado", "PROT77"},
        {"AsyncProtocoloZero", AnswerKind::AsyncSend, Sent("<Protocolo>0</Protocolo><ListaMensagemRetorno/>"),
         AnswerStatus::Error, kUnrecognised},
        {"AsyncEscapado", AnswerKind::AsyncSend,
         Soap("<ns:RecepcionarLoteRpsResponse xmlns:ns=\"http://ws\"><return>" +
              Escape("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + Sent(kProtocol)) +
              "</return></ns:RecepcionarLoteRpsResponse>"),
         AnswerStatus::Success, "", "PROT77"},
        {"AsyncCData", AnswerKind::AsyncSend,
         Soap("<RecepcionarLoteRpsResponse><outputXML><![CDATA[ " + Sent(kProtocol) +
              "]]></outputXML></RecepcionarLoteRpsResponse>"),
         AnswerStatus::Success, "", "PROT77"},
        {"AsyncEscapadoNaRaiz", AnswerKind::AsyncSend, Escape(Sent(kProtocol)), AnswerStatus::Success, "", "PROT77"},
        {"AsyncEnvelopeVazio", AnswerKind::AsyncSend, Soap(""), AnswerStatus::Error, kUnrecognised},
        {"AsyncRaizDesconhecida", AnswerKind::AsyncSend,
         Soap("<RetornoEnvioLoteRPS><Cabecalho><Sucesso>true</Sucesso>"
              "</Cabecalho></RetornoEnvioLoteRPS>"),
         AnswerStatus::Error, kUnrecognised},
        {"AsyncOutraResposta", AnswerKind::AsyncSend, Soap(Lot("<ListaNfse>" + Note(1, 1) + "</ListaNfse>")),
         AnswerStatus::Error, kUnrecognised},
        {"AsyncEntidades", AnswerKind::AsyncSend,
         Sent(Message("E1", "Inscri&ccedil;&atilde;o municipal &#231; &#xE7; &amp; &lt;X&gt;")), AnswerStatus::Error,
         "E1 - Inscrição municipal ç ç & <X>"},
        {"AsyncEComercialSolto", AnswerKind::AsyncSend, Sent(Message("E2", "Razão A & B")), AnswerStatus::Error,
         "E2 - Razão A & B"},
        {"AsyncReferenciaComDoisPontos", AnswerKind::AsyncSend, Sent(Message("E3", "Inscri&#231:&#227:o d&apos:Ávila")),
         AnswerStatus::Error, "E3 - Inscrição d'Ávila"},

        // The lot query: the notes, or why there are none.
        {"LoteUmaNota",
         AnswerKind::LotQuery,
         Soap(Lot("<ListaNfse>" + Note(15, 7) + "</ListaNfse>")),
         AnswerStatus::Success,
         "",
         "",
         "",
         {"15"}},
        {"LoteTresNotas",
         AnswerKind::LotQuery,
         Lot("<ListaNfse>" + threeNotes + "</ListaNfse><ListaMensagemRetorno/>"),
         AnswerStatus::Success,
         "",
         "",
         "",
         {"101", "102", "103"}},
        {"LoteErro", AnswerKind::LotQuery,
         Lot("<ListaNfse/>" + Message("E86", "Número do protocolo de recebimento do lote inexistente")),
         AnswerStatus::Error, "E86 - Número do protocolo de recebimento do lote inexistente"},
        {"LoteEmProcessamentoPorCodigo", AnswerKind::LotQuery, Lot(Message("E92", kProcessing)),
         AnswerStatus::Processing, "E92 - " + kProcessing},
        {"LoteEmProcessamentoPorTexto", AnswerKind::LotQuery, Lot(Message("A7", "Lote AGUARDANDO PROCESSAMENTO")),
         AnswerStatus::Processing, "A7 - Lote AGUARDANDO PROCESSAMENTO"},
        {"LoteProcessandoEErro", AnswerKind::LotQuery,
         Lot("<ListaMensagemRetorno><MensagemRetorno><Codigo>E92</Codigo><Mensagem>x</Mensagem></MensagemRetorno>"
             "<MensagemRetorno><Codigo>E4</Codigo><Mensagem>RPS inexistente</Mensagem></MensagemRetorno>"
             "</ListaMensagemRetorno>"),
         AnswerStatus::Error, "E92 - x; E4 - RPS inexistente"},
        {"LoteEmEnvoltorioDeMesmoNome",
         AnswerKind::LotQuery,
         Soap("<ConsultarLoteRpsResposta>" + Escape(Lot("<ListaNfse>" + Note(5, 5) + "</ListaNfse>")) +
              "</ConsultarLoteRpsResposta>"),
         AnswerStatus::Success,
         "",
         "",
         "",
         {"5"}},
        {"LoteSemNotasNemMensagens", AnswerKind::LotQuery, Lot("<ListaNfse/><ListaMensagemRetorno/>"),
         AnswerStatus::Error, kUnrecognised},
        {"LoteEscapadoComEntidade",
         AnswerKind::LotQuery,
         Soap("<ConsultarLoteRpsResponse><return>" +
              Escape(Lot("<ListaNfse>" + Note(8, 8, "<Obs>Descri&ccedil;&atilde;o</Obs>") + "</ListaNfse>")) +
              "</return></ConsultarLoteRpsResponse>"),
         AnswerStatus::Success,
         "",
         "",
         "",
         {"8"}},

        // Cancelling: confirmed by a date, never by an echo of the request alone.
        {"CancelamentoData", AnswerKind::Cancel, Soap(Cancel(Confirmation("2026-12-02T09:30:00"))),
         AnswerStatus::Success, "2", "", "2026-12-02T09:30:00"},
        {"CancelamentoSemCabecalho", AnswerKind::Cancel,
         Soap("<CancelarNfseResponse><CancelarNfseResult>" + Confirmation("2026-12-02T09:30:00") +
              "</CancelarNfseResult></CancelarNfseResponse>"),
         AnswerStatus::Success, "2", "", "2026-12-02T09:30:00"},
        {"CancelamentoDataVaziaEErro", AnswerKind::Cancel,
         Cancel(Confirmation("") + Message("E79", "Nota já cancelada")), AnswerStatus::Error,
         "E79 - Nota já cancelada"},
        {"CancelamentoSoEco", AnswerKind::Cancel, Cancel(Confirmation("")), AnswerStatus::Error, kUnrecognised},
        {"CancelamentoSucessoFalso", AnswerKind::Cancel,
         Cancel("<Cancelamento><Confirmacao><InfConfirmacaoCancelamento><Sucesso>false</Sucesso><DataHora>2026-12-02"
                "</DataHora></InfConfirmacaoCancelamento></Confirmacao></Cancelamento>"),
         AnswerStatus::Error, "Operação não confirmada pela prefeitura", "", "2026-12-02"},
        {"CancelamentoSucessoSemData", AnswerKind::Cancel,
         Cancel("<Cancelamento><Confirmacao><InfConfirmacaoCancelamento><Sucesso>true</Sucesso>"
                "</InfConfirmacaoCancelamento></Confirmacao></Cancelamento>"),
         AnswerStatus::Success},
        {"CancelamentoEscapado", AnswerKind::Cancel,
         Soap("<ns:cancelarNfseResponse xmlns:ns=\"http://ws\"><ns:return>" +
              Escape(Cancel(Confirmation("2026-12-03T08:00:00"))) + "</ns:return></ns:cancelarNfseResponse>"),
         AnswerStatus::Success, "2", "", "2026-12-03T08:00:00"},

        // The query by RPS.
        {"RpsNota", AnswerKind::RpsQuery, Soap(ByRps(Note(33, 12))), AnswerStatus::Success, "", "", "", {"33"}},
        {"RpsErro", AnswerKind::RpsQuery, ByRps(Message("E4", "Esse RPS não foi enviado para a nossa base de dados")),
         AnswerStatus::Error, "E4 - Esse RPS não foi enviado para a nossa base de dados"},
        {"RpsEmProcessamento", AnswerKind::RpsQuery, ByRps(Message("E92", kProcessing)), AnswerStatus::Processing,
         "E92 - " + kProcessing},
        {"RpsCData",
         AnswerKind::RpsQuery,
         "<ConsultarNfsePorRpsResponse><outputXML><![CDATA[" + ByRps(Note(34, 13)) +
             "]]></outputXML></ConsultarNfsePorRpsResponse>",
         AnswerStatus::Success,
         "",
         "",
         "",
         {"34"}},

        // Sending for an answer at once: the notes, or a protocol to ask for them later.
        {"SincronoNotas",
         AnswerKind::SyncSend,
         Soap(std::string("<GerarNfseResposta xmlns=\"") + kNs + "\"><ListaNfse>" + Note(40, 20) + Note(41, 21) +
              "</ListaNfse></GerarNfseResposta>"),
         AnswerStatus::Success,
         "",
         "",
         "",
         {"40", "41"}},
        {"SincronoEnvelopadoPeloMotor",
         AnswerKind::SyncSend,
         "<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno></Header><EnvioLoteSincrono>"
         "<GerarNfseResposta><ListaNfse>" +
             Note(42, 22) + "</ListaNfse></GerarNfseResposta></EnvioLoteSincrono></EnviarLoteSincrono>",
         AnswerStatus::Success,
         "",
         "",
         "",
         {"42"}},
        {"SincronoSoProtocolo", AnswerKind::SyncSend, Sent(kProtocol), AnswerStatus::Processing,
         "Lote recebido pela prefeitura e ainda não processado", "PROT77"},
        {"SincronoErro", AnswerKind::SyncSend, Soap(Sent(Message("E160", "Arquivo em desacordo com o XML Schema"))),
         AnswerStatus::Error, "E160 - Arquivo em desacordo com o XML Schema"},
    };
    // What is no answer of the city's service is never a success, whatever was asked.
    const std::pair<AnswerKind, std::string> kinds[] = {{AnswerKind::SyncSend, "Sincrono"},
                                                        {AnswerKind::AsyncSend, "Async"},
                                                        {AnswerKind::LotQuery, "Lote"},
                                                        {AnswerKind::Cancel, "Cancelamento"},
                                                        {AnswerKind::RpsQuery, "Rps"}};
    // Each of the five kinds gets the same three non-answers: a SOAP fault, an HTML page and blank
    // text. That adds fifteen cases, named by kind prefix.
    for (const auto& [kind, prefix] : kinds) {
        cases.push_back({prefix + "FalhaSoap", kind, kFault, AnswerStatus::Error, "Serviço indisponível"});
        cases.push_back({prefix + "PaginaHtml", kind, kHtml, AnswerStatus::Error, kUnrecognised});
        cases.push_back({prefix + "Vazia", kind, " \r\n", AnswerStatus::Error, kUnrecognised});
    }
    return cases;
}

// gtest finds PrintTo by argument lookup in the parameter's namespace. Printing only the name
// keeps failure output short instead of dumping whole answer texts.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.Name;
}

class AnswerReaderCases : public testing::TestWithParam<Case>
{ };

} // namespace

TEST_P(AnswerReaderCases, ReadsTheResultTheBatchNeeds)
{
    const Case& c = GetParam();
    const AnswerResult result = AbrasfReader().Read(c.Kind, c.Answer);
    EXPECT_EQ(result.Status, c.Status);
    // Error cases that set no Reason leave it unchecked, since only the status matters for them.
    if (!c.Reason.empty() || c.Status == AnswerStatus::Success) {
        EXPECT_EQ(result.Reason, c.Reason);
    }
    EXPECT_EQ(result.Protocol, c.Protocol);
    EXPECT_EQ(result.CancelDate, c.CancelDate);
    std::vector<std::string> numbers;
    // Only note numbers are compared here; the other fields of a note are checked by
    // ReadsEveryFieldOfANote.
    for (const engine::AnswerNote& note : result.Notes) {
        numbers.push_back(note.NfseNumber);
    }
    EXPECT_EQ(numbers, c.NoteNumbers);
}

// Test names come from Case::Name, so every name must be unique and made only of letters, digits
// or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Abrasf100, AnswerReaderCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

TEST(AnswerReader, ReadsEveryFieldOfANote)
{
    // Placed after the second note's Nfse, inside its CompNfse, through the extra parameter of
    // Note.
    const std::string cancelled =
        "<NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento Id=\"CANC9\"><CodigoCancelamento>1"
        "</CodigoCancelamento></InfPedidoCancelamento></Pedido><DataHoraCancelamento>2026-12-05T11:00:00"
        "</DataHoraCancelamento></Confirmacao></NfseCancelamento>";
    const AnswerResult result = AbrasfReader().Read(
        AnswerKind::LotQuery, Lot("<ListaNfse>" + Note(9, 4) + Note(10, 5, cancelled) + "</ListaNfse>"));
    // ASSERT stops the test before Notes is indexed when fewer than two notes came back.
    ASSERT_EQ(result.Notes.size(), 2u);
    const engine::AnswerNote& normal = result.Notes[0];
    EXPECT_EQ(normal.Cnpj, "12345678000195");
    EXPECT_EQ(normal.MunicipalRegistration, "98765");
    EXPECT_EQ(normal.RpsSeries, "NF");
    EXPECT_EQ(normal.RpsNumber, "4");
    EXPECT_EQ(normal.NfseNumber, "9");
    // Note 9 is issued at second 09, from 9 % 10.
    EXPECT_EQ(normal.IssueDate, "2026-12-01T10:00:09");
    EXPECT_EQ(normal.VerificationCode, "CV9");
    EXPECT_EQ(normal.Type, "1");
    EXPECT_EQ(normal.Situation, "Normal");
    EXPECT_EQ(normal.CancelDate, "");
    const engine::AnswerNote& other = result.Notes[1];
    // The note with a cancellation block reads as Cancelada, with its cancel date. The Id of
    // InfPedidoCancelamento becomes its CancelKey and CodigoCancelamento its Reason.
    EXPECT_EQ(other.Situation, "Cancelada");
    EXPECT_EQ(other.CancelDate, "2026-12-05T11:00:00");
    EXPECT_EQ(other.CancelKey, "CANC9");
    EXPECT_EQ(other.Reason, "1");
}

// A note's XML is what the city sent, byte for byte: its prefixes, quotes, blanks, comments
// and references stay, in a plain answer and inside an escaped one (where the wrapper's own
// parsing has already turned its line ends into LF, as XML wants).
TEST(AnswerReader, KeepsEachNoteExactlyAsTheCitySentIt)
{
    // The first note carries prefixes, single quotes, a ">" inside an attribute value, a comment
    // hiding another Numero, CDATA, references, an empty element and a CRLF. Its number must still
    // come out as 21, read from the element and not from the comment.
    const std::string first = "<n:CompNfse  xmlns:x='urn:x' >\n  <n:Nfse versao='1.00'><n:InfNfse Id='a>b'>"
                              "<n:Numero>21</n:Numero><!-- <n:Numero>99</n:Numero> --><x:Obs><![CDATA[ <b>&</b> ]]>"
                              "</x:Obs><n:Discriminacao>A&amp;B &#231; </n:Discriminacao><n:Vazio/>"
                              "</n:InfNfse></n:Nfse>\r\n</n:CompNfse>";
    const std::string second = "<n:CompNfse><n:Nfse><n:InfNfse><n:Numero>22</n:Numero></n:InfNfse></n:Nfse>"
                               "</n:CompNfse>";
    const std::string answer = std::string("<?xml version=\"1.0\"?>\n<n:ConsultarLoteRpsResposta xmlns:n=\"") + kNs +
        "\">\n <n:ListaNfse>\n" + first + "\n" + second + "</n:ListaNfse></n:ConsultarLoteRpsResposta>";
    // In the escaped form the wrapper is parsed as XML first, which drops the first note's one
    // '\r'. find('\r') relies on first holding exactly one.
    std::string firstUnwrapped = first;
    firstUnwrapped.erase(firstUnwrapped.find('\r'), 1);
    const std::pair<std::string, std::string> forms[] = {
        {answer, first}, {Soap("<r><return>" + Escape(answer) + "</return></r>"), firstUnwrapped}};
    for (const auto& [text, expected] : forms) {
        // The first 40 characters tell the plain form from the SOAP form in a failure message.
        SCOPED_TRACE(text.substr(0, 40));
        const AnswerResult result = AbrasfReader().Read(AnswerKind::LotQuery, text);
        ASSERT_EQ(result.Status, AnswerStatus::Success);
        ASSERT_EQ(result.Notes.size(), 2u);
        EXPECT_EQ(result.Notes[0].NfseNumber, "21");
        EXPECT_EQ(result.Notes[0].Xml, expected);
        // The second note is kept without the newline that follows the first one in the answer.
        EXPECT_EQ(result.Notes[1].Xml, second);
    }
}

TEST(AnswerReader, KeepsAnAnswerItCannotReadInTheErrorLog)
{
    const std::string answer = "<html><body>Manutenção programada</body></html>";
    const AnswerResult result = AbrasfReader().Read(AnswerKind::LotQuery, answer);
    EXPECT_EQ(result.Status, AnswerStatus::Error);
    EXPECT_EQ(result.Reason, engine::kUnrecognisedAnswer);
    // Read appends what it cannot read to nfse_exception.log in the temp dir, prefixed with the
    // kind's section name, here ConsultaLote.
    const std::string log = tests::ReadFile(tests::TempDir() + "nfse_exception.log");
    EXPECT_THAT(log, HasSubstr("Resposta não reconhecida (ConsultaLote): " + answer));
}

// Answers written to hurt: each is refused with its reason, never read as a result, quickly and
// without loading anything from outside the text. Only the label of another encoding is harmless:
// the text inside the program is UTF-8 whatever a declaration says.
TEST(AnswerReader, RefusesHostileAnswersWithTheirReason)
{
    const std::string secretFile = tests::TempDir() + "segredo.txt";
    tests::WriteFile(secretFile, "SEGREDO-DO-ESCRITORIO");
    // Each entity from l1 to l10 refers ten times to the one before, so &l10; would expand to
    // 10^10 copies of "ha", that is 2×10^10 characters.
    std::string laughs = "<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i) {
        const std::string previous = "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + previous + previous + previous + previous + previous +
            previous + previous + previous + previous + previous + "\">";
    }
    std::string deep;
    // 100000 a elements opened and never closed.
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    std::string escapedTenTimes = Lot(Note(101, 1));
    // Ten layers of escaping, each inside its own return element, around a lot that would
    // otherwise read.
    for (int i = 0; i < 10; ++i) {
        escapedTenTimes = "<return>" + Escape(escapedTenTimes) + "</return>";
    }
    // kDtd covers every DOCTYPE here, whether it holds internal entities, an external entity, an
    // external DTD or a parameter entity.
    const std::string kDtd = "Resposta não reconhecida: a resposta declara entidades ou um DTD, o que não é aceito";
    const std::string kNotUtf8 = "Resposta não reconhecida: o texto da resposta não é UTF-8 válido";
    struct Row
    {
        const char* Name;
        std::string Answer;
        std::string Reason;
    };
    // The 104857600 bytes of filler plus 597 bytes of markup give the 104858197 bytes named in the
    // reason, above the 64 MB limit. InvalidUtf8 holds a lead byte followed by "(" and a four-byte
    // sequence cut after two bytes. Cp1252Bytes holds a lone 0xE3.
    const Row rows[] = {
        {"BillionLaughs", "<!DOCTYPE r [" + laughs + "]>" + Lot(Note(101, 1) + "<x>&l10;</x>"), kDtd},
        {"ExternalEntity",
         "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secretFile + "\">]>" + Lot(Note(101, 1, "<x>&s;</x>")), kDtd},
        {"ExternalDtd", "<!DOCTYPE r SYSTEM \"file://" + secretFile + "\">" + Lot(Note(101, 1)), kDtd},
        {"ParameterEntity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secretFile + "\"> %p;]>" + Lot(Note(101, 1)),
         kDtd},
        {"DeepNesting", Lot(deep), kUnrecognised},
        {"EscapedTooDeep", escapedTenTimes, kUnrecognised},
        {"InvalidUtf8", Lot(Note(101, 1, "<x>\xC3\x28 \xF0\x9F</x>")), kNotUtf8},
        {"Cp1252Bytes", Lot(Note(101, 1, "<x>S\xE3o Paulo</x>")), kNotUtf8},
        {"HundredMegabytes", Lot(Note(101, 1, "<x>" + std::string(100u * 1024u * 1024u, 'a') + "</x>")),
         "Resposta não reconhecida: a resposta tem 104858197 bytes, acima do limite de 64 MB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const AnswerResult result = AbrasfReader().Read(AnswerKind::LotQuery, row.Answer);
        EXPECT_EQ(result.Status, AnswerStatus::Error);
        EXPECT_EQ(result.Reason, row.Reason);
        // A refused answer yields no notes at all, not the notes read before the fault.
        EXPECT_TRUE(result.Notes.empty());
        // The secret file's text reaching neither the CSV output nor the log shows that no
        // external entity was resolved.
        EXPECT_THAT(engine::AnswerCsv(result), Not(HasSubstr("SEGREDO")));
    }
    // Every refusal is in the error log, the huge one cut short.
    const std::string log = tests::ReadFile(tests::TempDir() + "nfse_exception.log");
    // The log stays under 1 MiB although one answer was over 100 MiB.
    EXPECT_LT(log.size(), 1024u * 1024u);
    EXPECT_THAT(log, HasSubstr("resposta cortada no registro: 104858197 bytes ao todo"));
    EXPECT_THAT(log, Not(HasSubstr("SEGREDO-DO-ESCRITORIO")));

    // A UTF-16 label on UTF-8 text is ignored, and the note is read as usual.
    const AnswerResult labelled = AbrasfReader().Read(AnswerKind::LotQuery,
                                                      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                                          Lot("<ListaNfse>" + Note(101, 1) + "</ListaNfse>"));
    EXPECT_EQ(labelled.Status, AnswerStatus::Success);
    ASSERT_EQ(labelled.Notes.size(), 1u);
    EXPECT_EQ(labelled.Notes[0].NfseNumber, "101");
}

// Another provider's answers are read by other rows and the same code.
TEST(AnswerReader, ReadsAnotherCollectionByItsRowsAlone)
{
    // Rows for another layout, given as INI text. Raiz names each kind's root, Nota paths use "/"
    // between elements and "@" for an attribute, and Mensagens lists alternative message elements
    // separated by "|".
    const AnswerReader reader(engine::AnswerRows::FromIni(platform::IniFile::FromText(
        "[EnvioSincrono]\nRaiz=RetornoEnvio\nNotas=ChaveNFeRPS\nConfirmacao=Cabecalho/Sucesso\n"
        "Mensagens=Erro|Alerta\nMensagem.Codigo=Codigo\nMensagem.Texto=Descricao\nSucessoCom=Notas\n"
        "[EnvioAssincrono]\nRaiz=RetornoEnvio\n[ConsultaLote]\nRaiz=RetornoConsulta\n"
        "[Cancelamento]\nRaiz=RetornoCancelamento\n[ConsultaRps]\nRaiz=RetornoConsulta\n"
        "[Nota]\nNumeroNfse=ChaveNFe/NumeroNFe\nCodigoVerificacao=ChaveNFe/CodigoVerificacao\n"
        "NumeroRps=ChaveRPS/NumeroRPS\nSituacao=@Situacao\n")));
    const AnswerResult issued =
        reader.Read(AnswerKind::SyncSend,
                    "<RetornoEnvio><Cabecalho><Sucesso>true</Sucesso></Cabecalho><ChaveNFeRPS Situacao='N'>"
                    "<ChaveNFe><NumeroNFe>500</NumeroNFe><CodigoVerificacao>AB12</CodigoVerificacao></ChaveNFe>"
                    "<ChaveRPS><NumeroRPS>31</NumeroRPS></ChaveRPS></ChaveNFeRPS></RetornoEnvio>");
    EXPECT_EQ(issued.Status, AnswerStatus::Success);
    ASSERT_EQ(issued.Notes.size(), 1u);
    EXPECT_EQ(issued.Notes[0].NfseNumber, "500");
    EXPECT_EQ(issued.Notes[0].VerificationCode, "AB12");
    EXPECT_EQ(issued.Notes[0].RpsNumber, "31");
    // Situation is taken from the Situacao attribute as it stands, "N", and is not mapped to
    // "Normal".
    EXPECT_EQ(issued.Notes[0].Situation, "N");

    const AnswerResult refused = reader.Read(AnswerKind::SyncSend,
                                             "<RetornoEnvio><Cabecalho><Sucesso>false</Sucesso></Cabecalho><Erro>"
                                             "<Codigo>1206</Codigo><Descricao>RPS já convertido</Descricao></Erro>"
                                             "</RetornoEnvio>");
    EXPECT_EQ(refused.Status, AnswerStatus::Error);
    // The reason is built from the Codigo and Descricao children named by Mensagem.Codigo and
    // Mensagem.Texto.
    EXPECT_EQ(refused.Reason, "1206 - RPS já convertido");
    // Success said in the header with nothing issued is no success.
    const AnswerResult empty = reader.Read(
        AnswerKind::SyncSend, "<RetornoEnvio><Cabecalho><Sucesso>true</Sucesso></Cabecalho></RetornoEnvio>");
    // This collection's rows carry SucessoCom=Notas, and a header that says true with no note is
    // refused as unrecognised.
    EXPECT_EQ(empty.Status, AnswerStatus::Error);
    EXPECT_EQ(empty.Reason, engine::kUnrecognisedAnswer);
}

TEST(AnswerReader, RefusesRowsWithoutEveryKind)
{
    // FromIni throws EmvlNFSeException when a kind has no section. Here Cancelamento and
    // ConsultaRps are missing, and the message must name at least "Cancelamento" in quotes.
    try {
        (void)engine::AnswerRows::FromIni(platform::IniFile::FromText("[EnvioSincrono]\nRaiz=A\n[EnvioAssincrono]\n"
                                                                      "Raiz=B\n[ConsultaLote]\nRaiz=C\n"));
        FAIL() << "rows without every kind";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), HasSubstr("\"Cancelamento\""));
    }
}

TEST(AnswerCsv, OneLinePerNoteWithFieldsQuotedWhereNeeded)
{
    AnswerResult result;
    result.Status = AnswerStatus::Error;
    result.Reason = "E1 - a; b; \"c\"";
    // Status prints as 2 for Error. The reason is quoted because it holds the separator and
    // quotes, each inner quote doubled. With no notes, the line has only its four result fields.
    EXPECT_EQ(engine::AnswerCsv(result, ";", "\n"),
              "Status;Motivo;Protocolo;DataCancelamento;Cnpj;InscricaoMunicipal;SerieRps;NumeroRps;NumeroNfse;"
              "DataEmissao;CodigoVerificacao;Situacao;DataCancelamentoNfse;ChaveCancelamento;Tipo;MotivoNfse\n"
              "2;\"E1 - a; b; \"\"c\"\"\";;\n");

    const AnswerResult lot =
        AbrasfReader().Read(AnswerKind::LotQuery, Lot("<ListaNfse>" + Note(1, 1) + Note(2, 2) + "</ListaNfse>"));
    const std::string csv = engine::AnswerCsv(lot, "|", "\n");
    // A Success result prints 0 and one line per note with all 16 fields. The reason, protocol and
    // cancel date are empty, followed by the note's fields, Tipo 1 and an empty MotivoNfse.
    EXPECT_THAT(csv, HasSubstr("\n0||||12345678000195|98765|NF|1|1|2026-12-01T10:00:01|CV1|Normal|||1|\n"));
    EXPECT_THAT(csv, HasSubstr("\n0||||12345678000195|98765|NF|2|2|2026-12-01T10:00:02|CV2|Normal|||1|\n"));
}

namespace {

// Splits one labels.csv line on commas outside double quotes; inside quotes, a doubled quote gives
// one quote. It starts with one empty field, so n unquoted commas give n+1 fields and an empty
// line gives one empty field.
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

} // namespace

// The published answers of real ABRASF 1.00 services, against what their labels say a
// correct reader extracts.
TEST(AnswerReader, ReadsRealAbrasf100AnswersAsLabelled)
{
    // Without the published answers, the test returns and passes.
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string folder = tests::StandardsDir() + "answers/";
    std::ifstream labels(folder + "labels.csv");
    ASSERT_TRUE(labels) << "sem as respostas publicadas em " << folder;
    const std::map<std::string, AnswerKind> kinds = {{"enviar_lote", AnswerKind::AsyncSend},
                                                     {"consultar_lote", AnswerKind::LotQuery},
                                                     {"cancelar", AnswerKind::Cancel},
                                                     {"consultar_nfse_rps", AnswerKind::RpsQuery}};
    const std::map<std::string, AnswerStatus> outcomes = {
        {"success", AnswerStatus::Success}, {"error", AnswerStatus::Error}, {"pending", AnswerStatus::Processing}};
    std::string line;
    // Skips the header line.
    std::getline(labels, line);
    int read = 0;
    while (std::getline(labels, line)) {
        const std::vector<std::string> f = CsvFields(line);
        // Columns used: 0 file name, 1 standard, 2 kind, 3 outcome, 4 protocol, 5 note number, 6
        // verification code, 8 message codes joined by ";". Rows of another standard or kind are
        // skipped.
        if (f.size() < 9 || f[1] != "abrasf-1.00" || !kinds.contains(f[2])) {
            continue;
        }
        SCOPED_TRACE(f[0]);
        const AnswerResult result = AbrasfReader().Read(kinds.at(f[2]), tests::ReadFile(folder + f[0]));
        // outcomes.at throws std::out_of_range for an outcome label missing from the map, and
        // gtest reports that as a failure of this test.
        EXPECT_EQ(result.Status, outcomes.at(f[3]));
        EXPECT_EQ(result.Protocol, f[4]);
        std::string codes;
        for (const engine::AnswerMessage& message : result.Messages) {
            codes += (codes.empty() ? "" : ";") + message.Code;
        }
        EXPECT_EQ(codes, f[8]);
        // Only successful query answers carry a note, so sends and cancels skip the note checks.
        if (result.Status == AnswerStatus::Success && f[2] != "cancelar" && f[2] != "enviar_lote") {
            ASSERT_EQ(result.Notes.size(), 1u);
            EXPECT_EQ(result.Notes[0].NfseNumber, f[5]);
            EXPECT_EQ(result.Notes[0].VerificationCode, f[6]);
            EXPECT_EQ(result.Notes[0].Situation, "Normal");
            EXPECT_THAT(result.Notes[0].Xml, testing::StartsWith("<ComplNfse>"));
        }
        ++read;
    }
    // The count catches a label file whose rows were all skipped, which would otherwise pass with
    // nothing read.
    EXPECT_EQ(read, 12);
}

// The published answers of real ABRASF 2.x services, read by the rows the 2.x collections install.
TEST(AnswerReader, ReadsRealAbrasf2AnswersAsLabelled)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string folder = tests::StandardsDir() + "answers/";
    std::ifstream labels(folder + "labels.csv");
    ASSERT_TRUE(labels) << "sem as respostas publicadas em " << folder;
    // A local reader built with the ABRASF22 rows, not the shared ABRASF 1.00 one.
    const AnswerReader reader(engine::AnswerRows::FromIni(
        platform::IniFile(tests::SourceDir() + "data/NFSe/Engine/Templates/ABRASF22/Respostas.ini")));
    const std::map<std::string, AnswerKind> kinds = {{"enviar_lote", AnswerKind::AsyncSend},
                                                     {"enviar_sincrono", AnswerKind::SyncSend},
                                                     {"cancelar", AnswerKind::Cancel}};
    const std::map<std::string, AnswerStatus> outcomes = {{"success", AnswerStatus::Success},
                                                          {"error", AnswerStatus::Error}};
    std::string line;
    std::getline(labels, line);
    int read = 0;
    while (std::getline(labels, line)) {
        const std::vector<std::string> f = CsvFields(line);
        if (f.size() < 9 || f[1] != "abrasf-2.x" || !kinds.contains(f[2])) {
            continue;
        }
        SCOPED_TRACE(f[0]);
        const AnswerResult result = reader.Read(kinds.at(f[2]), tests::ReadFile(folder + f[0]));
        EXPECT_EQ(result.Status, outcomes.at(f[3]));
        std::string codes;
        for (const engine::AnswerMessage& message : result.Messages) {
            codes += (codes.empty() ? "" : ";") + message.Code;
        }
        EXPECT_EQ(codes, f[8]);
        // Only a successful synchronous send carries a note in these labels.
        if (f[2] == "enviar_sincrono" && result.Status == AnswerStatus::Success) {
            ASSERT_EQ(result.Notes.size(), 1u);
            EXPECT_EQ(result.Notes[0].NfseNumber, f[5]);
            EXPECT_EQ(result.Notes[0].VerificationCode, f[6]);
            EXPECT_EQ(result.Notes[0].Cnpj, "ANON_CNPJ_PRESTADOR");
        }
        // The protocol is compared only for enviar_lote rows.
        if (f[2] == "enviar_lote") {
            EXPECT_EQ(result.Protocol, f[4]);
        }
        ++read;
    }
    // Four labelled 2.x answers must be read.
    EXPECT_EQ(read, 4);
}
