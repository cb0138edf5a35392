#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

class QAbstractButton;
class QEventLoop;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QVBoxLayout;

// Feminine when true: chooses the Portuguese articles of the captions and hints.
using TGender = bool;

namespace framework {

// Modal results, as the framework's dialogs answer them.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// Where window placements are kept: the INI file named after the executable, in its folder,
// unless a test points elsewhere.
std::string PlacementFileName();
void SetPlacementFileName(std::string fileName);

// The keyboard every framework window shares: Enter and Shift+Enter through the controls (pages
// changing at the ends), Up and Down to the nearest control above or below, Ctrl+numeric-pad +/-
// through the pages, Esc to the window's cancel button.
class FormKeys : public QObject
{
public:
    struct Target
    {
        QWidget* Window = nullptr;
        std::function<QTabWidget*()> PageArea;
        std::function<QAbstractButton*()> CancelButton;
    };
    explicit FormKeys(Target target);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The nearest control in the row above (up) or below, or none.
    static QWidget* VerticalNeighbour(QWidget* window, QWidget* from, bool up);

private:
    bool MoveThroughPages(QWidget* from, bool forward);

    Target m_target;
};

} // namespace framework

// The base of every window of the program: captions, placement kept per user, the shared
// keyboard and a modal run of its own (closing the window ends it with its modal result).
class TClsForm : public QWidget
{
    Q_OBJECT

public:
    explicit TClsForm(QWidget* owner = nullptr);
    ~TClsForm() override;
    TClsForm(const TClsForm&) = delete;
    TClsForm& operator=(const TClsForm&) = delete;

    virtual const char* ClassName() const { return "TClsForm"; }

    // The program's main window at the time this window was made.
    QWidget* MainForm() const { return m_MainForm; }
    static QWidget* MainFormRef();
    static void SetMainFormRef(QWidget* mainForm);

    const QString& CaptionPrefix() const { return m_CaptionPrefix; }
    void SetCaptionPrefix(const QString& prefix) { m_CaptionPrefix = prefix; }
    const QString& CaptionSing() const { return m_CaptionSing; }
    const QString& CaptionPlur() const { return m_CaptionPlur; }
    TGender GenderCad() const { return m_GenderCad; }
    QTabWidget* ActivePageArea() const { return m_ActivePageArea; }
    // `autoChange`: Enter at a page's ends moves to the next or previous page.
    void SetActivePageArea(QTabWidget* pages, bool autoChange = true);
    bool PagesChangeAutomatically() const { return m_ActivePageArea && m_autoPages; }
    // With it the window's exit button answers Esc; a window opened from the main menu has it off.
    bool ComeFromWeb() const { return m_ComeFromWeb; }
    void SetComeFromWeb(bool value) { m_ComeFromWeb = value; }
    const QString& ccMODULO() const { return m_ccMODULO; }
    void SetccMODULO(const QString& value) { m_ccMODULO = value; }

    std::function<void()> OnAtivaEmpresa;
    std::function<void()> OnAlterCaption;

    virtual void ActivateCompany();
    virtual void HotkeyNotify(int key);
    // Restores the placement stored for the user and this caption, then shows the window.
    virtual void ShowPlaced();
    // Caption = prefix + plural + the working date; the hints follow the words.
    virtual void SetCaptions(const QString& singular, const QString& plural, TGender feminine);
    // The working date changed: the caption's end from its first " - " becomes the new suffix.
    void RefreshCaption();

    // Shows the window modally and answers how it was closed (mrCancel when simply closed).
    int ShowModal();
    int ModalResult() const { return m_ModalResult; }
    // Closes a modal window with this result.
    void SetModalResult(int result);
    bool IsModalRunning() const { return m_modalLoop != nullptr; }

    // The area a window's own controls go into.
    QWidget* ClientArea() const { return m_clientArea; }
    QStatusBar* StatusBar() const { return m_statusBar; }

protected:
    // Whether the window may close now (asked before every close).
    virtual bool CanClose() { return true; }
    // The window is closing for good: placement kept.
    virtual void FormClose();
    // What Esc presses; none when Esc does nothing.
    virtual QAbstractButton* CancelButton() const { return nullptr; }
    // Whether the caption may be refreshed and the hints rebuilt.
    virtual void BuildHints() { }

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QVBoxLayout* RootLayout() const { return m_rootLayout; }
    // Where tool panels go, above the client area.
    QVBoxLayout* TopLayout() const { return m_topLayout; }
    void AddStatusBar();

    QString m_CaptionPrefix = QStringLiteral("Cadastro de ");
    QString m_CaptionSing;
    QString m_CaptionPlur;
    TGender m_GenderCad = false;

private:
    QString PlacementSection() const;
    void RestorePlacement();
    void SavePlacement();

    QWidget* m_MainForm = nullptr;
    QPointer<QTabWidget> m_ActivePageArea;
    bool m_autoPages = true;
    bool m_ComeFromWeb = true;
    QString m_ccMODULO;
    int m_ModalResult = framework::mrNone;
    QEventLoop* m_modalLoop = nullptr;
    QVBoxLayout* m_rootLayout = nullptr;
    QVBoxLayout* m_topLayout = nullptr;
    QWidget* m_clientArea = nullptr;
    QStatusBar* m_statusBar = nullptr;
    framework::FormKeys* m_keys = nullptr;
};

// A window with a status bar: hints of the control under the mouse, and today's date.
class TClsHintForm : public TClsForm
{
    Q_OBJECT

public:
    explicit TClsHintForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsHintForm"; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// A dialog closed by "&OK" or "&Cancelar".
class TClsCustomDialog : public TClsHintForm
{
    Q_OBJECT

public:
    explicit TClsCustomDialog(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsCustomDialog"; }
    QPushButton* bbtOk() const { return m_bbtOk; }
    QPushButton* bbtCancel() const { return m_bbtCancel; }

protected:
    QAbstractButton* CancelButton() const override;

private:
    QPushButton* m_bbtOk;
    QPushButton* m_bbtCancel;
};

// A window with a tool panel: "&Opções" (a menu) and "Sai&r".
class TClsSpockForm : public TClsHintForm
{
    Q_OBJECT

public:
    explicit TClsSpockForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsSpockForm"; }

    bool DisableSpock() const { return m_DisableSpock; }
    virtual void SetDisableSpock(bool value) { m_DisableSpock = value; }

    QPushButton* bbtOpcoes() const { return m_bbtOpcoes; }
    QPushButton* bbtSair() const { return m_bbtSair; }
    QMenu* popOpcoes() const { return m_popOpcoes; }

protected:
    QAbstractButton* CancelButton() const override;
    void BuildHints() override;
    // The tool panel's row of buttons, left to right.
    QHBoxLayout* SpockLayout() const { return m_spockLayout; }
    // A hidden menu entry whose keys press `button` when it is enabled and visible.
    void AddButtonShortcut(QPushButton* button, const QList<QKeySequence>& keys);

private:
    bool m_DisableSpock = true;
    QHBoxLayout* m_spockLayout;
    QPushButton* m_bbtOpcoes;
    QPushButton* m_bbtSair;
    QMenu* m_popOpcoes;
};

// The base of the program's main window: the menus, and one work window at a time below it.
class TClsMenuForm : public QMainWindow
{
    Q_OBJECT

public:
    using WorkWindowFactory = std::function<QWidget*(QWidget* owner)>;

    explicit TClsMenuForm(QWidget* parent = nullptr);
    ~TClsMenuForm() override;
    TClsMenuForm(const TClsMenuForm&) = delete;
    TClsMenuForm& operator=(const TClsMenuForm&) = delete;

    virtual const char* ClassName() const { return "TClsMenuForm"; }

    // Opens the work window kept in `variable`, closing the current one first. A window whose
    // close is refused stays current and nothing else opens; a hidden current window is shown
    // again as it was, never recreated. A framework window opens placed, without Esc to leave.
    void OpenWorkWindow(QPointer<QWidget>& variable, const WorkWindowFactory& create);
    QWidget* CurrentWorkWindow() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void Show(QWidget* window);

    QPointer<QWidget>* m_currentWorkWindow = nullptr;
};
