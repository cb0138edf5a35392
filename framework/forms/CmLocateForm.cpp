/*
 * Lets the user find a record by browsing the caller's own dataset. Prepare hides every field that
 * is not offered and remembers each field's earlier visibility. The destructor gives that
 * visibility back. Both steps switch the dataset's controls off and on so that attached grids
 * rebuild their columns. Input columns are rebuilt after preparation and again after each header
 * click.
 */
#include "framework/forms/CmLocateForm.h"

#include "framework/controls/CmDBGrid.h"

#include <QHeaderView>
#include <QTimer>

using namespace Qt::StringLiterals;

TClsLocateForm::TClsLocateForm(QWidget* owner)
    : TClsSteppingFindForm(owner)
{
    setObjectName(u"ClsLocateForm"_s);
    // The rebuild is queued with a zero-delay timer, so it runs only after the header has finished
    // handling the click.
    connect(grdBrowse()->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { QTimer::singleShot(0, this, [this] { BuildInputColumns(); }); });
}

TClsLocateForm::~TClsLocateForm()
{
    for (const auto& [field, visible] : m_savedVisibility) {
        field->SetVisible(visible);
    }
    // The caller's own grids rebuild their columns with the visibility given back.
    if (TCmDataSet* caller = CallerDataSet(); caller && !m_savedVisibility.empty()) {
        caller->DisableControls();
        caller->EnableControls();
    }
}

void TClsLocateForm::Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                             const RegistrationFormFactory& registration)
{
    TClsFindForm::Prepare(dataSet, fieldList, registration);
    if (HasFieldList()) {
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            TField& field = dataSet.Fields(i);
            // This is saved before the change so the destructor can restore it. Nothing is saved
            // without a field list, so nothing is restored then.
            m_savedVisibility.emplace_back(&field, field.Visible());
            field.SetVisible(Offered(field.FieldName()));
        }
        // The grid's columns follow the fields' visibility when told the dataset changed.
        dataSet.DisableControls();
        dataSet.EnableControls();
    }
    BuildInputColumns();
}
