/*
 * Tests two dialogs. TClsErrorHandler pages through logged database errors. The shared
 * TClsErrorsForm lists the errors and warnings found when a form saves. The consistency dialog
 * runs modally, so AnswerConsistency queues a timer before the click that opens it. The timer
 * waits for the dialog, inspects it and presses a key. The form tests use TfrmCadBanco, whose name
 * check gives an error, plus one warning added per test.
 */
#include "framework/forms/CmErrorHandler.h"

#include "framework/controls/CmSpockEdit.h"
#include "framework/forms/MessageBox.h"
#include "tests/framework/forms/CadBancoForm.h"
#include "tests/framework/forms/FormsFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Error i gets SQL code -900 minus i, message "erro i" and second i, so every page differs. Error
// 3, for example, is -903, "erro 3", 10:30:03.
std::vector<TLogErrorDataBase> Errors(int count)
{
    std::vector<TLogErrorDataBase> errors;
    for (int i = 1; i <= count; ++i) {
        TLogErrorDataBase error;
        error.SQLCode = -900 - i;
        error.Message = "erro " + std::to_string(i);
        error.DateTime = platform::DateTime {2026, 12, 13, 10, 30, i};
        error.ServerName = "servidor:/dados/notavia.fdb";
        error.ComputerName = "ESCRITORIO";
        errors.push_back(error);
    }
    return errors;
}

// Once the consistency dialog is up, looks at it and presses a key in it.
void AnswerConsistency(int key, const std::function<void(TClsErrorsForm&)>& look = {})
{
    // A zero-delay timer fires on the next event-loop pass, which happens inside the modal loop
    // the following click starts.
    QTimer::singleShot(0, [key, look] {
        TClsErrorsForm& dialog = TClsErrorsForm::Shared();
        // Waits until the modal loop is running, so the key reaches a live dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible() && dialog.IsModalRunning(); }));
        if (look) {
            look(dialog);
        }
        QTest::keyClick(dialog.Errors(), static_cast<Qt::Key>(key));
        if (dialog.isVisible()) {
            // A key the dialog ignores must not leave the test waiting.
            dialog.bbtNo()->click();
        }
    });
}

} // namespace

TEST(TClsErrorHandler, OpensOnTheNewestErrorAndPagesBack)
{
    const std::vector<TLogErrorDataBase> errors = Errors(3);
    TClsErrorHandler dialog(errors);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), u"Erro no Banco de Dados"_s);
    // The dialog opens on the newest error, index 2 of 3.
    EXPECT_EQ(dialog.ShownIndex(), 2);
    EXPECT_EQ(dialog.memMensagem()->toPlainText(), u"erro 3"_s);
    EXPECT_EQ(dialog.edtCodigo()->text(), u"-903"_s);
    // The time is shown day first, then month, year and time with seconds.
    EXPECT_EQ(dialog.edtDataHora()->text(), u"13/12/2026 10:30:03"_s);
    EXPECT_FALSE(dialog.bbtProximo()->isEnabled());
    EXPECT_TRUE(dialog.bbtAnterior()->isEnabled());
    dialog.bbtAnterior()->click();
    // Two clicks back from index 2 reach the oldest, index 0, which disables Anterior.
    dialog.bbtAnterior()->click();
    EXPECT_EQ(dialog.ShownIndex(), 0);
    EXPECT_EQ(dialog.memMensagemLog()->toPlainText(), u"erro 1"_s);
    EXPECT_FALSE(dialog.bbtAnterior()->isEnabled());
    EXPECT_TRUE(dialog.bbtProximo()->isEnabled());
    // An index below 0 is ignored and the shown error stays.
    dialog.GoTo(-1);
    EXPECT_EQ(dialog.ShownIndex(), 0) << "paging past the end is ignored";
}

TEST(TClsErrorHandler, OneErrorDisablesBothButtonsAndDetailsComeAndGo)
{
    const std::vector<TLogErrorDataBase> errors = Errors(1);
    TClsErrorHandler dialog(errors);
    dialog.show();
    EXPECT_FALSE(dialog.bbtAnterior()->isEnabled());
    EXPECT_FALSE(dialog.bbtProximo()->isEnabled());
    // The details panel starts hidden.
    EXPECT_FALSE(dialog.pnlBckGround()->isVisible());
    const int closedHeight = dialog.height();
    // Details shows the panel and grows the window. The second click hides it and restores the
    // exact height.
    dialog.bbtDetails()->click();
    EXPECT_EQ(dialog.bbtDetails()->text(), u"<< Detalhes"_s);
    EXPECT_TRUE(dialog.pnlBckGround()->isVisible());
    EXPECT_GT(dialog.height(), closedHeight);
    dialog.bbtDetails()->click();
    EXPECT_EQ(dialog.bbtDetails()->text(), u"Detalhes >>"_s);
    EXPECT_EQ(dialog.height(), closedHeight);
}

class TClsErrorsFormTest : public tests::FormsFixture
{
protected:
    // A new bank whose name gets a warning (and, with an empty name, the window's own error).
    void StartNewBanco(tests::TfrmCadBanco& form, const QString& name)
    {
        form.ShowPlaced();
        // Waits until the form is no longer busy before clicking its buttons.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }));
        // Adds a warning after NOME is evaluated, so every save raises it even with a valid name.
        form.CMEVALUATE().Evals().Add("NOME").OnAfterEvaluate = [](const TEvalInfo&, TCmErrors& errors) {
            errors.AddWarning("Nome sem a sigla do banco.");
        };
        form.bbtNovo()->click();
        form.edtBanco()->setText(u"237"_s);
        form.qryBanco().FieldByName("BANCO").SetAsString("237");
        form.qryBanco().FieldByName("NOME").SetAsString(name.toStdString());
    }
};

TEST_F(TClsErrorsFormTest, WarningsOnlyAskAndTheAnswerDecides)
{
    struct Row
    {
        const char* Name;
        int Key;
        bool Saved;
    };
    int saved = 0;
    // Each row uses a fresh form on the same database, so committed banks add up. The count is 1
    // after the first row and stays 1 after the other two.
    for (const Row& row : {Row {"S saves", Qt::Key_S, true}, Row {"N returns to editing", Qt::Key_N, false},
                           Row {"Esc returns to editing", Qt::Key_Escape, false}}) {
        SCOPED_TRACE(row.Name);
        // Counted before the check, so the expected total includes this row's save.
        saved += row.Saved ? 1 : 0;
        tests::TfrmCadBanco form;
        StartNewBanco(form, u"Bradesco"_s);
        AnswerConsistency(row.Key, [](TClsErrorsForm& dialog) {
            EXPECT_EQ(dialog.windowTitle(), u"Consistências"_s);
            EXPECT_FALSE(dialog.bbtYes()->isHidden());
            EXPECT_FALSE(dialog.lblConfirm()->isHidden());
            EXPECT_EQ(dialog.lblConfirm()->text(), u"Avisos encontrados. Deseja gravar?"_s);
            EXPECT_EQ(dialog.bbtNo()->text(), u"&Não"_s);
            ASSERT_EQ(dialog.Errors()->count(), 1);
            EXPECT_EQ(dialog.Errors()->item(0)->text(), u"[Aviso] - Nome sem a sigla do banco."_s);
        });
        form.bbtGravar()->click();
        EXPECT_EQ(form.State(), row.Saved ? TDataSetState::dsBrowse : TDataSetState::dsInsert);
        EXPECT_EQ(Committed("select count(*) from BANCO"), std::to_string(saved));
        if (!row.Saved) {
            // The preset answer covers any confirmation close shows while the insert is still
            // pending.
            framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
            form.close();
        }
    }
}

TEST_F(TClsErrorsFormTest, AnErrorRefusesTheSaveAndIsListedFirst)
{
    tests::TfrmCadBanco form;
    // An empty name raises both the window's own error and the warning. The error is listed first.
    StartNewBanco(form, QString());
    AnswerConsistency(Qt::Key_F, [](TClsErrorsForm& dialog) {
        ASSERT_EQ(dialog.Errors()->count(), 2);
        EXPECT_EQ(dialog.Errors()->item(0)->text(), u"[Erro] - Informe o nome do banco."_s);
        EXPECT_EQ(dialog.Errors()->item(1)->text(), u"[Aviso] - Nome sem a sigla do banco."_s);
        EXPECT_TRUE(dialog.bbtYes()->isHidden());
        EXPECT_TRUE(dialog.lblConfirm()->isHidden());
        EXPECT_EQ(dialog.bbtNo()->text(), u"&Fechar"_s);
        // S is the save key, but with an error present the dialog stays open.
        QTest::keyClick(dialog.Errors(), Qt::Key_S);
        EXPECT_TRUE(dialog.isVisible()) << "S does nothing while there are errors";
    });
    form.bbtGravar()->click();
    // Nothing was saved: the form is still inserting and the table is empty.
    EXPECT_EQ(form.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Committed("select count(*) from BANCO"), "0");

    // The same dialog, reused for warnings only, asks again.
    form.qryBanco().FieldByName("NOME").SetAsString("Bradesco");
    AnswerConsistency(Qt::Key_S, [](TClsErrorsForm& dialog) {
        EXPECT_FALSE(dialog.bbtYes()->isHidden());
        EXPECT_EQ(dialog.bbtNo()->text(), u"&Não"_s);
    });
    form.bbtGravar()->click();
    EXPECT_EQ(Committed("select count(*) from BANCO"), "1");
}

TEST_F(TClsErrorsFormTest, AMessageTakesTheUserToItsControlOnAHiddenPage)
{
    TClsForm calling;
    auto* pages = new QTabWidget(calling.ClientArea());
    auto* geral = new QWidget;
    auto* endereco = new QWidget;
    auto* nome = new QLineEdit(geral);
    nome->setObjectName(u"edtNome"_s);
    auto* cidade = new QLineEdit(endereco);
    cidade->setObjectName(u"edtCidade"_s);
    pages->addTab(geral, u"Geral"_s);
    pages->addTab(endereco, u"Endereço"_s);
    // The edit edtCidade sits on the second tab, which starts hidden.
    pages->setTabVisible(1, false);
    (new QVBoxLayout(calling.ClientArea()))->addWidget(pages);
    calling.show();

    TClsErrorsForm& dialog = TClsErrorsForm::Shared();
    dialog.ClearMessages();
    // The message names its control in capitals, while the widget is named edtCidade.
    dialog.AddMessage({"Informe a cidade.", 2, "CIDADE", "EDTCIDADE"});
    QTimer::singleShot(0, [&dialog] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible() && dialog.IsModalRunning(); }));
        // Return on the listed message closes the dialog and takes the user to that message's
        // control.
        QTest::keyClick(dialog.Errors(), Qt::Key_Return);
        if (dialog.isVisible()) {
            dialog.bbtNo()->click();
        }
    });
    // The test expects ShowOver to return false. It then expects the hidden tab to be shown and
    // made current, with the focus on its edit.
    EXPECT_FALSE(dialog.ShowOver(&calling));
    EXPECT_TRUE(pages->isTabVisible(1));
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(calling.focusWidget(), cidade);
}
