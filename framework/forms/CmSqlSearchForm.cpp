/*
 * Builds a search window that browses its own query: a copy of the caller dataset's select text,
 * database, transaction and ordering, opened on the caller's current record. Each time the query
 * opens, its BeforeOpen hook copies the caller's parameter values, so a reopen by the filters
 * window keeps them. ApplyFieldSetup gives the query's fields the caller's display settings and
 * runs after Prepare, after a header click and after an accepted filter. Confirm moves the caller
 * to the chosen ID before the base class finishes.
 */
#include "framework/forms/CmSqlSearchForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/data/DataSetSearch.h"
#include "framework/data/DatabaseError.h"
#include "framework/forms/ClsSqlSearchFiltersForm.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/FindWindowParts.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::StringLiterals;

using framework::Button;

TClsSqlSearchForm::TClsSqlSearchForm(QWidget* owner)
    : TClsSteppingFindForm(owner)
{
    setObjectName(u"ClsSqlSearchForm"_s);
    m_btFilter = Button(ClientArea(), u"btFilter"_s, u"Fil&trar"_s);
    // Inserted before the last item of the button row, so it lands ahead of whatever that row ends
    // with.
    ButtonLayout()->insertWidget(ButtonLayout()->count() - 1, m_btFilter);
    // Filter runs inside RunGuarded, so a failing reopen shows its error instead of throwing out
    // of the click slot.
    connect(m_btFilter, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Filter(); }); });
    connect(grdBrowse()->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { QTimer::singleShot(0, this, [this] { ApplyFieldSetup(); }); });
    // Parameters are matched by position, not name, up to the smaller count: with three in the
    // query and two in the caller, the third keeps its own value. Without a caller nothing is
    // copied. Any std::exception from the copy becomes a DatabaseError with a fixed internal-error
    // text.
    m_query.BeforeOpen = [this](TCmDataSet& query) {
        TCmDataSet* caller = CallerDataSet();
        try {
            for (int i = 0; caller && i < query.ParamCount() && i < caller->ParamCount(); ++i) {
                query.Params(i).Value = caller->Params(i).Value;
            }
        } catch (const std::exception&) {
            throw framework::DatabaseError("Erro interno - Favor entrar em contato com a Brevant");
        }
    };
}

TClsSqlSearchForm::~TClsSqlSearchForm()
{
    // Unlinks the grid from the source, and the source from the query, before the members (m_query
    // among them) are destroyed.
    grdBrowse()->SetDataSource(nullptr);
    Source().SetDataSet(nullptr);
}

TCmDataSet* TClsSqlSearchForm::BrowsedDataSet() const
{
    return const_cast<TCmDataSet*>(&m_query);
}

void TClsSqlSearchForm::Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                                const RegistrationFormFactory& registration)
{
    TClsFindForm::Prepare(dataSet, fieldList, registration);
    // Closed first because the query is rebound to the caller's database and transaction, so the
    // copy reads what the caller's transaction sees.
    m_query.Close();
    m_query.SetDatabase(dataSet.Database());
    m_query.SetTransaction(dataSet.Transaction());
    m_originalSQL = framework::UpperOutsideQuotes(dataSet.SelectSQL());
    m_query.SetSelectSQL(m_originalSQL);
    m_query.SetOrderByFields(dataSet.OrderByFields());
    m_query.Open();
    // Positioned on the caller's current ID, so the search starts on the record the caller shows.
    m_query.LocateID(dataSet.CurrentID());
    ApplyFieldSetup();
}

// Without a caller nothing changes. A query field with no caller field of the same name is hidden;
// the others take its text handler, width, label, visibility and edit mask, and its display format
// only when both are float fields. With a field list, Offered alone then decides visibility.
void TClsSqlSearchForm::ApplyFieldSetup()
{
    TCmDataSet* caller = CallerDataSet();
    if (!caller) {
        return;
    }
    for (int i = 0; i < m_query.FieldCount(); ++i) {
        TField& field = m_query.Fields(i);
        const TField* source = caller->FindField(field.FieldName());
        if (!source) {
            field.SetVisible(false);
            continue;
        }
        field.OnGetText = source->OnGetText;
        field.SetDisplayWidth(source->DisplayWidth());
        field.SetDisplayLabel(source->DisplayLabel());
        field.SetVisible(source->Visible());
        field.SetEditMask(source->EditMask());
        const bool floats = field.DataType() == TFieldType::ftFloat && source->DataType() == TFieldType::ftFloat;
        if (floats) {
            field.SetDisplayFormat(source->DisplayFormat());
        }
        if (HasFieldList()) {
            field.SetVisible(Offered(field.FieldName()));
        }
    }
    // The disable/enable pair with nothing between them notifies the bound controls again, so the
    // grid picks up the new field settings.
    m_query.DisableControls();
    m_query.EnableControls();
    if (pnlInput()->isVisible() || !isVisible()) {
        BuildInputColumns();
    }
}

void TClsSqlSearchForm::Confirm()
{
    TCmDataSet* caller = CallerDataSet();
    // The caller moves only when both datasets have an ID field and the query is open with rows;
    // otherwise the caller stays where it was.
    if (caller && caller->FindField("ID") && m_query.FindField("ID") && m_query.Active() && !m_query.IsEmpty()) {
        caller->LocateID(m_query.CurrentID());
    }
    TClsFindForm::Confirm();
}

TClsSqlSearchFiltersForm& TClsSqlSearchForm::FiltersForm()
{
    if (!m_filters) {
        // Created on first use and owned here, so later filter runs reuse one filters window.
        m_filters = std::make_unique<TClsSqlSearchFiltersForm>(this);
    }
    return *m_filters;
}

void TClsSqlSearchForm::Filter()
{
    TClsSqlSearchFiltersForm& filters = FiltersForm();
    // Bound each time to the original text, so a filter starts from the caller's select, not from
    // the previous filter's.
    filters.Bind(m_query, m_originalSQL);
    if (filters.ShowModal() != framework::mrCancel) {
        ApplyFieldSetup();
    }
}
