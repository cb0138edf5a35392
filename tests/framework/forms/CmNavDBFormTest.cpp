/*
 * Tests the navigation database form through TfrmCadBanco on the BANCO table. The tests cover
 * which buttons and actions are enabled at each position and state, saving, key checks, cancelling
 * after an early save, closing with pending edits, keeping the sort choice per user, failed
 * deletes, storing the window placement, and delayed record-change notices. The fixture helpers
 * open the window as the main menu does and wait until it is idle, insert committed banks through
 * a separate session, and count committed log rows of the form by prefix.
 * MessageBox::SetNextAnswer sets the reply to the next question, and TakeShownTexts returns the
 * texts shown so far.
 */
#include "framework/forms/CmNavDBForm.h"

#include "framework/controls/CmSpockEdit.h"
#include "framework/forms/MessageBox.h"
#include "platform/IniFile.h"
#include "tests/framework/forms/CadBancoForm.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using framework::MessageBox;
using tests::TfrmCadBanco;
using namespace Qt::StringLiterals;

namespace {

class TClsNavDBFormTest : public tests::FormsFixture
{
protected:
    // A window opened as the main menu opens it, its further datasets open.
    void Open(TfrmCadBanco& form)
    {
        form.SetComeFromWeb(false);
        form.ShowPlaced();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }));
        ASSERT_TRUE(form.Shown());
    }

    static void Type(TCmSpockEdit* edit, const QString& text) { tests::TypeInto(edit, text); }

    void AddBanco(int banco, const std::string& nome)
    {
        tests::DatabaseSession db(m_path);
        db.Exec("insert into BANCO (BANCO, NOME) values (?, ?)",
                {framework::SqlValue::Integer(banco), framework::SqlValue::Text(nome)});
        db.Commit();
    }

    std::string LogRows(const std::string& like)
    {
        // The prefix is put into the SQL text as a LIKE pattern, so an empty prefix counts every
        // log row of the form.
        return Committed("select count(*) from USUARIO_LOG where FORMNAME = 'frmCadBanco' and LOG like '" + like +
                         "%'");
    }
};

std::vector<QString> Enabled(const TfrmCadBanco& form)
{
    // The names are collected in the fixed order of the list below, and the expected vectors in
    // the tests follow that order.
    std::vector<QString> names;
    for (QPushButton* button :
         {form.bbtNovo(), form.bbtAlterar(), form.bbtExcluir(), form.bbtGravar(), form.bbtCancelar(),
          form.bbtPrimeiro(), form.bbtAnterior(), form.bbtProximo(), form.bbtUltimo()}) {
        if (button->isEnabled()) {
            names.push_back(button->objectName());
        }
    }
    return names;
}

} // namespace

TEST_F(TClsNavDBFormTest, AnEmptyTableOffersOnlyNovoAndFocusesIt)
{
    TfrmCadBanco form;
    Open(form);
    // With no rows, Novo is the only button enabled, and it gets the focus.
    EXPECT_EQ(Enabled(form), std::vector<QString> {u"bbtNovo"_s});
    EXPECT_FALSE(form.actPesquisar()->isEnabled());
    EXPECT_FALSE(form.actHistorico()->isEnabled());
    EXPECT_TRUE(form.actAtualizar()->isEnabled());
    EXPECT_EQ(form.focusWidget(), form.bbtNovo());
    EXPECT_EQ(form.windowTitle().left(17), u"Cadastro de Banco"_s);
    EXPECT_EQ(form.bbtNovo()->statusTip(), u"Inclui um novo Banco <Ctrl+N>"_s);
}

TEST_F(TClsNavDBFormTest, RecordButtonsFollowThePosition)
{
    AddBanco(1, "Banco do Brasil");
    AddBanco(104, "Caixa");
    AddBanco(341, "Itaú");
    TfrmCadBanco form;
    Open(form);
    // On the first of three records, Primeiro and Anterior are off.
    EXPECT_EQ(Enabled(form),
              (std::vector<QString> {u"bbtNovo"_s, u"bbtAlterar"_s, u"bbtExcluir"_s, u"bbtProximo"_s, u"bbtUltimo"_s}));
    form.bbtProximo()->click();
    // On the middle record, Novo, Alterar and Excluir plus all four move buttons make 7; Gravar
    // and Cancelar stay off.
    EXPECT_EQ(Enabled(form).size(), 7u);
    // The focus is placed on Ultimo before the click, so the test can see it move once the button
    // goes grey.
    form.bbtUltimo()->setFocus();
    form.bbtUltimo()->click();
    EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Itaú");
    EXPECT_EQ(
        Enabled(form),
        (std::vector<QString> {u"bbtNovo"_s, u"bbtAlterar"_s, u"bbtExcluir"_s, u"bbtPrimeiro"_s, u"bbtAnterior"_s}));
    EXPECT_EQ(form.focusWidget(), form.bbtAnterior()) << "the focus leaves a button that went grey";

    form.bbtAlterar()->click();
    // While editing, only Gravar and Cancelar are enabled, and refreshing is blocked.
    EXPECT_EQ(Enabled(form), (std::vector<QString> {u"bbtGravar"_s, u"bbtCancelar"_s}));
    EXPECT_FALSE(form.actAtualizar()->isEnabled());
}

TEST_F(TClsNavDBFormTest, ANewRecordIsLoggedOnceInItsOwnTransaction)
{
    TfrmCadBanco form;
    Open(form);
    // Another desktop stores bank 5 after this window opened: the first save fails on the key.
    AddBanco(5, "Outro");
    form.bbtNovo()->click();
    EXPECT_EQ(form.State(), TDataSetState::dsInsert);
    EXPECT_TRUE(form.AreaActive());
    Type(form.edtBanco(), u"5"_s);
    Type(form.edtNome(), u"Banco Novo"_s);
    form.bbtGravar()->click();
    // The failed save reports one database error and writes no log row.
    ASSERT_EQ(m_ui.DatabaseErrors.size(), 1u);
    EXPECT_EQ(form.State(), TDataSetState::dsInsert) << "a failed save keeps what the user typed";
    EXPECT_EQ(LogRows(""), "0");

    Type(form.edtBanco(), u"6"_s);
    form.bbtGravar()->click();
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    EXPECT_FALSE(form.AreaActive());
    EXPECT_EQ(Committed("select NOME from BANCO where BANCO = 6"), "Banco Novo");
    // After the retry with 6 succeeds, there is exactly one log row, the one for the save that
    // went through.
    EXPECT_EQ(LogRows(""), "1") << "the refused save left no row of its own";
    EXPECT_EQ(Committed("select LOG from USUARIO_LOG where FORMNAME = 'frmCadBanco'"),
              "Registro Inserido|Banco:6|Nome:Banco Novo.");
    // The log row's TABLEID is the saved record's ID.
    EXPECT_EQ(Committed("select TABLEID from USUARIO_LOG where FORMNAME = 'frmCadBanco'"),
              std::to_string(form.qryBanco().CurrentID()));
    EXPECT_EQ(form.focusWidget(), form.bbtNovo());
}

TEST_F(TClsNavDBFormTest, ADuplicateKeyAnsweredNoCancelsTheNewRecord)
{
    AddBanco(1, "Banco do Brasil");
    TfrmCadBanco form;
    Open(form);
    form.bbtNovo()->click();
    Type(form.edtBanco(), u"1"_s);
    MessageBox::SetNextAnswer(QMessageBox::No);
    // With false, CheckKeyField only checks the key. A duplicate asks whether to try again, and No
    // cancels the insert, leaving the one loaded record.
    form.CheckKeyField(form.edtBanco(), form.edtNome(), false);
    EXPECT_EQ(MessageBox::TakeShownTexts(),
              QStringList {u"Já existe  esse Banco cadastrado.\nDeseja tentar novamente ?"_s});
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    EXPECT_FALSE(form.AreaActive());
    EXPECT_EQ(form.qryBanco().RecordCount(), 1);

    // Yes keeps the record and sends the user back to the key.
    form.bbtNovo()->click();
    Type(form.edtBanco(), u"1"_s);
    MessageBox::SetNextAnswer(QMessageBox::Yes);
    // Yes keeps the insert open and moves the focus back to the key edit.
    form.CheckKeyField(form.edtBanco(), form.edtNome(), false);
    EXPECT_EQ(form.State(), TDataSetState::dsInsert);
    EXPECT_EQ(form.focusWidget(), form.edtBanco());
}

TEST_F(TClsNavDBFormTest, AnEarlySavedRecordSurvivesCancel)
{
    TfrmCadBanco form;
    Open(form);
    form.bbtNovo()->click();
    Type(form.edtBanco(), u"341"_s);
    // With true, a key that is not yet taken is committed at once, and the record stays open in
    // edit.
    form.CheckKeyField(form.edtBanco(), form.edtNome(), true);
    EXPECT_TRUE(form.EarlySaved());
    EXPECT_EQ(form.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Committed("select count(*) from BANCO where BANCO = 341"), "1");
    const int id = form.qryBanco().CurrentID();

    Type(form.edtNome(), u"Itaú"_s);
    MessageBox::SetNextAnswer(QMessageBox::Yes);
    // Cancel after an early save undoes only the later typing. The row stays with NOME null, the
    // same ID and one insert log row.
    form.bbtCancelar()->click();
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Committed("select count(*) from BANCO where BANCO = 341 and NOME is null"), "1");
    EXPECT_EQ(form.qryBanco().CurrentID(), id);
    EXPECT_EQ(form.edtBanco()->text(), u"341"_s);
    EXPECT_EQ(LogRows("Registro Inserido"), "1");
}

TEST_F(TClsNavDBFormTest, AnEmptyKeyOnEarlySaveAsksAgainOrCancels)
{
    TfrmCadBanco form;
    Open(form);
    form.bbtNovo()->click();
    Type(form.edtNome(), u"Sem código"_s);
    // Clearing the field after typing the name leaves the key empty when the early save is
    // attempted.
    form.qryBanco().FieldByName("BANCO").Clear();
    MessageBox::SetNextAnswer(QMessageBox::No);
    // The empty key raises a question; No cancels the insert and nothing is committed.
    form.CheckKeyField(form.edtBanco(), form.edtNome(), true);
    EXPECT_EQ(MessageBox::TakeShownTexts(),
              QStringList {u"O campo: Banco não foi preenchido.\nDeseja tentar novamente?"_s});
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Committed("select count(*) from BANCO"), "0");
}

TEST_F(TClsNavDBFormTest, ClosingWhileEditingAndAnsweringNoKeepsTheWindow)
{
    TfrmCadBanco form;
    Open(form);
    form.bbtNovo()->click();
    Type(form.edtNome(), u"Em digitação"_s);
    MessageBox::SetNextAnswer(QMessageBox::No);
    // No to abandoning the changes makes close return false and keeps both the window and the
    // typed text.
    EXPECT_FALSE(form.close());
    EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {u"Deseja realmente abandonar as alterações?"_s});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.State(), TDataSetState::dsInsert);
    EXPECT_EQ(form.edtNome()->text(), u"Em digitação"_s);

    MessageBox::SetNextAnswer(QMessageBox::Yes);
    // Yes closes the window, closes the dataset and saves nothing.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.qryBanco().Active());
    EXPECT_EQ(Committed("select count(*) from BANCO"), "0");
}

TEST_F(TClsNavDBFormTest, TheSortChoiceComesBackForTheSameUserOnly)
{
    AddBanco(1, "Zeta");
    AddBanco(2, "Alfa");
    {
        TfrmCadBanco form;
        Open(form);
        ASSERT_EQ(form.mnuOrdenar()->actions().size(), 2);
        // The second entry of the sort menu sorts by name, and its caption is padded with spaces.
        EXPECT_EQ(form.mnuOrdenar()->actions()[1]->text(), u"Nome       "_s);
        EXPECT_EQ(form.OrderFieldsIndex(), 0);
        // Index 0 puts bank 1, Zeta, first.
        EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Zeta");
        form.Navigate(3);
        // After the re-sort by name, the form is still on Alfa, the record it stood on before.
        form.mnuOrdenar()->actions()[1]->trigger();
        EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Alfa") << "back on the record it was on";
        form.Navigate(0);
        // Going to position 0 now gives Alfa, which shows that the name order is in effect.
        EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Alfa");
        form.close();
    }
    {
        TfrmCadBanco form;
        Open(form);
        // A new window for the same user restores index 1 and checks its menu entry.
        EXPECT_EQ(form.OrderFieldsIndex(), 1);
        EXPECT_TRUE(form.mnuOrdenar()->actions()[1]->isChecked());
        EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Alfa");
        form.close();
    }
    // For another user the stored choice does not apply, and the default order returns.
    LogIn("MARIA", 1);
    TfrmCadBanco form;
    Open(form);
    EXPECT_EQ(form.OrderFieldsIndex(), 0);
    EXPECT_EQ(form.qryBanco().FieldByName("NOME").AsString(), "Zeta");
}

TEST_F(TClsNavDBFormTest, ADeleteThatMeetsALockLeavesNoLogRow)
{
    AddBanco(1, "Banco do Brasil");
    TfrmCadBanco form;
    Open(form);
    tests::DatabaseSession other(m_path);
    // The uncommitted update from another session holds a lock on bank 1.
    other.Exec("update BANCO set NOME = 'Em uso' where BANCO = 1");

    MessageBox::SetNextAnswer(QMessageBox::Yes);
    form.bbtExcluir()->click();
    EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {u"Deseja realmente excluir este registro?"_s});
    // The delete hits the lock, the error reaches the user and the record stays.
    ASSERT_EQ(m_ui.DatabaseErrors.size(), 1u) << "the lock conflict reaches the user";
    EXPECT_EQ(form.qryBanco().RecordCount(), 1);
    other.Commit();

    // The next save commits the window's transaction: nothing of the failed delete may go with it.
    form.bbtAlterar()->click();
    Type(form.edtNome(), u"Banco do Brasil S.A."_s);
    // This save commits the window's transaction, so any log row left by the failed delete would
    // be committed with it; the counts show none was.
    form.bbtGravar()->click();
    EXPECT_EQ(Committed("select NOME from BANCO where BANCO = 1"), "Banco do Brasil S.A.");
    EXPECT_EQ(LogRows("Exclu"), "0");
    EXPECT_EQ(LogRows("Modificado"), "1");

    MessageBox::SetNextAnswer(QMessageBox::Yes);
    // Once the lock is gone, the delete succeeds, writes its log row and leaves an empty table
    // with only Novo enabled.
    form.bbtExcluir()->click();
    EXPECT_EQ(Committed("select count(*) from BANCO"), "0");
    EXPECT_EQ(LogRows("Exclu"), "1");
    EXPECT_EQ(Enabled(form), std::vector<QString> {u"bbtNovo"_s});
}

TEST_F(TClsNavDBFormTest, PlacementIsKeptPerUserAndWindow)
{
    {
        TfrmCadBanco form;
        Open(form);
        // The geometry is saved when the window closes and restored when the next window opens.
        form.setGeometry(120, 140, 1100, 520);
        form.close();
    }
    TfrmCadBanco form;
    Open(form);
    EXPECT_EQ(form.size(), QSize(1100, 520));
    const platform::IniFile ini(framework::PlacementFileName());
    // The section name combines the user and the window's caption.
    EXPECT_EQ(ini.ReadInteger("ADMIN-Cadastro de Bancos", "Width", 0), 1100);
}

TEST_F(TClsNavDBFormTest, RecordChangedWaitsUntilTheScrollingStops)
{
    AddBanco(1, "Banco do Brasil");
    AddBanco(104, "Caixa");
    AddBanco(341, "Itaú");
    struct CountingForm : TfrmCadBanco
    {
        // The override records the name of each record that gets a notice, instead of the normal
        // handling.
        void RecordChanged() override { Seen.push_back(qryBanco().FieldByName("NOME").AsString()); }
        std::vector<std::string> Seen;
    } form;
    // The interval is set before Open so that it applies from the first notice.
    form.SetIntervalRecordChange(60);
    Open(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Seen.empty(); })) << "opening lands on a record";
    form.Seen.clear();
    // Two quick moves pass Caixa and stop on Itaú, both within one 60 ms interval.
    form.bbtProximo()->click();
    form.bbtProximo()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Seen.empty(); }));
    // Twice the interval, so a late notice for Caixa would show up here.
    QTest::qWait(120); // long enough for a second notice, were there one
    EXPECT_EQ(form.Seen, std::vector<std::string> {"Itaú"}) << "one notice, for the record the user stopped on";
}
