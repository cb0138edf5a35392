/*
 * Tests the RPS manager window and the app functions it uses: the status worked out from a row's
 * phase marks, the month a reference date selects, and the window's filter, grid, send, cancel,
 * e-mail resend, substitution and "send without answer" actions, plus settings kept per user. The
 * GerenciadorRPS fixture fills one provider's month with a row of each state and some rows the
 * month must leave out, then installs the fake library. Each test opens the window with Abrir,
 * moves the dataset to a row with LocateID and calls an action. The fixture records every library
 * call in Calls and scripts each call's result through Answer. Message texts are drained with
 * TakeShownTexts and answers to questions are queued with SetNextAnswer, so each check sees only
 * what its own step showed.
 */
#include "app/MainMenu.h"
#include "app/frmGerenciadorRPS.h"
#include "app/frmSubstituirNFSe.h"
#include "framework/controls/CmDBGrid.h"
#include "framework/forms/MessageBox.h"
#include "platform/Clock.h"
#include "tests/app/LibraryFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Columns of a row whose four phases are all marked "1" and that holds a note number and XML. With
// an empty numero it becomes the row that finished every phase yet got no number back, which the
// status rules treat as not issued.
std::map<std::string, std::string> Emitido(const std::string& numero)
{
    return {{"RET_FASE1_XML_GERADO", "1"},   {"RET_FASE2_XML_ASSINADO", "1"}, {"RET_FASE3_XML_ENVIADO", "1"},
            {"RET_FASE4_RETORNO_NFSE", "1"}, {"RET_NFSE_NUMERO", numero},     {"RET_NFSE_XML", "<Nfse/>"}};
}

std::map<std::string, std::string> Com(std::map<std::string, std::string> row,
                                       const std::map<std::string, std::string>& more)
{
    // std::map::insert never overwrites, so a key already in row keeps its value and more only
    // adds keys; callers pass only keys the base row lacks, such as the RPS number and date.
    row.insert(more.begin(), more.end());
    return row;
}

// A month of one provider holding a row of every kind, and rows the month must leave out.
class GerenciadorRPS : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Both are cleared before any row is made, so answers queued or texts shown by an earlier
        // test cannot reach this test's checks.
        framework::MessageBox::ClearAnswers();
        framework::MessageBox::TakeShownTexts();
        // Each id is kept so tests can move the list to that row with LocateID; the issued row,
        // RPS 1, holds note 2026000010, which the cancel and settle tests later expect to see.
        m_emitido = InsertRps(Com(Emitido("2026000010"), {{"RPS_NUMERORPS", "1"}, {"RPS_DATAEMISSAO", "2028-02-01"}}));
        m_pendente = InsertRps({{"RPS_NUMERORPS", "2"}, {"RPS_DATAEMISSAO", "2028-02-10"}});
        // Three phases and a protocol, but no fourth phase and no number: by the CalcStatus table
        // this is Enviado, a send waiting for the city.
        m_enviado = InsertRps({{"RPS_NUMERORPS", "3"},
                               {"RPS_DATAEMISSAO", "2028-02-15"},
                               {"RET_FASE1_XML_GERADO", "1"},
                               {"RET_FASE2_XML_ASSINADO", "1"},
                               {"RET_FASE3_XML_ENVIADO", "1"},
                               {"RET_PROTOCOLO_ASSINCRONO", "PROT-77"}});
        // An issued row with a cancellation date; the filter lists it only under Cancelados, never
        // under Emitidos.
        m_cancelado = InsertRps(Com(
            Emitido("2026000011"),
            {{"RPS_NUMERORPS", "4"}, {"RPS_DATAEMISSAO", "2028-02-20"}, {"RET_NFSE_DATA_CANCELAMENTO", "2028-02-21"}}));
        // Every phase done but no number came back: not issued.
        m_semNumero = InsertRps(Com(Emitido(""), {{"RPS_NUMERORPS", "5"}, {"RPS_DATAEMISSAO", "2028-02-25"}}));
        // Issued with a time on the last day of a leap February.
        m_ultimoDia = InsertRps({{"RPS_NUMERORPS", "6"}, {"RPS_DATAEMISSAO", "2028-02-29 18:30:00"}});
        // RPS 7 falls in the next month and RPS 8 in the previous one, and RPS 9 is in the month
        // but under another provider's document, so none of the three is listed for the default
        // reference date; RPS 7 is the only row the next month shows.
        InsertRps({{"RPS_NUMERORPS", "7"}, {"RPS_DATAEMISSAO", "2028-03-01"}});
        InsertRps({{"RPS_NUMERORPS", "8"}, {"RPS_DATAEMISSAO", "2028-01-31"}});
        InsertRps(
            {{"RPS_NUMERORPS", "9"}, {"RPS_DATAEMISSAO", "2028-02-12"}, {"PRE_CPFCNPJPRESTADOR", "99888777000166"}});
        // Installed after the rows exist, so every library call a test makes reaches the fake
        // library.
        InstallLibrary("fake");
    }

    // Carregar runs before the date is set because loading restores the user's saved reference
    // date (see SettingsAreKeptPerUser), which would otherwise replace the one the test asks for.
    std::unique_ptr<TfrmGerenciadorRPS> Abrir(const QDate& dataRef = QDate(2028, 2, 14))
    {
        auto window = std::make_unique<TfrmGerenciadorRPS>(*Module);
        window->Carregar();
        window->edtDataRef()->setDate(dataRef);
        return window;
    }

    // The RPS numbers the list shows.
    static std::string Listados(TfrmGerenciadorRPS& window)
    {
        // Every RPS number listed here has one digit, so the concatenation reads as the ordered
        // list of rows, such as "123456".
        std::string numbers;
        TCmDataSet& rps = window.NFSE_RPS();
        // Reads the dataset by row position and the column's index instead of moving the current
        // record, so listing does not change which row an action will work on.
        for (int row = 0; row < rps.RecordCount(); ++row) {
            numbers += rps.ValueAt(row, rps.FieldByName("RPS_NUMERORPS").Index()).AsString();
        }
        return numbers;
    }

    static void Filtrar(TfrmGerenciadorRPS& window, bool emitidos, bool pendentes, bool cancelados)
    {
        window.chkEmitidos()->setChecked(emitidos);
        window.chkPendentes()->setChecked(pendentes);
        window.chkCancelados()->setChecked(cancelados);
        // The filter is applied explicitly after the boxes are set, and again after the reference
        // date changes, before the list is read.
        window.AplicarFiltro();
    }

    // Row ids filled by SetUp; they are zero until then.
    int m_emitido = 0;
    int m_pendente = 0;
    int m_enviado = 0;
    int m_cancelado = 0;
    int m_semNumero = 0;
    int m_ultimoDia = 0;
};

// By the case names, the RpsRetorno values are the four phase marks, the note number and the
// asynchronous protocol. Issued needs all four phases as "1" and a number. With no number, a
// protocol makes the row Enviado, and without a protocol it stays Pendente, as does a row with any
// phase holding a text other than "1".
TEST(RpsStatus, IssuedOnlyWithEveryPhaseAndANumber)
{
    struct Case
    {
        const char* Name;
        app::RpsRetorno Row;
        app::RpsStatus Expected;
    };
    const Case cases[] = {
        {"issued", {"1", "1", "1", "1", "10", ""}, app::RpsStatus::Emitido},
        {"issued after an asynchronous send", {"1", "1", "1", "1", "10", "P1"}, app::RpsStatus::Emitido},
        {"every phase, no number", {"1", "1", "1", "1", "", ""}, app::RpsStatus::Pendente},
        {"every phase, no number, a protocol", {"1", "1", "1", "1", "", "P1"}, app::RpsStatus::Enviado},
        {"sent, waiting", {"1", "1", "1", "", "", "P1"}, app::RpsStatus::Enviado},
        {"a phase as another text", {"1", "1", "S", "1", "10", ""}, app::RpsStatus::Pendente},
        {"never sent", {"", "", "", "", "", ""}, app::RpsStatus::Pendente},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, app::CalcStatus(c.Row));
    }
}

// Inicio is the month's first day and Proximo the first day of the following month, both as
// year-month-day text. A range of "at or after Inicio and before Proximo" therefore also takes a
// time on the last day, as RPS 6 in the fixture shows. The label is the Portuguese month name,
// "de" and the year.
TEST(RpsMonth, BoundsTheMonthByTheFirstDayOfTheNext)
{
    EXPECT_EQ("2028-02-01", app::MesDe(QDate(2028, 2, 29)).Inicio);
    EXPECT_EQ("2028-03-01", app::MesDe(QDate(2028, 2, 29)).Proximo);
    EXPECT_EQ("2026-12-01", app::MesDe(QDate(2026, 12, 31)).Inicio);
    EXPECT_EQ("2027-01-01", app::MesDe(QDate(2026, 12, 31)).Proximo) << "December ends in the next year";
    EXPECT_EQ(u"Março de 2026"_s, app::RotuloMes(QDate(2026, 3, 5)));
    EXPECT_EQ(u"Janeiro de 2005"_s, app::RotuloMes(QDate(2005, 1, 31)));
}

// Emitidos selects the issued row 1, Pendentes the rows neither issued nor cancelled (2, 3, 5, 6),
// and Cancelados row 4. A combination lists the union of its boxes, and no box at all lists every
// row, like all three; for example E-C gives "14".
TEST_F(GerenciadorRPS, EachCombinationOfTheBoxesListsItsRows)
{
    struct Case
    {
        bool Emitidos;
        bool Pendentes;
        bool Cancelados;
        const char* Expected;
    };
    // 1 issued, 2 pending, 3 sent, 4 cancelled, 5 every phase but no number, 6 last day with a time.
    const Case cases[] = {
        {true, true, true, "123456"}, {false, false, false, "123456"}, {true, true, false, "12356"},
        {true, false, true, "14"},    {false, true, true, "23456"},    {true, false, false, "1"},
        {false, true, false, "2356"}, {false, false, true, "4"},
    };
    auto window = Abrir();
    // The month label follows the reference date, and the client label names the provider whose
    // rows are listed.
    EXPECT_EQ(u"Fevereiro de 2028"_s, window->lblMes()->text());
    EXPECT_EQ(u"Oficina Técnica Ltda"_s, window->findChild<QLabel*>(u"pnlCliente"_s)->text());
    for (const Case& c : cases) {
        // Names each case by its boxes, for example "-P-" for Pendentes alone.
        SCOPED_TRACE(std::string(c.Emitidos ? "E" : "-") + (c.Pendentes ? "P" : "-") + (c.Cancelados ? "C" : "-"));
        Filtrar(*window, c.Emitidos, c.Pendentes, c.Cancelados);
        EXPECT_EQ(c.Expected, Listados(*window));
    }
    // Another month of the same provider.
    window->edtDataRef()->setDate(QDate(2028, 3, 3));
    Filtrar(*window, true, true, true);
    EXPECT_EQ("7", Listados(*window));
}

TEST_F(GerenciadorRPS, TheGridCannotEditAndShowsItsColumns)
{
    auto window = Abrir();
    TCmDBGrid* grid = window->CmDBGrid1();
    ASSERT_NE(nullptr, grid->model());
    // Twelve columns; the header checks that follow pin columns by position, so moving or
    // inserting a column breaks them.
    ASSERT_EQ(12, grid->model()->columnCount());
    EXPECT_EQ(u"Nº Lote"_s, grid->model()->headerData(1, Qt::Horizontal).toString());
    EXPECT_EQ(u"Tomador"_s, grid->model()->headerData(9, Qt::Horizontal).toString());
    EXPECT_EQ(u"E-mail"_s, grid->model()->headerData(10, Qt::Horizontal).toString());
    EXPECT_EQ(u"Situação"_s, grid->model()->headerData(11, Qt::Horizontal).toString());
    // Editing is shut both in the model's flags for a cell and in the view's edit triggers.
    const QModelIndex cell = grid->model()->index(0, 3);
    EXPECT_FALSE(grid->model()->flags(cell).testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(QAbstractItemView::NoEditTriggers, grid->editTriggers());
}

TEST_F(GerenciadorRPS, SendGuardsAndTheNewSendFlag)
{
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    // Every library call reports failure, so the cases check only what is sent, not what the city
    // returns.
    Answer = [](const RecordedCall&) { return false; };

    struct Case
    {
        const char* Name;
        int Id;
        const char* Message; // empty: the library is called
        bool NovoEnvio;
    };
    // Issued and cancelled rows are stopped with a message before the library is called. Pending
    // rows and rows with every phase but no number go as a new send, while a sent row with a
    // protocol is resumed with NovoEnvio false.
    const Case cases[] = {
        {"issued", m_emitido, "Lote de RPS já foi transformado em NFSe.", false},
        {"cancelled", m_cancelado, "Lote de RPS já foi transformado em NFSe.", false},
        {"pending", m_pendente, "", true},
        {"sent, resumes its protocol", m_enviado, "", false},
        {"every phase but no number", m_semNumero, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Calls is cleared per case, so the count checks only this send.
        Calls.clear();
        window->NFSE_RPS().LocateID(c.Id);
        window->EnviarLote();
        const QStringList shown = framework::MessageBox::TakeShownTexts();
        if (*c.Message != '\0') {
            EXPECT_TRUE(Calls.empty());
            // A guarded row shows exactly that one text and makes no call.
            EXPECT_EQ(QStringList {QString::fromUtf8(c.Message)}, shown);
            continue;
        }
        ASSERT_EQ(1u, Calls.size());
        EXPECT_EQ("ProcessarLote", Calls[0].Export);
        EXPECT_EQ(c.Id, Calls[0].IdRps);
        EXPECT_EQ(c.NovoEnvio, Calls[0].NovoEnvio);
        EXPECT_EQ(c.Id, window->NFSE_RPS().CurrentID()) << "the list comes back to the row";
    }

    // A failed send still reloads the list: the library may have kept a protocol.
    window->NFSE_RPS().LocateID(m_pendente);
    // The scripted library stores a protocol and commits before reporting failure; StatusAtual can
    // read Enviado only if the window reads the row again after the failed call.
    Answer = [&](const RecordedCall&) {
        Db->Exec("update NFSE_RPS set RET_PROTOCOLO_ASSINCRONO = 'PROT-88' where ID = " + std::to_string(m_pendente));
        Db->Commit();
        return false;
    };
    window->EnviarLote();
    EXPECT_EQ(app::RpsStatus::Enviado, window->StatusAtual());

    // An error of the library is shown, not thrown out of the menu.
    Answer = [](const RecordedCall&) -> bool { throw std::runtime_error("falha na biblioteca"); };
    window->EnviarLote();
    // The text of the thrown exception is what the message box shows.
    EXPECT_EQ(QStringList {u"falha na biblioteca"_s}, framework::MessageBox::TakeShownTexts());
}

TEST_F(GerenciadorRPS, CancelAsksFirstAndShowsWhatWillBeSent)
{
    // The cancel parameter's code is expected back in the confirmation as "Código de cancelamento:
    // 2".
    ASSERT_TRUE(Module->SetParam("PAR_CANCELA", "CodigoCancelamento=2;Extras="));
    auto window = Abrir();
    Filtrar(*window, true, true, true);

    // A row without a note ignores the cancel silently.
    window->NFSE_RPS().LocateID(m_pendente);
    // The pending row has no note number, so no question is shown and no call is made.
    window->CancelarNFSe();
    EXPECT_TRUE(framework::MessageBox::TakeShownTexts().isEmpty());

    window->NFSE_RPS().LocateID(m_emitido);
    // On No, the one question asked must carry the note number, the taker's name and the
    // cancellation code, and nothing goes to the library.
    framework::MessageBox::SetNextAnswer(QMessageBox::No);
    window->CancelarNFSe();
    const QStringList asked = framework::MessageBox::TakeShownTexts();
    ASSERT_EQ(1, asked.size());
    for (const QString& part : {u"2026000010"_s, u"Padaria Pão & Cia"_s, u"Código de cancelamento: 2"_s}) {
        EXPECT_TRUE(asked[0].contains(part)) << part.toStdString();
    }
    EXPECT_TRUE(Calls.empty()) << "No sends nothing";

    // The scripted library records a cancellation date and reports success.
    Answer = [&](const RecordedCall&) {
        Db->Exec("update NFSE_RPS set RET_NFSE_DATA_CANCELAMENTO = '2028-02-22' where ID = " +
                 std::to_string(m_emitido));
        Db->Commit();
        return true;
    };
    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    window->CancelarNFSe();
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ("CancelarNota", Calls[0].Export);
    // The note number sent is the issued row's.
    EXPECT_EQ("2026000010", Calls[0].NumeroNFSe);
    EXPECT_TRUE(window->CanceladoAtual()) << "the list is read again after a cancel";
}

TEST_F(GerenciadorRPS, TheMenuOpensItAsTheWorkWindowAndClosingKeepsTheSettings)
{
    TfrmMainMenu menu;
    // The item is found by its object name. Triggering it must open the manager as the menu's
    // current work window, visible, with the part of the title before " - " naming it.
    QAction* item = menu.findChild<QAction*>(u"GerenciadordeRPS1"_s);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    auto* window = qobject_cast<TfrmGerenciadorRPS*>(menu.CurrentWorkWindow());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(u"Gerenciador RPS"_s, window->windowTitle().section(u" - "_s, 0, 0));
    window->edtDataRef()->setDate(QDate(2028, 2, 14));
    // Closing saves the reference date as dd/MM/yyyy text and the selected client as user
    // parameters, read here with the arguments "1" and "13".
    EXPECT_TRUE(window->close());
    EXPECT_EQ("14/02/2028", Module->GetUserParam("EMI_NFSE_DATAREF", "1", "13"));
    EXPECT_EQ("00000500", Module->GetUserParam("EMI_APELIDO", "1", "13"));
}

TEST_F(GerenciadorRPS, SettingsAreKeptPerUser)
{
    {
        // Each window lives in its own block, so the first is destroyed after saving and the
        // second loads only what was stored.
        auto window = Abrir(QDate(2028, 2, 14));
        window->SalvarConfiguracao();
    }
    {
        auto window = std::make_unique<TfrmGerenciadorRPS>(*Module);
        window->Carregar();
        EXPECT_EQ(QDate(2028, 2, 14), window->edtDataRef()->date());
        EXPECT_EQ(u"00000500"_s, window->edtCliente()->currentText());
    }
    // User 2 has nothing saved, so that user's window falls back to the platform clock's today.
    Module->CmSQLGlobals().SetUsuarioID(2);
    auto other = std::make_unique<TfrmGerenciadorRPS>(*Module);
    other->Carregar();
    const platform::DateTime hoje = platform::Clock::Today();
    EXPECT_EQ(QDate(hoje.Year, hoje.Month, hoje.Day), other->edtDataRef()->date()) << "another user starts from today";
}

} // namespace

namespace {

TEST_F(GerenciadorRPS, ALotTheCityRefusedIsSentAgainOnlyWhenTheUserConfirms)
{
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    // Writes the city's refusal into the row's history, as a library would, but only on a resuming
    // call (NovoEnvio false). The new send that may follow gets no refusal, so the window does not
    // ask a second time.
    const auto accountRefusal = [&](const RecordedCall& call) {
        if (!call.NovoEnvio) {
            Db->Exec("insert into USUARIO_LOG (USUARIOID, MODULOID, TABLEID, FORMNAME, TELA, LOG) values "
                     "(1, 13, ?, 'frmGerenciadorRPS', 'Gerenciamento RPS', 'Falha Retorno:E4 Lote com erros')",
                     {framework::SqlValue::Integer(call.IdRps)});
            Db->Commit();
        }
        return false;
    };

    // Still processing: nothing is offered.
    Answer = [](const RecordedCall&) { return false; };
    // With no refusal in the history, the resumed send makes one call and asks nothing.
    window->NFSE_RPS().LocateID(m_enviado);
    window->EnviarLote();
    EXPECT_EQ(1u, Calls.size());
    EXPECT_TRUE(framework::MessageBox::TakeShownTexts().isEmpty());

    // A row of the same provider whose lot is the non-numeric "L7"; the other rows use lot 0012,
    // and the next lot must still come out as 13.
    InsertRps({{"RPS_NUMERORPS", "10"}, {"LOT_NUMEROLOTE", "L7"}});
    Answer = accountRefusal;
    // No runs before Yes: the No round must leave PROT-77 on the row, and the Yes round needs it
    // for its question.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
        Calls.clear();
        window->NFSE_RPS().LocateID(m_enviado);
        framework::MessageBox::SetNextAnswer(answer);
        window->EnviarLote();
        const QStringList asked = framework::MessageBox::TakeShownTexts();
        ASSERT_EQ(1, asked.size());
        // The question names the old protocol and the refusal text taken from the history.
        EXPECT_TRUE(asked[0].contains(u"PROT-77"_s) && asked[0].contains(u"E4 Lote com erros"_s))
            << asked[0].toStdString();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(1u, Calls.size());
            EXPECT_EQ("PROT-77",
                      Db->Value("select RET_PROTOCOLO_ASSINCRONO from NFSE_RPS where ID = ?",
                                {framework::SqlValue::Integer(m_enviado)}));
            continue;
        }
        // Yes makes two calls: the resume that finds the refusal, then a new send.
        ASSERT_EQ(2u, Calls.size());
        EXPECT_FALSE(Calls[0].NovoEnvio);
        EXPECT_TRUE(Calls[1].NovoEnvio) << "a new lot";
        Db->Commit();
        // Db->Value gives "<null>" for a null column: the old protocol is cleared from the row
        // that goes out in the new lot.
        EXPECT_EQ("<null>",
                  Db->Value("select RET_PROTOCOLO_ASSINCRONO from NFSE_RPS where ID = ?",
                            {framework::SqlValue::Integer(m_enviado)}));
        // The fixture's rows all use lot 0012 and a foreign "L7" must not stop the count.
        EXPECT_EQ(
            "13",
            Db->Value("select LOT_NUMEROLOTE from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(m_enviado)}))
            << "the city has seen the refused lot number";
        // Exactly one history line keeps the old protocol, the old lot 0012 and the new lot 13
        // together.
        EXPECT_EQ("1",
                  Db->Value("select count(*) from USUARIO_LOG where TABLEID = ? and LOG containing 'PROT-77' and "
                            "LOG containing 'Nº0012' and LOG containing 'Nº13'",
                            {framework::SqlValue::Integer(m_enviado)}))
            << "the old protocol and lot stay in the history";
    }
}

} // namespace

// The e-mail column tells a failure with the server's words; the resend goes to the library
// for the row, as a cancellation for a cancelled row, and shows what the server answered.
TEST_F(GerenciadorRPS, AFailedEmailShowsOnTheRowAndIsSentAgainFromTheMenu)
{
    // An error text with a date makes the e-mail column read "Falha:" and the server's words; a
    // sent date makes it read "Enviado".
    Db->Exec("update NFSE_RPS set EMAIL_ERRO = '550 recusado', EMAIL_DATA = current_timestamp where ID = ?",
             {framework::SqlValue::Integer(m_emitido)});
    Db->Exec("update NFSE_RPS set EMAIL_NFSE_ENVIADO = current_timestamp where ID = ?",
             {framework::SqlValue::Integer(m_cancelado)});
    Db->Commit();
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    window->NFSE_RPS().LocateID(m_emitido);
    EXPECT_EQ("Falha: 550 recusado", window->NFSE_RPS().FieldByName("EMAIL_SITUACAO").AsString());
    window->NFSE_RPS().LocateID(m_cancelado);
    EXPECT_EQ("Enviado", window->NFSE_RPS().FieldByName("EMAIL_SITUACAO").AsString());

    struct Case
    {
        const char* Name;
        int Id;
        bool Sent;
        bool Cancelamento;
        const char* Shown;
    };
    const Case cases[] = {
        {"issued, accepted", m_emitido, true, false, "250 mensagem aceita"},
        {"cancelled, refused", m_cancelado, false, true, "550 destinatario recusado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        // Each case scripts the library's result; the last message shown must be the server's
        // reply for that result.
        Answer = [&c](const RecordedCall&) { return c.Sent; };
        window->NFSE_RPS().LocateID(c.Id);
        window->ReenviarEmail();
        ASSERT_EQ(1u, Calls.size());
        EXPECT_EQ(transmission::kEnviarEmailNFSe, Calls[0].Export);
        EXPECT_EQ(c.Id, Calls[0].IdRps);
        // A cancelled row resends its e-mail as a cancellation.
        EXPECT_EQ(c.Cancelamento, Calls[0].Cancelamento);
        const auto shown = framework::MessageBox::TakeShownTexts();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(QString::fromUtf8(c.Shown), shown.back());
    }
    // A row without a note has nothing to send.
    Calls.clear();
    // A pending row has no note number, so nothing is sent.
    window->NFSE_RPS().LocateID(m_pendente);
    window->ReenviarEmail();
    EXPECT_TRUE(Calls.empty());
}

// "Substituir" on an issued row: the user's copy becomes a new row linked to the note, and the
// library is asked to send it; the replaced row reads "SUBSTITUÍDA" once the city accepted.
TEST_F(GerenciadorRPS, ASubstituteIsACopyLinkedToTheNoteAndSentByTheLibrary)
{
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    window->NFSE_RPS().LocateID(m_emitido);
    int novo = 0;
    // On ProcessarLote the scripted library acts as the city accepting the substitute: it gives
    // the new row a note number and marks the old row as replaced and cancelled. Every export,
    // ModoSubstituicao included, returns true, which the window takes as a city that allows
    // substitution.
    Answer = [&](const RecordedCall& call) {
        if (call.Export == "ProcessarLote") {
            novo = call.IdRps;
            // What the library writes once the city returned the substitute note.
            Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = '2026000099' where ID = " + std::to_string(novo));
            Db->Exec("update NFSE_RPS set SUB_ID_RPS_SUBSTITUTO = " + std::to_string(novo) +
                     ", SUB_NFSE_SUBSTITUTA = '2026000099', RET_NFSE_DATA_CANCELAMENTO = '2028-02-22' where ID = " +
                     std::to_string(m_emitido));
            Db->Commit();
        }
        return true;
    };
    // The user corrects the taker in the copy and confirms.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<TfrmSubstituirNFSe*>(widget); dialog && dialog->isVisible()) {
                dialog->findChild<QLineEdit*>(u"edtRazaoSocialTomador"_s)->setText(u"Padaria Pão Nosso"_s);
                dialog->accept();
            }
        }
    });
    window->SubstituirNFSe();

    // The city's substitution mode is asked first, then the copy is sent as a new lot.
    ASSERT_EQ(2u, Calls.size());
    EXPECT_EQ("ModoSubstituicao", Calls[0].Export);
    EXPECT_EQ("ProcessarLote", Calls[1].Export);
    EXPECT_TRUE(Calls[1].NovoEnvio);
    ASSERT_NE(novo, 0);
    // A new RPS number and lot of the provider; the taker as corrected, the rest as it was.
    EXPECT_EQ((std::vector<std::vector<std::string>> {
                  {"9", "13", "Padaria Pão Nosso", "010701188", std::to_string(m_emitido), "2026000010", "1"}}),
              Db->Rows("select RPS_NUMERORPS, LOT_NUMEROLOTE, TOM_RAZAOSOCIALTOMADOR, RPS_CODIGOTRIBUTACAOMUNICIPIO, "
                       "SUB_ID_RPS_SUBSTITUIDO, SUB_NFSE_SUBSTITUIDA, SUB_CODIGO_MOTIVO from NFSE_RPS where ID = " +
                       std::to_string(novo)));
    // "<eof>" means no row matched: the new row has no phase 1 mark, since the scripted library
    // wrote only the number.
    EXPECT_EQ("<eof>",
              Db->Value("select ID from NFSE_RPS where ID = ? and RET_FASE1_XML_GERADO is not null",
                        {framework::SqlValue::Integer(novo)}));
    window->NFSE_RPS().LocateID(m_emitido);
    // The old row reads SUBSTITUÍDA once it names a substitute, and the cancellation date written
    // with it also makes it cancelled.
    EXPECT_EQ("SUBSTITUÍDA", window->NFSE_RPS().FieldByName("SITUACAO").AsString());
    EXPECT_TRUE(window->CanceladoAtual());

    // A replaced note is not offered again.
    Calls.clear();
    // The replaced row is refused with one message before even the substitution mode is asked.
    window->SubstituirNFSe();
    EXPECT_TRUE(Calls.empty());
    EXPECT_EQ(QStringList {u"Esta NFS-e está cancelada ou já foi substituída."_s},
              framework::MessageBox::TakeShownTexts());
}

// A city without substitution is told before anything is copied or sent, and a copy with a
// number already used or a wrong amount is refused before any row is written.
TEST_F(GerenciadorRPS, ASubstituteThatCannotGoLeavesEveryRowAsItWas)
{
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    window->NFSE_RPS().LocateID(m_emitido);
    // The row count is taken before any attempt and compared at the end, so no refusal may leave a
    // row behind.
    const std::string rows = Db->Value("select count(*) from NFSE_RPS");
    // The library refusing ModoSubstituicao stands for a city without substitution.
    Answer = [](const RecordedCall&) { return false; };
    window->SubstituirNFSe();
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ("ModoSubstituicao", Calls[0].Export);
    EXPECT_EQ(QStringList {u"Esta cidade não aceita substituição: cancele e emita uma nova nota"_s},
              framework::MessageBox::TakeShownTexts());

    struct Case
    {
        const char* Name;
        const char* NumeroRps;
        const char* Valor;
        QString Erro;
    };
    const Case cases[] = {
        {"number in use", "2", "100,00", u"O RPS Nº 2 já existe para este prestador."_s},
        {"no number", "", "100,00", u"Informe o número do novo RPS."_s},
        {"wrong amount", "10", "cem", u"Valor dos serviços inválido: cem"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        // SubstituirCom takes the dialog's data directly, so the checks run without a dialog; it
        // returns 0 when the copy is refused. RPS 2 is the pending row's number, and "cem" is not
        // a number.
        app::DadosSubstituicao dados;
        dados.NumeroRps = c.NumeroRps;
        dados.ValorServicos = c.Valor;
        EXPECT_EQ(0, window->SubstituirCom(dados));
        EXPECT_TRUE(Calls.empty());
        EXPECT_EQ(QStringList {c.Erro}, framework::MessageBox::TakeShownTexts());
    }
    EXPECT_EQ(rows, Db->Value("select count(*) from NFSE_RPS"));
}

namespace {

// A row sent without an answer the row kept can only be settled by what the user finds on the
// city's portal: the note's number (the row becomes issued) or that there is none (the sent mark
// goes, so it can be sent again). Each way is confirmed first and leaves its history row.
TEST_F(GerenciadorRPS, ASendWithoutAnswerIsSettledByWhatTheUserFoundOnThePortal)
{
    // Three phases marked and nothing else: a send with neither protocol nor number, the only
    // state the settle action accepts.
    const std::map<std::string, std::string> enviado {{"RPS_DATAEMISSAO", "2028-02-16"},
                                                      {"RET_FASE1_XML_GERADO", "1"},
                                                      {"RET_FASE2_XML_ASSINADO", "1"},
                                                      {"RET_FASE3_XML_ENVIADO", "1"}};
    const int existe = InsertRps(Com(enviado, {{"RPS_NUMERORPS", "10"}}));
    const int naoExiste = InsertRps(Com(enviado, {{"RPS_NUMERORPS", "11"}}));
    auto window = Abrir();
    Filtrar(*window, true, true, true);
    ASSERT_TRUE(window->PopupMenu()->findChild<QAction*>(u"EnvioSemResposta1"_s));
    // coluna reads one column or expression of a row as text.
    const auto coluna = [&](const char* column, int id) {
        return Db->Value(std::string("select ") + column + " from NFSE_RPS where ID = ?",
                         {framework::SqlValue::Integer(id)});
    };
    // historico counts the row's history lines from user 1 that have a date and a time and mention
    // the settle action.
    const auto historico = [&](int id) {
        return Db->Value("select count(*) from USUARIO_LOG where TABLEID = ? and USUARIOID = 1 and DATA is not null "
                         "and HORA is not null and LOG containing 'Envio sem resposta'",
                         {framework::SqlValue::Integer(id)});
    };

    // Refused before anything is asked or written.
    struct Refusal
    {
        const char* Name;
        int Id;
        app::DesfechoEnvio Desfecho;
        const char* Message;
    };
    // As used here, DesfechoEnvio holds whether the note exists, its number and its verification
    // code. Rows in any other state are refused first. Then a blank number, a number with slashes,
    // and a number another row already holds (spaces trimmed) are refused. Each refusal shows one
    // message and asks nothing.
    const Refusal refusals[] = {
        {"issued", m_emitido, {true, "2026000099", "AB12"}, "não tem envio sem resposta"},
        {"never sent", m_pendente, {false, "", ""}, "não tem envio sem resposta"},
        {"sent with a protocol", m_enviado, {false, "", ""}, "não tem envio sem resposta"},
        {"cancelled", m_cancelado, {false, "", ""}, "não tem envio sem resposta"},
        {"every phase but no number", m_semNumero, {false, "", ""}, "não tem envio sem resposta"},
        {"no number typed", existe, {true, "  ", "AB12"}, "Informe o número da NFS-e"},
        {"a number with a path in it", existe, {true, "../12", "AB12"}, "sem barras"},
        {"another row's note", existe, {true, " 2026000010 ", "AB12"}, "já está registrada no RPS Nº 1 "},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.Name);
        // The coalesce makes a null number read "-", so the before-and-after comparison covers
        // both columns even when one is empty.
        const std::string before = coluna("RET_FASE3_XML_ENVIADO || '/' || coalesce(RET_NFSE_NUMERO, '-')", r.Id);
        window->NFSE_RPS().LocateID(r.Id);
        ASSERT_EQ(r.Id, window->NFSE_RPS().CurrentID());
        EXPECT_FALSE(window->ResolverEnvioSemRespostaCom(r.Desfecho));
        const QStringList shown = framework::MessageBox::TakeShownTexts();
        ASSERT_EQ(1, shown.size());
        EXPECT_TRUE(shown[0].contains(QString::fromUtf8(r.Message))) << shown[0].toStdString();
        EXPECT_EQ(before, coluna("RET_FASE3_XML_ENVIADO || '/' || coalesce(RET_NFSE_NUMERO, '-')", r.Id));
    }
    EXPECT_EQ(0u, framework::MessageBox::PendingAnswers());

    // The note exists: said no, nothing changes; said yes, the row is issued and its PDF asked for.
    window->NFSE_RPS().LocateID(existe);
    framework::MessageBox::SetNextAnswer(QMessageBox::No);
    // No leaves the number null and writes no history.
    EXPECT_FALSE(window->ResolverEnvioSemRespostaCom({true, "2026000099", "AB12"}));
    EXPECT_EQ("<null>", coluna("RET_NFSE_NUMERO", existe));
    EXPECT_EQ("0", historico(existe));
    framework::MessageBox::TakeShownTexts();

    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    // Spaces around the number and the code are trimmed before storing. Two messages follow: the
    // confirmation, then the notice that the PDF could not be fetched, since the fake library's
    // ExportaPDF gives none.
    EXPECT_TRUE(window->ResolverEnvioSemRespostaCom({true, " 2026000099", "AB12 "}));
    QStringList shown = framework::MessageBox::TakeShownTexts();
    ASSERT_EQ(2, shown.size());
    for (const QString& part : {u"RPS Nº 10"_s, u"NFS-e Nº 2026000099"_s, u"AB12"_s, u"não será enviado de novo"_s}) {
        EXPECT_TRUE(shown[0].contains(part)) << part.toStdString();
    }
    EXPECT_TRUE(shown[1].contains(u"registrada como emitida, mas o PDF não pôde ser obtido"_s))
        << "the fake library gives no PDF: " << shown[1].toStdString();
    ASSERT_EQ(1u, Calls.size());
    EXPECT_EQ("ExportaPDF", Calls[0].Export);
    EXPECT_EQ(existe, Calls[0].IdRps);
    EXPECT_EQ("2026000099", coluna("RET_NFSE_NUMERO", existe));
    EXPECT_EQ("AB12", coluna("RET_NFSE_CODIGO_VERI", existe));
    EXPECT_EQ(existe, window->NFSE_RPS().CurrentID());
    EXPECT_EQ(app::RpsStatus::Emitido, window->StatusAtual());
    EXPECT_EQ("1", historico(existe));
    // Once issued, the row is no longer a send without answer, so a second settle is refused.
    EXPECT_FALSE(window->ResolverEnvioSemRespostaCom({true, "2026000098", ""})) << "settled once";
    framework::MessageBox::TakeShownTexts();

    // From the menu, a row in another state is refused before the portal is asked about.
    window->NFSE_RPS().LocateID(m_enviado);
    // The menu action checks the row's state first, so the sent row with a protocol only gets the
    // refusal.
    window->ResolverEnvioSemResposta();
    EXPECT_EQ(1, framework::MessageBox::TakeShownTexts().filter(u"não tem envio sem resposta"_s).size());

    // The note does not exist, as the user answers in the window's dialog: the mark goes and the
    // row waits to be sent in a new lot.
    Calls.clear();
    window->NFSE_RPS().LocateID(naoExiste);
    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    // The dialog is found by the object name "EnvioSemResposta". Choosing rbNaoExiste and
    // accepting leads to the confirmation, which is answered with the Yes queued above.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->isVisible() && dialog->objectName() == u"EnvioSemResposta"_s) {
                dialog->findChild<QRadioButton*>(u"rbNaoExiste"_s)->setChecked(true);
                dialog->accept();
            }
        }
    });
    window->ResolverEnvioSemResposta();
    shown = framework::MessageBox::TakeShownTexts();
    ASSERT_EQ(1, shown.size());
    for (const QString& part : {u"não tem NFS-e do RPS Nº 11"_s, u"lote Nº 13"_s, u"segunda NFS-e"_s}) {
        EXPECT_TRUE(shown[0].contains(part)) << part.toStdString();
    }
    EXPECT_TRUE(Calls.empty()) << "nothing is sent until the user sends it";
    // The sent mark is cleared and the new lot 13 assigned, so the row is pending and can go in a
    // fresh send; no library call is made.
    EXPECT_EQ("<null>", coluna("RET_FASE3_XML_ENVIADO", naoExiste));
    EXPECT_EQ("13", coluna("LOT_NUMEROLOTE", naoExiste));
    EXPECT_EQ("<null>", coluna("RET_NFSE_NUMERO", naoExiste));
    EXPECT_EQ(app::RpsStatus::Pendente, window->StatusAtual());
    EXPECT_EQ("1", historico(naoExiste));
}

} // namespace
