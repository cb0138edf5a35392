#pragma once

#include "framework/forms/CmForm.h"

#include <QStringList>

class QAction;
class QPlainTextEdit;
class QTreeWidget;

namespace framework {
struct TraceEvent;
}

// The trace of the database layer as it happens: one row per event (line breaks shown as
// blanks), its full text below when selected.
class TClsSQLMonitorForm : public TClsForm
{
    Q_OBJECT

public:
    explicit TClsSQLMonitorForm(QWidget* owner = nullptr);
    ~TClsSQLMonitorForm() override;
    const char* ClassName() const override { return "TClsSQLMonitorForm"; }

    QTreeWidget* CmListView1() const { return m_list; }
    QPlainTextEdit* CmMemo() const { return m_memo; }
    QAction* actStayOnTop() const { return m_stayOnTop; }
    const QStringList& Texts() const { return m_texts; }

    void AddEvent(const QString& text, const QString& time);
    void Clear();
    void SetStayOnTop(bool onTop);

protected:
    void FormClose() override;

private:
    void ShowSelected();
    void StopListening();

    QTreeWidget* m_list;
    QPlainTextEdit* m_memo;
    QAction* m_stayOnTop;
    QStringList m_texts;
    int m_ticket = -1;
};

// Opens the SQL monitor, unless one is open already (it is then left where it is).
void ShowSqlMonitor();
