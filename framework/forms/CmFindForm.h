#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/DataSetSearch.h"
#include "framework/forms/CmForm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QLineEdit;
class QRadioButton;
class QTableWidget;
class QTimer;
class TCmDBGrid;

// The window "&Cadastrar" opens to register a record the user did not find; its dataset is the
// one the find window then moves to.
using RegistrationFormFactory = std::function<std::unique_ptr<TClsForm>(QWidget* owner)>;

// A modal window that lets the user choose a record of a dataset: it keeps the dataset's
// position and sort and gives them back, the chosen record after "&OK", the starting one after
// "&Fechar".
class TClsFindForm : public TClsForm
{
    Q_OBJECT

public:
    explicit TClsFindForm(QWidget* owner = nullptr);
    ~TClsFindForm() override;
    const char* ClassName() const override { return "TClsFindForm"; }

    // Opens the window of class `Form` over the dataset, offering the fields of `fieldList`
    // (";"-separated; a leading "@" offers every field but those), and answers whether the user
    // confirmed a record.
    template <class Form>
    static bool ShowFindDialog(QWidget* owner, TCmDataSet* dataSet, const std::string& fieldList,
                               const RegistrationFormFactory& registration, const QString& caption)
    {
        CheckDataSet(dataSet);
        Form form(owner);
        form.setWindowTitle(caption);
        form.Prepare(*dataSet, fieldList, registration);
        return form.ShowModal() == framework::mrOk;
    }

    // Binds the window to the dataset; what ShowFindDialog does before showing it.
    virtual void Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                         const RegistrationFormFactory& registration = {});

    TCmDataSet* CallerDataSet() const { return m_callerDataSet; }
    TCmDBGrid* grdBrowse() const { return m_grdBrowse; }
    QPushButton* btOk() const { return m_btOk; }
    QPushButton* btCancel() const { return m_btCancel; }
    QPushButton* btCad() const { return m_btCad; }
    int StartID() const { return m_startID; }

    static void CheckDataSet(TCmDataSet* dataSet);

protected:
    QAbstractButton* CancelButton() const override;
    void keyPressEvent(QKeyEvent* event) override;
    // The dataset the grid browses (the caller's, or a private copy).
    virtual TCmDataSet* BrowsedDataSet() const { return m_callerDataSet; }
    virtual void Confirm();
    void Abandon();
    void Register();
    void GridDoubleClicked();
    // Whether `field` is offered by the field list (every field without one).
    bool Offered(const std::string& field) const;
    bool HasFieldList() const { return !m_fieldNames.empty(); }

    QVBoxLayout* BrowseLayout() const { return m_browseLayout; }
    QVBoxLayout* ButtonLayout() const { return m_buttonLayout; }
    TCmDataSource& Source() { return m_source; }
    QTimer* CmTimer() const { return m_timer; }

private:
    TCmDataSet* m_callerDataSet = nullptr;
    std::string m_savedSort;
    int m_startID = -1;
    std::vector<std::string> m_fieldNames;
    bool m_inverse = false;
    RegistrationFormFactory m_registration;
    TCmDataSource m_source;
    TCmDBGrid* m_grdBrowse;
    QPushButton* m_btOk;
    QPushButton* m_btCancel;
    QPushButton* m_btCad;
    QTimer* m_timer;
    QVBoxLayout* m_browseLayout;
    QVBoxLayout* m_buttonLayout;
};

// The find window with an input row above the grid: the texts typed under the columns are looked
// for with "&Próximo >>" and "<< &Anterior", wrapping around the ends.
class TClsSteppingFindForm : public TClsFindForm
{
    Q_OBJECT

public:
    explicit TClsSteppingFindForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsSteppingFindForm"; }

    QTableWidget* grdInput() const { return m_grdInput; }
    QPushButton* btLocate() const { return m_btLocate; }
    QPushButton* btPrior() const { return m_btPrior; }
    QPushButton* btClear() const { return m_btClear; }
    QWidget* pnlMessage() const { return m_pnlMessage; }
    QLabel* lblMsg() const { return m_lblMsg; }
    // "imgFimRegistro" or "imgNaoEncontrado": which picture the message shows.
    QString MessageImage() const;

    void Step(bool forward);
    void Clear();
    // The text typed under grid column `column` ("" when none); each input cell is an edit.
    QString InputText(int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // One input column per grid column, titled and sized as it.
    void BuildInputColumns();
    QWidget* pnlInput() const { return m_pnlInput; }

private:
    void ShowMessage(const QString& text, bool endOfRecords);
    void FocusInput();

    QWidget* m_pnlInput;
    QTableWidget* m_grdInput;
    QPushButton* m_btLocate;
    QPushButton* m_btPrior;
    QPushButton* m_btClear;
    QWidget* m_pnlMessage;
    QLabel* m_lblMsg;
    QLabel* m_imgFimRegistro;
    QLabel* m_imgNaoEncontrado;
};

// Finds a record by browsing the caller's dataset itself.
class TClsLocateForm : public TClsSteppingFindForm
{
    Q_OBJECT

public:
    explicit TClsLocateForm(QWidget* owner = nullptr);
    ~TClsLocateForm() override;
    const char* ClassName() const override { return "TClsLocateForm"; }
    void Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                 const RegistrationFormFactory& registration = {}) override;

private:
    // The caller's field visibility, given back when the window goes.
    std::vector<std::pair<TField*, bool>> m_savedVisibility;
};

class TClsSqlSearchFiltersForm;

// Finds a record by browsing a private copy of the caller's query, which the filters window can
// narrow; "&OK" moves the caller to the chosen ID.
class TClsSqlSearchForm : public TClsSteppingFindForm
{
    Q_OBJECT

public:
    explicit TClsSqlSearchForm(QWidget* owner = nullptr);
    ~TClsSqlSearchForm() override;
    const char* ClassName() const override { return "TClsSqlSearchForm"; }
    void Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                 const RegistrationFormFactory& registration = {}) override;

    TCmDataSet& Query() { return m_query; }
    QPushButton* btFilter() const { return m_btFilter; }
    TClsSqlSearchFiltersForm& FiltersForm();
    // The select text the filters start from each time.
    const std::string& OriginalSQL() const { return m_originalSQL; }
    void ApplyFieldSetup();

protected:
    TCmDataSet* BrowsedDataSet() const override;
    void Confirm() override;

private:
    void Filter();

    TCmDataSet m_query {"Query"};
    std::string m_originalSQL;
    QPushButton* m_btFilter;
    std::unique_ptr<TClsSqlSearchFiltersForm> m_filters;
};

// "Condições de Procura": a criterion per field of the search's query, turned into conditions
// of its select text by "&OK".
class TClsSqlSearchFiltersForm : public TClsForm
{
    Q_OBJECT

public:
    explicit TClsSqlSearchFiltersForm(QWidget* owner = nullptr);
    const char* ClassName() const override { return "TClsSqlSearchFiltersForm"; }

    // Filters start empty for a dataset the window did not serve last.
    void Bind(TCmDataSet& query, const std::string& originalSQL);
    std::vector<framework::TFieldFilter>& Filters() { return m_filters; }

    QListWidget* lbFields() const { return m_lbFields; }
    QListWidget* lbFilters() const { return m_lbFilters; }
    QPlainTextEdit* mmDescr() const { return m_mmDescr; }
    QRadioButton* rbEqual() const { return m_rbEqual; }
    QRadioButton* rbNotEqual() const { return m_rbNotEqual; }
    QRadioButton* rbRange() const { return m_rbRange; }
    QRadioButton* rbLike() const { return m_rbLike; }
    QLineEdit* edtMin() const { return m_edtMin; }
    QLineEdit* edtMax() const { return m_edtMax; }
    QPlainTextEdit* mmEqualVals() const { return m_mmEqualVals; }
    QPushButton* btAdd() const { return m_btAdd; }
    QPushButton* btRemove() const { return m_btRemove; }
    QPushButton* btOk() const { return m_btOk; }
    QPushButton* btCancel() const { return m_btCancel; }

    void SelectField(int index);
    void AddCriterion();
    void RemoveCriterion();
    // Builds the conditions and reopens the query; false (query untouched) on a bad value.
    bool Apply();

protected:
    QAbstractButton* CancelButton() const override;

private:
    void ResetInputs();
    void EnableByKind(framework::FilterKind kind);
    void LoadFilter(int index);
    void StoreInputs();
    void KindClicked(framework::FilterKind kind);
    void ListCriteria();
    void CriterionClicked();

    TCmDataSet* m_query = nullptr;
    std::string m_originalSQL;
    std::vector<framework::TFieldFilter> m_filters;
    std::vector<std::string> m_labels;
    int m_selected = -1;
    bool m_loading = false;
    QListWidget* m_lbFields;
    QListWidget* m_lbFilters;
    QPlainTextEdit* m_mmDescr;
    QRadioButton* m_rbEqual;
    QRadioButton* m_rbNotEqual;
    QRadioButton* m_rbRange;
    QRadioButton* m_rbLike;
    QLineEdit* m_edtMin;
    QLineEdit* m_edtMax;
    QLabel* m_lblE;
    QLabel* m_lblMenor;
    QPlainTextEdit* m_mmEqualVals;
    QPushButton* m_btAdd;
    QPushButton* m_btRemove;
    QPushButton* m_btOk;
    QPushButton* m_btCancel;
};

namespace framework {

// Makes the lookups' locate and the data windows' search open these windows.
void InstallFindWindows();

} // namespace framework
