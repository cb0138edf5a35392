/*
 * Drives the SQL monitor form through one traced statement: a statement of three lines emitted
 * through SqlTrace shows up as a single list row with its line breaks turned into spaces and an
 * eight-character time, and selecting that row puts the original lines in the memo. The test then
 * toggles stay-on-top twice and fires the list's Clear action, which must empty the list, the memo
 * and the kept texts together.
 */
#include "framework/forms/CmSQLMonitorForm.h"

#include "framework/data/SqlTrace.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(TClsSQLMonitorForm, AStatementOfThreeLinesIsOneRowAndThreeLinesBelow)
{
    TClsSQLMonitorForm monitor;
    monitor.show();
    framework::SqlTrace::Emit(framework::TraceCategory::Execute,
                              [] { return std::string("select ID\nfrom BANCO\nwhere BANCO = 341"); });
    // The row is polled for with qWaitFor rather than read at once, so a row added later through
    // the event loop is still seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.CmListView1()->topLevelItemCount() == 1; }));
    QTreeWidgetItem* row = monitor.CmListView1()->topLevelItem(0);
    EXPECT_EQ(row->text(0), u"select ID from BANCO where BANCO = 341"_s);
    EXPECT_EQ(row->text(1).size(), 8) << "hh:mm:ss";
    monitor.CmListView1()->setCurrentItem(row);
    EXPECT_EQ(monitor.CmMemo()->toPlainText(), u"select ID\nfrom BANCO\nwhere BANCO = 341"_s);

    monitor.actStayOnTop()->trigger();
    EXPECT_TRUE(monitor.windowFlags() & Qt::WindowStaysOnTopHint);
    monitor.actStayOnTop()->trigger();
    EXPECT_FALSE(monitor.windowFlags() & Qt::WindowStaysOnTopHint);

    // Clear is found by its caption among the list's actions; if no action has that caption,
    // nothing fires and the three checks below fail.
    for (QAction* action : monitor.CmListView1()->actions()) {
        if (action->text() == u"Clear"_s) {
            action->trigger();
        }
    }
    EXPECT_EQ(monitor.CmListView1()->topLevelItemCount(), 0);
    EXPECT_TRUE(monitor.CmMemo()->toPlainText().isEmpty());
    EXPECT_TRUE(monitor.Texts().isEmpty());
}
