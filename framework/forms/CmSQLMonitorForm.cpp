/*
 * Shows every event the SQL trace reports in a live window. The constructor builds a list above a
 * read-only text pane and registers a sink with framework::SqlTrace, whose callback hands each
 * event to AddEvent on the window's own thread. AddEvent keeps the list rows and m_texts in step,
 * one full text per row, so ShowSelected can find a row's text by its index, and Clear empties
 * both together. FormClose removes the sink, and so does the destructor; StopListening resets the
 * ticket to -1 so only the first call acts.
 */
#include "framework/forms/CmSQLMonitorForm.h"

#include "framework/data/SqlTrace.h"
#include "platform/FormatSettings.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TClsSQLMonitorForm::TClsSQLMonitorForm(QWidget* owner)
    : TClsForm(owner)
{
    setObjectName(u"ClsSQLMonitorForm"_s);
    setWindowTitle(u"Brevant SQLMonitor"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* splitter = new QSplitter(Qt::Vertical, ClientArea());
    m_list = new QTreeWidget(splitter);
    m_list->setObjectName(u"CmListView1"_s);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHeaderLabels({u"Event Text"_s, u"Timer"_s});
    // The two columns get fixed pixel widths: 600 for the event text and 150 for the time.
    m_list->header()->resizeSection(0, 600);
    m_list->header()->resizeSection(1, 150);
    m_memo = new QPlainTextEdit(splitter);
    m_memo->setObjectName(u"CmMemo"_s);
    m_memo->setReadOnly(true);
    m_memo->setBackgroundRole(QPalette::Button);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(800, 500);

    // With ActionsContextMenu, the actions added to the list below become its right-click menu:
    // Clear, a separator, then Stay On Top.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* clear = new QAction(u"Clear"_s, m_list);
    clear->setObjectName(u"Clear1"_s);
    auto* separator = new QAction(m_list);
    separator->setSeparator(true);
    m_stayOnTop = new QAction(u"Stay On Top"_s, m_list);
    m_stayOnTop->setObjectName(u"StayOnTop1"_s);
    m_stayOnTop->setCheckable(true);
    m_list->addActions({clear, separator, m_stayOnTop});
    connect(clear, &QAction::triggered, this, &TClsSQLMonitorForm::Clear);
    connect(m_stayOnTop, &QAction::toggled, this, &TClsSQLMonitorForm::SetStayOnTop);
    connect(m_list, &QTreeWidget::currentItemChanged, this, &TClsSQLMonitorForm::ShowSelected);

    // Statements may run on any thread; rows are added on the window's own.
    QPointer<TClsSQLMonitorForm> self = this;
    // The text and time are formatted on the calling thread, so the queued lambda carries only
    // QStrings. The QPointer is checked before posting and again when the call runs, because the
    // window deletes itself on close and may be gone in between.
    m_ticket = framework::SqlTrace::AddSink([self](const framework::TraceEvent& event) {
        const QString text = QString::fromStdString(event.Text);
        const QString time = QString::fromStdString(
            platform::FormatDateTime("hh:nn:ss", event.Time, platform::BrazilianFormatSettings()));
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, text, time] {
                    if (self) {
                        self->AddEvent(text, time);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

TClsSQLMonitorForm::~TClsSQLMonitorForm()
{
    StopListening();
}

void TClsSQLMonitorForm::StopListening()
{
    // m_ticket is -1 when no sink is registered, so the second call, from FormClose and then the
    // destructor, does nothing.
    if (m_ticket >= 0) {
        framework::SqlTrace::RemoveSink(m_ticket);
        m_ticket = -1;
    }
}

void TClsSQLMonitorForm::AddEvent(const QString& text, const QString& time)
{
    QString caption = text;
    // Line breaks become blanks only in the row's caption; m_texts keeps the text as received for
    // the lower pane.
    caption.replace(u'\r', u' ').replace(u'\n', u' ');
    auto* row = new QTreeWidgetItem(m_list, {caption, time});
    (void)row;
    // The row is added at the end of the list and its text at the end of m_texts, so row i always
    // maps to m_texts[i].
    m_texts << text;
}

void TClsSQLMonitorForm::Clear()
{
    m_list->clear();
    m_memo->clear();
    m_texts.clear();
}

void TClsSQLMonitorForm::ShowSelected()
{
    // indexOfTopLevelItem gives -1 when there is no current item, as happens after Clear empties
    // the list.
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    if (row < 0) {
        return;
    }
    if (row >= m_texts.size()) {
        // The rows and their texts went apart: start again from an empty monitor.
        Clear();
        return;
    }
    m_memo->setPlainText(m_texts.at(row));
}

void TClsSQLMonitorForm::SetStayOnTop(bool onTop)
{
    // This runs both from the action's toggled signal and by direct call. On a direct call with a
    // different value, setChecked re-enters through toggled, so the work is done once, in the
    // nested call.
    if (m_stayOnTop->isChecked() != onTop) {
        m_stayOnTop->setChecked(onTop);
        return;
    }
    const bool shown = isVisible();
    // Changing a window flag hides a visible Qt window, so show() is called again when the window
    // was on screen.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) {
        show();
    }
}

void TClsSQLMonitorForm::FormClose()
{
    StopListening();
    TClsForm::FormClose();
}

void ShowSqlMonitor()
{
    // Any existing monitor counts, even a hidden one; in that case nothing is shown or raised.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TClsSQLMonitorForm*>(widget)) {
            return;
        }
    }
    auto* monitor = new TClsSQLMonitorForm(nullptr);
    // If placing the window throws, the new window is scheduled for deletion and the exception
    // passes on to the caller.
    try {
        monitor->ShowPlaced();
    } catch (...) {
        monitor->deleteLater();
        throw;
    }
}
