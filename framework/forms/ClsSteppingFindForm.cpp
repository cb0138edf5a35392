/*
 * Extends the find window with a one-row grid of line edits, one per browse-grid column, and steps
 * the browsed dataset forward or backward to rows matching the typed texts. Step pairs each
 * non-empty trimmed text with its column's field name and passes the pairs to LocateNext or
 * LocatePrior. A message panel then reports a miss or a wrap past the end. A delegate on the
 * browse grid bolds occurrences of each column's typed text, repainting on every keystroke. An
 * event filter on the edits maps Enter, Ctrl+Enter and the arrow keys to the search, OK and record
 * moves.
 */
#include "framework/forms/ClsSteppingFindForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/data/DataSetModel.h"
#include "framework/data/DataSetSearch.h"
#include "framework/forms/FindWindowParts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

using framework::Button;
using framework::IsCtrlEnter;
using framework::kRowHeight;

namespace {

// Draws each cell's text with the parts that contain the text typed above its column in bold.
class HighlightDelegate : public QStyledItemDelegate
{
public:
    HighlightDelegate(TClsSteppingFindForm* form, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_form(form)
    { }

    // Lets the style draw the background, selection and focus with the text removed, then draws
    // the text itself as runs of normal and bold.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem fill = option;
        initStyleOption(&fill, index);
        const QString text = fill.text;
        fill.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &fill, painter, fill.widget);

        // Both sides are upper-cased so the match ignores case: typed "an" in "Banana" is found at
        // 1 and 3, bolding "anan".
        const QString typed = m_form->InputText(index.column()).toUpper();
        const QString upper = text.toUpper();
        std::vector<bool> bold(static_cast<size_t>(text.size()), false);
        if (!typed.isEmpty()) {
            // The next search starts at at + 1, so overlapping matches count: "aa" in "aaa" bolds
            // all three letters.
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
        // Text starts 2 pixels in from the cell's left and top edges, and the clip rectangle keeps
        // long text inside the cell.
        int x = option.rect.left() + 2;
        const int baseline = option.rect.top() + 2 + QFontMetrics(normal).ascent();
        qsizetype runStart = 0;
        // A run ends where the bold flag changes or at the end of the text, so i goes one past the
        // last character to flush the final run; empty text draws nothing.
        for (qsizetype i = 1; i <= text.size(); ++i) {
            if (i < text.size() && bold[static_cast<size_t>(i)] == bold[static_cast<size_t>(runStart)]) {
                continue;
            }
            const QString run = text.mid(runStart, i - runStart);
            const QFont& font = bold[static_cast<size_t>(runStart)] ? heavy : normal;
            painter->setFont(font);
            painter->drawText(x, baseline, run);
            // Each run advances x by its own font's width, because bold text is wider.
            x += QFontMetrics(font).horizontalAdvance(run);
            runStart = i;
        }
        painter->restore();
    }

private:
    TClsSteppingFindForm* m_form;
};

} // namespace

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
    // Starts with zero columns; BuildInputColumns sizes it to the browse model.
    m_grdInput = new QTableWidget(1, 0, m_pnlInput);
    m_grdInput->setObjectName(u"grdInput"_s);
    m_grdInput->verticalHeader()->hide();
    m_grdInput->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_grdInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grdInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grdInput->setTabKeyNavigation(true);
    // The grid is fixed to its header plus one row and a small margin, since both scroll bars are
    // off.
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

    // The input panel goes above the browse grid and the message panel below it.
    BrowseLayout()->insertWidget(0, m_pnlInput);
    BrowseLayout()->addWidget(m_pnlMessage);

    m_btLocate = Button(ClientArea(), u"btLocate"_s, u"&Próximo >>"_s);
    m_btPrior = Button(ClientArea(), u"btPrior"_s, u"<< &Anterior"_s);
    m_btClear = Button(ClientArea(), u"btClear"_s, u"&Limpar"_s);
    // Each insert at position 0 pushes the previous one right, so the final order is Próximo,
    // Anterior, Limpar, then the inherited buttons.
    ButtonLayout()->insertWidget(0, m_btClear);
    ButtonLayout()->insertWidget(0, m_btPrior);
    ButtonLayout()->insertWidget(0, m_btLocate);
    connect(m_btLocate, &QPushButton::clicked, this, [this] { Step(true); });
    connect(m_btPrior, &QPushButton::clicked, this, [this] { Step(false); });
    connect(m_btClear, &QPushButton::clicked, this, [this] { Clear(); });
    grdBrowse()->setItemDelegate(new HighlightDelegate(this, grdBrowse()));
}

// Returns an empty string for a column outside the grid or without an edit, which the delegate
// reads as no highlight.
QString TClsSteppingFindForm::InputText(int column) const
{
    if (column < 0 || column >= m_grdInput->columnCount()) {
        return {};
    }
    const auto* edit = qobject_cast<QLineEdit*>(m_grdInput->cellWidget(0, column));
    return edit ? edit->text() : QString();
}

// Reports which icon the message panel shows by its object name, or an empty string while the
// panel is hidden.
QString TClsSteppingFindForm::MessageImage() const
{
    if (m_pnlMessage->isHidden()) {
        return {};
    }
    return m_imgFimRegistro->isHidden() ? m_imgNaoEncontrado->objectName() : m_imgFimRegistro->objectName();
}

// Reads the browse grid's current model, so it must run after that model is set; each call
// discards the old edits and creates one per column, copying its header and width.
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
        // Repaints the browse grid on every keystroke so the bold highlight follows the typed
        // text.
        connect(edit, &QLineEdit::textChanged, grdBrowse()->viewport(), qOverload<>(&QWidget::update));
        m_grdInput->setCellWidget(0, column, edit);
    }
    Clear();
}

// Empties every edit and hides the message; the browsed row does not move.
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

// endOfRecords shows the information icon for a wrap and the warning icon for a text not found.
void TClsSteppingFindForm::ShowMessage(const QString& text, bool endOfRecords)
{
    m_lblMsg->setText(text);
    m_imgFimRegistro->setVisible(endOfRecords);
    m_imgNaoEncontrado->setVisible(!endOfRecords);
    m_pnlMessage->show();
}

// Hides the previous message first, so a message from an earlier step never stays beside a new
// result.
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
        // The trimmed text is written back, so the edit and the highlight match what is searched.
        edit->setText(text);
        const TField* field = grdBrowse()->Model() ? grdBrowse()->Model()->ColumnField(column) : nullptr;
        // Only columns with text and a bound field take part, and fields and texts stay paired by
        // index.
        if (!text.isEmpty() && field) {
            fields.push_back(field->FieldName());
            texts.push_back(text.toStdString());
        }
    }
    TCmDataSet* browsed = BrowsedDataSet();
    // With nothing typed or no browsed dataset it returns here, before the focus is restored.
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
    // currentColumn is -1 before any cell is current, so the focus falls back to the first column.
    const int column = std::max(m_grdInput->currentColumn(), 0);
    if (QWidget* edit = m_grdInput->cellWidget(0, column)) {
        edit->setFocus();
    }
}

bool TClsSteppingFindForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Only line edits hosted in the input grid's viewport, where setCellWidget places them, are
    // handled here; every other object goes to the base filter.
    if (!edit || edit->parentWidget() != m_grdInput->viewport()) {
        return TClsFindForm::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        // The grid shows the column the user types under.
        for (int column = 0; column < m_grdInput->columnCount(); ++column) {
            if (m_grdInput->cellWidget(0, column) == edit && grdBrowse()->model()) {
                m_grdInput->setCurrentCell(0, column);
                // Keeps the current browse row, or row 0 when none is current, and moves the
                // browse cell to the focused edit's column.
                const int row = std::max(grdBrowse()->currentIndex().row(), 0);
                grdBrowse()->setCurrentIndex(grdBrowse()->model()->index(row, column));
            }
        }
    }
    // FocusIn reaches this point and returns false, so the edit still receives its focus.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Checked before plain Enter, so the Ctrl combination closes with OK instead of stepping.
    if (IsCtrlEnter(key)) {
        btOk()->click();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        m_btLocate->click();
        return true;
    }
    TCmDataSet* browsed = BrowsedDataSet();
    // Plain Up and Down move the browsed record while focus stays in the edit; with any modifier,
    // or an inactive dataset, the key goes to the edit.
    if (key->modifiers() == Qt::NoModifier && browsed && browsed->Active() &&
        (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
        key->key() == Qt::Key_Down ? browsed->Next() : browsed->Prior();
        return true;
    }
    return false;
}
