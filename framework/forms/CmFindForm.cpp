#include "framework/forms/CmFindForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/controls/LocateHook.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/DataSetModel.h"
#include "framework/data/DatabaseError.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/MessageBox.h"
#include "platform/TextRules.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRowHeight = 17;

QPushButton* Button(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

bool IsCtrlEnter(const QKeyEvent* key)
{
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return (enter && (key->modifiers() & Qt::ControlModifier)) || key->text() == u"\n"_s;
}

// Draws each cell's text with the parts that contain the text typed above its column in bold.
class HighlightDelegate : public QStyledItemDelegate
{
public:
    HighlightDelegate(TClsSteppingFindForm* form, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_form(form)
    { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem fill = option;
        initStyleOption(&fill, index);
        const QString text = fill.text;
        fill.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &fill, painter, fill.widget);

        const QString typed = m_form->InputText(index.column()).toUpper();
        const QString upper = text.toUpper();
        std::vector<bool> bold(static_cast<size_t>(text.size()), false);
        if (!typed.isEmpty()) {
            for (qsizetype at = upper.indexOf(typed); at >= 0; at = upper.indexOf(typed, at + 1)) {
                for (qsizetype i = at; i < at + typed.size() && i < text.size(); ++i) {
                    bold[static_cast<size_t>(i)] = true;
                }
            }
        }
        painter->save();
        painter->setClipRect(option.rect);
        painter->setPen(
            option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        QFont normal = option.font;
        QFont heavy = option.font;
        heavy.setBold(true);
        int x = option.rect.left() + 2;
        const int baseline = option.rect.top() + 2 + QFontMetrics(normal).ascent();
        qsizetype runStart = 0;
        for (qsizetype i = 1; i <= text.size(); ++i) {
            if (i < text.size() && bold[static_cast<size_t>(i)] == bold[static_cast<size_t>(runStart)]) {
                continue;
            }
            const QString run = text.mid(runStart, i - runStart);
            const QFont& font = bold[static_cast<size_t>(runStart)] ? heavy : normal;
            painter->setFont(font);
            painter->drawText(x, baseline, run);
            x += QFontMetrics(font).horizontalAdvance(run);
            runStart = i;
        }
        painter->restore();
    }

private:
    TClsSteppingFindForm* m_form;
};

std::vector<std::string> SplitFieldList(const std::string& list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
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
    dataSet.SetOrderByFields(sort);
    if (!dataSet.Active() || !dataSet.FindField("ID")) {
        return;
    }
    const int id = dataSet.CurrentID();
    dataSet.Close();
    dataSet.Open();
    dataSet.LocateID(id);
}

} // namespace

// ---------------------------------------------------------------------------------------------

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
    m_savedSort = dataSet.OrderByFields();
    m_startID = dataSet.CurrentID();
    m_registration = registration;
    m_btCad->setVisible(static_cast<bool>(registration));
    std::string list(platform::Trim(fieldList));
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
        m_callerDataSet->LocateID(m_startID);
    }
    SetModalResult(framework::mrCancel);
}

void TClsFindForm::Register()
{
    if (!m_registration) {
        return;
    }
    std::unique_ptr<TClsForm> form = m_registration(this);
    form->ShowModal();
    TCmDataSet* browsed = BrowsedDataSet();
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
    if (m_timer->isActive()) {
        return;
    }
    TCmDataSet* browsed = BrowsedDataSet();
    if (!browsed || browsed->IsEmpty()) {
        m_btCancel->click();
    } else {
        m_btOk->click();
    }
}

// ---------------------------------------------------------------------------------------------

TClsSteppingFindForm::TClsSteppingFindForm(QWidget* owner)
    : TClsFindForm(owner)
{
    auto* label =
        new QLabel(u"Digite os desejados nas respectivas colunas e clique em 'Próximo' ou 'Anterior'"_s, ClientArea());
    m_pnlInput = new QWidget(ClientArea());
    m_pnlInput->setObjectName(u"pnlInput"_s);
    auto* inputLayout = new QVBoxLayout(m_pnlInput);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->addWidget(label);
    m_grdInput = new QTableWidget(1, 0, m_pnlInput);
    m_grdInput->setObjectName(u"grdInput"_s);
    m_grdInput->verticalHeader()->hide();
    m_grdInput->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_grdInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grdInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grdInput->setTabKeyNavigation(true);
    m_grdInput->setFixedHeight(m_grdInput->horizontalHeader()->sizeHint().height() + kRowHeight + 4);
    inputLayout->addWidget(m_grdInput);

    m_pnlMessage = new QWidget(ClientArea());
    m_pnlMessage->setObjectName(u"pnlMessage"_s);
    auto* messageLayout = new QHBoxLayout(m_pnlMessage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    m_imgFimRegistro = new QLabel(m_pnlMessage);
    m_imgFimRegistro->setObjectName(u"imgFimRegistro"_s);
    m_imgFimRegistro->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    m_imgNaoEncontrado = new QLabel(m_pnlMessage);
    m_imgNaoEncontrado->setObjectName(u"imgNaoEncontrado"_s);
    m_imgNaoEncontrado->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_lblMsg = new QLabel(m_pnlMessage);
    m_lblMsg->setObjectName(u"lblMsg"_s);
    messageLayout->addWidget(m_imgFimRegistro);
    messageLayout->addWidget(m_imgNaoEncontrado);
    messageLayout->addWidget(m_lblMsg, 1);
    m_pnlMessage->hide();

    BrowseLayout()->insertWidget(0, m_pnlInput);
    BrowseLayout()->addWidget(m_pnlMessage);

    m_btLocate = Button(ClientArea(), u"btLocate"_s, u"&Próximo >>"_s);
    m_btPrior = Button(ClientArea(), u"btPrior"_s, u"<< &Anterior"_s);
    m_btClear = Button(ClientArea(), u"btClear"_s, u"&Limpar"_s);
    ButtonLayout()->insertWidget(0, m_btClear);
    ButtonLayout()->insertWidget(0, m_btPrior);
    ButtonLayout()->insertWidget(0, m_btLocate);
    connect(m_btLocate, &QPushButton::clicked, this, [this] { Step(true); });
    connect(m_btPrior, &QPushButton::clicked, this, [this] { Step(false); });
    connect(m_btClear, &QPushButton::clicked, this, [this] { Clear(); });
    grdBrowse()->setItemDelegate(new HighlightDelegate(this, grdBrowse()));
}

QString TClsSteppingFindForm::InputText(int column) const
{
    if (column < 0 || column >= m_grdInput->columnCount()) {
        return {};
    }
    const auto* edit = qobject_cast<QLineEdit*>(m_grdInput->cellWidget(0, column));
    return edit ? edit->text() : QString();
}

QString TClsSteppingFindForm::MessageImage() const
{
    if (m_pnlMessage->isHidden()) {
        return {};
    }
    return m_imgFimRegistro->isHidden() ? m_imgNaoEncontrado->objectName() : m_imgFimRegistro->objectName();
}

void TClsSteppingFindForm::BuildInputColumns()
{
    const QAbstractItemModel* model = grdBrowse()->model();
    const int count = model ? model->columnCount() : 0;
    m_grdInput->clear();
    m_grdInput->setColumnCount(count);
    for (int column = 0; column < count; ++column) {
        m_grdInput->setHorizontalHeaderItem(
            column, new QTableWidgetItem(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()));
        m_grdInput->setColumnWidth(column, grdBrowse()->columnWidth(column));
        auto* edit = new QLineEdit(m_grdInput);
        edit->setObjectName(u"grdInput%1"_s.arg(column));
        edit->setFrame(false);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, grdBrowse()->viewport(), qOverload<>(&QWidget::update));
        m_grdInput->setCellWidget(0, column, edit);
    }
    Clear();
}

void TClsSteppingFindForm::Clear()
{
    for (int column = 0; column < m_grdInput->columnCount(); ++column) {
        if (auto* edit = qobject_cast<QLineEdit*>(m_grdInput->cellWidget(0, column))) {
            edit->clear();
        }
    }
    m_pnlMessage->hide();
    FocusInput();
}

void TClsSteppingFindForm::ShowMessage(const QString& text, bool endOfRecords)
{
    m_lblMsg->setText(text);
    m_imgFimRegistro->setVisible(endOfRecords);
    m_imgNaoEncontrado->setVisible(!endOfRecords);
    m_pnlMessage->show();
}

void TClsSteppingFindForm::Step(bool forward)
{
    m_pnlMessage->hide();
    std::vector<std::string> fields;
    std::vector<std::string> texts;
    for (int column = 0; column < m_grdInput->columnCount(); ++column) {
        auto* edit = qobject_cast<QLineEdit*>(m_grdInput->cellWidget(0, column));
        if (!edit) {
            continue;
        }
        const QString text = edit->text().trimmed();
        edit->setText(text);
        const TField* field = grdBrowse()->Model() ? grdBrowse()->Model()->ColumnField(column) : nullptr;
        if (!text.isEmpty() && field) {
            fields.push_back(field->FieldName());
            texts.push_back(text.toStdString());
        }
    }
    TCmDataSet* browsed = BrowsedDataSet();
    if (fields.empty() || !browsed) {
        return;
    }
    try {
        bool passedEnd = false;
        const bool found = forward ? framework::LocateNext(*browsed, fields, texts, passedEnd)
                                   : framework::LocatePrior(*browsed, fields, texts, passedEnd);
        if (!found) {
            ShowMessage(u"Texto não encontrado"_s, false);
        } else if (passedEnd) {
            ShowMessage(forward ? u"Atingido o fim dos registros, continuando do início"_s
                                : u"Atingido o início dos registros, continuando do final"_s,
                        true);
        }
    } catch (const std::exception&) {
        // A search that fails simply finds nothing; the row stays where it was left.
    }
    FocusInput();
}

void TClsSteppingFindForm::FocusInput()
{
    const int column = std::max(m_grdInput->currentColumn(), 0);
    if (QWidget* edit = m_grdInput->cellWidget(0, column)) {
        edit->setFocus();
    }
}

bool TClsSteppingFindForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || edit->parentWidget() != m_grdInput->viewport()) {
        return TClsFindForm::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        // The grid shows the column the user types under.
        for (int column = 0; column < m_grdInput->columnCount(); ++column) {
            if (m_grdInput->cellWidget(0, column) == edit && grdBrowse()->model()) {
                m_grdInput->setCurrentCell(0, column);
                const int row = std::max(grdBrowse()->currentIndex().row(), 0);
                grdBrowse()->setCurrentIndex(grdBrowse()->model()->index(row, column));
            }
        }
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (IsCtrlEnter(key)) {
        btOk()->click();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        m_btLocate->click();
        return true;
    }
    TCmDataSet* browsed = BrowsedDataSet();
    if (key->modifiers() == Qt::NoModifier && browsed && browsed->Active() &&
        (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
        key->key() == Qt::Key_Down ? browsed->Next() : browsed->Prior();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

TClsLocateForm::TClsLocateForm(QWidget* owner)
    : TClsSteppingFindForm(owner)
{
    setObjectName(u"ClsLocateForm"_s);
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
            m_savedVisibility.emplace_back(&field, field.Visible());
            field.SetVisible(Offered(field.FieldName()));
        }
        // The grid's columns follow the fields' visibility when told the dataset changed.
        dataSet.DisableControls();
        dataSet.EnableControls();
    }
    BuildInputColumns();
}

// ---------------------------------------------------------------------------------------------

TClsSqlSearchForm::TClsSqlSearchForm(QWidget* owner)
    : TClsSteppingFindForm(owner)
{
    setObjectName(u"ClsSqlSearchForm"_s);
    m_btFilter = Button(ClientArea(), u"btFilter"_s, u"Fil&trar"_s);
    ButtonLayout()->insertWidget(ButtonLayout()->count() - 1, m_btFilter);
    connect(m_btFilter, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { Filter(); }); });
    connect(grdBrowse()->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { QTimer::singleShot(0, this, [this] { ApplyFieldSetup(); }); });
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
    m_query.Close();
    m_query.SetDatabase(dataSet.Database());
    m_query.SetTransaction(dataSet.Transaction());
    m_originalSQL = framework::UpperOutsideQuotes(dataSet.SelectSQL());
    m_query.SetSelectSQL(m_originalSQL);
    m_query.SetOrderByFields(dataSet.OrderByFields());
    m_query.Open();
    m_query.LocateID(dataSet.CurrentID());
    ApplyFieldSetup();
}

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
    m_query.DisableControls();
    m_query.EnableControls();
    if (pnlInput()->isVisible() || !isVisible()) {
        BuildInputColumns();
    }
}

void TClsSqlSearchForm::Confirm()
{
    TCmDataSet* caller = CallerDataSet();
    if (caller && caller->FindField("ID") && m_query.FindField("ID") && m_query.Active() && !m_query.IsEmpty()) {
        caller->LocateID(m_query.CurrentID());
    }
    TClsFindForm::Confirm();
}

TClsSqlSearchFiltersForm& TClsSqlSearchForm::FiltersForm()
{
    if (!m_filters) {
        m_filters = std::make_unique<TClsSqlSearchFiltersForm>(this);
    }
    return *m_filters;
}

void TClsSqlSearchForm::Filter()
{
    TClsSqlSearchFiltersForm& filters = FiltersForm();
    filters.Bind(m_query, m_originalSQL);
    if (filters.ShowModal() != framework::mrCancel) {
        ApplyFieldSetup();
    }
}

// ---------------------------------------------------------------------------------------------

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

    connect(m_lbFields, &QListWidget::currentRowChanged, this, [this](int row) { SelectField(row); });
    connect(m_lbFilters, &QListWidget::itemClicked, this, [this] { CriterionClicked(); });
    connect(m_rbEqual, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Equal); });
    connect(m_rbNotEqual, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::NotEqual); });
    connect(m_rbRange, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Range); });
    connect(m_rbLike, &QRadioButton::clicked, this, [this] { KindClicked(framework::FilterKind::Contains); });
    connect(m_edtMin, &QLineEdit::editingFinished, this, [this] { StoreInputs(); });
    connect(m_edtMax, &QLineEdit::editingFinished, this, [this] { StoreInputs(); });
    connect(m_btAdd, &QPushButton::clicked, this, [this] { AddCriterion(); });
    connect(m_btRemove, &QPushButton::clicked, this, [this] { RemoveCriterion(); });
    connect(m_btOk, &QPushButton::clicked, this, [this] {
        if (Apply()) {
            SetModalResult(framework::mrOk);
        }
    });
    connect(m_btCancel, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
    ResetInputs();
}

QAbstractButton* TClsSqlSearchFiltersForm::CancelButton() const
{
    return m_btCancel;
}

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
    const QSignalBlocker block(m_lbFields);
    m_lbFields->clear();
    ResetInputs();
    for (int i = 0; i < query.FieldCount(); ++i) {
        const TField& field = query.Fields(i);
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
    for (QRadioButton* radio : {m_rbEqual, m_rbNotEqual, m_rbRange, m_rbLike}) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
}

void TClsSqlSearchFiltersForm::EnableByKind(framework::FilterKind kind)
{
    const bool range = kind == framework::FilterKind::Range;
    const bool values = kind == framework::FilterKind::Equal || kind == framework::FilterKind::NotEqual ||
        kind == framework::FilterKind::Contains;
    m_edtMin->setEnabled(range);
    m_edtMax->setEnabled(range);
    m_mmEqualVals->setEnabled(values);
}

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
        radios[static_cast<int>(filter.Kind)]->setChecked(true);
    }
    m_mmEqualVals->clear();
    m_edtMin->clear();
    m_edtMax->clear();
    EnableByKind(filter.Kind);
    if (filter.Kind == framework::FilterKind::Range) {
        m_edtMin->setText(filter.FilterValues.empty() ? QString() : QString::fromStdString(filter.FilterValues[0]));
        m_edtMax->setText(filter.FilterValues.size() < 2 ? QString() : QString::fromStdString(filter.FilterValues[1]));
    } else if (filter.Kind != framework::FilterKind::None) {
        QStringList lines;
        for (const std::string& value : filter.FilterValues) {
            lines << QString::fromStdString(value);
        }
        m_mmEqualVals->setPlainText(lines.join(u'\n'));
    }
    if (filter.FilterValues.empty()) {
        filter.IsActive = false;
        filter.Kind = framework::FilterKind::None;
    }
    m_loading = false;
}

void TClsSqlSearchFiltersForm::StoreInputs()
{
    if (m_loading || m_selected < 0) {
        return;
    }
    framework::TFieldFilter& filter = m_filters[static_cast<size_t>(m_selected)];
    filter.FilterValues.clear();
    if (m_rbRange->isChecked()) {
        filter.Kind = framework::FilterKind::Range;
        filter.FilterValues = {m_edtMin->text().toStdString(), m_edtMax->text().toStdString()};
    } else if (m_rbEqual->isChecked() || m_rbNotEqual->isChecked() || m_rbLike->isChecked()) {
        filter.Kind = m_rbEqual->isChecked() ? framework::FilterKind::Equal
            : m_rbNotEqual->isChecked()      ? framework::FilterKind::NotEqual
                                             : framework::FilterKind::Contains;
        for (const QString& line : m_mmEqualVals->toPlainText().split(u'\n')) {
            if (!line.trimmed().isEmpty()) {
                filter.FilterValues.push_back(line.trimmed().toStdString());
            }
        }
    } else {
        filter.Kind = framework::FilterKind::None;
    }
    if (filter.FilterValues.empty()) {
        filter.IsActive = false;
        filter.Kind = framework::FilterKind::None;
    }
}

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
        ListCriteria();
    }
    StoreInputs();
}

void TClsSqlSearchFiltersForm::AddCriterion()
{
    if (m_selected < 0) {
        return;
    }
    StoreInputs();
    framework::TFieldFilter& filter = m_filters[static_cast<size_t>(m_selected)];
    filter.IsActive = !filter.FilterValues.empty() && filter.Kind != framework::FilterKind::None;
    ListCriteria();
}

void TClsSqlSearchFiltersForm::RemoveCriterion()
{
    const QListWidgetItem* item = m_lbFilters->currentItem();
    const int index = item ? item->data(Qt::UserRole).toInt() : m_selected;
    if (index >= 0 && index < static_cast<int>(m_filters.size())) {
        m_filters[static_cast<size_t>(index)].IsActive = false;
    }
    ListCriteria();
}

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
    m_mmDescr->clear();
}

void TClsSqlSearchFiltersForm::CriterionClicked()
{
    const QListWidgetItem* item = m_lbFilters->currentItem();
    if (!item) {
        return;
    }
    m_mmDescr->setPlainText(item->text());
    const int index = item->data(Qt::UserRole).toInt();
    const QSignalBlocker block(m_lbFields);
    m_lbFields->setCurrentRow(index);
    SelectField(index);
}

bool TClsSqlSearchFiltersForm::Apply()
{
    if (!m_query) {
        return false;
    }
    StoreInputs();
    std::string sql;
    try {
        sql = framework::FilteredSelect(m_originalSQL, m_filters, [this](const std::string& name) -> const TField& {
            return m_query->FieldByName(name);
        });
    } catch (const framework::LiteralError& error) {
        framework::MessageBox::Error(this, QString::fromUtf8(error.what()));
        return false;
    }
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
            throw;
        }
        opened = true;
    });
    return opened;
}

// ---------------------------------------------------------------------------------------------

namespace framework {

void InstallFindWindows()
{
    SetLocateHook([](QWidget* parent, TCmDataSet& dataSet, const std::string& fields, const std::string& caption) {
        return TClsFindForm::ShowFindDialog<TClsLocateForm>(parent, &dataSet, fields, {},
                                                            QString::fromStdString(caption));
    });
    SetSearchHook([](QWidget* parent, TCmDataSet& dataSet, const std::string& fields, const std::string& caption) {
        return TClsFindForm::ShowFindDialog<TClsSqlSearchForm>(parent, &dataSet, fields, {},
                                                               QString::fromStdString(caption));
    });
}

} // namespace framework
