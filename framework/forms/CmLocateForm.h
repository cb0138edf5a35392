#pragma once

#include "framework/forms/ClsSteppingFindForm.h"

#include <string>
#include <utility>
#include <vector>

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
