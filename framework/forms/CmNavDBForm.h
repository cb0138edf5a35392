#pragma once

#include "framework/forms/CmSpockDBForm.h"

#include <QPointer>

#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class TCmSpockEdit;

// The window that browses and edits a table: "&Novo", "A&lterar", "&Excluir", record
// navigation, search, refresh, the record's history and the sort the user chose (kept per user).
// It owns its transaction, which stays open between operations.
class TClsNavDBForm : public TClsCustomDBForm
{
    Q_OBJECT

public:
    explicit TClsNavDBForm(QWidget* owner = nullptr);
    ~TClsNavDBForm() override;
    const char* ClassName() const override { return "TClsNavDBForm"; }

    TCmTransaction& Transaction() const { return *m_transaction; }

    QPushButton* bbtNovo() const { return m_bbtNovo; }
    QPushButton* bbtAlterar() const { return m_bbtAlterar; }
    QPushButton* bbtExcluir() const { return m_bbtExcluir; }
    QPushButton* bbtPrimeiro() const { return m_bbtPrimeiro; }
    QPushButton* bbtAnterior() const { return m_bbtAnterior; }
    QPushButton* bbtProximo() const { return m_bbtProximo; }
    QPushButton* bbtUltimo() const { return m_bbtUltimo; }
    QAction* actPesquisar() const { return m_actPesquisar; }
    QAction* actAtualizar() const { return m_actAtualizar; }
    QAction* actHistorico() const { return m_actHistorico; }
    QAction* actAtivarEmpresa() const { return m_actAtivarEmpresa; }
    QMenu* mnuOrdenar() const { return m_mnuOrdenar; }

    void Novo();
    void Alterar();
    void Excluir();
    void Navigate(int where); // 0 first, 1 previous, 2 next, 3 last
    void Pesquisar();
    void Atualizar();
    void Historico();
    // Saves, then starts a new record when the save went through.
    void GravarENovo();
    // Chooses the sort of entry `index` of OrderFields.
    void ChooseOrder(int index);

    void UpdateButtons() override;
    void EnterEditMode() override;
    void LeaveEditMode() override;
    void OpenDataSets() override;
    void CloseDataSets() override;
    void AfterOpenDetails() override;

protected:
    bool CanClose() override;
    void BuildHints() override;
    void AfterSaveOrCancel() override;
    // Whether the record buttons may act now (a master-detail window adds its own condition).
    virtual bool RecordButtonsAllowed() const { return true; }
    // After "&Novo" started a record.
    virtual void AfterNew() { }
    void FocusFirstField();
    void FocusNovo();
    void SetButtonsEnabled(bool novo, bool records);

private:
    std::string SortParamName() const;
    void ReadOrderChoice();
    void BuildOrderMenu();

    std::unique_ptr<TCmTransaction> m_transaction;
    QPushButton* m_bbtNovo;
    QPushButton* m_bbtAlterar;
    QPushButton* m_bbtExcluir;
    QPushButton* m_bbtPrimeiro;
    QPushButton* m_bbtAnterior;
    QPushButton* m_bbtProximo;
    QPushButton* m_bbtUltimo;
    QAction* m_actPesquisar;
    QAction* m_actAtualizar;
    QAction* m_actHistorico;
    QAction* m_actAtivarEmpresa;
    QMenu* m_mnuOrdenar;
    QActionGroup* m_orderGroup;
};

// A navigational window over the details of one master record, with a selector of the master
// (key, description, navigation) above them.
class TClsNavMasterDetailForm : public TClsNavDBForm
{
    Q_OBJECT

public:
    explicit TClsNavMasterDetailForm(QWidget* owner = nullptr);
    ~TClsNavMasterDetailForm() override;
    const char* ClassName() const override { return "TClsNavMasterDetailForm"; }

    TCmDataSource* MasterSource() const { return m_MasterSource; }
    void SetMasterSource(TCmDataSource* source);
    TCmDataSet* MasterDataSet() const;
    // ";"-separated: the key field, the description field, then the others the locate window offers.
    const QString& SelectorFields() const { return m_SelectorFields; }
    void SetSelectorFields(const QString& fields);

    QWidget* pnlSelector() const { return m_pnlSelector; }
    QLineEdit* edtChave() const { return m_edtChave; }
    QLabel* lblDescricao() const { return m_lblDescricao; }
    QPushButton* bbtSelector() const { return m_bbtSelector; }

    void SetActiveDataSource(TCmDataSource* source) override;
    virtual void UpdateSelectorButtons();
    virtual void MasterChanged() { }
    void UpdateButtons() override;
    void EnterEditMode() override;
    void LeaveEditMode() override;
    void OpenDataSets() override;

    // Leaving the key edit: the typed key chooses the master record.
    void KeyLeft();
    // Ctrl+Enter in the key edit: the locate window over the master.
    void LocateMaster();
    // Puts the current master record on the selector.
    void ApplyMaster();

protected:
    bool RecordButtonsAllowed() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString KeyField() const;
    QString DescriptionField() const;
    QString MasterKey() const;
    void MasterScrolled(TCmDataSet& master);

    TCmDataSource* m_MasterSource = nullptr;
    QString m_SelectorFields;
    QWidget* m_pnlSelector;
    QLabel* m_lblChave;
    QLineEdit* m_edtChave;
    QLabel* m_lblDescricao;
    QPushButton* m_bbtSelector;
    QPushButton* m_bbtMasterFirst;
    QPushButton* m_bbtMasterPrior;
    QPushButton* m_bbtMasterNext;
    QPushButton* m_bbtMasterLast;
    TCmDataSet* m_hookedMaster = nullptr;
    TDataSetNotifyEvent m_masterAfterScroll;
    bool m_suspended = false;
    bool m_ownedByMasterForm = false;
};

// A master-detail window whose detail fields are spread over pages; the first visible page
// shows after every save, cancel and new record.
class TClsPageMasterDetailForm : public TClsNavMasterDetailForm
{
    Q_OBJECT

public:
    explicit TClsPageMasterDetailForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsPageMasterDetailForm"; }
    void ShowFirstPage();

protected:
    void showEvent(QShowEvent* event) override;
    void AfterSaveOrCancel() override;
    void AfterNew() override { ShowFirstPage(); }
};

// The editor of the items of a record another data window is editing: "&Adicionar",
// "&Cancelar", "&Excluir", "Sai&r". It works in the owner's transaction; the owner commits.
class TClsNavChildDBForm : public TClsSpockDBForm
{
    Q_OBJECT

public:
    explicit TClsNavChildDBForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsNavChildDBForm"; }

    QPushButton* bbtAdicionar() const { return m_bbtAdicionar; }
    QPushButton* bbtCancelar() const { return m_bbtCancelar; }
    QPushButton* bbtExcluir() const { return m_bbtExcluir; }

    void Adicionar();
    void Cancelar();
    void Excluir();
    void Historico();

    virtual void NewAfterRefresh();
    virtual void ModifyAfterRefresh();
    void SetActiveDataSource(TCmDataSource* source) override;

protected:
    bool IsCancelButton(const QWidget* control) const override { return control == m_bbtCancelar; }
    bool LogsChildItems() const override { return true; }
    void BuildHints() override;
    void FormClose() override;

private:
    void BackToBrowse();
    void TakeUpItem(bool newItem);

    QPushButton* m_bbtAdicionar;
    QPushButton* m_bbtCancelar;
    QPushButton* m_bbtExcluir;
    bool m_refreshing = false;
    std::unique_ptr<framework::DataSetWatcher> m_browseLink;
};
