// The example window on a real X server: keys pressed as a person presses them, a photograph of
// what the person sees.

#include "framework/controls/CmSpockEdit.h"
#include "framework/forms/CmSQLMonitorForm.h"
#include "framework/forms/MessageBox.h"
#include "tests/framework/forms/CadBancoForm.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Fixture for tests that need the real windowing system: it refuses to run on any platform other
// than xcb, and it adds key helpers that aim at whichever widget has focus, as real keystrokes
// would.
class CadBancoWindow : public tests::FormsFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, and it does so before the database copy is
        // made.
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
        FormsFixture::SetUp();
    }

    static void Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Falls back to the window when nothing has focus, so a key is never sent to a null
        // widget.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
    }
    // Unlike Press there is no fallback, so it must only be called while some widget has focus.
    static void TypeText(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
};

} // namespace

// Walks a whole insert with shortcuts: Ctrl+N opens a new record on the key field, Return moves on
// to the name, and Ctrl+G saves. The saved row and one log row must then be visible to another
// connection, and focus must return to the New button.
TEST_F(CadBancoWindow, ABankIsAddedWithTheKeyboardAndLogged)
{
    tests::TfrmCadBanco form;
    form.SetComeFromWeb(false);
    form.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The form must stop reporting Busy before any key is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }));
    ASSERT_EQ(QApplication::focusWidget(), form.bbtNovo());

    Press(&form, Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(form.State(), TDataSetState::dsInsert);
    ASSERT_EQ(QApplication::focusWidget(), form.edtBanco());
    TypeText(u"341"_s);
    Press(&form, Qt::Key_Return); // to the name, checking the key on the way
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form.edtNome(); }));
    TypeText(u"Itau Unibanco"_s);
    // The short wait lets the typed name be painted before the window is grabbed.
    QTest::qWait(50);
    // The picture shows the new record before it is saved; it is written to disk only after all
    // the checks below.
    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();

    Press(&form, Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.State() == TDataSetState::dsBrowse; }));
    EXPECT_EQ(Committed("select NOME from BANCO where BANCO = 341"), "Itau Unibanco");
    // Exactly one log row for this form name shows that the save wrote its log entry once.
    EXPECT_EQ(Committed("select count(*) from USUARIO_LOG where FORMNAME = 'frmCadBanco'"), "1");
    EXPECT_EQ(QApplication::focusWidget(), form.bbtNovo());

    // Up from the name goes to the key above it.
    form.edtNome()->setFocus();
    Press(&form, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), form.edtBanco());

    // Ctrl+A in an edit cancels the record rather than selecting the text.
    Press(&form, Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), form.edtBanco());
    TypeText(u"1"_s);
    // The next message box is answered Yes in advance, so the cancel confirmation does not wait
    // for a person.
    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    Press(&form, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(framework::MessageBox::TakeShownTexts(), QStringList {u"Deseja realmente cancelar as alterações?"_s});
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    // Only the row saved earlier remains; the record typed with key 1 was never stored.
    EXPECT_EQ(form.qryBanco().RecordCount(), 1);

    ASSERT_FALSE(shot.isNull());
    // Screenshots go to a folder beside the program directory, which is created if missing.
    const QString folder = QString::fromStdString(tests::ProgramDir() + "../screenshots/");
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + u"CadBanco.png"_s));
}

// Ctrl+Shift+M opens the SQL monitor; pressing it again with the form active must not create a
// second monitor, and closing the only monitor must delete it.
TEST_F(CadBancoWindow, CtrlShiftMTwiceLeavesOneMonitor)
{
    tests::TfrmCadBanco form;
    form.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    Press(&form, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    // Waits until a visible monitor is among the top-level widgets.
    ASSERT_TRUE(QTest::qWaitFor([] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TClsSQLMonitorForm*>(widget) && widget->isVisible()) {
                return true;
            }
        }
        return false;
    }));
    // The monitor may have taken activation, so the form is made active again before the second
    // press.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    Press(&form, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::qWait(50);
    // A QPointer becomes null when its widget is deleted, and the last check reads exactly that.
    std::vector<QPointer<QWidget>> monitors;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TClsSQLMonitorForm*>(widget)) {
            monitors.emplace_back(widget);
        }
    }
    ASSERT_EQ(monitors.size(), 1u);
    monitors.front()->close();
    // If the close queued the widget for deletion, flushing DeferredDelete events carries it out
    // now, so the check below sees the result.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(monitors.front().isNull()) << "a closed monitor goes away";
}

// Builds three pages of two edits each and hides the middle page. Return on a page's last edit
// moves to the first edit of the next visible page, here from edits[1] to edits[4]. Shift+Return
// on a page's first edit goes back to the previous visible page's last edit, from edits[4] to
// edits[1].
TEST(FormKeysWindow, EnterAtAPagesEndOpensTheNextPage)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    TClsForm form;
    auto* pages = new QTabWidget(form.ClientArea());
    (new QVBoxLayout(form.ClientArea()))->addWidget(pages);
    std::vector<QLineEdit*> edits;
    for (const QString& title : {u"Geral"_s, u"Oculta"_s, u"Endereço"_s}) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (int i = 0; i < 2; ++i) {
            edits.push_back(new QLineEdit(page));
            layout->addWidget(edits.back());
        }
        pages->addTab(page, title);
    }
    pages->setTabVisible(1, false);
    // Registers the tab widget whose pages Return and Shift+Return walk through.
    form.SetActivePageArea(pages);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edits[0]->setFocus();
    QTest::keyClick(edits[0], Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), edits[1]);
    QTest::keyClick(edits[1], Qt::Key_Return);
    EXPECT_EQ(pages->currentIndex(), 2) << "the hidden page is passed over";
    EXPECT_EQ(QApplication::focusWidget(), edits[4]);
    QTest::keyClick(edits[4], Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), edits[1]);
}
