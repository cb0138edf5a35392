/*
 * Qt-side answers to what a database data module asks of the user: messages, confirmations, the
 * server prompt, login, record history, database errors and the wait cursor. Each dialog is
 * parented to QApplication::activeWindow(), which is null when no window of the application is
 * active. Without a screen, the server and login prompts write to stderr and return instead of
 * opening a dialog, and database errors fall back to the message box.
 */
#include "app/DataModuleWindows.h"

#include "framework/data/ClsLogHistory.h"
#include "framework/data/ClsLogin.h"
#include "framework/data/CmLoginServer.h"
#include "framework/forms/CmErrorHandler.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace app {
void DataModuleWindows::ShowMessage(const std::string& text)
{
    framework::MessageBox::Information(QApplication::activeWindow(), QString::fromStdString(text));
}

bool DataModuleWindows::Question(const std::string& text)
{
    // Returns the message box's yes-or-no answer, with "Confirmar" as the title.
    return framework::MessageBox::Question(QApplication::activeWindow(), QString::fromStdString(text), u"Confirmar"_s);
}

void DataModuleWindows::ShowLoginServer(TClsDBDataModule& module)
{
    // Nobody could type a name into a form on no screen: the program ends, saying why.
    if (!framework::HasScreen()) {
        // The message names the program folder so the user knows which connection.ini is meant; no
        // server is chosen on return.
        std::fprintf(stderr, "Banco de dados não definido em connection.ini e sem tela para perguntar: %s\n",
                     module.ProgramFolder().c_str());
        return;
    }
    TClsLoginServer form(module, QApplication::activeWindow());
    form.exec();
}

bool DataModuleWindows::ShowLogin(TClsDBDataModule& module)
{
    if (!framework::HasScreen()) {
        std::fprintf(stderr, "Sem tela para o login e sem usuário na seção AUTOLOGIN de connection.ini: %s\n",
                     module.ProgramFolder().c_str());
        // With no screen this gives the same false as a cancelled login.
        return false;
    }
    TClsLogin login(module, QApplication::activeWindow());
    login.SetModuloID(framework::ProgramModuloID());
    // Only an accepted dialog counts as logged in.
    return login.exec() == QDialog::Accepted;
}

void DataModuleWindows::ShowRecordHistory(TClsDBDataModule& module, const std::string& formName, int recordId)
{
    TClsLogHistory dialog(module, formName, recordId, QApplication::activeWindow());
    dialog.exec();
}

void DataModuleWindows::ShowDatabaseError(const std::vector<TLogErrorDataBase>& errors, size_t current)
{
    // An index past the list shows nothing.
    if (current >= errors.size()) {
        return;
    }
    // A dialog nobody can see would wait forever: without a screen the newest error goes through
    // the message box, which records it.
    if (!framework::HasScreen()) {
        const TLogErrorDataBase& error = errors[current];
        framework::MessageBox::Error(QApplication::activeWindow(),
                                     QString::fromStdString(error.Message) + u"\n\nSQLCODE: "_s +
                                         QString::number(error.SQLCode),
                                     u"Erro no Banco de Dados"_s);
        return;
    }
    // With a screen, the whole list goes to ShowDatabaseErrors, not only errors[current].
    ShowDatabaseErrors(errors);
}

void DataModuleWindows::ShowException(const std::string& text)
{
    framework::MessageBox::Error(QApplication::activeWindow(), QString::fromStdString(text));
}

std::string DataModuleWindows::FormCaptions()
{
    std::string forms;
    // Each visible top-level window adds its title plus "|", for example "Principal|Certificados
    // instalados|"; the result is empty when no window is visible.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) {
            forms += widget->windowTitle().toStdString() + "|";
        }
    }
    return forms;
}

void DataModuleWindows::SetWaitCursor(bool waiting)
{
    // The wait cursor is shown or cleared through the framework's ShowWaitCursor, as waiting says.
    framework::ShowWaitCursor(waiting);
}

} // namespace app
