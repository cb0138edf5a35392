/*
 * Every message box goes through Show, which records the text and then returns the first queued
 * answer if one is waiting, the default button when there is no screen, and otherwise the button
 * clicked in a real modal box. The queue of answers and the list of shown texts are file-level
 * state shared by every caller. The wait cursor helpers use Qt's stack of override cursors.
 */
#include "framework/forms/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>

#include <deque>
#include <utility>

using namespace Qt::StringLiterals;

namespace framework {
namespace {

std::deque<QMessageBox::StandardButton> s_answers;
QStringList s_shown;

} // namespace

bool HasScreen()
{
    // Any platform other than these two counts as having a screen.
    return QGuiApplication::platformName() != u"offscreen"_s && QGuiApplication::platformName() != u"minimal"_s;
}

QMessageBox::StandardButton MessageBox::Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                             const QString& caption, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // Recorded first, so tests also see the texts that a queued answer or a missing screen kept
    // from being shown.
    s_shown << text;
    if (!s_answers.empty()) {
        // A queued answer is returned even when its button is not among those offered: a queued Ok
        // answers Question as not Yes.
        const QMessageBox::StandardButton answer = s_answers.front();
        s_answers.pop_front();
        return answer;
    }
    if (!HasScreen()) {
        return defaultButton;
    }
    // An empty caption becomes the application name.
    QMessageBox box(icon, caption.isEmpty() ? QApplication::applicationName() : caption, text, buttons, parent);
    // Qt names its standard buttons in English; this program speaks Portuguese only.
    for (const auto& [button, name] :
         {std::pair {QMessageBox::Yes, u"&Sim"_s}, std::pair {QMessageBox::No, u"&Não"_s},
          std::pair {QMessageBox::Ok, u"OK"_s}, std::pair {QMessageBox::Cancel, u"Cancelar"_s}}) {
        // Only buttons present in this box are renamed.
        if (QAbstractButton* shown = box.button(button)) {
            shown->setText(name);
        }
    }
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::Information(QWidget* parent, const QString& text, const QString& caption)
{
    Show(parent, QMessageBox::Information, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBox::Warning(QWidget* parent, const QString& text, const QString& caption)
{
    Show(parent, QMessageBox::Warning, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBox::Error(QWidget* parent, const QString& text, const QString& caption)
{
    Show(parent, QMessageBox::Critical, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBox::Question(QWidget* parent, const QString& text, const QString& caption, bool yesPreselected)
{
    return Show(parent, QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No,
                yesPreselected ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

bool MessageBox::StopQuestion(QWidget* parent, const QString& text, const QString& caption)
{
    // Unlike Question, No is always preselected here.
    return Show(parent, QMessageBox::Critical, text, caption, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
        QMessageBox::Yes;
}

void MessageBox::SetNextAnswer(QMessageBox::StandardButton answer)
{
    s_answers.push_back(answer);
}

void MessageBox::ClearAnswers()
{
    s_answers.clear();
}

size_t MessageBox::PendingAnswers()
{
    return s_answers.size();
}

QStringList MessageBox::TakeShownTexts()
{
    QStringList shown;
    // The swap empties the record, so each call returns only the texts since the previous call.
    shown.swap(s_shown);
    return shown;
}

void ShowWaitCursor(bool waiting)
{
    if (waiting) {
        // Qt stacks override cursors, so each call with true must be matched by one with false.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

WaitCursor::WaitCursor()
{
    ShowWaitCursor(true);
}

WaitCursor::~WaitCursor()
{
    ShowWaitCursor(false);
}

} // namespace framework
