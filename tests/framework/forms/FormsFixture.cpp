/*
 * Sets up and tears down the form-test fixture and provides the typing helper. Each test gets a
 * fresh copy of the schema database, a data module connected to it that reports to the recording
 * UI, an administrator login and a window-placement file in the temp folder. TearDown undoes the
 * module and the placement setting.
 */
#include "tests/framework/forms/FormsFixture.h"

#include "framework/controls/CmSpockEdit.h"
#include "framework/forms/CmForm.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>

namespace tests {

void TypeInto(TCmSpockEdit* edit, const QString& text)
{
    // Selecting everything first makes the typed text replace the edit's contents rather than add
    // to them; key code 0 leaves the event's text alone to carry each character.
    edit->selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
    edit->UpdateRecord();
}

void FormsFixture::SetUp()
{
    m_path = CopySchemaDatabase();
    framework::SetPlacementFileName(TempDir() + "/Notavia.INI");
    // The module is handed &m_ui; m_ui is declared before m_module, so it outlives the module.
    m_module = std::make_unique<TClsDBDataModule>(&m_ui, TempDir());
    // A failed connection stops SetUp here, before the login and module id are set.
    ASSERT_TRUE(m_module->ConnectDatabase(m_path));
    LogIn("ADMIN", 1);
    m_module->CmSQLGlobals().SetModuloID(13);
}

void FormsFixture::TearDown()
{
    // The order is the reverse of SetUp: the module goes first, then the placement file name is
    // set back to empty.
    m_module.reset();
    framework::SetPlacementFileName({});
}

void FormsFixture::LogIn(const std::string& user, int userId)
{
    m_module->CmSQLGlobals().SetUsuario(user);
    m_module->CmSQLGlobals().SetUsuarioID(userId);
}

std::string FormsFixture::Committed(const std::string& sql)
{
    // The session is local to this call, so its connection is closed when the value has been read.
    DatabaseSession other(m_path);
    return other.Value(sql);
}

} // namespace tests
