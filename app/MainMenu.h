#pragma once

#include "framework/forms/CmForm.h"

#include <QPointer>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;

namespace app {

// What the status bar shows about the session.
struct SessionStatus
{
    QString Login;
    QString FirstName;
    QString LastName;
    QString Module;
    QString DatabaseName;
    // The module numbers the user may use, in the order the login read them.
    QStringList Modules;
};

} // namespace app

// The program's main window: a strip across the top of the screen with the menus, below
// which one work window at a time is opened.
class TfrmMainMenu : public TClsMenuForm
{
    Q_OBJECT

public:
    explicit TfrmMainMenu(QWidget* parent = nullptr);
    ~TfrmMainMenu() override;

    TfrmMainMenu(const TfrmMainMenu&) = delete;
    TfrmMainMenu& operator=(const TfrmMainMenu&) = delete;

    void SetSessionStatus(const app::SessionStatus& status);

    // The folder the family's other programs are looked for in; the program's own by default.
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    // One item per program of the family the user may use that is installed beside this one.
    void BuildModulesMenu();
    // Hands over to another program of the family, with the current user, and closes this one.
    void OpenModule(int moduloId);
    void OpenGerenciadorRPS();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void PlaceAtTop();
    void UpdateStatusBar();
    void ShowAbout();

    app::SessionStatus m_status;
    QString m_programFolder;
    QPointer<QWidget> m_frmGerenciadorRPS;
    QMenu* m_menuModules = nullptr;
    QLabel* m_panelUser = nullptr;
    QLabel* m_panelModule = nullptr;
    QLabel* m_panelDatabase = nullptr;
};
