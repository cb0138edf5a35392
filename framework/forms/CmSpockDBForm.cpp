/*
 * Ties a data window to its datasets and transaction. SetActiveDataSource hooks the active
 * dataset's BeforePost, AfterPost and AfterScroll, keeping the replaced handlers and calling them
 * first, and watches its state so that editing turns the area on. The first show opens the first
 * controlled dataset at once and the rest on a queued call, with m_busy making every Do* operation
 * wait. Posts and deletes run inside a savepoint and then commit retaining when
 * m_AllowCommit_RollBack is set; cancel rolls back retaining.
 */
#include "framework/forms/CmSpockDBForm.h"

#include "framework/controls/CmSpockEdit.h"
#include "framework/controls/LocateHook.h"
#include "framework/data/ChangeDescription.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/CmDatabase.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/SilentAbort.h"
#include "framework/forms/CmErrorHandler.h"
#include "framework/forms/MessageBox.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace framework {

// Runs an action and reports whatever it throws. SilentAbort is dropped, because the user was told
// already. Otherwise the data module's handler takes the exception, and a message box appears only
// when there is no module: e.what() for a std::exception, a fixed text for anything else.
void RunGuarded(QWidget* window, const std::function<void()>& action)
{
    try {
        action();
    } catch (const SilentAbort&) {
        // The user was told already.
    } catch (...) {
        if (TClsDBDataModule* module = ClsDBDataModule()) {
            module->HandleException(std::current_exception());
            return;
        }
        try {
            // Rethrowing inside a new try lets the exception be matched by type, which catch(...)
            // cannot do.
            throw;
        } catch (const std::exception& e) {
            MessageBox::Error(window, QString::fromUtf8(e.what()));
        } catch (...) {
            MessageBox::Error(window, u"Erro desconhecido."_s);
        }
    }
}

} // namespace framework

namespace {

// This is the prefix of each savepoint name; RunUndoable appends a running number, giving
// FORM_WORK_1, FORM_WORK_2 and so on.
constexpr const char* kSavepoint = "FORM_WORK_";

void Exec(TCmTransaction& transaction, const std::string& sql)
{
    // Runs one statement in the transaction's default database; the savepoint commands go through
    // here.
    TCmIBSQL statement(transaction.DefaultDatabase(), &transaction);
    statement.ExecText(sql);
}

} // namespace

TClsSpockDBForm::TClsSpockDBForm(QWidget* owner)
    : TClsSpockForm(owner)
{
    // The timer is single-shot and each scroll restarts it. RecordChanged therefore runs once,
    // after scrolling has paused for m_IntervalRecordChange milliseconds, not once for every
    // record passed.
    m_recordTimer = new QTimer(this);
    m_recordTimer->setSingleShot(true);
    m_recordTimer->setInterval(m_IntervalRecordChange);
    connect(m_recordTimer, &QTimer::timeout, this, [this] {
        if (ActiveDataSet() && ActiveDataSet()->Active()) {
            framework::RunGuarded(this, [this] { RecordChanged(); });
        }
    });
}

TClsSpockDBForm::~TClsSpockDBForm()
{
    // The watcher is dropped first. m_hooked is already null when the watcher reported the dataset
    // gone, and then nothing is restored.
    m_stateLink.reset();
    if (m_hooked) {
        Unhook(m_hooked);
    }
}

TClsDBDataModule* TClsSpockDBForm::Module() const
{
    return ClsDBDataModule();
}

TDataSetState TClsSpockDBForm::State() const
{
    const TCmDataSet* dataSet = ActiveDataSet();
    return dataSet ? dataSet->State() : TDataSetState::dsInactive;
}

TCmDataSet* TClsSpockDBForm::GetActiveDataSet() const
{
    return m_ActiveDataSource ? m_ActiveDataSource->DataSet() : nullptr;
}

void TClsSpockDBForm::SetIntervalRecordChange(int milliseconds)
{
    m_IntervalRecordChange = milliseconds;
    m_recordTimer->setInterval(milliseconds);
}

void TClsSpockDBForm::SetEnabledEvaluate(bool value)
{
    m_EnabledEvaluate = value;
    m_EnabledPost = value;
}

QString TClsSpockDBForm::LogFormName() const
{
    return m_logFormName.isEmpty() ? objectName() : m_logFormName;
}

void TClsSpockDBForm::AddControlledDataSet(TCmDataSet* dataSet)
{
    // Null and duplicates are ignored. m_controlledBefore grows alongside so both vectors share
    // indices; each of its slots receives the dataset's earlier transaction when the form opens
    // it.
    if (dataSet && std::find(m_controlled.begin(), m_controlled.end(), dataSet) == m_controlled.end()) {
        m_controlled.push_back(dataSet);
        m_controlledBefore.push_back(nullptr);
    }
}

void TClsSpockDBForm::AddDataSetToOpen(TCmDataSet* dataSet)
{
    if (dataSet) {
        m_opened.push_back({dataSet, nullptr});
    }
}

void TClsSpockDBForm::Hook(TCmDataSet* dataSet)
{
    m_hooked = dataSet;
    // The dataset's own handlers are kept so the form's handlers can call them first and Unhook
    // can put them back.
    m_ownBeforePost = dataSet->BeforePost;
    m_ownAfterPost = dataSet->AfterPost;
    m_ownAfterScroll = dataSet->AfterScroll;
    dataSet->BeforePost = [this](TCmDataSet& d) { DataSetBeforePost(d); };
    dataSet->AfterPost = [this](TCmDataSet& d) { DataSetAfterPost(d); };
    dataSet->AfterScroll = [this](TCmDataSet& d) { Scrolled(d); };
    // A control that starts editing the record (typing puts it into edit) makes the editing area
    // active, as "A&lterar" would. A window's datasets are usually its members, gone before the
    // window's base part.
    m_stateLink = std::make_unique<framework::DataSetWatcher>(dataSet, [this](framework::DataSetWatcher::Event event) {
        if (event == framework::DataSetWatcher::Event::State) {
            StateChangedByDataSet();
        } else if (event == framework::DataSetWatcher::Event::Gone) {
            // Gone means the dataset no longer exists, so neither the destructor nor
            // SetActiveDataSource tries to restore its handlers.
            m_hooked = nullptr;
        }
    });
}

void TClsSpockDBForm::Unhook(TCmDataSet* dataSet)
{
    m_stateLink.reset();
    dataSet->BeforePost = m_ownBeforePost;
    dataSet->AfterPost = m_ownAfterPost;
    dataSet->AfterScroll = m_ownAfterScroll;
    m_ownBeforePost = {};
    m_ownAfterPost = {};
    m_ownAfterScroll = {};
    m_hooked = nullptr;
}

void TClsSpockDBForm::SetActiveDataSource(TCmDataSource* source)
{
    // Only one dataset is hooked at a time; the previous one gets its own handlers back before the
    // new source is taken.
    if (m_hooked) {
        Unhook(m_hooked);
    }
    m_ActiveDataSource = source;
    TCmDataSet* dataSet = GetActiveDataSet();
    // m_CMEVALUATE follows the active dataset, including when that is null.
    m_CMEVALUATE.SetDataSet(dataSet);
    if (!dataSet) {
        return;
    }
    Hook(dataSet);
    // Without a page area, or when pages change by themselves, the active dataset moves to the
    // front of m_controlled, and its slot in m_controlledBefore moves in step. Example: controlled
    // [A, B, C] with C made active becomes [C, A, B], so OpenDataSets opens C at once and A and B
    // later.
    if (!ActivePageArea() || PagesChangeAutomatically()) {
        const auto found = std::find(m_controlled.begin(), m_controlled.end(), dataSet);
        if (found != m_controlled.end()) {
            m_controlledBefore.erase(m_controlledBefore.begin() + (found - m_controlled.begin()));
            m_controlled.erase(found);
        }
        m_controlled.insert(m_controlled.begin(), dataSet);
        m_controlledBefore.insert(m_controlledBefore.begin(), nullptr);
    }
}

void TClsSpockDBForm::Scrolled(TCmDataSet& dataSet)
{
    // The dataset's own AfterScroll runs first. Only a scroll in browse state counts as reaching
    // another record, and the buttons are refreshed only while the editing area is off.
    if (m_ownAfterScroll) {
        m_ownAfterScroll(dataSet);
    }
    if (dataSet.State() == TDataSetState::dsBrowse) {
        m_recordTimer->start();
        if (!m_AreaActive) {
            UpdateButtons();
        }
    }
}

void TClsSpockDBForm::StateChangedByDataSet()
{
    // State changes are ignored while SetAreaActive is running and before the window has opened
    // its datasets.
    if (m_changingArea || !m_shown) {
        return;
    }
    const TDataSetState state = State();
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    // Only a switch into edit or insert turns the area on here; leaving those states never turns
    // it off from this path.
    if (editing && !m_AreaActive) {
        SetAreaActive(true);
    }
}

void TClsSpockDBForm::SetAreaActive(bool active)
{
    m_changingArea = true;
    m_AreaActive = active;
    const TDataSetState state = State();
    // Activating the area while the dataset is in browse only sets the flag; EnterEditMode runs
    // only when a record is being edited or inserted.
    if (active && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
        EnterEditMode();
    } else if (!active) {
        LeaveEditMode();
    }
    m_changingArea = false;
}

void TClsSpockDBForm::WaitWhileBusy()
{
    // Delivers queued calls, including the one OpenDataSets posted to open the detail datasets,
    // until m_busy is cleared; each processEvents round lasts at most 20 ms.
    while (m_busy) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool TClsSpockDBForm::OpenForm()
{
    TClsDBDataModule* module = Module();
    // Without a data module or a connection, the window warns and returns false with m_shown still
    // false, so a later show tries again.
    if (!module || !module->dbMain().Connected()) {
        framework::MessageBox::Warning(
            this, u"Você não está conectado ao servidor! Saia e entre no sistema novamente!"_s, u"Aviso"_s);
        return false;
    }
    // m_shown is set before opening. If opening fails it goes back to false and the exception
    // passes on.
    m_shown = true;
    try {
        OpenDataSets();
    } catch (...) {
        m_shown = false;
        throw;
    }
    // The window starts with the editing area off.
    SetAreaActive(false);
    return true;
}

void TClsSpockDBForm::showEvent(QShowEvent* event)
{
    TClsSpockForm::showEvent(event);
    if (m_shown) {
        return;
    }
    // Only the first successful opening counts; later shows find m_shown set and return.
    framework::RunGuarded(this, [this] { OpenForm(); });
}

void TClsSpockDBForm::OpenInFormTransaction(TCmDataSet& dataSet, TCmTransaction*& before)
{
    // The dataset is closed so it can move to the form's transaction; its previous transaction is
    // written into `before` for CloseRestoring.
    if (dataSet.Active()) {
        dataSet.Close();
    }
    before = dataSet.Transaction();
    dataSet.SetTransaction(m_ActiveTransaction);
    dataSet.OpenShared();
}

void TClsSpockDBForm::CloseRestoring(TCmDataSet& dataSet, TCmTransaction* before)
{
    dataSet.CloseShared();
    // The old transaction is restored only when the dataset ended up closed and a previous
    // transaction was recorded.
    if (!dataSet.Active() && before) {
        dataSet.SetTransaction(before);
    }
}

void TClsSpockDBForm::OpenDataSets()
{
    if (!m_ActiveTransaction) {
        framework::MessageBox::Warning(this, u"Transação não definida."_s);
        return;
    }
    // The transaction stays open between operations; it is started only when it is not open
    // already.
    if (!m_ActiveTransaction->InTransaction()) {
        m_ActiveTransaction->StartTransaction();
    }
    // These datasets keep their own transaction; Before records it only when this call is the one
    // that opens the dataset.
    for (Controlled& opened : m_opened) {
        if (!opened.DataSet->Active()) {
            opened.Before = opened.DataSet->Transaction();
            opened.DataSet->OpenShared();
        } else {
            opened.DataSet->OpenShared();
        }
    }
    // With no controlled dataset nothing is deferred: AfterOpenDetails runs at once and m_busy is
    // never set.
    if (m_controlled.empty()) {
        AfterOpenDetails();
        return;
    }
    OpenInFormTransaction(*m_controlled.front(), m_controlledBefore.front());
    // The further datasets open once the window is on screen; until then every operation waits.
    m_busy = true;
    QPointer<TClsSpockDBForm> self = this;
    // The queued call holds a QPointer, so a window deleted before it runs is skipped. m_busy is
    // cleared even when OpenDetailDataSets fails, because RunGuarded reports the exception and
    // returns.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) {
                return;
            }
            framework::RunGuarded(self, [&self] { self->OpenDetailDataSets(); });
            if (self) {
                self->m_busy = false;
            }
        },
        Qt::QueuedConnection);
}

void TClsSpockDBForm::OpenDetailDataSets()
{
    // The loop starts at 1 because index 0 was opened by OpenDataSets already.
    for (size_t i = 1; i < m_controlled.size(); ++i) {
        OpenInFormTransaction(*m_controlled[i], m_controlledBefore[i]);
    }
    AfterOpenDetails();
}

void TClsSpockDBForm::AfterOpenDetails()
{
    UpdateButtons();
}

void TClsSpockDBForm::CloseDataSets()
{
    // Waits for a pending detail open, so nothing gets opened after this close.
    WaitWhileBusy();
    m_recordTimer->stop();
    for (Controlled& opened : m_opened) {
        if (opened.DataSet->Active()) {
            CloseRestoring(*opened.DataSet, opened.Before);
        }
    }
    // Each controlled dataset goes back to the transaction it had before the form took it.
    for (size_t i = 0; i < m_controlled.size(); ++i) {
        if (m_controlled[i]->Active()) {
            CloseRestoring(*m_controlled[i], m_controlledBefore[i]);
        }
    }
}

void TClsSpockDBForm::FormClose()
{
    // Only a window that opened its datasets commits and closes them. A failure is reported by
    // RunGuarded, and the base close still runs.
    if (m_shown) {
        framework::RunGuarded(this, [this] {
            if (m_AllowCommit_RollBack) {
                CommitWork();
            }
            CloseDataSets();
        });
    }
    m_shown = false;
    TClsSpockForm::FormClose();
}

void TClsSpockDBForm::CommitWork()
{
    if (m_ActiveTransaction && m_ActiveTransaction->InTransaction()) {
        // A retaining commit keeps the transaction open for the next operation.
        m_ActiveTransaction->CommitRetaining();
    }
}

void TClsSpockDBForm::RollbackWork()
{
    if (m_ActiveTransaction && m_ActiveTransaction->InTransaction()) {
        m_ActiveTransaction->RollbackRetaining();
    }
}

void TClsSpockDBForm::RunUndoable(const std::function<void()>& action)
{
    // Without an open transaction that has a database, the action runs with no savepoint.
    if (!m_ActiveTransaction || !m_ActiveTransaction->InTransaction() || !m_ActiveTransaction->DefaultDatabase()) {
        action();
        return;
    }
    // A name of its own: an item window saving inside its owner's transaction must not replace the
    // owner's savepoint.
    static int s_savepoints = 0;
    // The counter is shared by all windows, so nested windows never reuse a name. Example: an
    // owner holds FORM_WORK_3, and its item window then gets FORM_WORK_4.
    const std::string name = std::string(kSavepoint) + std::to_string(++s_savepoints);
    Exec(*m_ActiveTransaction, "SAVEPOINT " + name);
    try {
        action();
    } catch (...) {
        try {
            // Undoes only what the action did after the savepoint; earlier work in the transaction
            // is kept.
            Exec(*m_ActiveTransaction, "ROLLBACK TO SAVEPOINT " + name);
        } catch (...) {
            // The transaction itself failed: its owner rolls it back with everything in it.
        }
        throw;
    }
    // Reached only when the action succeeded; its changes stay in the transaction for the later
    // commit.
    Exec(*m_ActiveTransaction, "RELEASE SAVEPOINT " + name + " ONLY");
}

void TClsSpockDBForm::DoNew()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    // Append is reached only when DisableSpock() returns true and the dataset is open in an opened
    // window.
    if (!DisableSpock() || !dataSet || !dataSet->Active() || !m_shown) {
        return;
    }
    dataSet->Append();
    // The ID comes from the generator named after the table, incremented by one in the form's
    // transaction; for table ITEM the statement reads gen_ITEM_id. A failure or an empty result
    // leaves the ID at 0.
    if (m_UseIDPrimaryKey) {
        int64_t id = 0;
        try {
            TCmIBSQL generator(dataSet->Database(), m_ActiveTransaction);
            generator.SetSQL("select gen_id(gen_" + dataSet->TableName() + "_id, 1) as ID from rdb$database");
            generator.ExecQuery();
            id = generator.Eof() ? 0 : generator.Fields(0).Value.AsInteger();
            generator.Close();
        } catch (const std::exception&) {
            id = 0;
        }
        dataSet->FieldByName("ID").SetAsInteger(id);
    }
    // The new record has not yet been stored early by CheckKeyField.
    m_earlySaved = false;
}

void TClsSpockDBForm::DoModify()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    if (dataSet && dataSet->Active() && m_shown) {
        dataSet->Edit();
    }
}

void TClsSpockDBForm::DoPost()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    // Posting requires the dataset's BeforePost to be set, which Hook does.
    if (!dataSet || !dataSet->Active() || !dataSet->BeforePost || !m_shown) {
        return;
    }
    framework::UpdateRecords(this);
    // Post runs BeforePost, where the checks and the log row happen, inside a savepoint. A failure
    // rolls back to the savepoint, skips the commit and passes the exception on.
    RunUndoable([dataSet] { dataSet->Post(); });
    if (m_AllowCommit_RollBack) {
        CommitWork();
    }
}

void TClsSpockDBForm::DoCancel()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    if (!dataSet || !dataSet->Active() || !m_shown) {
        return;
    }
    dataSet->Cancel();
    if (m_AllowCommit_RollBack) {
        RollbackWork();
        // A record stored early by CheckKeyField was committed and survives the rollback, so the
        // datasets are reread to show it.
        if (m_earlySaved) {
            m_earlySaved = false;
            DoRefresh();
        }
    }
}

void TClsSpockDBForm::DoRefresh()
{
    WaitWhileBusy();
    if (!DisableSpock()) {
        return;
    }
    if (m_AllowCommit_RollBack) {
        CommitWork();
    }
    framework::WaitCursor wait;
    std::exception_ptr failure;
    // Each controlled dataset is reopened on its current ID. A failing dataset does not stop the
    // others, and the first failure is rethrown after all of them were tried.
    for (TCmDataSet* dataSet : m_controlled) {
        try {
            const int id = dataSet->CurrentID();
            dataSet->Close();
            dataSet->Open();
            dataSet->LocateID(id);
        } catch (...) {
            dataSet->Close();
            // The failed dataset is left closed, with its controls enabled again however many
            // times they had been disabled.
            while (dataSet->ControlsDisabled()) {
                dataSet->EnableControls();
            }
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TClsSpockDBForm::DoDelete()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    // Nothing is deleted from a missing, closed or empty dataset.
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty()) {
        return;
    }
    // The log row and the deletion stand or fall together: a deletion refused by a lock must
    // not leave its "Excluído" row pending for the next save to commit.
    RunUndoable([this, dataSet] {
        // The description is taken before Delete, while the record is still current.
        WriteLog(DescribeDelete());
        dataSet->Delete();
    });
    if (m_AllowCommit_RollBack) {
        CommitWork();
    }
}

void TClsSpockDBForm::DoSearch()
{
    WaitWhileBusy();
    TCmDataSet* dataSet = ActiveDataSet();
    const framework::LocateFunction& search = framework::SearchHook();
    if (!dataSet || !dataSet->Active() || !search) {
        return;
    }
    // The search needs a registered hook. m_Fields is passed to it, with the title "Pesquisar "
    // plus the plural caption.
    search(this, *dataSet, m_Fields.toStdString(), (u"Pesquisar "_s + CaptionPlur()).toStdString());
}

void TClsSpockDBForm::WriteLog(const std::string& description)
{
    TClsDBDataModule* module = Module();
    TCmDataSet* dataSet = ActiveDataSet();
    if (!module || !dataSet) {
        return;
    }
    // A set m_logRecordId takes precedence; otherwise the current ID is used, with negative IDs
    // logged as 0.
    const int recordId = m_logRecordId >= 0 ? m_logRecordId : std::max(dataSet->CurrentID(), 0);
    const QString title = m_logTitle.isEmpty() ? windowTitle() : m_logTitle;
    module->WriteUserLog(m_ActiveTransaction, title.toStdString(), recordId, description, LogFormName().toStdString());
}

std::string TClsSpockDBForm::DescribeChange()
{
    const TCmDataSet* dataSet = ActiveDataSet();
    if (!dataSet) {
        return {};
    }
    const auto kind =
        dataSet->State() == TDataSetState::dsInsert ? framework::ChangeKind::Insert : framework::ChangeKind::Change;
    return framework::ChangeDescription(*dataSet, kind, LogsChildItems());
}

std::string TClsSpockDBForm::DescribeDelete()
{
    const TCmDataSet* dataSet = ActiveDataSet();
    return dataSet ? framework::ChangeDescription(*dataSet, framework::ChangeKind::Delete, LogsChildItems())
                   : std::string();
}

void TClsSpockDBForm::DataSetBeforePost(TCmDataSet& dataSet)
{
    if (m_ownBeforePost) {
        m_ownBeforePost(dataSet);
    }
    // The checks apply only to the active dataset while the area is on. Posting is refused
    // silently unless enabled, and with evaluation on, the record must be in edit or insert and
    // pass CanPost. Any other post is logged without checks.
    if (&dataSet == ActiveDataSet() && m_AreaActive) {
        if (!m_EnabledPost) {
            throw framework::SilentAbort();
        }
        if (m_EnabledEvaluate) {
            const bool editing = dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
            if (!editing || !CanPost()) {
                throw framework::SilentAbort();
            }
        }
    }
    // Every post that gets past the checks writes a log row, inside the same savepoint as the
    // post.
    WriteLog(DescribeChange());
}

void TClsSpockDBForm::DataSetAfterPost(TCmDataSet& dataSet)
{
    if (m_ownAfterPost) {
        m_ownAfterPost(dataSet);
    }
}

bool TClsSpockDBForm::GetCanPost()
{
    TClsErrorsForm& consistency = TClsErrorsForm::Shared();
    m_CMEVALUATE.Evaluate();
    AfterEvaluate();
    const TCmErrorList& messages = m_CMEVALUATE.ErrorList();
    // Messages are counted across all lists; zero means the record may be posted without showing
    // anything.
    int count = 0;
    for (int i = 0; i < messages.Count(); ++i) {
        count += messages.Items(i).Count();
    }
    if (count == 0) {
        return true;
    }
    consistency.bbtYes()->setEnabled(true);
    consistency.ClearMessages();
    consistency.LoadEvaluation(m_CMEVALUATE);
    // Otherwise the shared errors window lists the messages, and its answer decides whether the
    // post goes on.
    return consistency.ShowOver(this);
}

void TClsSpockDBForm::CheckKeyField(QWidget* left, QWidget* entered, bool saveEarly)
{
    // Moving to the cancel button skips the check, so the user can always cancel.
    if (IsCancelButton(entered)) {
        return;
    }
    TCmDataSet* dataSet = ActiveDataSet();
    auto* edit = qobject_cast<TCmSpockEdit*>(left);
    TField* field = edit ? edit->Field() : nullptr;
    if (!dataSet || !field) {
        framework::MessageBox::Warning(
            this, u"Propriedade ActiveDataSet não foi determinada, ou Controle Ativo não é CmSpockCustom"_s);
        return;
    }
    framework::RunGuarded(this, [&] {
        const TDataSetState state = dataSet->State();
        // In insert every key counts as changed; in edit it counts only when the text of its old
        // value differs from the current text.
        const bool changed = state == TDataSetState::dsInsert ||
            (state == TDataSetState::dsEdit && field->AsStringOf(field->OldValue()) != field->AsString());
        if (!changed) {
            return;
        }
        const auto giveUp = [&] {
            DoCancel();
            SetAreaActive(false);
            if (entered) {
                entered->setFocus();
            }
        };
        // A blank or null key matters only when the record is to be stored early. The user then
        // either returns to the field or gives up the whole record.
        const bool empty = field->IsNull() || platform::Trim(field->AsString()).empty();
        if (empty && saveEarly) {
            const QString question = u"O campo: "_s + QString::fromStdString(field->DisplayLabel()) +
                u" não foi preenchido.\nDeseja tentar novamente?"_s;
            if (framework::MessageBox::Question(this, question, u"Confirmar"_s)) {
                left->setFocus();
            } else {
                giveUp();
            }
            return;
        }
        // Retrying returns focus to the key field. Declining cancels, turns the area off and
        // focuses the control the user moved to.
        if (dataSet->HasDuplicate()) {
            const QString question = u"Já existe "_s + (GenderCad() ? u" essa "_s : u" esse "_s) + CaptionSing() +
                (GenderCad() ? u" cadastrada."_s : u" cadastrado."_s) + u"\nDeseja tentar novamente ?"_s;
            if (framework::MessageBox::Question(this, question, u"Confirmar"_s, true)) {
                left->setFocus();
            } else {
                giveUp();
            }
            return;
        }
        if (saveEarly) {
            // The record is stored at once and stays stored: a later cancel only drops what was
            // changed after this point.
            m_earlySaved = true;
            m_EnabledPost = true;
            try {
                RunUndoable([dataSet] { dataSet->Post(); });
            } catch (...) {
                m_EnabledPost = false;
                throw;
            }
            m_EnabledPost = false;
            if (m_AllowCommit_RollBack) {
                CommitWork();
            }
            // The record goes back into edit with the area on, so later field changes are made to
            // the stored record.
            dataSet->Edit();
            SetAreaActive(true);
        }
    });
}

TClsCustomDBForm::TClsCustomDBForm(QWidget* owner)
    : TClsSpockDBForm(owner)
{
    m_bbtGravar = new QPushButton(u"&Gravar"_s, this);
    m_bbtGravar->setObjectName(u"bbtGravar"_s);
    m_bbtCancelar = new QPushButton(u"C&ancelar"_s, this);
    m_bbtCancelar->setObjectName(u"bbtCancelar"_s);
    // Save and cancel go first in the spock layout, in that order, and start disabled.
    SpockLayout()->insertWidget(0, m_bbtGravar);
    SpockLayout()->insertWidget(1, m_bbtCancelar);
    m_bbtGravar->setEnabled(false);
    m_bbtCancelar->setEnabled(false);
    // Clicks run through RunGuarded, so a failing save or cancel is reported instead of leaving
    // the handler.
    connect(m_bbtGravar, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Gravar(); }); });
    connect(m_bbtCancelar, &QPushButton::clicked, this,
            [this] { framework::RunGuarded(this, [this] { Cancelar(); }); });
    AddButtonShortcut(m_bbtGravar, {QKeySequence(Qt::CTRL | Qt::Key_G)});
    AddButtonShortcut(m_bbtCancelar, {QKeySequence(Qt::CTRL | Qt::Key_A)});
}

void TClsSpockDBForm::PostEvaluated()
{
    // Evaluation and posting are enabled only for this DoPost; the ScopeExit turns both off
    // however DoPost ends.
    SetEnabledEvaluate(true);
    const platform::ScopeExit off([this] { SetEnabledEvaluate(false); });
    DoPost();
}

void TClsCustomDBForm::Gravar()
{
    PostEvaluated();
    // The area turns off only when the post left the dataset in browse; a refused post keeps the
    // record in edit with the area on.
    if (State() == TDataSetState::dsBrowse) {
        SetAreaActive(false);
    }
    AfterSaveOrCancel();
}

void TClsCustomDBForm::Cancelar()
{
    const TDataSetState state = State();
    // Only an active area with a record in edit or insert can be cancelled, and only after the
    // user confirms.
    if (!AreaActive() || (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)) {
        return;
    }
    if (!framework::MessageBox::Question(this, u"Deseja realmente cancelar as alterações?"_s, u"Confirmar"_s)) {
        return;
    }
    DoCancel();
    SetAreaActive(false);
    AfterSaveOrCancel();
}

void TClsCustomDBForm::BuildHints()
{
    TClsSpockDBForm::BuildHints();
    m_bbtGravar->setToolTip(u"Gravar Registro"_s);
    // GenderCad() picks "na" or "no" to go before the singular caption.
    m_bbtGravar->setStatusTip(u"Grava os dados "_s + (GenderCad() ? u"na "_s : u"no "_s) + CaptionSing() +
                              u" <Ctrl+G>"_s);
    m_bbtCancelar->setToolTip(u"Cancelar"_s);
    m_bbtCancelar->setStatusTip(u"Cancela a operação <Ctrl+A>"_s);
}
