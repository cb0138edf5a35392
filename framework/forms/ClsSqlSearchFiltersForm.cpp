/*
 * Lets the user set one criterion per visible field of a bound dataset and then rewrites that
 * dataset's select text from the criteria. Bind fills two parallel vectors, filters and labels,
 * whose indices match the rows of the field list. Picking a row loads that filter into the radio
 * buttons and value editors, and StoreInputs writes edits back to it. Adicionar marks the selected
 * filter active, and the criteria list shows each active filter with its index kept in the item.
 * OK passes all filters and the original select text to FilteredSelect, then reopens the dataset
 * with the result.
 */
#include "framework/forms/ClsSqlSearchFiltersForm.h"

#include "framework/data/CmIBSQL.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/FindWindowParts.h"
#include "framework/forms/MessageBox.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using framework::Button;

TClsSqlSearchFiltersForm::TClsSqlSearchFiltersForm(QWidget* owner)
    : TClsForm(owner)
{
    setObjectName(u"ClsSqlSearchFiltersForm"_s);
    setWindowFlag(Qt::Window);
    setWindowTitle(u"Condições de Procura"_s);
    auto* root = new QGridLayout(ClientArea());
    m_lbFields = new QListWidget(ClientArea());
    m_lbFields->setObjectName(u"lbFields"_s);
    m_lbFilters = new QListWidget(ClientArea());
    m_lbFilters->setObjectName(u"lbFilters"_s);
    m_mmDescr = new QPlainTextEdit(ClientArea());
    m_mmDescr->setObjectName(u"mmDescr"_s);
    m_mmDescr->setReadOnly(true);

    auto* criteria = new QGroupBox(u"Critérios do campo"_s, ClientArea());
    auto* criteriaLayout = new QGridLayout(criteria);
    m_rbEqual = new QRadioButton(u"&Igual a"_s, criteria);
    m_rbEqual->setObjectName(u"rbEqual"_s);
    m_rbNotEqual = new QRadioButton(u"Diferente de"_s, criteria);
    m_rbNotEqual->setObjectName(u"rbNotEqual"_s);
    m_rbRange = new QRadioButton(u"&Maior que"_s, criteria);
    m_rbRange->setObjectName(u"rbRange"_s);
    m_rbLike = new QRadioButton(u"Contém"_s, criteria);
    m_rbLike->setObjectName(u"rbLike"_s);
    m_edtMin = new QLineEdit(criteria);
    m_edtMin->setObjectName(u"edtMin"_s);
    m_edtMax = new QLineEdit(criteria);
    m_edtMax->setObjectName(u"edtMax"_s);
    m_lblE = new QLabel(u"e"_s, criteria);
    m_lblMenor = new QLabel(u"Menor que"_s, criteria);
    m_mmEqualVals = new QPlainTextEdit(criteria);
    m_mmEqualVals->setObjectName(u"mmEqualVals"_s);
    m_mmEqualVals->setToolTip(u"Informe ao lado uma lista de valores para o critério de busca selecionado acima"_s);
    m_mmEqualVals->installEventFilter(this);
    criteriaLayout->addWidget(m_rbEqual, 0, 0);
    criteriaLayout->addWidget(m_rbNotEqual, 1, 0);
    criteriaLayout->addWidget(m_rbLike, 2, 0);
    // The values memo spans rows 0 to 2 and columns 1 to 3, beside the three list-based kinds,
    // while the range edits sit on rows 3 and 4 below it.
    criteriaLayout->addWidget(m_mmEqualVals, 0, 1, 3, 3);
    criteriaLayout->addWidget(m_rbRange, 3, 0);
    criteriaLayout->addWidget(m_edtMin, 3, 1);
    criteriaLayout->addWidget(m_lblE, 3, 2);
    criteriaLayout->addWidget(m_lblMenor, 4, 0);
    criteriaLayout->addWidget(m_edtMax, 4, 1);

    m_btAdd = Button(ClientArea(), u"btAdd"_s, u"&Adicionar"_s);
    m_btRemove = Button(ClientArea(), u"btRemove"_s, u"&Remover"_s);
    m_btOk = Button(ClientArea(), u"btOk"_s, u"&OK"_s);
    m_btCancel = Button(ClientArea(), u"btCancel"_s, u"&Cancelar"_s);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btAdd);
    buttons->addWidget(m_btRemove);
    buttons->addStretch();
    buttons->addWidget(m_btOk);
    buttons->addWidget(m_btCancel);

    root->addWidget(new QLabel(u"Lista de campos"_s, ClientArea()), 0, 0);
    root->addWidget(m_lbFields, 1, 0, 2, 1);
    root->addWidget(criteria, 1, 1);
    root->addWidget(new QLabel(u"Critérios selecionados"_s, ClientArea()), 3, 0);
    root->addWidget(m_lbFilters, 4, 0);
    root->addWidget(m_mmDescr, 4, 1);
    root->addLayout(buttons, 5, 0, 1, 2);
    resize(620, 440);

    // SelectField ignores rows outside m_filters, such as the -1 a list reports when it has no
    // current row.
    connect(m_lbFields, &QListWidget::currentRowChanged, this, [this](int row) { SelectField(row); });
    connect(m_lbFilters, &QListWidget::itemClicked, this, [this] { CriterionClicked(); });
    connect(m_rbEqual, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Equal); });
    connect(m_rbNotEqual, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::NotEqual); });
    connect(m_rbRange, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Range); });
    connect(m_rbLike, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Contains); });
    // The range edits store on editingFinished, that is on Enter or focus loss; the values memo
    // has no such connection, so its text is read only when a kind click, Adicionar or OK calls
    // StoreInputs.
    connect(m_edtMin, &QLineEdit::editingFinished, this, [this] { StoreInputs(); });
    connect(m_edtMax, &QLineEdit::editingFinished, this, [this] { StoreInputs(); });
    connect(m_btAdd, &QPushButton::clicked, this, [this] { AddCriterion(); });
    connect(m_btRemove, &QPushButton::clicked, this, [this] { RemoveCriterion(); });
    // The window closes with mrOk only when Apply reopened the dataset; otherwise it stays open on
    // the current criteria.
    connect(m_btOk, &QPushButton::clicked, this, [this] {
        if (Apply()) {
            SetModalResult(framework::mrOk);
        }
    });
    connect(m_btCancel, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
    // Starts with no kind checked, every kind button disabled and neither editor enabled until a
    // field is picked.
    ResetInputs();
}

QAbstractButton* TClsSqlSearchFiltersForm::CancelButton() const
{
    return m_btCancel;
}

// The original text is replaced on every call, even for the same dataset, because Apply always
// builds from it rather than from the dataset's current select text.
void TClsSqlSearchFiltersForm::Bind(TCmDataSet& query, const std::string& originalSQL)
{
    m_originalSQL = originalSQL;
    if (m_query == &query) {
        return;
    }
    m_query = &query;
    m_filters.clear();
    m_labels.clear();
    m_selected = -1;
    // Blocks currentRowChanged so clearing and refilling the list does not call SelectField while
    // the vectors are being rebuilt.
    const QSignalBlocker block(m_lbFields);
    m_lbFields->clear();
    ResetInputs();
    for (int i = 0; i < query.FieldCount(); ++i) {
        const TField& field = query.Fields(i);
        // Hidden fields get no entry, so index i in m_filters is a list row, not a dataset field
        // index: for fields A, hidden B and C, row 1 is C.
        if (!field.Visible()) {
            continue;
        }
        framework::TFieldFilter filter;
        filter.FilterField = field.FieldName();
        m_filters.push_back(filter);
        m_labels.push_back(field.DisplayLabel());
        m_lbFields->addItem(QString::fromStdString(field.DisplayLabel()));
    }
}

// Also disables the kind buttons and their labels, which stay off until SelectField picks a row.
void TClsSqlSearchFiltersForm::ResetInputs()
{
    m_lbFilters->clear();
    m_mmDescr->clear();
    EnableByKind(framework::FilterKind::None);
    m_mmEqualVals->clear();
    m_edtMin->clear();
    m_edtMax->clear();
    for (QWidget* widget :
         std::initializer_list<QWidget*> {m_rbEqual, m_rbNotEqual, m_rbRange, m_rbLike, m_lblE, m_lblMenor}) {
        widget->setEnabled(false);
    }
    // A checked auto-exclusive radio button cannot be unchecked with setChecked(false), so
    // exclusivity is switched off for the uncheck and back on afterwards.
    for (QRadioButton* radio : {m_rbEqual, m_rbNotEqual, m_rbRange, m_rbLike}) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
}

// None enables neither editor, Range enables only the min and max edits, and the other three kinds
// share the values memo.
void TClsSqlSearchFiltersForm::EnableByKind(framework::FilterKind kind)
{
    const bool range = kind == framework::FilterKind::Range;
    const bool values = kind == framework::FilterKind::Equal || kind == framework::FilterKind::NotEqual ||
        kind == framework::FilterKind::Contains;
    m_edtMin->setEnabled(range);
    m_edtMax->setEnabled(range);
    m_mmEqualVals->setEnabled(values);
}

// An out-of-range row, including -1, leaves the current selection and widgets unchanged.
void TClsSqlSearchFiltersForm::SelectField(int index)
{
    if (index < 0 || index >= static_cast<int>(m_filters.size())) {
        return;
    }
    m_selected = index;
    LoadFilter(index);
    for (QWidget* widget :
         std::initializer_list<QWidget*> {m_rbEqual, m_rbNotEqual, m_rbRange, m_rbLike, m_lblE, m_lblMenor}) {
        widget->setEnabled(true);
    }
}

// Sets m_loading so the widget changes made here are not written back by StoreInputs.
void TClsSqlSearchFiltersForm::LoadFilter(int index)
{
    m_loading = true;
    framework::TFieldFilter& filter = m_filters[static_cast<size_t>(index)];
    QRadioButton* radios[] = {m_rbEqual, m_rbNotEqual, m_rbRange, m_rbLike};
    for (QRadioButton* radio : radios) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
    if (filter.Kind != framework::FilterKind::None) {
        // Indexes the array by the kind's numeric value, which requires Equal, NotEqual, Range and
        // Contains to map to 0 through 3 in that order.
        radios[static_cast<int>(filter.Kind)]->setChecked(true);
    }
    m_mmEqualVals->clear();
    m_edtMin->clear();
    m_edtMax->clear();
    EnableByKind(filter.Kind);
    if (filter.Kind == framework::FilterKind::Range) {
        // A range keeps min at index 0 and max at index 1; a missing entry shows as an empty edit.
        m_edtMin->setText(filter.FilterValues.empty() ? QString() : QString::fromStdString(filter.FilterValues[0]));
        m_edtMax->setText(filter.FilterValues.size() < 2 ? QString() : QString::fromStdString(filter.FilterValues[1]));
    } else if (filter.Kind != framework::FilterKind::None) {
        QStringList lines;
        for (const std::string& value : filter.FilterValues) {
            lines << QString::fromStdString(value);
        }
        m_mmEqualVals->setPlainText(lines.join(u'\n'));
    }
    // A filter without values is reset in the model to inactive with kind None; the widgets set
    // above are left as they are.
    if (filter.FilterValues.empty()) {
        filter.IsActive = false;
        filter.Kind = framework::FilterKind::None;
    }
    m_loading = false;
}

// Rebuilds the selected filter's kind and values from the widgets; does nothing while LoadFilter
// runs or when no row is selected.
void TClsSqlSearchFiltersForm::StoreInputs()
{
    if (m_loading || m_selected < 0) {
        return;
    }
    framework::TFieldFilter& filter = m_filters[static_cast<size_t>(m_selected)];
    filter.FilterValues.clear();
    if (m_rbRange->isChecked()) {
        filter.Kind = framework::FilterKind::Range;
        // A range always stores exactly two strings, even empty ones, so it never falls into the
        // reset below.
        filter.FilterValues = {m_edtMin->text().toStdString(), m_edtMax->text().toStdString()};
    } else if (m_rbEqual->isChecked() || m_rbNotEqual->isChecked() || m_rbLike->isChecked()) {
        filter.Kind = m_rbEqual->isChecked() ? framework::FilterKind::Equal
            : m_rbNotEqual->isChecked()      ? framework::FilterKind::NotEqual
                                             : framework::FilterKind::Contains;
        // Each line is trimmed and blank lines are dropped: the lines " a ", "" and "b" store a
        // and b.
        for (const QString& line : m_mmEqualVals->toPlainText().split(u'\n')) {
            if (!line.trimmed().isEmpty()) {
                filter.FilterValues.push_back(line.trimmed().toStdString());
            }
        }
    } else {
        filter.Kind = framework::FilterKind::None;
    }
    // No values means no criterion, so the filter becomes inactive with kind None.
    if (filter.FilterValues.empty()) {
        filter.IsActive = false;
        filter.Kind = framework::FilterKind::None;
    }
}

// Switching to any kind but Contains clears all three editors and deactivates the selected filter
// before storing, so values typed for one kind do not carry over; Contains keeps the memo text.
void TClsSqlSearchFiltersForm::KindClicked(framework::FilterKind kind)
{
    EnableByKind(kind);
    if (!m_loading && kind != framework::FilterKind::Contains) {
        m_edtMin->clear();
        m_edtMax->clear();
        m_mmEqualVals->clear();
        if (m_selected >= 0) {
            m_filters[static_cast<size_t>(m_selected)].IsActive = false;
            m_filters[static_cast<size_t>(m_selected)].Kind = framework::FilterKind::None;
        }
        // Refreshes the criteria list so a deactivated filter disappears from it at once.
        ListCriteria();
    }
    // With the editors just cleared, a list kind stores no values and reverts to None, while Range
    // stores two empty strings.
    StoreInputs();
}

// Reads the widgets first so a memo edited since the last store is included.
void TClsSqlSearchFiltersForm::AddCriterion()
{
    if (m_selected < 0) {
        return;
    }
    StoreInputs();
    framework::TFieldFilter& filter = m_filters[static_cast<size_t>(m_selected)];
    // Only a filter with both values and a kind is listed; otherwise Adicionar leaves it inactive
    // or makes it so.
    filter.IsActive = !filter.FilterValues.empty() && filter.Kind != framework::FilterKind::None;
    ListCriteria();
}

void TClsSqlSearchFiltersForm::RemoveCriterion()
{
    const QListWidgetItem* item = m_lbFilters->currentItem();
    // Uses the filter index stored in the current criterion; with no current item it removes the
    // selected field's filter.
    const int index = item ? item->data(Qt::UserRole).toInt() : m_selected;
    if (index >= 0 && index < static_cast<int>(m_filters.size())) {
        m_filters[static_cast<size_t>(index)].IsActive = false;
    }
    ListCriteria();
}

// Rebuilds the list from scratch: each item's text is the field label followed by the filter's
// Describe text, and its UserRole holds the index into m_filters.
void TClsSqlSearchFiltersForm::ListCriteria()
{
    m_lbFilters->clear();
    for (size_t i = 0; i < m_filters.size(); ++i) {
        const framework::TFieldFilter& filter = m_filters[i];
        const std::string text = filter.Describe();
        if (!filter.IsActive || text.empty()) {
            continue;
        }
        auto* item = new QListWidgetItem(QString::fromStdString(m_labels[i] + text), m_lbFilters);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    // The description memo is cleared because no item is current after the rebuild.
    m_mmDescr->clear();
}

// Shows the item text in the description memo and moves the field list to the same filter.
void TClsSqlSearchFiltersForm::CriterionClicked()
{
    const QListWidgetItem* item = m_lbFilters->currentItem();
    if (!item) {
        return;
    }
    m_mmDescr->setPlainText(item->text());
    const int index = item->data(Qt::UserRole).toInt();
    // Signals are blocked so setCurrentRow does not also call SelectField; it is called once,
    // directly below.
    const QSignalBlocker block(m_lbFields);
    m_lbFields->setCurrentRow(index);
    SelectField(index);
}

bool TClsSqlSearchFiltersForm::Apply()
{
    if (!m_query) {
        return false;
    }
    // Stores the widgets first so an unsaved edit of the selected field is counted.
    StoreInputs();
    std::string sql;
    try {
        // Building from m_originalSQL means a second Apply replaces the conditions instead of
        // adding to those already in the select text; the lambda resolves each filter's field name
        // on the bound dataset.
        sql = framework::FilteredSelect(m_originalSQL, m_filters, [this](const std::string& name) -> const TField& {
            return m_query->FieldByName(name);
        });
    } catch (const framework::LiteralError& error) {
        framework::MessageBox::Error(this, QString::fromUtf8(error.what()));
        return false;
    }
    // Saved so the catch below can restore it.
    const std::string previous = m_query->SelectSQL();
    bool opened = false;
    framework::RunGuarded(this, [&] {
        m_query->Close();
        m_query->SetSelectSQL(sql);
        try {
            m_query->Open();
        } catch (...) {
            // The search keeps showing what it showed before the rejected statement.
            m_query->SetSelectSQL(previous);
            m_query->Open();
            // The error is rethrown after the restore so it still reaches RunGuarded.
            throw;
        }
        // Set only after Open returns, so any throw inside the lambda leaves the result false.
        opened = true;
    });
    return opened;
}
