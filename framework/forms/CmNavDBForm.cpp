/*
 * Implements record-maintenance windows. The navigation form owns a transaction and adds New,
 * Modify and Delete buttons, four move buttons and an options menu with search, refresh, history
 * and a per-user sort order. UpdateButtons, EnterEditMode and LeaveEditMode keep those controls in
 * step with the active dataset's state. The master-detail form adds a selector panel for the
 * master record and hooks the master's AfterScroll so the panel and buttons follow it. The page
 * form shows the first visible tab. The child form edits items inside an owner's transaction and
 * takes an item up again whenever its dataset returns to browsing.
 */
#include "framework/forms/CmNavDBForm.h"

#include "framework/controls/LocateHook.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/ScopeGuard.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The direction Navigate moves. Values travel as int through the button lambdas, and any value
// other than first, prior or next is treated as last.
enum Move
{
    kFirst,
    kPrior,
    kNext,
    kLast,
};

QPushButton* ToolButton(QWidget* parent, const QString& caption, const QString& name)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

QAction* MenuAction(QWidget* form, QMenu* menu, const QString& caption, const QString& name,
                    const QList<QKeySequence>& keys)
{
    // The action is owned by the form, not by the menu.
    auto* action = new QAction(caption, form);
    action->setObjectName(name);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    menu->addAction(action);
    // Keys work with the menu closed only when the window itself carries the entry.
    form->addAction(action);
    return action;
}

// The column an order entry sorts by: the text after its first "." without quotes and direction.
QString OrderColumn(const QString& entry)
{
    // Example: the entry `a."NOME" DESC` gives `"NOME" DESC` after the first dot, then `"NOME"` as
    // the first word, then NOME. The entry `NOME DESC` has no dot, so the whole entry is used and
    // the result is also NOME.
    QString column = entry.section(u'.', 1).trimmed();
    if (column.isEmpty()) {
        column = entry.trimmed();
    }
    column = column.section(u' ', 0, 0);
    column.remove(u'"');
    return column;
}

void Enable(QWidget* widget, bool enabled)
{
    // Null widgets are skipped.
    if (widget) {
        widget->setEnabled(enabled);
    }
}

} // namespace

TClsNavDBForm::TClsNavDBForm(QWidget* owner)
    : TClsCustomDBForm(owner)
    , m_transaction(std::make_unique<TCmTransaction>("trForm"))
{
    // Without a data module, the transaction gets no default database here.
    if (TClsDBDataModule* module = ClsDBDataModule()) {
        m_transaction->SetDefaultDatabase(&module->dbMain());
    }
    m_transaction->SetParams(framework::DefaultTransactionParams());
    m_transaction->SetDefaultAction(TTransactionAction::TARollbackRetaining);
    SetActiveTransaction(m_transaction.get());

    m_bbtNovo = ToolButton(this, u"&Novo"_s, u"bbtNovo"_s);
    m_bbtAlterar = ToolButton(this, u"A&lterar"_s, u"bbtAlterar"_s);
    m_bbtExcluir = ToolButton(this, u"&Excluir"_s, u"bbtExcluir"_s);
    m_bbtPrimeiro = ToolButton(this, u"|<"_s, u"bbtPrimeiro"_s);
    m_bbtAnterior = ToolButton(this, u"<"_s, u"bbtAnterior"_s);
    m_bbtProximo = ToolButton(this, u">"_s, u"bbtProximo"_s);
    m_bbtUltimo = ToolButton(this, u">|"_s, u"bbtUltimo"_s);
    // New, Modify and Delete go first on the toolbar. The four move buttons go right after Cancel,
    // whose position is looked up at run time. If Cancel is not in this layout, indexOf gives -1
    // and the moves start at the front.
    SpockLayout()->insertWidget(0, m_bbtNovo);
    SpockLayout()->insertWidget(1, m_bbtAlterar);
    SpockLayout()->insertWidget(2, m_bbtExcluir);
    int at = SpockLayout()->indexOf(m_bbtCancelar) + 1;
    for (QPushButton* button : {m_bbtPrimeiro, m_bbtAnterior, m_bbtProximo, m_bbtUltimo}) {
        SpockLayout()->insertWidget(at++, button);
    }

    // Turns a member function into a slot that runs it through RunGuarded with this form as
    // context. All button and menu handlers below use this wrapper.
    const auto guarded = [this](void (TClsNavDBForm::*action)()) {
        return [this, action] { framework::RunGuarded(this, [this, action] { (this->*action)(); }); };
    };
    connect(m_bbtNovo, &QPushButton::clicked, this, guarded(&TClsNavDBForm::Novo));
    connect(m_bbtAlterar, &QPushButton::clicked, this, guarded(&TClsNavDBForm::Alterar));
    connect(m_bbtExcluir, &QPushButton::clicked, this, guarded(&TClsNavDBForm::Excluir));
    // Each move button carries its Move value into Navigate.
    const std::pair<QPushButton*, int> moves[] = {
        {m_bbtPrimeiro, kFirst}, {m_bbtAnterior, kPrior}, {m_bbtProximo, kNext}, {m_bbtUltimo, kLast}};
    for (const auto& [button, where] : moves) {
        connect(button, &QPushButton::clicked, this,
                [this, where] { framework::RunGuarded(this, [this, where] { Navigate(where); }); });
    }
    AddButtonShortcut(m_bbtNovo, {QKeySequence(Qt::CTRL | Qt::Key_N)});
    AddButtonShortcut(m_bbtAlterar, {QKeySequence(Qt::CTRL | Qt::Key_L)});
    AddButtonShortcut(m_bbtExcluir, {QKeySequence(Qt::CTRL | Qt::Key_E)});
    AddButtonShortcut(m_bbtPrimeiro, {QKeySequence(Qt::CTRL | Qt::Key_Up)});
    AddButtonShortcut(m_bbtAnterior, {QKeySequence(Qt::CTRL | Qt::Key_Left)});
    AddButtonShortcut(m_bbtProximo, {QKeySequence(Qt::CTRL | Qt::Key_Right)});
    AddButtonShortcut(m_bbtUltimo, {QKeySequence(Qt::CTRL | Qt::Key_Down)});
    // Ctrl+Space has no button. This window-wide action runs GravarENovo, which saves and then
    // starts a new record.
    auto* saveAndNew = new QAction(this);
    saveAndNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
    saveAndNew->setShortcutContext(Qt::WindowShortcut);
    addAction(saveAndNew);
    connect(saveAndNew, &QAction::triggered, this, guarded(&TClsNavDBForm::GravarENovo));

    m_actPesquisar = MenuAction(this, popOpcoes(), u"&Pesquisar..."_s, u"Pesquisar1"_s,
                                {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_F2)});
    m_actAtualizar = MenuAction(this, popOpcoes(), u"&Atualizar"_s, u"Atualizar1"_s, {QKeySequence(Qt::Key_F5)});
    m_actHistorico =
        MenuAction(this, popOpcoes(), u"&Histórico do registro..."_s, u"Historico1"_s, {QKeySequence(Qt::Key_F6)});
    popOpcoes()->addSeparator();
    // The sort submenu stays hidden until BuildOrderMenu gives it at least one entry.
    m_mnuOrdenar = popOpcoes()->addMenu(u"Ordenar por"_s);
    m_mnuOrdenar->setObjectName(u"mnuOrdenar"_s);
    m_mnuOrdenar->menuAction()->setVisible(false);
    // The exclusive group keeps exactly one sort entry checked. BuildOrderMenu refills it each
    // time it runs.
    m_orderGroup = new QActionGroup(this);
    m_orderGroup->setExclusive(true);
    popOpcoes()->addSeparator();
    m_actAtivarEmpresa = MenuAction(this, popOpcoes(), u"Ativar &Empresa"_s, u"AtivarEmpresa1"_s, {});
    connect(m_actPesquisar, &QAction::triggered, this, guarded(&TClsNavDBForm::Pesquisar));
    connect(m_actAtualizar, &QAction::triggered, this, guarded(&TClsNavDBForm::Atualizar));
    connect(m_actHistorico, &QAction::triggered, this, guarded(&TClsNavDBForm::Historico));
    connect(m_actAtivarEmpresa, &QAction::triggered, this, [this] { ActivateCompany(); });
    // Nothing is usable until UpdateButtons sees an open dataset.
    SetButtonsEnabled(false, false);
}

TClsNavDBForm::~TClsNavDBForm()
{
    // What the window did not save goes with it.
    if (m_transaction->InTransaction()) {
        // Rollback errors are swallowed so the destructor never throws.
        try {
            m_transaction->Rollback();
        } catch (const std::exception&) {
        }
    }
}

// novo drives only the New button. records drives every control that needs a current record:
// modify, delete, the moves, search, history and the sort menu. Refresh is left to the callers.
void TClsNavDBForm::SetButtonsEnabled(bool novo, bool records)
{
    Enable(m_bbtNovo, novo);
    for (QWidget* button : {m_bbtAlterar, m_bbtExcluir, m_bbtPrimeiro, m_bbtAnterior, m_bbtProximo, m_bbtUltimo}) {
        Enable(button, records);
    }
    m_actPesquisar->setEnabled(records);
    m_actHistorico->setEnabled(records);
    m_mnuOrdenar->setEnabled(records);
}

void TClsNavDBForm::FocusNovo()
{
    // Focus falls back to the Options button when New cannot take it.
    if (m_bbtNovo->isEnabled() && m_bbtNovo->isVisible()) {
        m_bbtNovo->setFocus();
    } else {
        bbtOpcoes()->setFocus();
    }
}

void TClsNavDBForm::FocusFirstField()
{
    // The search starts from the current page of the page area, or from the client area when there
    // is no page.
    QWidget* area =
        ActivePageArea() && ActivePageArea()->currentWidget() ? ActivePageArea()->currentWidget() : ClientArea();
    // Walks the tab chain and focuses the first visible, enabled, tab-focusable widget inside the
    // area. The walk stops when it returns to the start or leaves this window.
    for (QWidget* widget = area->nextInFocusChain(); widget && widget != area; widget = widget->nextInFocusChain()) {
        if (area->isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
        if (!isAncestorOf(widget)) {
            break;
        }
    }
}

void TClsNavDBForm::UpdateButtons()
{
    const TDataSetState state = State();
    // While the area is editing or inserting, EnterEditMode's settings are left alone.
    if (AreaActive() && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
        return;
    }
    const TCmDataSet* dataSet = ActiveDataSet();
    const bool open = dataSet && dataSet->Active();
    const bool empty = !open || dataSet->IsEmpty();
    QWidget* focus = focusWidget();
    Enable(m_bbtNovo, open && DisableSpock());
    m_actAtualizar->setEnabled(open);
    // Save and Cancel belong to edit mode only, so they are always off here.
    m_bbtGravar->setEnabled(false);
    m_bbtCancelar->setEnabled(false);
    // With no records the record buttons go off. Focus sitting on one of them is moved to New so
    // it is not lost.
    if (empty) {
        SetButtonsEnabled(open && DisableSpock(), false);
        if (focus == m_bbtPrimeiro || focus == m_bbtAnterior || focus == m_bbtProximo || focus == m_bbtUltimo ||
            focus == m_bbtExcluir || focus == m_bbtAlterar) {
            FocusNovo();
        }
        return;
    }
    SetButtonsEnabled(open && DisableSpock(), true);
    // Example: at RecNo 1 of 5, First and Prior are off and Next and Last are on. At 5 of 5 the
    // reverse holds. With a single record, all four are off.
    const bool atFirst = dataSet->RecNo() <= 1;
    const bool atLast = dataSet->RecNo() >= dataSet->RecordCount();
    m_bbtPrimeiro->setEnabled(!atFirst);
    m_bbtAnterior->setEnabled(!atFirst);
    m_bbtProximo->setEnabled(!atLast);
    m_bbtUltimo->setEnabled(!atLast);
    // Focus on a button that just turned off moves to the button pointing the other way, or to New
    // when that one is off too.
    if (atFirst && (focus == m_bbtPrimeiro || focus == m_bbtAnterior)) {
        if (m_bbtProximo->isEnabled()) {
            m_bbtProximo->setFocus();
        } else {
            FocusNovo();
        }
    }
    if (atLast && (focus == m_bbtProximo || focus == m_bbtUltimo)) {
        if (m_bbtAnterior->isEnabled()) {
            m_bbtAnterior->setFocus();
        } else {
            FocusNovo();
        }
    }
}

// Only Save and Cancel stay usable while a record is being edited.
void TClsNavDBForm::EnterEditMode()
{
    for (QWidget* button :
         {m_bbtNovo, m_bbtAlterar, m_bbtExcluir, m_bbtPrimeiro, m_bbtAnterior, m_bbtProximo, m_bbtUltimo}) {
        button->setEnabled(false);
    }
    for (QAction* action : {m_actPesquisar, m_actAtualizar, m_actHistorico}) {
        action->setEnabled(false);
    }
    m_mnuOrdenar->setEnabled(false);
    m_bbtGravar->setEnabled(true);
    m_bbtCancelar->setEnabled(true);
    m_actAtivarEmpresa->setEnabled(false);
}

void TClsNavDBForm::LeaveEditMode()
{
    // UpdateButtons returns early while the state is still edit or insert. The explicit disabling
    // of Save and Cancel covers that case.
    UpdateButtons();
    m_bbtGravar->setEnabled(false);
    m_bbtCancelar->setEnabled(false);
    // Company activation is offered only when DisableSpock is false.
    m_actAtivarEmpresa->setEnabled(!DisableSpock());
}

void TClsNavDBForm::AfterOpenDetails()
{
    TClsCustomDBForm::AfterOpenDetails();
    FocusNovo();
}

void TClsNavDBForm::AfterSaveOrCancel()
{
    if (!AreaActive()) {
        FocusNovo();
    }
}

void TClsNavDBForm::Novo()
{
    // The master-detail form overrides RecordButtonsAllowed and refuses while the typed key
    // differs from the master's key.
    if (!RecordButtonsAllowed()) {
        return;
    }
    // The area is activated before AfterNew runs and before focus moves into its fields.
    DoNew();
    SetAreaActive(true);
    AfterNew();
    FocusFirstField();
}

void TClsNavDBForm::Alterar()
{
    if (!RecordButtonsAllowed()) {
        return;
    }
    DoModify();
    SetAreaActive(true);
    FocusFirstField();
}

void TClsNavDBForm::Excluir()
{
    if (!RecordButtonsAllowed()) {
        return;
    }
    // Deletion needs explicit confirmation, and a refusal leaves the record as is.
    if (!framework::MessageBox::StopQuestion(this, u"Deseja realmente excluir este registro?"_s, u"Confirmar"_s)) {
        return;
    }
    DoDelete();
    UpdateButtons();
}

void TClsNavDBForm::Navigate(int where)
{
    // Waits before reading the dataset, so a move never runs during another operation.
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    if (!RecordButtonsAllowed() || !dataSet || !dataSet->Active()) {
        return;
    }
    switch (where) {
    case kFirst:
        dataSet->First();
        break;
    case kPrior:
        dataSet->Prior();
        break;
    case kNext:
        dataSet->Next();
        break;
    // kLast and any unknown value go to the last record.
    default:
        dataSet->Last();
        break;
    }
    UpdateButtons();
}

void TClsNavDBForm::Pesquisar()
{
    // The action's enabled state is checked as well, so a direct call obeys the same rule as the
    // menu.
    if (!RecordButtonsAllowed() || !m_actPesquisar->isEnabled()) {
        return;
    }
    DoSearch();
    UpdateButtons();
}

void TClsNavDBForm::Atualizar()
{
    if (!RecordButtonsAllowed() || !m_actAtualizar->isEnabled()) {
        return;
    }
    DoRefresh();
    UpdateButtons();
}

void TClsNavDBForm::Historico()
{
    const TCmDataSet* dataSet = ActiveDataSet();
    TClsDBDataModule* module = Module();
    // History exists only for a stored record, meaning one with an ID above zero. It is keyed by
    // LogFormName and that ID.
    if (!module || !dataSet || !dataSet->Active() || dataSet->CurrentID() <= 0) {
        return;
    }
    module->ShowRecordHistory(LogFormName().toStdString(), dataSet->CurrentID());
}

void TClsNavDBForm::GravarENovo()
{
    // Save is clicked only if it is enabled. New is clicked only when the area is no longer active
    // afterwards, so a save that leaves the area editing does not start a new record over it.
    if (m_bbtGravar->isEnabled()) {
        m_bbtGravar->click();
    }
    if (!AreaActive() && m_bbtNovo->isEnabled()) {
        m_bbtNovo->click();
    }
}

bool TClsNavDBForm::CanClose()
{
    const TDataSetState state = State();
    // Closing is free unless the area is editing or inserting. In that case the user must agree to
    // drop the changes, which are then cancelled.
    if (!AreaActive() || (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)) {
        return true;
    }
    if (!framework::MessageBox::Question(this, u"Deseja realmente abandonar as alterações?"_s, u"Confirmar"_s)) {
        return false;
    }
    framework::RunGuarded(this, [this] { DoCancel(); });
    SetAreaActive(false);
    return true;
}

std::string TClsNavDBForm::SortParamName() const
{
    // Example: the object name ClsCadastroClientes is cut to ClsCadastroClien and becomes
    // ClsCadastroClienOI. Keys therefore never exceed 18 characters, and windows whose names share
    // the first 16 characters share one key.
    return objectName().left(16).toStdString() + "OI";
}

void TClsNavDBForm::ReadOrderChoice()
{
    TClsDBDataModule* module = Module();
    int index = -1;
    if (module) {
        // The stored choice is kept per parameter name, user and module ID.
        const std::string stored = module->GetUserParam(SortParamName(), module->CmSQLGlobals().Usuario(),
                                                        std::to_string(module->CmSQLGlobals().ModuloID()));
        bool ok = false;
        const int value = QString::fromStdString(stored).trimmed().toInt(&ok);
        // A read failure or non-numeric text leaves -1, which becomes 0 when order fields exist.
        // The value is not range-checked here. ChooseOrder rejects an out-of-range index.
        if (stored != framework::kParamReadFailure && ok) {
            index = value;
        }
    }
    if (index == -1 && !OrderFields().isEmpty()) {
        index = 0;
    }
    SetOrderFieldsIndex(index);
}

void TClsNavDBForm::BuildOrderMenu()
{
    // Rebuilt from scratch: old items and group members are dropped first.
    m_mnuOrdenar->clear();
    for (QAction* action : m_orderGroup->actions()) {
        m_orderGroup->removeAction(action);
    }
    TCmDataSet* dataSet = ActiveDataSet();
    // Fields are created if none exist, so the order columns can be matched to fields.
    if (dataSet && dataSet->FieldCount() == 0) {
        dataSet->InitFields();
    }
    const QStringList entries = OrderFields().split(u';', Qt::SkipEmptyParts);
    for (int position = 0; position < entries.size(); ++position) {
        // An entry whose column is not a field gets no item but keeps its position number.
        // Example: `a.NOME;a.XYZ;a.CODIGO` with no XYZ field gives items with data 0 and 2. Item
        // data is therefore always the index into the split list that ChooseOrder uses.
        const TField* field = dataSet ? dataSet->FindField(OrderColumn(entries[position]).toStdString()) : nullptr;
        if (!field) {
            continue;
        }
        QAction* item = m_mnuOrdenar->addAction(QString::fromStdString(field->DisplayLabel()) + u"       "_s);
        item->setObjectName(u"Order"_s + QString::number(position));
        item->setData(position);
        item->setCheckable(true);
        m_orderGroup->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, position] { framework::RunGuarded(this, [this, position] { ChooseOrder(position); }); });
    }
    m_mnuOrdenar->menuAction()->setVisible(!m_mnuOrdenar->isEmpty());
}

void TClsNavDBForm::ChooseOrder(int index)
{
    QAction* chosen = nullptr;
    for (QAction* action : m_mnuOrdenar->actions()) {
        // The item is found by its data and its Order prefix. When several items match, the last
        // one wins.
        if (action->data().toInt() == index && action->objectName().startsWith(u"Order"_s)) {
            chosen = action;
        }
    }
    TCmDataSet* dataSet = ActiveDataSet();
    const QStringList entries = OrderFields().split(u';', Qt::SkipEmptyParts);
    if (!chosen || !dataSet || index < 0 || index >= entries.size()) {
        return;
    }
    chosen->setChecked(true);
    SetOrderFieldsIndex(index);
    // The dataset's order clause is the trimmed entry, not just its column.
    dataSet->SetOrderByFields(entries[index].trimmed().toStdString());
    // An open dataset is reopened so the new order takes effect. It is then placed back on the
    // record ID given by LastCloseID.
    if (dataSet->Active()) {
        dataSet->Close();
        dataSet->Open();
        dataSet->LocateID(dataSet->LastCloseID());
        UpdateButtons();
    }
}

void TClsNavDBForm::OpenDataSets()
{
    // The order is read and applied before the base class opens the datasets, so the first opening
    // already uses it.
    ReadOrderChoice();
    BuildOrderMenu();
    if (OrderFieldsIndex() >= 0) {
        ChooseOrder(OrderFieldsIndex());
    }
    TClsCustomDBForm::OpenDataSets();
}

void TClsNavDBForm::CloseDataSets()
{
    // The index is stored before the base class closes the datasets. A failed write is ignored.
    if (TClsDBDataModule* module = Module()) {
        (void)module->SetUserParam(SortParamName(), std::to_string(OrderFieldsIndex()),
                                   std::to_string(module->CmSQLGlobals().ModuloID()), module->CmSQLGlobals().Usuario());
    }
    TClsCustomDBForm::CloseDataSets();
}

void TClsNavDBForm::BuildHints()
{
    TClsCustomDBForm::BuildHints();
    // f picks the feminine or masculine article so the status text agrees with the singular
    // caption.
    const bool f = GenderCad();
    const QString s = CaptionSing();
    const QString listing = CaptionPrefix() + CaptionPlur();
    const auto hint = [](QWidget* widget, const QString& tip, const QString& status) {
        widget->setToolTip(tip);
        widget->setStatusTip(status);
    };
    hint(m_bbtNovo, u"Incluir Registro"_s, (f ? u"Inclui uma nova "_s : u"Inclui um novo "_s) + s + u" <Ctrl+N>"_s);
    hint(m_bbtAlterar, u"Alterar Registro"_s,
         (f ? u"Altera os dados da "_s : u"Altera os dados do "_s) + s + u" <Ctrl+L>"_s);
    hint(m_bbtExcluir, u"Excluir Registro"_s, (f ? u"Exclui a "_s : u"Exclui o "_s) + s + u" atual <Ctrl+E>"_s);
    hint(m_bbtPrimeiro, u"Primeiro Registro"_s,
         (f ? u"Vai para a primeira "_s : u"Vai para o primeiro "_s) + s + u" <Ctrl+ \"seta p/ cima\">"_s);
    hint(m_bbtAnterior, u"Registro Anterior"_s,
         (f ? u"Vai para a "_s : u"Vai para o "_s) + s + u" anterior <Ctrl+\"seta esquerda\">"_s);
    hint(m_bbtProximo, u"Próximo Registro"_s,
         (f ? u"Vai para a próxima "_s : u"Vai para o próximo "_s) + s + u" <Ctrl+\"seta direita\">"_s);
    hint(m_bbtUltimo, u"Último Registro"_s,
         f ? u"Vai para a última "_s + s + u" <Ctrl+\"seta p/ baixo\">"_s
           : u"Vai para o último "_s + s + u" <Ctrl+\"seta p/ abaixo\">"_s);
    m_actPesquisar->setToolTip(u"Pesquisar Registros"_s);
    m_actPesquisar->setStatusTip(u"Pesquisa no "_s + listing + u" <Ctrl+P>"_s);
    m_actAtualizar->setToolTip(u"Atualizar Registros"_s);
    m_actAtualizar->setStatusTip(u"Atualiza todos os registros no "_s + listing + u" <F5>"_s);
}

// Master-detail.

TClsNavMasterDetailForm::TClsNavMasterDetailForm(QWidget* owner)
    : TClsNavDBForm(owner)
{
    // Builds the selector panel: a labelled key field, a lookup button, the master's description,
    // and four buttons that move the master record itself.
    m_pnlSelector = new QWidget(this);
    m_pnlSelector->setObjectName(u"pnlSelector"_s);
    auto* row = new QHBoxLayout(m_pnlSelector);
    row->setContentsMargins(4, 2, 4, 2);
    m_lblChave = new QLabel(m_pnlSelector);
    m_edtChave = new QLineEdit(m_pnlSelector);
    m_edtChave->setObjectName(u"edtChave"_s);
    m_lblChave->setBuddy(m_edtChave);
    m_bbtSelector = ToolButton(m_pnlSelector, u"..."_s, u"bbtSelector"_s);
    // The lookup button stays out of the tab chain. It is reached with Ctrl+1, Ctrl+Enter in the
    // key field, or the mouse.
    m_bbtSelector->setFocusPolicy(Qt::NoFocus);
    m_lblDescricao = new QLabel(m_pnlSelector);
    m_lblDescricao->setObjectName(u"lblDescricao"_s);
    m_bbtMasterFirst = ToolButton(m_pnlSelector, u"|<"_s, u"bbtMasterPrimeiro"_s);
    m_bbtMasterPrior = ToolButton(m_pnlSelector, u"<"_s, u"bbtMasterAnterior"_s);
    m_bbtMasterNext = ToolButton(m_pnlSelector, u">"_s, u"bbtMasterProximo"_s);
    m_bbtMasterLast = ToolButton(m_pnlSelector, u">|"_s, u"bbtMasterUltimo"_s);
    row->addWidget(m_lblChave);
    row->addWidget(m_edtChave);
    row->addWidget(m_bbtSelector);
    row->addWidget(m_lblDescricao, 1);
    for (QPushButton* button : {m_bbtMasterFirst, m_bbtMasterPrior, m_bbtMasterNext, m_bbtMasterLast}) {
        row->addWidget(button);
    }
    TopLayout()->addWidget(m_pnlSelector);
    // The filter gives Enter, Ctrl+Enter and leaving the key field their meaning; see eventFilter.
    m_edtChave->installEventFilter(this);
    connect(m_bbtSelector, &QPushButton::clicked, this,
            [this] { framework::RunGuarded(this, [this] { LocateMaster(); }); });
    AddButtonShortcut(m_bbtSelector, {QKeySequence(Qt::CTRL | Qt::Key_1)});
    // Typing anything other than the current key clears the description, so it never describes a
    // different key.
    connect(m_edtChave, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != MasterKey()) {
            m_lblDescricao->clear();
        }
    });
    const std::pair<QPushButton*, int> moves[] = {
        {m_bbtMasterFirst, kFirst}, {m_bbtMasterPrior, kPrior}, {m_bbtMasterNext, kNext}, {m_bbtMasterLast, kLast}};
    for (const auto& [button, where] : moves) {
        connect(button, &QPushButton::clicked, this, [this, where] {
            framework::RunGuarded(this, [this, where] {
                // No explicit refresh is needed here. Moving the master fires its AfterScroll,
                // which SetMasterSource routes to MasterScrolled.
                TCmDataSet* master = MasterDataSet();
                if (!master || !master->Active()) {
                    return;
                }
                where == kFirst       ? master->First()
                    : where == kPrior ? master->Prior()
                    : where == kNext  ? master->Next()
                                      : master->Last();
            });
        });
    }
}

TClsNavMasterDetailForm::~TClsNavMasterDetailForm()
{
    // The master's earlier AfterScroll handler is restored, so the master no longer calls into
    // this form.
    if (m_hookedMaster) {
        m_hookedMaster->AfterScroll = m_masterAfterScroll;
    }
}

TCmDataSet* TClsNavMasterDetailForm::MasterDataSet() const
{
    return m_MasterSource ? m_MasterSource->DataSet() : nullptr;
}

QString TClsNavMasterDetailForm::KeyField() const
{
    // Example: selector fields "CODIGO; NOME" give the key CODIGO and the description NOME.
    // Without a second part, the description field is empty.
    return m_SelectorFields.section(u';', 0, 0).trimmed();
}

QString TClsNavMasterDetailForm::DescriptionField() const
{
    return m_SelectorFields.section(u';', 1, 1).trimmed();
}

QString TClsNavMasterDetailForm::MasterKey() const
{
    const TCmDataSet* master = MasterDataSet();
    const TField* key =
        master && master->Active() && !master->IsEmpty() ? master->FindField(KeyField().toStdString()) : nullptr;
    // Empty when there is no open master with rows or no key field.
    return key ? QString::fromStdString(key->AsString()) : QString();
}

void TClsNavMasterDetailForm::SetSelectorFields(const QString& fields)
{
    m_SelectorFields = fields;
    const TCmDataSet* master = MasterDataSet();
    const TField* key = master ? master->FindField(KeyField().toStdString()) : nullptr;
    // The label uses the field's display label when the master source is already set, and the raw
    // field name otherwise.
    m_lblChave->setText(key ? QString::fromStdString(key->DisplayLabel()) : KeyField());
}

void TClsNavMasterDetailForm::SetMasterSource(TCmDataSource* source)
{
    // The previous master gets its own handler back before a new one is hooked, so hooks never
    // pile up.
    if (m_hookedMaster) {
        m_hookedMaster->AfterScroll = m_masterAfterScroll;
        m_hookedMaster = nullptr;
    }
    m_MasterSource = source;
    TCmDataSet* master = MasterDataSet();
    if (!master) {
        return;
    }
    m_hookedMaster = master;
    // The existing handler is kept and called after this form's own work in MasterScrolled.
    m_masterAfterScroll = master->AfterScroll;
    master->AfterScroll = [this](TCmDataSet& dataSet) { MasterScrolled(dataSet); };
    // Opened from the master's own window: that window chooses the master and commits.
    auto* owner = qobject_cast<TClsSpockDBForm*>(parentWidget());
    m_ownedByMasterForm = owner && owner->ActiveDataSet() == master;
    if (m_ownedByMasterForm) {
        // The window shrinks by the panel's height only when the panel was taking space.
        if (m_pnlSelector->isVisible() || !m_pnlSelector->isHidden()) {
            resize(width(), height() - m_pnlSelector->sizeHint().height());
        }
        m_pnlSelector->hide();
        // Commit and rollback are left to the owning window, and its transaction is shared.
        SetAllowCommit_RollBack(false);
        SetActiveTransaction(owner->ActiveTransaction());
    } else {
        m_pnlSelector->show();
        SetAllowCommit_RollBack(true);
    }
    // The active source is applied again so the master's place in the controlled list follows the
    // ownership just decided.
    SetActiveDataSource(ActiveDataSource());
}

void TClsNavMasterDetailForm::SetActiveDataSource(TCmDataSource* source)
{
    TClsNavDBForm::SetActiveDataSource(source);
    TCmDataSet* master = MasterDataSet();
    if (!master) {
        return;
    }
    // The master is removed first so it never appears twice.
    auto& controlled = const_cast<std::vector<TCmDataSet*>&>(ControlledDataSets());
    const auto found = std::find(controlled.begin(), controlled.end(), master);
    if (found != controlled.end()) {
        controlled.erase(found);
    }
    // The master leads: it is opened first, and the detail follows its record.
    if (!m_ownedByMasterForm) {
        AddControlledDataSet(master);
        // rotate moves the last element to the front. For example, [D1, D2, M] becomes [M, D1,
        // D2]. When the owner window holds the master, the master stays out of this list.
        std::rotate(controlled.begin(), controlled.end() - 1, controlled.end());
    }
}

void TClsNavMasterDetailForm::MasterScrolled(TCmDataSet& master)
{
    // Skipped while m_suspended is set, during a locate or lookup. Those callers apply the master
    // themselves afterwards. The earlier handler runs in every case.
    if (!m_suspended) {
        ApplyMaster();
    }
    if (m_masterAfterScroll) {
        m_masterAfterScroll(master);
    }
}

void TClsNavMasterDetailForm::ApplyMaster()
{
    const TCmDataSet* master = MasterDataSet();
    const TField* description = master && master->Active() && !master->IsEmpty()
        ? master->FindField(DescriptionField().toStdString())
        : nullptr;
    // The key field and description are refilled from the master's current row, before
    // MasterChanged and the button refresh run.
    m_edtChave->setText(MasterKey());
    m_lblDescricao->setText(description ? QString::fromStdString(description->AsString()) : QString());
    MasterChanged();
    UpdateButtons();
}

void TClsNavMasterDetailForm::KeyLeft()
{
    TCmDataSet* master = MasterDataSet();
    if (!master || !master->Active()) {
        return;
    }
    const QString typed = m_edtChave->text().trimmed();
    // When the typed key already matches (ignoring case) or the master is empty, nothing is
    // searched and the panel is only refilled.
    if (!master->IsEmpty() && typed.compare(MasterKey(), Qt::CaseInsensitive) != 0) {
        bool found = false;
        {
            m_suspended = true;
            // The flag is cleared even if Locate throws.
            const platform::ScopeExit resume([this] { m_suspended = false; });
            found = master->Locate(KeyField().toStdString(), {framework::SqlValue::Text(typed.toStdString())},
                                   static_cast<TLocateOptions>(TLocateOption::loCaseInsensitive));
        }
        if (found) {
            ApplyMaster();
            return;
        }
        // On a miss, the panel is refilled with the current master's key and focus returns to the
        // field, so the bad key does not stay.
        framework::MessageBox::Warning(this, u"Registro não existente!"_s, u"Aviso!"_s);
        ApplyMaster();
        m_edtChave->setFocus();
        return;
    }
    ApplyMaster();
}

void TClsNavMasterDetailForm::LocateMaster()
{
    TCmDataSet* master = MasterDataSet();
    const framework::LocateFunction& locate = framework::LocateHook();
    // Nothing happens when no lookup hook is installed.
    if (!master || !master->Active() || !locate) {
        return;
    }
    const QString before = MasterKey();
    bool chosen = false;
    {
        m_suspended = true;
        const platform::ScopeExit resume([this] { m_suspended = false; });
        chosen = locate(this, *master, m_SelectorFields.toStdString(), m_lblChave->text().toStdString());
    }
    // The panel is refilled only when the user chose a record and the key actually changed.
    if (chosen && MasterKey() != before) {
        ApplyMaster();
    }
}

bool TClsNavMasterDetailForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edtChave) {
        // Losing focus to a popup does not count as leaving the field.
        if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            framework::RunGuarded(this, [this] { KeyLeft(); });
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (key->modifiers() & Qt::ControlModifier) {
                    framework::RunGuarded(this, [this] { LocateMaster(); });
                } else {
                    // Plain Enter moves focus to New. The resulting focus-out then checks the
                    // typed key through KeyLeft.
                    FocusNovo();
                }
                // Enter is consumed in both cases.
                return true;
            }
        }
    }
    return TClsNavDBForm::eventFilter(watched, event);
}

bool TClsNavMasterDetailForm::RecordButtonsAllowed() const
{
    // A hidden panel means the owner window chooses the master, so record actions are always
    // allowed. Otherwise they wait until the typed key is confirmed.
    return m_pnlSelector->isHidden() || m_edtChave->text() == MasterKey();
}

void TClsNavMasterDetailForm::UpdateSelectorButtons()
{
    const TCmDataSet* master = MasterDataSet();
    const bool rows = master && master->Active() && !master->IsEmpty();
    // Without master rows, all four master moves are off.
    const bool atFirst = !rows || master->RecNo() <= 1;
    const bool atLast = !rows || master->RecNo() >= master->RecordCount();
    m_bbtMasterFirst->setEnabled(!atFirst);
    m_bbtMasterPrior->setEnabled(!atFirst);
    m_bbtMasterNext->setEnabled(!atLast);
    m_bbtMasterLast->setEnabled(!atLast);
}

void TClsNavMasterDetailForm::UpdateButtons()
{
    TClsNavDBForm::UpdateButtons();
    const TDataSetState state = State();
    if (AreaActive() && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
        return;
    }
    const TCmDataSet* master = MasterDataSet();
    const bool masterRows = master && master->Active() && !master->IsEmpty();
    // New and Refresh are decided again here. They need DisableSpock, plus either master rows or a
    // typed key, plus an open detail dataset.
    const bool allowed = DisableSpock() && (masterRows || !m_edtChave->text().trimmed().isEmpty());
    const TCmDataSet* detail = ActiveDataSet();
    bbtNovo()->setEnabled(allowed && detail && detail->Active());
    actAtualizar()->setEnabled(allowed && detail && detail->Active());
    UpdateSelectorButtons();
}

void TClsNavMasterDetailForm::EnterEditMode()
{
    TClsNavDBForm::EnterEditMode();
    // The master cannot change while a detail record is being edited.
    m_edtChave->setEnabled(false);
    m_bbtSelector->setEnabled(false);
    for (QPushButton* button : {m_bbtMasterFirst, m_bbtMasterPrior, m_bbtMasterNext, m_bbtMasterLast}) {
        button->setEnabled(false);
    }
}

void TClsNavMasterDetailForm::LeaveEditMode()
{
    TClsNavDBForm::LeaveEditMode();
    const TCmDataSet* master = MasterDataSet();
    const bool masterRows = master && master->Active() && !master->IsEmpty();
    // The key field and lookup are usable only when the master has rows.
    m_edtChave->setEnabled(masterRows);
    m_bbtSelector->setEnabled(masterRows);
    UpdateSelectorButtons();
}

void TClsNavMasterDetailForm::OpenDataSets()
{
    TClsNavDBForm::OpenDataSets();
    // After opening, the panel shows the key and description of the master's current record.
    ApplyMaster();
}

// Pages.

TClsPageMasterDetailForm::TClsPageMasterDetailForm(QWidget* owner)
    : TClsNavMasterDetailForm(owner)
{ }

void TClsPageMasterDetailForm::ShowFirstPage()
{
    QTabWidget* pages = ActivePageArea();
    if (!pages) {
        return;
    }
    // Picks the first visible tab. With no tabs, or all of them hidden, the page is left
    // unchanged.
    for (int index = 0; index < pages->count(); ++index) {
        if (pages->isTabVisible(index)) {
            pages->setCurrentIndex(index);
            return;
        }
    }
}

void TClsPageMasterDetailForm::showEvent(QShowEvent* event)
{
    TClsNavMasterDetailForm::showEvent(event);
    ShowFirstPage();
}

void TClsPageMasterDetailForm::AfterSaveOrCancel()
{
    TClsNavMasterDetailForm::AfterSaveOrCancel();
    // Returns to the first page only when PagesChangeAutomatically allows it.
    if (!AreaActive() && PagesChangeAutomatically()) {
        ShowFirstPage();
    }
}

// Child items.

TClsNavChildDBForm::TClsNavChildDBForm(QWidget* owner)
    : TClsSpockDBForm(owner)
{
    // Adicionar saves the current item and starts a new one, so its hint reads as a save.
    m_bbtAdicionar = ToolButton(this, u"&Adicionar"_s, u"bbtAdicionar"_s);
    m_bbtCancelar = ToolButton(this, u"&Cancelar"_s, u"bbtCancelar"_s);
    m_bbtExcluir = ToolButton(this, u"&Excluir"_s, u"bbtExcluir"_s);
    SpockLayout()->insertWidget(0, m_bbtAdicionar);
    SpockLayout()->insertWidget(1, m_bbtCancelar);
    SpockLayout()->insertWidget(2, m_bbtExcluir);
    connect(m_bbtAdicionar, &QPushButton::clicked, this,
            [this] { framework::RunGuarded(this, [this] { Adicionar(); }); });
    connect(m_bbtCancelar, &QPushButton::clicked, this,
            [this] { framework::RunGuarded(this, [this] { Cancelar(); }); });
    connect(m_bbtExcluir, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Excluir(); }); });
    auto* history = new QAction(this);
    history->setShortcut(QKeySequence(Qt::Key_F6));
    history->setShortcutContext(Qt::WindowShortcut);
    addAction(history);
    connect(history, &QAction::triggered, this, [this] { framework::RunGuarded(this, [this] { Historico(); }); });
    // The child never commits. When the owner is a Spock form, its transaction is shared.
    SetDisableSpock(true);
    SetAllowCommit_RollBack(false);
    if (auto* form = qobject_cast<TClsSpockDBForm*>(owner)) {
        SetActiveTransaction(form->ActiveTransaction());
    }
}

void TClsNavChildDBForm::SetActiveDataSource(TCmDataSource* source)
{
    // The old watcher is dropped before the base call, so it cannot react to the old dataset
    // during the switch.
    m_browseLink.reset();
    TClsSpockDBForm::SetActiveDataSource(source);
    if (TCmDataSet* dataSet = ActiveDataSet()) {
        m_browseLink = std::make_unique<framework::DataSetWatcher>(
            dataSet, [this, dataSet](framework::DataSetWatcher::Event event) {
                // Whether the window takes the item up is decided now, while it is known whether
                // this is the window's own opening; the taking up waits until the dataset has
                // finished what brought it back to browsing.
                if (event == framework::DataSetWatcher::Event::State && dataSet->State() == TDataSetState::dsBrowse &&
                    Shown() && !Busy() && !m_refreshing) {
                    // Queued, so BackToBrowse runs only after the dataset has finished what
                    // brought it back to browsing.
                    QMetaObject::invokeMethod(
                        this, [this] { BackToBrowse(); }, Qt::QueuedConnection);
                }
            });
    }
}

void TClsNavChildDBForm::BackToBrowse()
{
    const TCmDataSet* dataSet = ActiveDataSet();
    // Checked again because the window or the state may have changed while the call was queued.
    if (!Shown() || !dataSet || dataSet->State() != TDataSetState::dsBrowse) {
        return;
    }
    framework::RunGuarded(this, [this, dataSet] {
        // An empty dataset starts a new item. Otherwise the current item is edited.
        if (dataSet->IsEmpty()) {
            NewAfterRefresh();
        } else {
            ModifyAfterRefresh();
        }
    });
}

void TClsNavChildDBForm::NewAfterRefresh()
{
    TakeUpItem(true);
}

void TClsNavChildDBForm::ModifyAfterRefresh()
{
    TakeUpItem(false);
}

// Reads the stored item again, then starts a new one or edits it; never twice at once.
void TClsNavChildDBForm::TakeUpItem(bool newItem)
{
    // Guards against re-entry: the refresh below can bring the dataset back to browsing, which
    // would queue another take-up.
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    const platform::ScopeExit done([this] { m_refreshing = false; });
    // Only a stored item, one with an ID above zero, is read again.
    if (TCmDataSet* dataSet = ActiveDataSet(); dataSet && dataSet->CurrentID() > 0) {
        dataSet->Refresh();
    }
    if (newItem) {
        DoNew();
    } else {
        DoModify();
    }
    SetAreaActive(true);
}

void TClsNavChildDBForm::Adicionar()
{
    const TDataSetState state = State();
    if (AreaActive() && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
        // An item being typed is posted first, so adding never discards it.
        PostEvaluated();
    }
    DoNew();
    SetAreaActive(true);
}

void TClsNavChildDBForm::Cancelar()
{
    if (!framework::MessageBox::Question(this, u"Deseja realmente cancelar as alterações?"_s, u"Confirmar"_s)) {
        return;
    }
    // The area is deactivated only when the user confirms the cancel.
    DoCancel();
    SetAreaActive(false);
}

void TClsNavChildDBForm::Excluir()
{
    if (!framework::MessageBox::StopQuestion(this, u"Deseja realmente excluir este registro?"_s, u"Confirmar"_s)) {
        return;
    }
    DoDelete();
}

void TClsNavChildDBForm::Historico()
{
    const TCmDataSet* dataSet = ActiveDataSet();
    TClsDBDataModule* module = Module();
    if (module && dataSet && dataSet->Active() && dataSet->CurrentID() > 0) {
        // History is keyed by the object name here, not by LogFormName.
        module->ShowRecordHistory(objectName().toStdString(), dataSet->CurrentID());
    }
}

void TClsNavChildDBForm::BuildHints()
{
    const bool f = GenderCad();
    bbtSair()->setToolTip(u"Abandonar"_s);
    bbtSair()->setStatusTip(u"Sai do cadastro de "_s + CaptionPlur());
    m_bbtCancelar->setToolTip(u"Cancelar"_s);
    m_bbtCancelar->setStatusTip(u"Cancela a operação"_s);
    m_bbtAdicionar->setToolTip(u"Gravar Registro"_s);
    m_bbtAdicionar->setStatusTip(u"Grava os dados "_s + (f ? u"na "_s : u"no "_s) + CaptionSing());
}

void TClsNavChildDBForm::FormClose()
{
    // What is being typed into an item is dropped; the owner decides about the rest.
    framework::RunGuarded(this, [this] { DoCancel(); });
    // The cancel runs before the base class closes the window.
    TClsSpockDBForm::FormClose();
}
