/*
 * Base find window: a browse grid with OK, Fechar and an optional Cadastrar button, working on a
 * caller's dataset. Prepare must run before showing it: it records the caller's dataset, sort and
 * current ID, parses the offered-field list and binds the grid to BrowsedDataSet. Fechar moves the
 * caller back to the starting ID, while OK leaves it where browsing put it. The destructor
 * restores the saved sort in both cases and reopens the dataset on its current ID.
 * InstallFindWindows routes the framework's locate and search hooks to the two concrete find
 * windows.
 */
#include "framework/forms/CmFindForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/controls/LocateHook.h"
#include "framework/forms/CmLocateForm.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/CmSqlSearchForm.h"
#include "framework/forms/FindWindowParts.h"
#include "platform/TextRules.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

using framework::Button;
using framework::IsCtrlEnter;
using framework::kRowHeight;

namespace {

std::vector<std::string> SplitFieldList(const std::string& list)
{
    std::vector<std::string> names;
    size_t start = 0;
    // Testing start <= size lets the piece after the last ';' be read, and empty pieces are
    // dropped. Example: "Nome; ;Cidade;" gives "Nome" and "Cidade"; "" gives none.
    while (start <= list.size()) {
        // A missing ';' gives npos, which is clamped to the end of the string.
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string name(platform::Trim(std::string_view(list).substr(start, end - start)));
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

// The caller ends where the window left it, in its own sort, reopened so the sort applies.
void GiveBack(TCmDataSet& dataSet, const std::string& sort)
{
    // The sort is restored even on a closed dataset; reopening and relocating need it to be open
    // and to have an ID field.
    dataSet.SetOrderByFields(sort);
    if (!dataSet.Active() || !dataSet.FindField("ID")) {
        return;
    }
    // Reopening loses the position, so the ID is read first and located again afterwards.
    const int id = dataSet.CurrentID();
    dataSet.Close();
    dataSet.Open();
    dataSet.LocateID(id);
}

} // namespace

TClsFindForm::TClsFindForm(QWidget* owner)
    : TClsForm(owner)
{
    setObjectName(u"ClsFindForm"_s);
    m_CaptionPrefix.clear();
    auto* root = new QHBoxLayout(ClientArea());
    m_browseLayout = new QVBoxLayout;
    m_grdBrowse = new TCmDBGrid(ClientArea());
    m_grdBrowse->setObjectName(u"grdBrowse"_s);
    m_grdBrowse->setAlternatingRowColors(true);
    QPalette palette = m_grdBrowse->palette();
    palette.setColor(QPalette::AlternateBase, QColor(0xEA, 0xEA, 0xEA));
    m_grdBrowse->setPalette(palette);
    m_grdBrowse->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_grdBrowse->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grdBrowse->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_browseLayout->addWidget(m_grdBrowse);
    root->addLayout(m_browseLayout, 1);

    m_buttonLayout = new QVBoxLayout;
    m_btOk = Button(ClientArea(), u"btOk"_s, u"&OK"_s);
    m_btCancel = Button(ClientArea(), u"btCancel"_s, u"&Fechar"_s);
    m_btCad = Button(ClientArea(), u"btCad"_s, u"&Cadastrar"_s);
    m_btCad->hide();
    m_buttonLayout->addWidget(m_btOk);
    m_buttonLayout->addWidget(m_btCancel);
    m_buttonLayout->addWidget(m_btCad);
    m_buttonLayout->addStretch();
    root->addLayout(m_buttonLayout);
    AddStatusBar();
    StatusBar()->showMessage(u"Tecle Ctrl+Enter para confirmar"_s);

    m_timer = new QTimer(this);
    m_timer->setObjectName(u"CmTimer"_s);
    // The timer only marks a recent header click: header clicks start it, and GridDoubleClicked
    // tests it.
    m_timer->setInterval(500);
    m_timer->setSingleShot(true);
    resize(640, 420);

    connect(m_btOk, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Confirm(); }); });
    connect(m_btCancel, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Abandon(); }); });
    connect(m_btCad, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Register(); }); });
    // A double click that ends a title click would otherwise choose the row under it.
    connect(m_grdBrowse->horizontalHeader(), &QHeaderView::sectionClicked, m_timer, qOverload<>(&QTimer::start));
    connect(m_grdBrowse, &QAbstractItemView::doubleClicked, this, [this] { GridDoubleClicked(); });
}

TClsFindForm::~TClsFindForm()
{
    // The grid is unbound before GiveBack closes and reopens the caller's dataset.
    m_grdBrowse->SetDataSource(nullptr);
    if (m_callerDataSet) {
        try {
            GiveBack(*m_callerDataSet, m_savedSort);
        } catch (const std::exception&) {
            // The dataset keeps whatever state it reached; a destructor cannot report it.
        }
    }
}

void TClsFindForm::CheckDataSet(TCmDataSet* dataSet)
{
    if (!dataSet) {
        throw std::invalid_argument("LocateForm needs CmDataSet");
    }
}

void TClsFindForm::Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                           const RegistrationFormFactory& registration)
{
    m_callerDataSet = &dataSet;
    // The sort and the ID are saved before any browsing changes them; the destructor and Abandon
    // restore them.
    m_savedSort = dataSet.OrderByFields();
    m_startID = dataSet.CurrentID();
    m_registration = registration;
    // Cadastrar appears only when a registration factory is given.
    m_btCad->setVisible(static_cast<bool>(registration));
    std::string list(platform::Trim(fieldList));
    // A leading '@' inverts the list, so the names become the fields left out rather than the
    // fields offered.
    m_inverse = !list.empty() && list.front() == '@';
    if (m_inverse) {
        list.erase(0, 1);
    }
    m_fieldNames = SplitFieldList(list);
    m_source.SetDataSet(BrowsedDataSet());
    m_grdBrowse->SetDataSource(&m_source);
}

bool TClsFindForm::Offered(const std::string& field) const
{
    const bool listed = std::any_of(m_fieldNames.begin(), m_fieldNames.end(),
                                    [&](const std::string& name) { return platform::EqualsIgnoreCase(name, field); });
    // Example: with "@ID;Nome", Offered("nome") is false and Offered("Cidade") is true; without
    // the '@' the results swap.
    return listed != m_inverse;
}

QAbstractButton* TClsFindForm::CancelButton() const
{
    return m_btCancel;
}

void TClsFindForm::keyPressEvent(QKeyEvent* event)
{
    if (IsCtrlEnter(event)) {
        m_btOk->click();
        return;
    }
    TClsForm::keyPressEvent(event);
}

void TClsFindForm::Confirm()
{
    SetModalResult(framework::mrOk);
}

void TClsFindForm::Abandon()
{
    if (m_callerDataSet) {
        // Fechar puts the caller back on the record it had when Prepare ran.
        m_callerDataSet->LocateID(m_startID);
    }
    SetModalResult(framework::mrCancel);
}

void TClsFindForm::Register()
{
    if (!m_registration) {
        return;
    }
    // The registration form is parented to this window and destroyed when the unique_ptr leaves
    // scope.
    std::unique_ptr<TClsForm> form = m_registration(this);
    form->ShowModal();
    TCmDataSet* browsed = BrowsedDataSet();
    // The reopen makes a newly registered record appear, and the grid then moves to the
    // registration form's current record when both datasets have an ID field.
    browsed->Close();
    browsed->Open();
    auto* dataForm = dynamic_cast<TClsSpockDBForm*>(form.get());
    TCmDataSet* registered = dataForm ? dataForm->ActiveDataSet() : nullptr;
    if (registered && registered->FindField("ID") && browsed->FindField("ID")) {
        browsed->LocateID(registered->CurrentID());
    }
}

void TClsFindForm::GridDoubleClicked()
{
    // A double click within 500 ms of a header click is ignored.
    if (m_timer->isActive()) {
        return;
    }
    TCmDataSet* browsed = BrowsedDataSet();
    // An empty or missing dataset leaves nothing to choose, so the double click acts as Fechar;
    // otherwise it acts as OK.
    if (!browsed || browsed->IsEmpty()) {
        m_btCancel->click();
    } else {
        m_btOk->click();
    }
}

namespace framework {

void InstallFindWindows()
{
    SetLocateHook([](QWidget* parent, TCmDataSet& dataSet, const std::string& fields, const std::string& caption) {
        // Both hooks pass no registration factory and turn the caption into the window's text.
        return TClsFindForm::ShowFindDialog<TClsLocateForm>(parent, &dataSet, fields, {},
                                                            QString::fromStdString(caption));
    });
    SetSearchHook([](QWidget* parent, TCmDataSet& dataSet, const std::string& fields, const std::string& caption) {
        return TClsFindForm::ShowFindDialog<TClsSqlSearchForm>(parent, &dataSet, fields, {},
                                                               QString::fromStdString(caption));
    });
}

} // namespace framework
