/*
 * Implements the framework's shared keyboard handler and its window base classes. FormKeys is
 * installed as an application-wide event filter, one per window, and acts only on keys aimed at
 * the focused control of its own window; it reads the window's page area and cancel button through
 * callbacks, so it sees their values at each key press. TClsForm builds a root layout (top panel
 * layout, client area, optional status bar) and keeps its placement in an INI section keyed by
 * user and caption. Its ShowModal runs a private event loop that closeEvent quits. TClsHintForm,
 * TClsCustomDialog and TClsSpockForm add a status bar, OK/Cancel buttons and a tool panel, and
 * TClsMenuForm registers itself as the main form and keeps one current work window.
 */
#include "framework/forms/CmForm.h"

#include "framework/data/CmDBDataModule.h"
#include "framework/forms/CmSQLMonitorForm.h"
#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace framework {
namespace {

// A function-local static exists before its first use from any other static; empty means no
// override, and PlacementFileName then builds the name from the executable.
std::string& PlacementOverride()
{
    static std::string s_fileName;
    return s_fileName;
}

// A QPointer turns null by itself when the main window is destroyed, so windows made afterwards
// capture null rather than a dangling pointer.
QPointer<QWidget>& MainFormVariable()
{
    static QPointer<QWidget> s_mainForm;
    return s_mainForm;
}

bool IsEnter(const QKeyEvent& key)
{
    // Both the main keyboard's Return and the numeric pad's Enter count.
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool IsTextArea(const QWidget* widget)
{
    return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

// Buttons take Up and Down as any control would not: they are never a row's target.
bool IsPushButton(const QWidget* widget)
{
    return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QToolButton*>(widget);
}

bool CanTakeFocus(const QWidget* widget)
{
    // Only visible, enabled controls that accept Tab focus are targets; a widget with a click-only
    // or no focus policy is skipped.
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

// The focusable controls of a page, in tab order.
std::vector<QWidget*> FocusableIn(QWidget* page)
{
    std::vector<QWidget*> controls;
    QWidget* start = page;
    // The focus chain is circular and follows tab order; the walk stops on returning to the page
    // or on a null link, and widgets outside the page are dropped by the ancestor test.
    for (QWidget* widget = start->nextInFocusChain(); widget && widget != start; widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && CanTakeFocus(widget) && !IsPushButton(widget)) {
            controls.push_back(widget);
        }
    }
    return controls;
}

} // namespace

std::string PlacementFileName()
{
    // A set override wins over the executable-based name.
    if (!PlacementOverride().empty()) {
        return PlacementOverride();
    }
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The file name keeps the executable's extension: "app.exe" in folder F gives F joined with
    // "app.exe.INI".
    return platform::JoinPath(platform::ProgramFolder(), executable.toStdString() + ".INI");
}

void SetPlacementFileName(std::string fileName)
{
    PlacementOverride() = std::move(fileName);
}

FormKeys::FormKeys(Target target)
    : QObject(target.Window)
    , m_target(std::move(target))
{
    // Every key event of every widget in the application reaches this filter before delivery;
    // eventFilter narrows it to this window. The QObject parent is the window, so the filter is
    // destroyed with it.
    QApplication::instance()->installEventFilter(this);
}

// Whether one of the window's own entries (Ctrl+A "C&ancelar", Ctrl+arrows) answers the keys.
static bool IsWindowShortcut(const QWidget* window, const QKeyEvent& key)
{
    // The full key combination, modifiers included, must match one of an enabled action's
    // shortcuts.
    const QKeySequence pressed(key.keyCombination());
    for (const QAction* action : window->actions()) {
        if (action->isEnabled() && action->shortcuts().contains(pressed)) {
            return true;
        }
    }
    return false;
}

bool FormKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    QWidget* focus = QApplication::focusWidget();
    // Only the event addressed to the focused widget is handled, so each key is acted on once, and
    // keys of other windows are left to those windows' own filters.
    if (watched != focus || !focus || focus->window() != m_target.Window) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // The window's keys come before the control's: Ctrl+A cancels rather than selects the text.
    if (event->type() == QEvent::ShortcutOverride) {
        // Filtering the override keeps the control from claiming the key, so the window's action
        // shortcut fires instead.
        return IsWindowShortcut(m_target.Window, key);
    }
    // The keypad flag is dropped so that numeric-pad Enter and arrows compare as plain keys; the
    // +/- branch reads key.modifiers() directly to require the pad.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (key.key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        QAbstractButton* cancel = m_target.CancelButton ? m_target.CancelButton() : nullptr;
        // A hidden or disabled cancel button leaves Esc to the control.
        if (cancel && cancel->isVisible() && cancel->isEnabled()) {
            cancel->click();
            return true;
        }
        return false;
    }
    // Lists and grids take Enter for their rows.
    if (IsEnter(key) && !(modifiers & Qt::ControlModifier) && !IsTextArea(focus) &&
        !qobject_cast<QAbstractItemView*>(focus)) {
        // Enter on a button presses it; check boxes are excluded and move on like any other
        // control.
        if (auto* button = qobject_cast<QAbstractButton*>(focus); button && !qobject_cast<QCheckBox*>(button)) {
            button->click();
            return true;
        }
        // Shift+Enter walks backwards, ending on a page's previous page when at its first control.
        const bool forward = !(modifiers & Qt::ShiftModifier);
        if (!MoveThroughPages(focus, forward)) {
            QWidget* next = forward ? focus->nextInFocusChain() : focus->previousInFocusChain();
            // Skips controls that cannot take focus or belong to another window; the walk ends if
            // it comes back round to the focused control.
            while (next && next != focus && !(CanTakeFocus(next) && next->window() == m_target.Window)) {
                next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
            }
            if (next && next != focus) {
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            }
        }
        // Enter is consumed even when nothing took focus, so the control never receives it.
        return true;
    }
    if ((key.key() == Qt::Key_Up || key.key() == Qt::Key_Down) && modifiers == Qt::NoModifier) {
        // Controls that move inside themselves keep the arrows.
        if (IsTextArea(focus) || qobject_cast<QComboBox*>(focus) || qobject_cast<QAbstractItemView*>(focus)) {
            return false;
        }
        if (QWidget* target = VerticalNeighbour(m_target.Window, focus, key.key() == Qt::Key_Up)) {
            target->setFocus(Qt::OtherFocusReason);
        }
        // The arrow is consumed even when no control lies in that direction.
        return true;
    }
    if ((key.key() == Qt::Key_Plus || key.key() == Qt::Key_Minus) && modifiers == Qt::ControlModifier &&
        (key.modifiers() & Qt::KeypadModifier)) {
        // PageArea answers null unless the window's pages change automatically, so these keys then
        // fall through.
        QTabWidget* pages = m_target.PageArea ? m_target.PageArea() : nullptr;
        if (!pages) {
            return false;
        }
        const int step = key.key() == Qt::Key_Plus ? 1 : -1;
        // Hidden or disabled tabs are skipped: from tab 1, with tab 2 disabled and tab 3 enabled,
        // Ctrl+pad-plus opens tab 3. At the first or last usable tab nothing changes, but the key
        // is still consumed.
        for (int index = pages->currentIndex() + step; index >= 0 && index < pages->count(); index += step) {
            if (pages->isTabVisible(index) && pages->isTabEnabled(index)) {
                pages->setCurrentIndex(index);
                break;
            }
        }
        return true;
    }
    return false;
}

// Enter on a page's last control opens the next visible page on its first control; Shift+Enter
// on a page's first control opens the previous page on its last.
bool FormKeys::MoveThroughPages(QWidget* from, bool forward)
{
    QTabWidget* pages = m_target.PageArea ? m_target.PageArea() : nullptr;
    // Applies only while focus is inside the current page.
    if (!pages || !pages->currentWidget() || !pages->currentWidget()->isAncestorOf(from)) {
        return false;
    }
    const std::vector<QWidget*> here = FocusableIn(pages->currentWidget());
    // Only the last focusable control (forward) or the first (backward) turns the page.
    if (here.empty() || (forward ? here.back() : here.front()) != from) {
        return false;
    }
    const int step = forward ? 1 : -1;
    // Unusable tabs are skipped; when no later page is usable the caller moves along the focus
    // chain as usual.
    for (int index = pages->currentIndex() + step; index >= 0 && index < pages->count(); index += step) {
        if (!pages->isTabVisible(index) || !pages->isTabEnabled(index)) {
            continue;
        }
        pages->setCurrentIndex(index);
        const std::vector<QWidget*> there = FocusableIn(pages->widget(index));
        // A page with no focusable control still opens, and focus stays where it was.
        if (!there.empty()) {
            (forward ? there.front() : there.back())->setFocus(Qt::TabFocusReason);
        }
        return true;
    }
    return false;
}

QWidget* FormKeys::VerticalNeighbour(QWidget* window, QWidget* from, bool up)
{
    // Controls whose tops lie within 20 pixels of the nearest row count as one row. With `from` at
    // y=100 and candidates below at y=130, 145 and 200, the row is 130, 145 joins it and 200 does
    // not.
    constexpr int kSameRow = 20;
    const QPoint origin = from->mapTo(window, QPoint(0, 0));
    std::vector<std::pair<QWidget*, QPoint>> candidates;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Containers of `from` and its own children are excluded, as are controls in other
        // top-level windows.
        if (widget == from || !CanTakeFocus(widget) || IsPushButton(widget) || widget->window() != window ||
            widget->isAncestorOf(from) || from->isAncestorOf(widget)) {
            continue;
        }
        const QPoint at = widget->mapTo(window, QPoint(0, 0));
        if (up ? at.y() < origin.y() : at.y() > origin.y()) {
            candidates.emplace_back(widget, at);
        }
    }
    if (candidates.empty()) {
        return nullptr;
    }
    // Nearest row: the greatest top above the origin when going up, the least top below it when
    // going down.
    int row = up ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    for (const auto& [widget, at] : candidates) {
        row = up ? std::max(row, at.y()) : std::min(row, at.y());
    }
    QWidget* best = nullptr;
    int bestDistance = std::numeric_limits<int>::max();
    for (const auto& [widget, at] : candidates) {
        // Distance compares left edges; with strict `<`, the first candidate in findChildren order
        // wins a tie.
        if (std::abs(at.y() - row) <= kSameRow && std::abs(at.x() - origin.x()) < bestDistance) {
            bestDistance = std::abs(at.x() - origin.x());
            best = widget;
        }
    }
    return best;
}

} // namespace framework

TClsForm::TClsForm(QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_MainForm(MainFormRef())
{
    // Root layout order: top layout for tool panels, then the client area stretching to fill, then
    // a status bar appended later by AddStatusBar.
    m_rootLayout = new QVBoxLayout(this);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->setSpacing(0);
    m_topLayout = new QVBoxLayout;
    m_topLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->addLayout(m_topLayout);
    m_clientArea = new QWidget(this);
    m_clientArea->setObjectName(u"pnlClient"_s);
    m_rootLayout->addWidget(m_clientArea, 1);
    // The callbacks run at each key press, so a later SetActivePageArea or a subclass's
    // CancelButton takes effect. With automatic pages off the page area reads as null, which
    // disables both the page-end Enter and Ctrl+pad-plus/minus.
    m_keys = new framework::FormKeys({this,
                                      [this] { return PagesChangeAutomatically() ? m_ActivePageArea.data() : nullptr; },
                                      [this] { return CancelButton(); }});
    // Ctrl+Shift+M calls ShowSqlMonitor from any framework window.
    auto* monitor = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this);
    connect(monitor, &QShortcut::activated, this, [] { ShowSqlMonitor(); });
}

TClsForm::~TClsForm() = default;

QWidget* TClsForm::MainFormRef()
{
    return framework::MainFormVariable();
}

void TClsForm::SetMainFormRef(QWidget* mainForm)
{
    framework::MainFormVariable() = mainForm;
}

void TClsForm::SetActivePageArea(QTabWidget* pages, bool autoChange)
{
    m_ActivePageArea = pages;
    m_autoPages = autoChange;
}

void TClsForm::ActivateCompany()
{
    // Without a handler, activating a company does nothing.
    if (OnAtivaEmpresa) {
        OnAtivaEmpresa();
    }
}

void TClsForm::HotkeyNotify(int key)
{
    for (QWidget* child : findChildren<QWidget*>()) {
        // Every TClsForm among the window's descendants, at any depth, receives the key.
        if (auto* form = qobject_cast<TClsForm*>(child)) {
            form->HotkeyNotify(key);
        }
    }
}

void TClsForm::SetCaptions(const QString& singular, const QString& plural, TGender feminine)
{
    m_CaptionSing = singular;
    m_CaptionPlur = plural;
    m_GenderCad = feminine;
    const TCmSQLGlobals* globals = SQLGlobals();
    // With prefix "Cadastro de " and plural "Clientes" the caption is "Cadastro de Clientes" plus
    // the working date's suffix; with no SQL globals there is no suffix.
    setWindowTitle(m_CaptionPrefix + plural +
                   (globals ? QString::fromStdString(globals->DataAtual().CaptionSuffix()) : QString()));
    // Rebuilt after the captions change, because subclasses build hints from the caption words.
    BuildHints();
}

void TClsForm::RefreshCaption()
{
    QString caption = windowTitle();
    // Everything from the first " - " is dropped: "Cadastro de Clientes - X" becomes "Cadastro de
    // Clientes". A caption that itself contains " - " loses its tail too.
    if (const qsizetype cut = caption.indexOf(u" - "_s); cut >= 0) {
        caption.truncate(cut);
    }
    const TCmSQLGlobals* globals = SQLGlobals();
    setWindowTitle(caption + (globals ? QString::fromStdString(globals->DataAtual().CaptionSuffix()) : QString()));
    if (OnAlterCaption) {
        OnAlterCaption();
    }
}

QString TClsForm::PlacementSection() const
{
    // The date suffix changes every day; the place belongs to the window, not to the day.
    QString caption = windowTitle();
    if (const qsizetype cut = caption.indexOf(u" - "_s); cut >= 0) {
        caption.truncate(cut);
    }
    const TCmSQLGlobals* globals = SQLGlobals();
    // The section is user + "-" + caption, e.g. "U-Cadastro de Clientes"; with no SQL globals it
    // starts with "-".
    return (globals ? QString::fromStdString(globals->Usuario()) : QString()) + u"-"_s + caption;
}

void TClsForm::RestorePlacement()
{
    const platform::IniFile ini(framework::PlacementFileName());
    const std::string section = PlacementSection().toStdString();
    // With no stored section the window keeps the size and position Qt gave it.
    if (!ini.SectionExists(section)) {
        return;
    }
    // Each missing key defaults to the current value, so a partial section changes only what it
    // holds.
    const int storedWidth = static_cast<int>(ini.ReadInteger(section, "Width", width()));
    const int storedHeight = static_cast<int>(ini.ReadInteger(section, "Height", height()));
    move(static_cast<int>(ini.ReadInteger(section, "Left", x())),
         static_cast<int>(ini.ReadInteger(section, "Top", y())));
    resize(storedWidth, storedHeight);
}

void TClsForm::SavePlacement()
{
    try {
        // Write failures surface as std::exception and are swallowed by the catch below.
        platform::IniFile ini(framework::PlacementFileName());
        const std::string section = PlacementSection().toStdString();
        ini.WriteInteger(section, "Left", x());
        ini.WriteInteger(section, "Top", y());
        ini.WriteInteger(section, "Width", width());
        ini.WriteInteger(section, "Height", height());
        ini.UpdateFile();
    } catch (const std::exception&) {
        // A place that cannot be kept is only a comfort lost; the window still closes.
    }
}

void TClsForm::ShowPlaced()
{
    RestorePlacement();
    show();
    raise();
    activateWindow();
}

int TClsForm::ShowModal()
{
    // Reset so that a result left from an earlier run is not answered again.
    m_ModalResult = framework::mrNone;
    // Blocks input to every other window while the loop runs.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Lets closeEvent quit this loop when the window closes.
    m_modalLoop = &loop;
    ShowPlaced();
    // When ShowPlaced left the window hidden, the loop is not entered, because no close would come
    // to quit it.
    if (isVisible()) {
        loop.exec(QEventLoop::DialogExec);
    }
    m_modalLoop = nullptr;
    setWindowModality(Qt::NonModal);
    // Closing without a result (title bar, Alt+F4) answers mrCancel.
    return m_ModalResult == framework::mrNone ? framework::mrCancel : m_ModalResult;
}

void TClsForm::SetModalResult(int result)
{
    m_ModalResult = result;
    // close() fails when CanClose refuses; the result is then cleared so a refused OK does not
    // linger. mrNone only stores the value without closing.
    if (result != framework::mrNone && !close()) {
        m_ModalResult = framework::mrNone;
    }
}

void TClsForm::closeEvent(QCloseEvent* event)
{
    // A refusal keeps the window open and the modal loop running.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Placement is saved before the loop quits, so it is written before ShowModal returns.
    FormClose();
    if (m_modalLoop) {
        m_modalLoop->quit();
    }
}

void TClsForm::FormClose()
{
    SavePlacement();
}

void TClsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void TClsForm::AddStatusBar()
{
    // Calling it twice adds no second bar.
    if (m_statusBar) {
        return;
    }
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(u"StatusBar"_s);
    m_statusBar->setSizeGripEnabled(false);
    auto* today = new QLabel(m_statusBar);
    // TClsHintForm::showEvent finds this label by name to show the date.
    today->setObjectName(u"StatusPanel0"_s);
    m_statusBar->addWidget(today);
    m_rootLayout->addWidget(m_statusBar);
}

TClsHintForm::TClsHintForm(QWidget* owner)
    : TClsForm(owner)
{
    AddStatusBar();
}

bool TClsHintForm::event(QEvent* event)
{
    // Status tips of hovered controls reach the window as StatusTip events and show in the bar.
    if (event->type() == QEvent::StatusTip && StatusBar()) {
        StatusBar()->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return TClsForm::event(event);
}

void TClsHintForm::showEvent(QShowEvent* event)
{
    TClsForm::showEvent(event);
    const TCmSQLGlobals* globals = SQLGlobals();
    // Today's date is rewritten on every show, using the working date's mask or this fallback when
    // no SQL globals exist.
    const std::string mask = globals ? globals->DataAtual().Mascara() : "dd/mm/yyyy";
    if (auto* today = StatusBar()->findChild<QLabel*>(u"StatusPanel0"_s)) {
        today->setText(u"Hoje: "_s +
                       QString::fromStdString(platform::FormatDateTime(mask, platform::Clock::Today(),
                                                                       platform::BrazilianFormatSettings())));
    }
}

TClsCustomDialog::TClsCustomDialog(QWidget* owner)
    : TClsHintForm(owner)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_bbtOk = new QPushButton(u"&OK"_s, this);
    m_bbtOk->setObjectName(u"bbtOk"_s);
    m_bbtCancel = new QPushButton(u"&Cancelar"_s, this);
    m_bbtCancel->setObjectName(u"bbtCancel"_s);
    buttons->addWidget(m_bbtOk);
    buttons->addWidget(m_bbtCancel);
    // At this point the root layout holds the top layout, the client area and the status bar added
    // by TClsHintForm, so inserting before the last item puts the buttons between the client area
    // and the status bar.
    RootLayout()->insertLayout(RootLayout()->count() - 1, buttons);
    // SetModalResult closes the window, which ends a running ShowModal.
    connect(m_bbtOk, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrOk); });
    connect(m_bbtCancel, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
}

QAbstractButton* TClsCustomDialog::CancelButton() const
{
    return m_bbtCancel;
}

TClsSpockForm::TClsSpockForm(QWidget* owner)
    : TClsHintForm(owner)
{
    auto* panel = new QWidget(this);
    panel->setObjectName(u"pnlSpock"_s);
    m_spockLayout = new QHBoxLayout(panel);
    m_spockLayout->setContentsMargins(4, 4, 4, 4);
    m_bbtOpcoes = new QPushButton(u"&Opções"_s, panel);
    m_bbtOpcoes->setObjectName(u"bbtOpcoes"_s);
    m_popOpcoes = new QMenu(this);
    m_popOpcoes->setObjectName(u"popOpcoes"_s);
    m_bbtOpcoes->setMenu(m_popOpcoes);
    m_bbtSair = new QPushButton(u"Sai&r"_s, panel);
    m_bbtSair->setObjectName(u"bbtSair"_s);
    m_spockLayout->addStretch();
    m_spockLayout->addWidget(m_bbtOpcoes);
    m_spockLayout->addWidget(m_bbtSair);
    // The tool panel sits above the client area.
    TopLayout()->addWidget(panel);
    // Sair closes through close(), so CanClose can still refuse.
    connect(m_bbtSair, &QPushButton::clicked, this, &QWidget::close);
    AddButtonShortcut(m_bbtSair, {QKeySequence(Qt::CTRL | Qt::Key_R)});
}

void TClsSpockForm::AddButtonShortcut(QPushButton* button, const QList<QKeySequence>& keys)
{
    auto* action = new QAction(this);
    action->setShortcuts(keys);
    // A window-context action is listed in actions(), so FormKeys lets it win over the focused
    // control's own use of the key.
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, button, [button] {
        // Keys do nothing while the button is disabled or hidden.
        if (button->isEnabled() && button->isVisible()) {
            button->click();
        }
    });
}

QAbstractButton* TClsSpockForm::CancelButton() const
{
    // Esc leaves only when ComeFromWeb is set; OpenWorkWindow clears it for menu-opened windows.
    return ComeFromWeb() ? m_bbtSair : nullptr;
}

void TClsSpockForm::BuildHints()
{
    m_bbtSair->setToolTip(u"Abandonar"_s);
    // e.g. "Sai do Cadastro de Clientes <Ctrl+R>".
    m_bbtSair->setStatusTip(u"Sai do "_s + CaptionPrefix() + CaptionPlur() + u" <Ctrl+R>"_s);
}

TClsMenuForm::TClsMenuForm(QWidget* parent)
    : QMainWindow(parent)
{
    TClsForm::SetMainFormRef(this);
    // No page area and no cancel button: the main window gets Enter and arrow movement only.
    new framework::FormKeys({this, {}, {}});
    auto* monitor = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this);
    connect(monitor, &QShortcut::activated, this, [] { ShowSqlMonitor(); });
    // A new working date reaches the caption of every framework window.
    if (TCmSQLGlobals* globals = SQLGlobals()) {
        // Work windows are parented with Qt::Window, so they are top-level and reached here too.
        globals->DataAtual().SetChangedHandler([] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TClsForm*>(widget)) {
                    form->RefreshCaption();
                }
            }
        });
    }
}

TClsMenuForm::~TClsMenuForm()
{
    if (TCmSQLGlobals* globals = SQLGlobals()) {
        // The handler is cleared so it does not outlive the menu; the main-form reference is
        // cleared only if it still points here.
        globals->DataAtual().SetChangedHandler({});
    }
    if (TClsForm::MainFormRef() == this) {
        TClsForm::SetMainFormRef(nullptr);
    }
}

QWidget* TClsMenuForm::CurrentWorkWindow() const
{
    // m_currentWorkWindow points at the caller's QPointer, which reads null once the window is
    // destroyed.
    return m_currentWorkWindow ? m_currentWorkWindow->data() : nullptr;
}

void TClsMenuForm::Show(QWidget* window)
{
    if (auto* form = qobject_cast<TClsForm*>(window)) {
        form->ShowPlaced();
    } else {
        window->show();
    }
}

void TClsMenuForm::OpenWorkWindow(QPointer<QWidget>& variable, const WorkWindowFactory& create)
{
    // The window was destroyed while current, for example by the caller.
    if (m_currentWorkWindow && m_currentWorkWindow->isNull()) {
        m_currentWorkWindow = nullptr; // the window went away by itself
    }
    if (m_currentWorkWindow && m_currentWorkWindow != &variable) {
        QWidget* current = m_currentWorkWindow->data();
        current->close();
        // A refused close leaves the window current; the next block then shows it and returns
        // without opening the new one.
        if (!current->isVisible()) {
            if (current->parent() == this) {
                // Deletion is deferred, so the caller's variable is cleared now and the next open
                // recreates the window.
                current->deleteLater();
                *m_currentWorkWindow = nullptr;
            }
            m_currentWorkWindow = nullptr;
        }
    }
    // Reached when the requested window is already current or when the previous one refused to
    // close.
    if (QWidget* current = CurrentWorkWindow()) {
        if (!current->isVisible()) {
            Show(current);
        }
        return;
    }
    // An existing window in `variable` is reused; a new one is reparented so the menu owns it
    // while it stays a separate window.
    if (variable.isNull()) {
        variable = create(this);
        variable->setParent(this, Qt::Window);
    }
    m_currentWorkWindow = &variable;
    if (auto* form = qobject_cast<TClsForm*>(variable.data())) {
        form->SetComeFromWeb(false);
    }
    if (variable->isVisible()) {
        variable->raise();
        variable->activateWindow();
    } else {
        Show(variable);
    }
}

void TClsMenuForm::closeEvent(QCloseEvent* event)
{
    if (QWidget* current = CurrentWorkWindow()) {
        // The current work window is closed, deleted if the menu owns it, and forgotten before the
        // menu itself closes.
        current->close();
        if (current->parent() == this) {
            current->deleteLater();
        }
        *m_currentWorkWindow = nullptr;
        m_currentWorkWindow = nullptr;
    }
    QMainWindow::closeEvent(event);
}
