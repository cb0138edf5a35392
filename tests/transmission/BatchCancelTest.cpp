/*
 * Tests the cancel and consult runs of the batch against the fixture's simulated city. Each test
 * first issues the fixture's lot with a BatchRun, then builds a cancel or consult run from
 * BatchOptions. It calls Prepare before Execute and checks the run's phases, the NFSE_RPS row and
 * the log texts. The window tests drive the same runs through TfrmProcessarLoteRPS. The last test
 * loads the shared library in a separate host process, with the test's own database session closed
 * meanwhile.
 */
#include "transmission/BatchCancel.h"

#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/BatchRun.h"
#include "transmission/NoteMail.h"
#include "transmission/frmProcessarLoteRPS.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::Contains;
using testing::HasSubstr;
using transmission::BatchRun;

namespace {

// Options for a cancel run: the fixture's row and user plus the note number to cancel, which is
// the only field the issuing options in Issue leave unset.
transmission::BatchOptions Cancel(const std::string& numero)
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NumeroNFSe = numero;
    return options;
}

// Options for a consult by RPS number; an idRps of 0 addresses no row, so a run built from them
// can only report, never write the note into NFSE_RPS.
transmission::BatchOptions Consult(const std::string& numeroRps, int idRps)
{
    transmission::BatchOptions options;
    options.IdRps = idRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NumeroRps = numeroRps;
    return options;
}

// Issues the fixture's lot in production and gives the number the row keeps.
std::string Issue(tests::BatchFixture& fixture)
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    BatchRun run(fixture.Root, options);
    run.Prepare();
    // EXPECT rather than ASSERT, so a failed issue prints the run's history and still returns the
    // row's value; callers check it against "<null>".
    EXPECT_TRUE(run.Execute()) << run.Historico();
    return fixture.Row("RET_NFSE_NUMERO");
}

// The same city, now reached as its homologation service.
void SwitchToHomologation(tests::BatchFixture& fixture)
{
    std::string config = tests::ReadFile(fixture.Root + "nfseConfig.ini");
    // 10 is the length of "Ambiente=1", so only that key's value changes, to 2; the config written
    // by the fixture is expected to contain that text.
    config.replace(config.find("Ambiente=1"), 10, "Ambiente=2");
    tests::WriteFile(fixture.Root + "nfseConfig.ini", config);
    // The homologation server list points the city's section at the simulator's /nfse endpoint, so
    // the switched run still reaches the fixture's simulated city.
    tests::WriteFile(fixture.Root + "nfseServidoresHom.ini", "[PIRACICABA]\nNFSe=" + fixture.Sim.BaseUrl() + "/nfse\n");
}

// A proxy whose cancellation call fails the way a lost connection would, used to check that the
// exception's text reaches the window and that the first step shows as failed.
class ThrowingProxy : public TmvlProxyNFSe
{
public:
    using TmvlProxyNFSe::TmvlProxyNFSe;
    std::string CancelarNota(std::string_view, std::string_view) override
    {
        throw std::runtime_error("Falha de comunicação com a prefeitura");
    }
};

TEST(CancelKey, SomeCitiesDecorateTheNumber)
{
    // The same number gives three shapes of key depending on the city code: a suffix, the number
    // repeated, or the number unchanged, which is also the result for code 0.
    EXPECT_EQ("1234_2", transmission::CancelKey("1234", 3106200));
    EXPECT_EQ("1234_1234", transmission::CancelKey("1234", 3501608));
    EXPECT_EQ("1234", transmission::CancelKey("1234", 3550308));
    EXPECT_EQ("1234", transmission::CancelKey("1234", 0));
}

TEST(BatchCancel, MarksTheRowCancelledOnTheCitysDateOrTheServersInBothEnvironments)
{
    struct Case
    {
        const char* Name;
        bool Homologation;
        bool Dated;
    };
    // The four cases cross the environment with whether the city's answer carries its own
    // cancellation date.
    const Case cases[] = {
        {"production, dated", false, true},
        {"production, no date", false, false},
        {"homologation, dated", true, true},
        {"homologation, no date", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tests::BatchFixture fixture(1, 2);
        const std::string numero = Issue(fixture);
        ASSERT_NE("<null>", numero);
        if (!c.Dated) {
            // An empty cancel date makes the simulated city answer without one, so the row must
            // fall back to the date checked below.
            fixture.City.SetCancelDateTime("");
        }
        if (c.Homologation) {
            SwitchToHomologation(fixture);
        }
        // The fixture's program folder serves every case: no document of an earlier one counts.
        std::filesystem::remove(transmission::CancelDocumentFile(fixture.Root, 12, numero));
        BatchRun run(fixture.Root, Cancel(numero));
        run.Prepare();
        // Producao() is false exactly when the config was switched to homologation.
        EXPECT_EQ(c.Homologation, !run.Producao());
        EXPECT_TRUE(run.Execute()) << run.Historico();
        EXPECT_TRUE(run.Fase(1));
        EXPECT_TRUE(run.Fase(2));
        // Today's date is read from the database, as the run falls back to the server's date, not
        // the test machine's.
        const std::string today = fixture.Db->Value("select current_date from RDB$DATABASE");
        EXPECT_EQ(c.Dated ? "2026-01-16" : today, fixture.Row("RET_NFSE_DATA_CANCELAMENTO"));
        EXPECT_EQ(numero, fixture.Row("RET_NFSE_NUMERO")) << "the note itself stays";
        // The city's answer is the cancellation document the accountant gets; only a real one.
        EXPECT_EQ(!c.Homologation, std::filesystem::exists(transmission::CancelDocumentFile(fixture.Root, 12, numero)));
        EXPECT_THAT(
            fixture.LogTexts(),
            Contains("NFSe Nº " + numero + " Cancelamento enviado,NFSe Nº " + numero + " Cancelamento retornado,"));
        // The city has it cancelled: a second request is refused and changes nothing.
        fixture.Db->Exec("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = null where ID = ?",
                         {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
        fixture.Db->Commit();
        BatchRun again(fixture.Root, Cancel(numero));
        again.Prepare();
        EXPECT_FALSE(again.Execute());
        EXPECT_TRUE(again.Fase(1));
        // The second run gets through phase 1 and fails in phase 2 on the city's refusal.
        EXPECT_FALSE(again.Fase(2));
        EXPECT_EQ("<null>", fixture.Row("RET_NFSE_DATA_CANCELAMENTO"));
        EXPECT_THAT(fixture.LogTexts(), Contains(HasSubstr("ja esta cancelada")));
    }
}

TEST(BatchConsult, WritesTheNoteOfTheRpsOnlyToARowItWasGiven)
{
    tests::BatchFixture fixture(1, 2);
    ASSERT_NE("<null>", Issue(fixture));
    // The answer of the lot was lost: the row knows nothing of its notes.
    fixture.Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = null, RET_NFSE_XML = null, RET_FASE4_RETORNO_NFSE = null "
                     "where ID = ?",
                     {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();

    // The export's consult addresses no row.
    BatchRun anonymous(fixture.Root, Consult("102", 0));
    anonymous.Prepare();
    EXPECT_TRUE(anonymous.Execute()) << anonymous.Historico();
    // Though the consult succeeded, the row stays untouched because the options named no row.
    EXPECT_EQ("<null>", fixture.Row("RET_NFSE_NUMERO"));

    BatchRun run(fixture.Root, Consult("102", tests::BatchFixture::kIdRps));
    run.Prepare();
    EXPECT_TRUE(run.Execute()) << run.Historico();
    EXPECT_NE("<null>", fixture.Row("RET_NFSE_NUMERO"));
    // "1" marks that the note returned by the city was stored in this row.
    EXPECT_EQ("1", fixture.Row("RET_FASE4_RETORNO_NFSE"));
    EXPECT_THAT(fixture.Row("RET_NFSE_XML"), HasSubstr("<CompNfse"));
    EXPECT_THAT(fixture.LogTexts(), Contains("Consultar RPS Nº 102 enviado,Consulta RPS Nº 102 retornado,"));

    // An RPS the city does not know: the second step fails and nothing is written.
    fixture.Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = null where ID = ?",
                     {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
    BatchRun unknown(fixture.Root, Consult("999", tests::BatchFixture::kIdRps));
    unknown.Prepare();
    EXPECT_FALSE(unknown.Execute());
    EXPECT_TRUE(unknown.Fase(1));
    EXPECT_FALSE(unknown.Fase(4));
    EXPECT_EQ("<null>", fixture.Row("RET_NFSE_NUMERO"));

    // A city still processing the RPS: the second step fails and nothing is written either.
    fixture.Sim.On("/nfse", "ConsultarNfsePorRps",
                   tools::CityAnswer::Envelope(
                       "<ConsultarNfsePorRpsResponse xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
                       "<ConsultarNfseRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E92</Codigo>"
                       "<Mensagem>RPS ainda não foi processado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                       "</ConsultarNfseRpsResposta></ConsultarNfsePorRpsResponse>"));
    // The simulator now answers every consult with a return message instead of a note; phase 1
    // still passes, phase 4 fails, and the history never reports an answer as "retornado".
    BatchRun processing(fixture.Root, Consult("102", tests::BatchFixture::kIdRps));
    processing.Prepare();
    EXPECT_FALSE(processing.Execute());
    EXPECT_TRUE(processing.Fase(1));
    EXPECT_FALSE(processing.Fase(4));
    EXPECT_EQ("<null>", fixture.Row("RET_NFSE_NUMERO"));
    EXPECT_THAT(processing.Historico(), testing::Not(HasSubstr("retornado")));
}

TEST(BatchCancelWindow, ShowsItsTwoStepsAndAnErrorAndLetsTheUserClose)
{
    tests::BatchFixture fixture(1, 2);
    const std::string numero = Issue(fixture);
    {
        // Each block scopes one window, so it is destroyed before the next opens on the same
        // fixture and row.
        TfrmProcessarLoteRPS window(fixture.Root, Cancel(numero), 1, true);
        window.Prepare();
        // A cancel run shows the gbCancelaNFSe group; a consult run shows gbConsultaNFSe instead.
        EXPECT_NE(nullptr, window.findChild<QWidget*>(QStringLiteral("gbCancelaNFSe")));
        EXPECT_EQ(QString::fromStdString("Cancelar NFSe Nº " + numero), window.windowTitle());
        window.Executar();
        for (int step = 1; step <= 2; ++step) {
            // Each step icon keeps its PhaseState as an int in the "estado" property.
            EXPECT_EQ(static_cast<int>(transmission::PhaseState::Done), window.StepIcon(step)->property("estado"))
                << step;
        }
        EXPECT_THAT(window.mmTipado()->toPlainText().toStdString(), HasSubstr("Status: SUCESSO"));
        EXPECT_TRUE(window.btnFechar()->isEnabled());
    }
    {
        TfrmProcessarLoteRPS window(fixture.Root, Cancel(numero), 1, true);
        window.Prepare();
        // The proxy is swapped after Prepare and before Executar, built on the run's own engine,
        // so only the cancellation call fails.
        window.Run().ReplaceProxy(std::make_unique<ThrowingProxy>(&window.Run().Engine()));
        window.Executar();
        EXPECT_EQ(static_cast<int>(transmission::PhaseState::Failed), window.StepIcon(1)->property("estado"));
        // The exception's message is shown verbatim in the formatted XML pane.
        EXPECT_EQ(QStringLiteral("Falha de comunicação com a prefeitura"), window.mmXMLFormatado()->toPlainText());
        EXPECT_TRUE(window.btnFechar()->isEnabled());
    }
    {
        TfrmProcessarLoteRPS window(fixture.Root, Consult("101", 0), 1, true);
        window.Prepare();
        EXPECT_NE(nullptr, window.findChild<QWidget*>(QStringLiteral("gbConsultaNFSe")));
        window.Executar();
        EXPECT_EQ(static_cast<int>(transmission::PhaseState::Done), window.StepIcon(2)->property("estado"));
    }
}

// A program that asks without a window of its own, in an office that sends without anyone
// pressing "Enviar", gets its answer back: the window closes once the city has answered, where
// it used to wait for a reader who is not there.
TEST(BatchCancelWindow, ACallerWithoutWindowInAnUnattendedOfficeIsNotKeptWaiting)
{
    tests::BatchFixture fixture(1, 2);
    const std::string numero = Issue(fixture);
    // ENVIOAUTOMATICO=1 under AUTOLOGIN makes the office send without anyone pressing "Enviar".
    tests::WriteFile(fixture.Root + "connection.ini",
                     tests::ReadFile(fixture.Root + "connection.ini") + "[AUTOLOGIN]\nENVIOAUTOMATICO=1\n");
    // The library takes its program folder from the program that loaded it.
    std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, fixture.Root + "host");
    fixture.Db.reset(); // the embedded database opens in one process at a time
    const std::string library = tests::ProgramDir() + "NotaviaNFSe.so";
    const std::string id = std::to_string(tests::BatchFixture::kIdRps);
    // Each call lists the library entry point followed by its own arguments; the consult runs
    // before the cancel.
    const std::vector<std::vector<std::string>> calls {
        {"ConsultaNFSe", "102", "12", "1"},
        {"CancelarNota", id, numero, "3538709", "1"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.at(0));
        // timeout gets a bound of 60 seconds, then the host, the library and the call; it exits
        // with 124 when the bound kills the host.
        std::vector<std::string> args {"60", fixture.Root + "host", library};
        args.insert(args.end(), call.begin(), call.end());
        const auto run = tests::RunProgram("/usr/bin/timeout", args);
        EXPECT_EQ(0, run.Status) << "a status of 124 is a window left waiting\n" << run.Errors;
        // A finished call prints its result and then "descarregada", so both lines must appear, in
        // this order.
        EXPECT_EQ("resultado=1\ndescarregada\n", run.Output);
    }
    // The database is reopened only after both host processes have exited; the cancel call must
    // have left a date on the row.
    fixture.Db = std::make_unique<tests::DatabaseSession>(fixture.DatabasePath);
    EXPECT_NE("<null>", fixture.Row("RET_NFSE_DATA_CANCELAMENTO"));
}

} // namespace
