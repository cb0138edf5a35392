/*
 * Builds two dialogs: one that pages through logged database errors, and one that lists a record's
 * check messages before saving and can send the user to the control at fault. The error dialog
 * keeps a reference to the caller's vector, opens on its last entry in showEvent, and GoTo refills
 * every field and resets the paging buttons on each step. The check dialog collects messages
 * through AddMessage or LoadEvaluation, rebuilds its list in Fill on each show, and maps list rows
 * back to entries through m_rows. JumpTo then searches the calling form first by control name and
 * then by data field. Messages only accumulate, so ClearMessages must run between uses of the
 * shared instance.
 */
#include "framework/forms/CmErrorHandler.h"

#include "framework/controls/FieldDataLink.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/MessageBox.h"
#include "platform/FormatSettings.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLineEdit* ReadOnlyEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

QPushButton* Button(QWidget* parent, const QString& caption, const QString& name)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// Buttons in a row, to the right.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    // The leading stretch takes the spare width, so the buttons sit at the right edge in the order
    // given.
    row->addStretch();
    for (QPushButton* button : buttons) {
        row->addWidget(button);
    }
    return row;
}

QString DateTimeText(const platform::DateTime& value)
{
    // Fixed Brazilian settings are used rather than the machine's, so the date always reads day
    // first.
    return QString::fromStdString(
        platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", value, platform::BrazilianFormatSettings()));
}

} // namespace

// Only a reference to the vector is stored, so the vector must outlive the dialog;
// ShowDatabaseErrors meets this by running the dialog modally inside its own call.
TClsErrorHandler::TClsErrorHandler(const std::vector<TLogErrorDataBase>& errors, QWidget* owner)
    : TClsForm(owner)
    , m_errors(errors)
{
    setObjectName(u"ClsErrorHandler"_s);
    setWindowTitle(u"Erro no Banco de Dados"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(ClientArea());
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(ClientArea());
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    m_memMensagem = new QPlainTextEdit(ClientArea());
    m_memMensagem->setObjectName(u"memMensagem"_s);
    m_memMensagem->setReadOnly(true);
    m_memMensagem->setFrameShape(QFrame::NoFrame);
    m_memMensagem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A fixed height with an always-on scrollbar makes long messages scroll instead of growing the
    // dialog.
    m_memMensagem->setFixedHeight(80);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_memMensagem, 1);
    layout->addLayout(top);
    m_bbtOk = Button(ClientArea(), u"&Ok"_s, u"bbtOk"_s);
    m_bbtDetails = Button(ClientArea(), u"Detalhes >>"_s, u"bbtDetails"_s);
    layout->addLayout(ButtonRow({m_bbtOk, m_bbtDetails}));

    // The details panel starts hidden; showEvent and ToggleDetails set its visibility from
    // m_details, and its height is added to or taken from the fixed window height.
    m_pnlBckGround = new QWidget(ClientArea());
    m_pnlBckGround->setObjectName(u"pnlBckGround"_s);
    auto* details = new QFormLayout(m_pnlBckGround);
    m_edtCodigo = ReadOnlyEdit(m_pnlBckGround, u"edtCodigo"_s);
    m_edtComputerName = ReadOnlyEdit(m_pnlBckGround, u"edtComputerName"_s);
    m_edtDataHora = ReadOnlyEdit(m_pnlBckGround, u"edtDataHora"_s);
    m_edtServidor = ReadOnlyEdit(m_pnlBckGround, u"edtServidor"_s);
    m_memMensagemLog = new QPlainTextEdit(m_pnlBckGround);
    m_memMensagemLog->setObjectName(u"memMensagemLog"_s);
    m_memMensagemLog->setReadOnly(true);
    m_memMensagemLog->setFixedHeight(90);
    details->addRow(u"Código"_s, m_edtCodigo);
    details->addRow(u"Nome Computador"_s, m_edtComputerName);
    details->addRow(u"Data/Hora"_s, m_edtDataHora);
    details->addRow(u"Servidor"_s, m_edtServidor);
    details->addRow(u"Mensagem:"_s, m_memMensagemLog);
    m_bbtAnterior = Button(m_pnlBckGround, u"&Anterior"_s, u"bbtAnterior"_s);
    m_bbtProximo = Button(m_pnlBckGround, u"&Próximo"_s, u"bbtProximo"_s);
    details->addRow(ButtonRow({m_bbtAnterior, m_bbtProximo}));
    layout->addWidget(m_pnlBckGround);
    m_pnlBckGround->setVisible(false);
    // Only the width is fixed here; the height is fixed in showEvent, once the content has been
    // laid out.
    setFixedWidth(460);

    connect(m_bbtOk, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrOk); });
    connect(m_bbtDetails, &QPushButton::clicked, this, &TClsErrorHandler::ToggleDetails);
    // Both paging buttons step from m_shownIndex; a step past either end is dropped by the bounds
    // check in GoTo.
    connect(m_bbtAnterior, &QPushButton::clicked, this, [this] { GoTo(m_shownIndex - 1); });
    connect(m_bbtProximo, &QPushButton::clicked, this, [this] { GoTo(m_shownIndex + 1); });
}

QAbstractButton* TClsErrorHandler::CancelButton() const
{
    return m_bbtOk;
}

void TClsErrorHandler::showEvent(QShowEvent* event)
{
    TClsForm::showEvent(event);
    // Opens on the last entry of the vector. With an empty vector the index is -1, GoTo ignores it
    // and the fields stay blank.
    GoTo(static_cast<int>(m_errors.size()) - 1);
    m_pnlBckGround->setVisible(m_details);
    // After the panel's visibility is set, adjustSize and the fixed height lock the window to its
    // content; from then on ToggleDetails changes the height by hand.
    adjustSize();
    setFixedHeight(sizeHint().height());
    m_bbtOk->setFocus();
}

void TClsErrorHandler::GoTo(int index)
{
    const int count = static_cast<int>(m_errors.size());
    // Valid indexes run from 0 to count - 1; with 3 errors only 0, 1 and 2 are shown.
    if (index < 0 || index > count - 1) {
        return;
    }
    m_shownIndex = index;
    const TLogErrorDataBase& error = m_errors[static_cast<size_t>(index)];
    const QString message = QString::fromStdString(error.Message);
    // The same message fills both the short view above and the log view in the details panel.
    m_memMensagem->setPlainText(message);
    m_memMensagemLog->setPlainText(message);
    m_edtCodigo->setText(QString::number(error.SQLCode));
    m_edtComputerName->setText(QString::fromStdString(error.ComputerName));
    m_edtDataHora->setText(DateTimeText(error.DateTime));
    m_edtServidor->setText(QString::fromStdString(error.ServerName));
    // Focus is read before the enabling changes, since disabling a focused button moves its focus
    // elsewhere. The checks below hand focus to the other paging button. Example: with 3 errors on
    // index 1, pressing Anterior goes to index 0, disables Anterior, and Proximo takes the focus.
    const bool previousHadFocus = m_bbtAnterior->hasFocus();
    const bool nextHadFocus = m_bbtProximo->hasFocus();
    // With a single error both paging buttons are disabled.
    m_bbtAnterior->setEnabled(count > 1 && index > 0);
    m_bbtProximo->setEnabled(count > 1 && index < count - 1);
    if (previousHadFocus && !m_bbtAnterior->isEnabled() && m_bbtProximo->isEnabled()) {
        m_bbtProximo->setFocus();
    }
    if (nextHadFocus && !m_bbtProximo->isEnabled() && m_bbtAnterior->isEnabled()) {
        m_bbtAnterior->setFocus();
    }
}

void TClsErrorHandler::ToggleDetails()
{
    m_details = !m_details;
    m_bbtDetails->setText(m_details ? u"<< Detalhes"_s : u"Detalhes >>"_s);
    // The panel is measured from its size hint plus the layout spacing before its visibility
    // changes, so the same amount is added on opening and removed on closing. Example: hint 180
    // and spacing 6 make the window grow by 186, then shrink by 186.
    const int panel = m_pnlBckGround->sizeHint().height() + layout()->spacing();
    m_pnlBckGround->setVisible(m_details);
    setFixedHeight(height() + (m_details ? panel : -panel));
}

void ShowDatabaseErrors(const std::vector<TLogErrorDataBase>& errors)
{
    // The dialog lives on the stack only for the modal run, parented to whichever window is
    // active, or to none.
    TClsErrorHandler dialog(errors, QApplication::activeWindow());
    dialog.ShowModal();
}

TClsErrorsForm::TClsErrorsForm(QWidget* owner)
    : TClsHintForm(owner)
{
    setObjectName(u"ClsErrorsForm"_s);
    setWindowTitle(u"Consistências"_s);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(ClientArea());
    m_errors = new QListWidget(ClientArea());
    m_errors->setObjectName(u"Errors"_s);
    m_errors->setUniformItemSizes(true);
    m_errors->setIconSize(QSize(16, 16));
    layout->addWidget(m_errors, 1);
    m_lblConfirm = new QLabel(u"Avisos encontrados. Deseja gravar?"_s, ClientArea());
    m_lblConfirm->setObjectName(u"lblConfirm"_s);
    layout->addWidget(m_lblConfirm);
    m_bbtYes = Button(ClientArea(), u"&Sim"_s, u"bbtYes"_s);
    m_bbtNo = Button(ClientArea(), u"&Não"_s, u"bbtNo"_s);
    layout->addLayout(ButtonRow({m_bbtYes, m_bbtNo}));
    resize(520, 300);
    // Sim closes with mrOk and Não/Fechar with mrCancel; ShowOver turns only mrOk into true.
    connect(m_bbtYes, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrOk); });
    connect(m_bbtNo, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
    connect(m_errors, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { JumpTo(m_errors->row(item)); });
    // The filter sees key presses on the list, on both buttons and on the form itself, so the
    // S/N/F keys and Enter work wherever the focus sits in the dialog.
    for (QWidget* watched : {static_cast<QWidget*>(m_errors), static_cast<QWidget*>(m_bbtYes),
                             static_cast<QWidget*>(m_bbtNo), static_cast<QWidget*>(this)}) {
        watched->installEventFilter(this);
    }
}

TClsErrorsForm::~TClsErrorsForm() = default;

TClsErrorsForm& TClsErrorsForm::Shared()
{
    // QPointer becomes null when the dialog is deleted, so the next call builds a fresh dialog
    // instead of returning a reference to a destroyed one.
    static QPointer<TClsErrorsForm> s_shared;
    if (!s_shared) {
        s_shared = new TClsErrorsForm(TClsForm::MainFormRef());
        if (!TClsForm::MainFormRef()) {
            // Without a main window nobody owns it; it goes when the application does.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, s_shared.data(), &QObject::deleteLater);
        }
    }
    return *s_shared;
}

QAbstractButton* TClsErrorsForm::CancelButton() const
{
    return m_bbtNo;
}

// Brings the dialog back to its confirm state; once an error has hidden Sim and the question and
// renamed Não, only this call restores them.
void TClsErrorsForm::ClearMessages()
{
    m_errors->clear();
    m_rows.clear();
    m_errorEntries.clear();
    m_warningEntries.clear();
    m_hintEntries.clear();
    m_bbtYes->setVisible(true);
    m_bbtNo->setText(u"&Não"_s);
    m_lblConfirm->setVisible(true);
}

void TClsErrorsForm::LoadEvaluation(const TCmEvaluate& evaluate)
{
    const TCmErrorList& list = evaluate.ErrorList();
    // Messages are appended in list order; Fill later groups them by kind.
    for (int i = 0; i < list.Count(); ++i) {
        const TCmErrors& errors = list.Items(i);
        for (int j = 0; j < errors.Count(); ++j) {
            AddMessage(errors.Items(j));
        }
    }
}

void TClsErrorsForm::AddMessage(const TCmError& error)
{
    const QString message = QString::fromStdString(error.Message);
    // Kind 2 is an error, 1 a warning, 0 a hint, and any other kind is dropped. A single error
    // switches the dialog to refusal mode: Sim and the question are hidden and Não becomes Fechar,
    // so the dialog can only close without saving.
    switch (error.Kind) {
    case 2:
        m_errorEntries.push_back({u"[Erro] - "_s + message, error});
        m_bbtYes->setVisible(false);
        m_lblConfirm->setVisible(false);
        m_bbtNo->setText(u"&Fechar"_s);
        break;
    case 1:
        m_warningEntries.push_back({u"[Aviso] - "_s + message, error});
        break;
    case 0:
        m_hintEntries.push_back({u"[Dica] - "_s + message, error});
        break;
    default:
        break;
    }
}

bool TClsErrorsForm::ShowOver(QWidget* form)
{
    // m_callingForm is a QPointer, so a calling form deleted in the meantime reads as null, and
    // Place and JumpTo then do nothing.
    m_callingForm = form;
    // JumpTo also closes with mrCancel, so jumping to a control counts as not saving.
    return ShowModal() == framework::mrOk;
}

void TClsErrorsForm::Fill()
{
    m_errors->clear();
    m_rows.clear();
    // Rows are rebuilt on each show, with errors first, then warnings, then hints, and m_rows
    // holds the entry for each list row in the same order. m_rows points into the three vectors,
    // so they must not change while the list is shown.
    const std::pair<const std::vector<Entry>*, QStyle::StandardPixmap> groups[] = {
        {&m_errorEntries, QStyle::SP_MessageBoxCritical},
        {&m_warningEntries, QStyle::SP_MessageBoxWarning},
        {&m_hintEntries, QStyle::SP_MessageBoxInformation},
    };
    for (const auto& [entries, icon] : groups) {
        for (const Entry& entry : *entries) {
            auto* item = new QListWidgetItem(style()->standardIcon(icon), entry.Text, m_errors);
            // A fixed 18-pixel row matches the uniform item sizes set in the constructor.
            item->setSizeHint(QSize(0, 18));
            m_rows.push_back(&entry);
        }
    }
}

void TClsErrorsForm::Place()
{
    const QWidget* calling = m_callingForm ? m_callingForm->window() : nullptr;
    // Without a calling window the dialog keeps its current position.
    if (!calling) {
        return;
    }
    const QScreen* screen = calling->screen() ? calling->screen() : QApplication::primaryScreen();
    const int screenWidth = screen ? screen->geometry().width() : width();
    // Centred horizontally on the screen and vertically on the calling window. Example: on a
    // screen 1920 wide a 520-wide dialog gets x 700; over a window at y 100 that is 600 tall, a
    // 300-tall dialog gets y 250.
    move((screenWidth - width()) / 2, calling->y() + (calling->height() - height()) / 2);
}

void TClsErrorsForm::showEvent(QShowEvent* event)
{
    TClsHintForm::showEvent(event);
    Place();
    // A list that cannot be filled or selected still leaves the user the buttons.
    try {
        Fill();
        m_errors->setFocus();
        if (m_errors->count() > 0) {
            // Selecting row 0 gives Enter a current row to jump to at once.
            m_errors->setCurrentRow(0);
        }
    } catch (const std::exception&) {
    }
}

bool TClsErrorsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return TClsHintForm::eventFilter(watched, event);
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Enter on the list is checked before the modifier test, so Ctrl+Enter there jumps too.
    if (watched == m_errors && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)) {
        JumpTo(m_errors->currentRow());
        return true;
    }
    // Ctrl and Alt combinations are let through, so the buttons' &-accelerators and other
    // shortcuts still work.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        return false;
    }
    // isHidden reflects the setVisible(false) made by AddMessage whether or not the dialog is on
    // screen.
    const bool yesShown = !m_bbtYes->isHidden();
    switch (key.key()) {
    // Bare S, N and F are always consumed, even when no button is clicked, so they never reach the
    // list. S and N act only in confirm mode, and F only in refusal mode.
    case Qt::Key_S:
        if (yesShown && m_bbtYes->isEnabled()) {
            m_bbtYes->click();
        }
        return true;
    case Qt::Key_N:
        if (yesShown && m_bbtNo->isEnabled()) {
            m_bbtNo->click();
        }
        return true;
    case Qt::Key_F:
        if (!yesShown && m_bbtNo->isEnabled()) {
            m_bbtNo->click();
        }
        return true;
    default:
        return false;
    }
}

const TClsErrorsForm::Entry* TClsErrorsForm::EntryAt(int row) const
{
    // Rows out of range, including the -1 a list with no current row gives, return null.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)] : nullptr;
}

namespace {

// Depth first, in child order: the first control of that name (any case).
QWidget* FindControl(QWidget* parent, const QString& name)
{
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Child windows are skipped, so the search never enters another top-level window the form
        // owns.
        if (!child || child->isWindow()) {
            continue;
        }
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) {
            return child;
        }
        if (QWidget* found = FindControl(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Brings forward every page the control lies on, showing a hidden tab when needed.
void RevealPages(QWidget* control)
{
    // Walks from the control up to its window, innermost page first, so every tab page on nested
    // tab widgets is brought forward.
    for (QWidget* widget = control; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        // A tab page's parent is the tab widget's inner stack, so the tab widget is looked for two
        // levels up; indexOf then confirms the widget really is one of its pages.
        auto* pages =
            qobject_cast<QTabWidget*>(widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr);
        if (!pages) {
            continue;
        }
        const int index = pages->indexOf(widget);
        if (index < 0) {
            continue;
        }
        if (!pages->isTabVisible(index)) {
            pages->setTabVisible(index, true);
        }
        pages->setCurrentIndex(index);
        widget->raise();
    }
}

} // namespace

bool TClsErrorsForm::FocusField(const TCmError& error)
{
    // The field lookup needs the calling form to be a TClsSpockDBForm whose active dataset has the
    // field; otherwise it returns false and JumpTo leaves the dialog open.
    auto* dataForm = qobject_cast<TClsSpockDBForm*>(m_callingForm.data());
    TCmDataSet* dataSet = dataForm ? dataForm->ActiveDataSet() : nullptr;
    if (!dataSet || !dataSet->FindField(error.FieldName)) {
        return false;
    }
    // Children are scanned in findChildren order; the first data-aware control bound to the same
    // dataset and to the field, compared without case, takes the focus.
    for (QWidget* child : dataForm->findChildren<QWidget*>()) {
        const auto* control = dynamic_cast<framework::DataAware*>(child);
        const TField* field = control ? control->Field() : nullptr;
        if (field && field->DataSet() == dataSet &&
            QString::fromStdString(field->FieldName())
                    .compare(QString::fromStdString(error.FieldName), Qt::CaseInsensitive) == 0) {
            RevealPages(child);
            child->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return false;
}

void TClsErrorsForm::JumpTo(int row)
{
    const Entry* entry = EntryAt(row);
    if (!entry || !m_callingForm) {
        return;
    }
    try {
        const QString name = QString::fromStdString(entry->Error.FocusControl);
        // A control named in the message takes priority; an empty name skips this search and goes
        // straight to the field lookup.
        if (QWidget* control = name.isEmpty() ? nullptr : FindControl(m_callingForm, name)) {
            RevealPages(control);
            control->setFocus(Qt::OtherFocusReason);
            // Closing with mrCancel makes ShowOver return false, so the caller does not save and
            // the user is left on the control.
            SetModalResult(framework::mrCancel);
            return;
        }
        if (FocusField(entry->Error)) {
            SetModalResult(framework::mrCancel);
        }
    } catch (const std::exception&) {
        // A control that cannot take the focus leaves the user in the dialog.
    }
}
