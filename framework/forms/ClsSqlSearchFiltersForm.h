/*
 * Declares the search-conditions window: Bind attaches a dataset and its original select text, the
 * per-field filters live in a vector that matches the field list, and Apply turns them into a new
 * select text.
 */
#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/DataSetSearch.h"
#include "framework/forms/CmForm.h"

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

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
    // Returns the live vector, so any changes made through it are what the next Apply uses.
    std::vector<framework::TFieldFilter>& Filters() { return m_filters; }

    // Each accessor returns a child control created in the constructor and parented within the
    // window, so callers must not delete it.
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

    // Not owned; Bind stores only the address, so the dataset must outlive its use by this window.
    TCmDataSet* m_query = nullptr;
    std::string m_originalSQL;
    // Parallel to m_labels and to the rows of m_lbFields: index i in each refers to the same
    // visible field.
    std::vector<framework::TFieldFilter> m_filters;
    std::vector<std::string> m_labels;
    // Row of the field being edited, or -1 before any field is picked.
    int m_selected = -1;
    // True only inside LoadFilter, where it stops StoreInputs from writing half-loaded widgets
    // back.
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
