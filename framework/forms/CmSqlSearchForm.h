#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/forms/ClsSteppingFindForm.h"

#include <memory>
#include <string>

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
