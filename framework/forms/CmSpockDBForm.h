#pragma once

#include "framework/controls/FieldDataLink.h"
#include "framework/data/CmDataSet.h"
#include "framework/data/CmEvaluate.h"
#include "framework/forms/CmForm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class TClsDBDataModule;
class TCmDataSource;
class TCmTransaction;

namespace framework {

// Runs a window's action, handing any error to the application's handler (a silent abort shows
// nothing): a button's slot must not let an exception into the event loop.
void RunGuarded(QWidget* window, const std::function<void()>& action);

} // namespace framework

// The data-editing core: the window's transaction and datasets, the browse/insert/edit cycle,
// the checks before a record is saved and the user log of every change, written in the same
// transaction as the change.
class TClsSpockDBForm : public TClsSpockForm, public framework::KeyFieldChecker
{
    Q_OBJECT

public:
    explicit TClsSpockDBForm(QWidget* owner = nullptr);
    ~TClsSpockDBForm() override;
    const char* ClassName() const override { return "TClsSpockDBForm"; }

    TCmDataSource* ActiveDataSource() const { return m_ActiveDataSource; }
    TCmDataSet* ActiveDataSet() const { return GetActiveDataSet(); }
    TCmTransaction* ActiveTransaction() const { return m_ActiveTransaction; }
    void SetActiveTransaction(TCmTransaction* transaction) { m_ActiveTransaction = transaction; }
    bool AllowCommit_RollBack() const { return m_AllowCommit_RollBack; }
    void SetAllowCommit_RollBack(bool value) { m_AllowCommit_RollBack = value; }
    bool CanPost() { return GetCanPost(); }
    TDataSetState State() const;
    bool AreaActive() const { return m_AreaActive; }
    void SetAreaActive(bool active);
    const QString& Fields() const { return m_Fields; }
    void SetFields(const QString& fields) { m_Fields = fields; }
    int IntervalRecordChange() const { return m_IntervalRecordChange; }
    void SetIntervalRecordChange(int milliseconds);
    bool EnabledEvaluate() const { return m_EnabledEvaluate; }
    void SetEnabledEvaluate(bool value);
    bool EnabledPost() const { return m_EnabledPost; }
    void SetEnabledPost(bool value) { m_EnabledPost = value; }
    bool UseIDPrimaryKey() const { return m_UseIDPrimaryKey; }
    void SetUseIDPrimaryKey(bool value) { m_UseIDPrimaryKey = value; }
    const QString& OrderFields() const { return m_OrderFields; }
    void SetOrderFields(const QString& fields) { m_OrderFields = fields; }
    int OrderFieldsIndex() const { return m_OrderFieldsIndex; }
    void SetOrderFieldsIndex(int index) { m_OrderFieldsIndex = index; }
    TCmEvaluate& CMEVALUATE() { return m_CMEVALUATE; }

    // Datasets edited with the active one (controlled: switched to the window's transaction and
    // refreshed with it), and datasets only opened and closed with the window.
    void AddControlledDataSet(TCmDataSet* dataSet);
    void AddDataSetToOpen(TCmDataSet* dataSet);
    const std::vector<TCmDataSet*>& ControlledDataSets() const { return m_controlled; }

    bool Busy() const { return m_busy; }
    bool Shown() const { return m_shown; }
    bool EarlySaved() const { return m_earlySaved; }
    void WaitWhileBusy();

    // The user log of a window that edits another window's items names that window instead.
    void SetLogTitle(const QString& title) { m_logTitle = title; }
    void SetLogRecordId(int id) { m_logRecordId = id; }
    void SetLogFormName(const QString& name) { m_logFormName = name; }
    QString LogFormName() const;

    // The operations, in the order the framework's windows override them.
    virtual void DataSetBeforePost(TCmDataSet& dataSet);
    virtual void DataSetAfterPost(TCmDataSet& dataSet);
    virtual void OpenDetailDataSets();
    void CheckKeyField(QWidget* left, QWidget* entered, bool saveEarly) override;
    virtual TCmDataSet* GetActiveDataSet() const;
    virtual bool GetCanPost();
    virtual void SetActiveDataSource(TCmDataSource* source);
    virtual void OpenDataSets();
    virtual void CloseDataSets();
    virtual void DoNew();
    virtual void DoModify();
    virtual void DoPost();
    virtual void EnterEditMode() { }
    virtual void LeaveEditMode() { }
    virtual void DoCancel();
    virtual void DoRefresh();
    virtual void DoDelete();
    virtual void DoSearch();
    virtual void AfterEvaluate() { }
    virtual void UpdateButtons() { }
    virtual void CommitWork();
    virtual void RollbackWork();
    virtual void RecordChanged() { }
    virtual void AfterOpenDetails();
    virtual std::string DescribeChange();
    virtual std::string DescribeDelete();

protected:
    void showEvent(QShowEvent* event) override;
    void FormClose() override;
    // Whether the control is the window's cancel button (leaving a key field for it checks nothing).
    virtual bool IsCancelButton(const QWidget* /*control*/) const { return false; }
    // A child item's log texts read "Item …".
    virtual bool LogsChildItems() const { return false; }
    // Posts with the field checks on (the consistency dialog may refuse); they are off again
    // afterwards, also when the post fails.
    void PostEvaluated();
    // Runs `action` so that what it wrote to the window's transaction is undone when it fails:
    // a failed save or delete never leaves its log row behind for the next commit.
    void RunUndoable(const std::function<void()>& action);
    // Opens the window's datasets; false (and nothing opened) when there is no connection.
    bool OpenForm();
    void WriteLog(const std::string& description);
    TClsDBDataModule* Module() const;

    struct Controlled
    {
        TCmDataSet* DataSet;
        TCmTransaction* Before;
    };
    std::vector<Controlled>& SecondList() { return m_opened; }
    void OpenInFormTransaction(TCmDataSet& dataSet, TCmTransaction*& before);
    void CloseRestoring(TCmDataSet& dataSet, TCmTransaction* before);

private:
    void Hook(TCmDataSet* dataSet);
    void Unhook(TCmDataSet* dataSet);
    void Scrolled(TCmDataSet& dataSet);
    void StateChangedByDataSet();

    TCmDataSource* m_ActiveDataSource = nullptr;
    TCmTransaction* m_ActiveTransaction = nullptr;
    bool m_AllowCommit_RollBack = true;
    bool m_AreaActive = false;
    QString m_Fields;
    int m_IntervalRecordChange = 280;
    bool m_EnabledEvaluate = false;
    bool m_EnabledPost = false;
    bool m_UseIDPrimaryKey = false;
    QString m_OrderFields;
    int m_OrderFieldsIndex = -1;
    TCmEvaluate m_CMEVALUATE;

    std::vector<TCmDataSet*> m_controlled;
    std::vector<TCmTransaction*> m_controlledBefore;
    std::vector<Controlled> m_opened;
    TCmDataSet* m_hooked = nullptr;
    TDataSetNotifyEvent m_ownBeforePost;
    TDataSetNotifyEvent m_ownAfterPost;
    TDataSetNotifyEvent m_ownAfterScroll;
    std::unique_ptr<framework::DataSetWatcher> m_stateLink;
    QTimer* m_recordTimer;
    bool m_busy = false;
    bool m_shown = false;
    bool m_earlySaved = false;
    bool m_changingArea = false;
    QString m_logTitle;
    int m_logRecordId = -1;
    QString m_logFormName;
};

// "&Gravar" and "C&ancelar".
class TClsCustomDBForm : public TClsSpockDBForm
{
    Q_OBJECT

public:
    explicit TClsCustomDBForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsCustomDBForm"; }

    QPushButton* bbtGravar() const { return m_bbtGravar; }
    QPushButton* bbtCancelar() const { return m_bbtCancelar; }

    void Gravar();
    void Cancelar();

protected:
    bool IsCancelButton(const QWidget* control) const override { return control == m_bbtCancelar; }
    void BuildHints() override;
    // After a save or a cancel: where the focus goes, which page shows.
    virtual void AfterSaveOrCancel() { }

    QPushButton* m_bbtGravar;
    QPushButton* m_bbtCancelar;
};
