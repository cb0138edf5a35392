#include "transmission/BatchRun.h"

#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using transmission::BatchRun;
using transmission::PhaseState;

namespace {

constexpr const char* kFullAccount = "XML Gerado,XML Assinado,XML Enviado,NFSe Retornado,NFSe Exportado,";

transmission::BatchOptions Options(bool novoEnvio = true)
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NovoEnvio = novoEnvio;
    return options;
}

// A view that runs a check when a phase reaches a state.
class PhaseWatcher : public transmission::BatchView
{
public:
    PhaseWatcher(int phase, PhaseState state, std::function<void()> action)
        : m_phase(phase)
        , m_state(state)
        , m_action(std::move(action))
    { }
    void PhaseChanged(int phase, PhaseState state) override
    {
        if (phase == m_phase && state == m_state) {
            m_action();
        }
    }

private:
    int m_phase;
    PhaseState m_state;
    std::function<void()> m_action;
};

// The send of a city whose operation kept no log: the proxy's bare failure.
class BareFailureProxy : public TmvlProxyNFSe
{
public:
    using TmvlProxyNFSe::TmvlProxyNFSe;
    std::string Enviar(std::string_view, std::string_view) override { return "-1"; }
};

// A run that resumes the row's batch finds its notes with the stored protocol, whatever the
// send mode, and the city never gets the lot a second time.
void ExpectResumedByConsulting(tests::BatchFixture& fixture, const std::string& sendExtras)
{
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    BatchRun resumed(fixture.Root, Options(false));
    resumed.Prepare();
    resumed.SetParam(transmission::kParamSendExtras, sendExtras);
    resumed.Execute();
    EXPECT_EQ(resumed.Protocolo(), protocol);
    EXPECT_TRUE(resumed.Fase(4));
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.LotsSent(), 1);
}

} // namespace

TEST(BatchRun, AnAsynchronousLotCommitsItsProtocolBeforeConsultingAndStoresEveryNote)
{
    tests::BatchFixture fixture;
    // The update counter sees every note the batch writes to the row.
    fixture.Db->Exec("create table NOTAS_GRAVADAS (NUMERO varchar(30))");
    fixture.Db->Commit();
    fixture.Db->Exec(
        "create trigger TG_NOTAS_GRAVADAS for NFSE_RPS after update as begin "
        "if (new.RET_NFSE_NUMERO is not null) then insert into NOTAS_GRAVADAS values (new.RET_NFSE_NUMERO); "
        "end");
    fixture.Db->Commit();

    BatchRun run(fixture.Root, Options());
    run.Prepare();
    EXPECT_EQ(run.NumeroLote(), 12);
    std::string protocolSeenByOthers;
    PhaseWatcher watcher(4, PhaseState::Running,
                         [&] { protocolSeenByOthers = fixture.Row("RET_PROTOCOLO_ASSINCRONO"); });
    run.SetView(&watcher);

    EXPECT_TRUE(run.Execute()) << run.Historico();
    for (int phase = 1; phase <= 5; ++phase) {
        EXPECT_TRUE(run.Fase(phase)) << phase;
    }
    EXPECT_THAT(protocolSeenByOthers, StartsWith("PROT"));
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), protocolSeenByOthers);
    EXPECT_THAT(fixture.Db->Rows("select NUMERO from NOTAS_GRAVADAS"), testing::SizeIs(3));
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), fixture.Db->Rows("select max(NUMERO) from NOTAS_GRAVADAS").at(0).at(0));
    EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE"), "1");
    EXPECT_THAT(fixture.Row("RET_NFSE_XML"), HasSubstr("<CompNfse"));
    EXPECT_THAT(fixture.Row("RET_NFSE_XML"), HasSubstr("sistemas; suporte &amp; manutencao"));
    // Every note of the lot has its PDF beside the lot, under its own number.
    for (const auto& row : fixture.Db->Rows("select NUMERO from NOTAS_GRAVADAS")) {
        const std::string pdf = fixture.Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + row.at(0) + ".pdf";
        SCOPED_TRACE(pdf);
        EXPECT_THAT(tests::PdfText(pdf), HasSubstr(row.at(0)));
        EXPECT_THAT(tests::PdfText(pdf), HasSubstr("sistemas; suporte & manutencao"));
        struct stat info
        { };
        ASSERT_EQ(::stat(pdf.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the taker's documents, for the owner only";
        // For people to look at: a note as the local city issued it.
        const std::string shots = tests::ProgramDir() + "../screenshots/";
        std::filesystem::create_directories(shots);
        tests::RunProgram("/usr/bin/pdftoppm", {"-png", "-r", "80", "-singlefile", pdf, shots + "DANFSe-lote"});
    }
    EXPECT_NE(fixture.Row("RET_NFSE_DATA_EMISSAO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_NFSE_DATA_CANCELAMENTO"), "<null>");
    EXPECT_THAT(fixture.LogTexts(), testing::Contains(kFullAccount));
    EXPECT_EQ(fixture.Db->Value("select count(*) from USUARIO_LOG where TABLEID = ? and USUARIOID = ? and "
                                "TELA = 'Gerenciamento RPS' and MODULOID = 13",
                                {framework::SqlValue::Integer(tests::BatchFixture::kIdRps),
                                 framework::SqlValue::Integer(tests::BatchFixture::kIdUsuario)}),
              std::to_string(fixture.LogTexts().size()));
    EXPECT_EQ(fixture.LotsSent(), 1);
}

TEST(BatchRun, AFailedSendStoresNothingAsAProtocol)
{
    struct Case
    {
        const char* Name;
        bool BareFailure;
    };
    for (const Case& c : {Case {"-1;arquivo", false}, Case {"-1", true}}) {
        SCOPED_TRACE(c.Name);
        tests::BatchFixture fixture;
        if (!c.BareFailure) {
            fixture.Sim.On(
                "/nfse", "RecepcionarLoteRps",
                tools::CityAnswer::Envelope(
                    "<RecepcionarLoteRpsResponse xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
                    "<EnviarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo>"
                    "<Mensagem>RPS ja informado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                    "</EnviarLoteRpsResposta></RecepcionarLoteRpsResponse>"));
        }
        BatchRun run(fixture.Root, Options());
        run.Prepare();
        if (c.BareFailure) {
            run.ReplaceProxy(std::make_unique<BareFailureProxy>(&run.Engine()));
        }
        EXPECT_FALSE(run.Execute());
        EXPECT_FALSE(run.Fase(3));
        EXPECT_EQ(run.Protocolo(), "");
        EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), "<null>");
        EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "<null>");
        const std::vector<std::string> log = fixture.LogTexts();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.at(0), "Processo cancelado.\rNão foi possível enviar o xml para o servidor da prefeitura.");
        EXPECT_THAT(log.at(1), StartsWith("XML Gerado,XML Assinado,"));
    }
}

// A send answered with a fault (the city's server failing, perhaps after it stored the lot) is no
// refusal: the row stays marked as sent, and the next run asks the city about the RPS before it
// sends the lot, once.
TEST(BatchRun, ASendAnsweredWithoutTheCitysCodesKeepsTheRowMarked)
{
    tests::BatchFixture fixture(1, 2);
    fixture.Db->Exec("update NFSE_RPS set RPS_NUMERORPS = '101' where ID = ?",
                     {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
    bool faulted = false;
    fixture.Sim.On("/nfse", "RecepcionarLoteRps", [&](const tools::RecordedRequest& request) {
        if (!faulted) {
            faulted = true;
            return tools::CityAnswer::Fault("Server", "Erro interno do servidor");
        }
        return fixture.City.Answer(request);
    });
    {
        BatchRun first(fixture.Root, Options());
        first.Prepare();
        EXPECT_FALSE(first.Execute());
    }
    EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "1");
    EXPECT_THAT(fixture.LogTexts(), testing::Contains(HasSubstr("não traz protocolo nem os códigos de uma recusa")));

    BatchRun next(fixture.Root, Options());
    next.Prepare();
    EXPECT_TRUE(next.Execute()) << testing::PrintToString(fixture.LogTexts());
    const std::vector<tools::RecordedRequest> requests = fixture.Sim.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const tools::RecordedRequest& request) {
        return request.SoapAction.find("ConsultarNfsePorRps") != std::string::npos;
    })) << "the city was asked before the lot went again";
    EXPECT_EQ(fixture.LotsSent(), 1);
}

TEST(BatchRun, HomologationWritesOnlyTheAccount)
{
    tests::BatchFixture fixture(2, 2);
    BatchRun run(fixture.Root, Options());
    run.Prepare();
    EXPECT_FALSE(run.Producao());
    run.Execute();
    EXPECT_TRUE(run.Fase(4));
    for (const char* column : {"RET_PROTOCOLO_ASSINCRONO", "RET_NFSE_NUMERO", "RET_NFSE_XML", "RET_FASE1_XML_GERADO"}) {
        EXPECT_EQ(fixture.Row(column), "<null>") << column;
    }
    EXPECT_THAT(fixture.LogTexts(), testing::Contains(kFullAccount));
}

// A batch killed once its lot was accepted must be finished by consulting: sending it again
// would issue every note twice.
TEST(BatchRun, ABatchStoppedAfterTheSendResumesByConsulting)
{
    tests::BatchFixture fixture(1, 2);
    {
        BatchRun first(fixture.Root, Options());
        first.Prepare();
        PhaseWatcher killer(4, PhaseState::Running, [] { throw std::runtime_error("processo interrompido"); });
        first.SetView(&killer);
        first.Execute();
        EXPECT_TRUE(first.Fase(3));
        EXPECT_FALSE(first.Fase(4));
    }
    ASSERT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), StartsWith("PROT"));
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");

    ExpectResumedByConsulting(fixture, "");
}

// The lot consult's answer as the city gives it (the answer escaped inside its SOAP result), with
// one fault written into it.
struct WrongAnswer
{
    const char* Name;
    std::function<std::string(const std::string&)> Rewrite;
    std::vector<std::string> Named;
};

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& with)
{
    return std::regex_replace(text, std::regex(pattern), with, std::regex_constants::format_first_only);
}

// The first note number of an escaped answer, and the RPS number of its first note.
constexpr const char* kNoteNumber = "(&lt;InfNfse(?:(?!&gt;).)*&gt;\\s*&lt;Numero&gt;)[0-9]+(&lt;/Numero&gt;)";
constexpr const char* kRps101 = "(&lt;IdentificacaoRps(?:(?!&gt;).)*&gt;\\s*&lt;Numero&gt;)101(&lt;/Numero&gt;)";

// Every note the city returns is held to the lot that was sent before anything is stored: an
// answer with another RPS's note, two notes for one RPS or a number that would name a file
// elsewhere fails the run with both sides named, the row keeps no note, and a later run finds the
// lot's own notes by its protocol without sending it again.
TEST(BatchRun, ANoteThatIsNotOfTheLotSentIsNeverStored)
{
    const WrongAnswer faults[] = {
        {"another RPS's note",
         [](const std::string& body) { return ReplaceFirst(body, kRps101, "$01999999$2"); },
         {"RPS 999999", "RPS 101", "nada foi gravado"}},
        {"a hostile note number",
         [](const std::string& body) { return ReplaceFirst(body, kNoteNumber, "$01../../../../escaped$2"); },
         {"../../../../escaped", "nada foi gravado"}},
        {"two notes for one RPS",
         [](const std::string& body) {
             const size_t start = body.find("&lt;CompNfse");
             const size_t end = body.find("&lt;/CompNfse&gt;", start) + 17;
             const std::string copy = ReplaceFirst(body.substr(start, end - start), kNoteNumber, "$01777$2");
             return body.substr(0, end) + copy + body.substr(end);
         },
         {"ambígua", "777"}},
    };
    for (const WrongAnswer& fault : faults) {
        SCOPED_TRACE(fault.Name);
        tests::BatchFixture fixture(1, 2);
        bool rewritten = false;
        fixture.Sim.On("/nfse", "", [&](const tools::RecordedRequest& request) {
            tools::CityAnswer answer = fixture.City.Answer(request);
            if (request.SoapAction.find("ConsultarLoteRps") != std::string::npos &&
                answer.Body.find("CompNfse") != std::string::npos) {
                const std::string body = fault.Rewrite(answer.Body);
                rewritten = rewritten || body != answer.Body;
                answer.Body = body;
            }
            return answer;
        });
        BatchRun run(fixture.Root, Options());
        run.Prepare();
        EXPECT_FALSE(run.Execute());
        ASSERT_TRUE(rewritten);
        EXPECT_FALSE(run.Fase(4));
        EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
        EXPECT_EQ(fixture.Row("RET_NFSE_XML"), "<null>");
        EXPECT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), StartsWith("PROT"));
        const std::vector<std::string> account = fixture.LogTexts();
        ASSERT_FALSE(account.empty());
        for (const std::string& named : fault.Named) {
            EXPECT_THAT(account.front(), HasSubstr(named));
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tests::TempDir())) {
            EXPECT_THAT(entry.path().filename().string(), testing::Not(HasSubstr("escaped")));
        }

        fixture.Sim.On("/nfse", "",
                       [&](const tools::RecordedRequest& request) { return fixture.City.Answer(request); });
        ExpectResumedByConsulting(fixture, "");
    }
}

// Only notes make a synchronous send done; a city that answers with a protocol alone has the
// lot, and the protocol is what a later run consults.
TEST(BatchRun, ASynchronousAnswerWithoutNotesKeepsItsProtocol)
{
    tests::BatchFixture fixture(1, 2);
    BatchRun run(fixture.Root, Options());
    run.Prepare();
    run.SetParam(transmission::kParamSendExtras, "EnvioSincrono=true");
    run.Execute();
    EXPECT_TRUE(run.Fase(3));
    EXPECT_FALSE(run.Fase(4));
    EXPECT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), StartsWith("PROT"));
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_THAT(fixture.LogTexts(), ElementsAre("XML Gerado,XML Assinado,XML Enviado,"));

    ExpectResumedByConsulting(fixture, "EnvioSincrono=true");
}

// The RPS manager offers to send a lot again, under a new number, only when its account says
// the city refused it ("Falha Retorno:"). A lot consultation answered with something that is no
// refusal (a page the reader does not know, an answer naming no error) must not say so: the lot
// may still give its notes, and sending it again would issue them twice.
TEST(BatchRun, OnlyTheCitysCodedRefusalIsAccountedAsARefusedLot)
{
    struct Row
    {
        const char* Name;
        tools::CityAnswer Answer;
        const char* Account;
    };
    const Row rows[] = {
        {"unreadable", tools::CityAnswer::Envelope("<OutraResposta><Qualquer>1</Qualquer></OutraResposta>"),
         "Retorno sem recusa da prefeitura:"},
        {"coded refusal",
         tools::CityAnswer::Envelope(
             "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
             "<ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo><Mensagem>Lote com erros</Mensagem>"
             "</MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>"),
         "Falha Retorno:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        tests::BatchFixture fixture(1, 2);
        fixture.Sim.On("/nfse", "ConsultarLoteRps", row.Answer);
        BatchRun run(fixture.Root, Options());
        run.Prepare();
        EXPECT_FALSE(run.Execute());
        EXPECT_THAT(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), StartsWith("PROT"));
        EXPECT_THAT(fixture.LogTexts(), testing::Contains(HasSubstr(row.Account)));
        if (std::string(row.Name) == "unreadable") {
            EXPECT_THAT(fixture.LogTexts(), testing::Not(testing::Contains(HasSubstr("Falha Retorno:"))));
        }
    }
}

TEST(BatchRun, ChangedParametersAreStoredAndAccounted)
{
    tests::BatchFixture fixture(1, 2);
    {
        BatchRun run(fixture.Root, Options());
        run.Prepare();
        run.SetParam(transmission::kParamSendExtras, "Cabecalho=true");
        run.SetSendSynchronous(true);
        run.SaveChangedParams("Enviar Lote Nº 12 RPS para WebService Prefeitura", false);
    }
    BatchRun again(fixture.Root, Options());
    again.Prepare();
    EXPECT_EQ(again.Param(transmission::kParamSendExtras), "Cabecalho=true");
    EXPECT_FALSE(again.SendSynchronous()) << "o modo de envio só é gravado quando pode ser mudado";
    EXPECT_EQ(fixture.Db->Value("select LOG from USUARIO_LOG where FORMNAME = 'frmProcessarLoteRPS'"),
              "Parametro: \"PAR_ENVIO\" alterado de \"\" para \"Cabecalho=true\".");
    EXPECT_EQ(fixture.Db->Value("select TELA from USUARIO_LOG where FORMNAME = 'frmProcessarLoteRPS'"),
              "Enviar Lote Nº 12 RPS para WebService Prefeitura");
}

TEST(BatchRun, ReadsTheSendModeAndItsFailuresAsTheCityWritesThem)
{
    struct Case
    {
        const char* Answer;
        bool Failed;
    };
    for (const Case& c : {Case {"PROT5000", false}, Case {"-1", true}, Case {" -1 ", true},
                          Case {"-1;/pasta/log_resposta.xml", true}, Case {"", true}, Case {"-10", false}}) {
        SCOPED_TRACE(c.Answer);
        EXPECT_EQ(transmission::IsFailedAnswer(c.Answer), c.Failed);
    }
    EXPECT_EQ(transmission::ParameterValue("Cabecalho=true;EnvioSincrono=TRUE", "EnvioSincrono"), "TRUE");
    EXPECT_EQ(transmission::ParameterValue("Cabecalho=true", "EnvioSincrono"), "");
    EXPECT_EQ(transmission::SemicolonRule("a;b&amp;c&#231;d&ccedil;e&#xE7;f;"), "a:b&amp;c&#231;d&ccedil;e&#xE7;f:");
}

// The certificate is read when the run starts: one that can no longer sign ends the batch with
// its own reason before a byte is signed or sent; one about to expire is announced and used.
TEST(BatchRun, TheCertificatesValidityIsCheckedBeforeAnythingIsSigned)
{
    class Warnings : public transmission::BatchView
    {
    public:
        void CertificateWarning(const std::string& text) override { Texts.push_back(text); }
        void PhaseChanged(int phase, PhaseState state) override
        {
            Signing = Signing || (phase == 2 && state == PhaseState::Running);
        }
        std::vector<std::string> Texts;
        bool Signing = false;
    };
    struct Case
    {
        const char* Name;
        int ValidFromDays;
        int ValidToDays;
        bool Sent;
        const char* Reason;
    };
    const Case cases[] = {
        {"expired yesterday", -300, -1, false, "venceu em"},
        {"valid from next month", 30, 400, false, "só é válido a partir de"},
        {"expiring in 20 days", -300, 20, true, "daqui a 20 dias"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tests::BatchFixture fixture;
        // Over the fixture's own file.
        tests::MakeTestCertificate(tests::TempDir(), "empresa", tests::ValidityDays(c.ValidFromDays, c.ValidToDays));

        BatchRun run(fixture.Root, Options());
        run.Prepare();
        EXPECT_THAT(run.CertificateNotice(), HasSubstr(c.Reason));
        Warnings view;
        run.SetView(&view);
        EXPECT_EQ(run.Execute(), c.Sent) << run.Historico();
        EXPECT_EQ(fixture.LotsSent(), c.Sent ? 1 : 0);
        EXPECT_EQ(view.Signing, c.Sent);
        const std::vector<std::string> log = fixture.LogTexts();
        ASSERT_FALSE(log.empty());
        if (c.Sent) {
            EXPECT_THAT(view.Texts, ElementsAre(HasSubstr(c.Reason)));
            EXPECT_THAT(log, testing::Contains(HasSubstr(c.Reason)));
        } else {
            EXPECT_THAT(log.at(0), AllOf(StartsWith("Processo cancelado.\r"), HasSubstr(c.Reason)));
            EXPECT_EQ(run.XmlAssinado(), "");
            EXPECT_EQ(fixture.Row("RET_FASE2_XML_ASSINADO"), "<null>");
        }
    }
}

// A city whose collection has no rows to read its answers is refused when the window opens: a lot
// could reach the city and its answer be unreadable, leaving the user unsure whether it left.
TEST(BatchRun, ACityWhoseAnswersCannotBeReadIsRefusedBeforeAnythingIsSent)
{
    tests::BatchFixture fixture;
    std::filesystem::remove(fixture.Root + "NFSe/Engine/Templates/ABRASF/Respostas.ini");
    BatchRun run(fixture.Root, Options());
    EXPECT_THAT([&] { run.Prepare(); },
                testing::ThrowsMessage<transmission::BatchError>(
                    testing::AllOf(HasSubstr("PIRACICABA"), HasSubstr("ainda não sabe ler"),
                                   HasSubstr("nada foi enviado"), HasSubstr("Respostas.ini"))));
    EXPECT_FALSE(run.Execute());
    EXPECT_EQ(fixture.LotsSent(), 0);
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), "<null>");
}
