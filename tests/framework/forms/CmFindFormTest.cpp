/*
 * Tests the find forms against a CLIENTE dataset that holds three customers. SetUp writes the rows
 * through a separate session and commits them, then opens m_clientes on the module's main database
 * and transaction and stands it on ID 2. Each test builds its form inside an inner block, so the
 * form is destroyed before the final checks read what the caller's dataset keeps afterwards. The
 * helpers read the grid's column field names in order and type into the line edits of the input
 * row.
 */
#include "framework/forms/CmFindForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/data/DataSetModel.h"
#include "framework/forms/ClsSqlSearchFiltersForm.h"
#include "framework/forms/CmLocateForm.h"
#include "framework/forms/CmSqlSearchForm.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

using framework::FilterKind;
using namespace Qt::StringLiterals;

namespace {

// Customers in a dataset as a data window holds them, standing on the second one.
class CmFindFormTest : public tests::FormsFixture
{
protected:
    void SetUp() override
    {
        FormsFixture::SetUp();
        // The rows are committed before the dataset opens, so its select sees all three.
        tests::DatabaseSession db(m_path);
        int id = 1;
        // The IDs run 1 to 3 for Brasil, Silva and Souza, and CODIGO holds the ID as text.
        for (const char* nome : {"Brasil", "Silva", "Souza"}) {
            db.Exec("insert into CLIENTE (ID, CODIGO, NOME, UF) values (?, ?, ?, 'SP')",
                    {framework::SqlValue::Integer(id), framework::SqlValue::Text(std::to_string(id)),
                     framework::SqlValue::Text(nome)});
            ++id;
        }
        db.Commit();
        m_clientes.SetDatabase(&m_module->dbMain());
        m_clientes.SetTransaction(&m_module->trMain());
        // The where clause keeps all three rows; this text comes back upper-cased from OriginalSQL
        // in the last test.
        m_clientes.SetSelectSQL("select ID, CODIGO, NOME, UF from cliente where NOME <> 'nenhum' order by ID");
        m_clientes.Open();
        // Standing on Silva lets the tests see searches move away from ID 2 and then return to it.
        m_clientes.LocateID(2);
    }

    static std::vector<std::string> Columns(TClsFindForm& form)
    {
        std::vector<std::string> names;
        for (int column = 0; column < form.grdBrowse()->Model()->columnCount(); ++column) {
            names.push_back(form.grdBrowse()->Model()->ColumnField(column)->FieldName());
        }
        return names;
    }

    // The column must hold a QLineEdit in row 0 of the input grid, or the cast yields null.
    static void Type(TClsSteppingFindForm& form, int column, const QString& text)
    {
        qobject_cast<QLineEdit*>(form.grdInput()->cellWidget(0, column))->setText(text);
    }

    TCmDataSet m_clientes {"CLIENTE"};
};

} // namespace

TEST_F(CmFindFormTest, TheFieldListChoosesTheColumnsAndTheCallerGetsItsOwnBack)
{
    // An explicit list picks the columns in its order, "@ID;UF" leaves out the listed fields and
    // keeps the other two, and an empty list shows all four.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"CODIGO;NOME", {"CODIGO", "NOME"}},
        {"@ID;UF", {"CODIGO", "NOME"}},
        {"", {"ID", "CODIGO", "NOME", "UF"}},
    };
    for (const auto& [list, expected] : cases) {
        SCOPED_TRACE(list);
        {
            // The form lives only in this block, so the visibility checks below run after its
            // destructor.
            TClsLocateForm form;
            form.Prepare(m_clientes, list);
            EXPECT_EQ(Columns(form), expected);
            // The input row has one cell for each shown column.
            EXPECT_EQ(form.grdInput()->columnCount(), static_cast<int>(expected.size()));
        }
        // Fields the form hid from its grid are visible again on the caller's dataset.
        EXPECT_TRUE(m_clientes.FieldByName("ID").Visible());
        EXPECT_TRUE(m_clientes.FieldByName("UF").Visible());
    }
}

TEST_F(CmFindFormTest, SteppingShowsWhereTheSearchWentAndFecharReturnsToTheStart)
{
    {
        TClsLocateForm form;
        form.Prepare(m_clientes, "CODIGO;NOME");
        // With nothing typed, Locate shows no message.
        form.btLocate()->click();
        EXPECT_TRUE(form.pnlMessage()->isHidden()) << "no text typed: nothing happens";

        // The surrounding spaces are trimmed. The search starts after Silva (ID 2), finds no match
        // in Souza, wraps at the end and matches "Brasil" (ID 1), which ignores case.
        Type(form, 1, u"  sil "_s);
        form.btLocate()->click();
        EXPECT_EQ(form.InputText(1), u"sil"_s);
        EXPECT_EQ(m_clientes.CurrentID(), 1);
        EXPECT_EQ(form.lblMsg()->text(), u"Atingido o fim dos registros, continuando do início"_s);
        EXPECT_EQ(form.MessageImage(), u"imgFimRegistro"_s);

        // Searching back from ID 1 wraps to the end, skips Souza and stops on Silva, so the
        // message names the start instead.
        form.btPrior()->click();
        EXPECT_EQ(m_clientes.CurrentID(), 2);
        EXPECT_EQ(form.lblMsg()->text(), u"Atingido o início dos registros, continuando do final"_s);

        // When nothing matches, the message changes and the current record stays where it is.
        Type(form, 1, u"xyz"_s);
        form.btLocate()->click();
        EXPECT_EQ(form.lblMsg()->text(), u"Texto não encontrado"_s);
        EXPECT_EQ(form.MessageImage(), u"imgNaoEncontrado"_s);

        Type(form, 1, u"souza"_s);
        form.btLocate()->click();
        EXPECT_EQ(m_clientes.CurrentID(), 3);
        // Clear empties the typed text and hides the message panel.
        form.btClear()->click();
        EXPECT_TRUE(form.InputText(1).isEmpty());
        EXPECT_TRUE(form.pnlMessage()->isHidden());

        // Cancel is taken to mean leaving the search, so the caller goes back to the record it
        // stood on, ID 2, even though Souza was found.
        form.btCancel()->click();
    }
    EXPECT_EQ(m_clientes.CurrentID(), 2);
}

TEST_F(CmFindFormTest, TheSearchMovesTheCallerToTheChosenRowAndItsFiltersDoNotPileUp)
{
    {
        TClsSqlSearchForm form;
        // The search form runs its own query, a copy of the caller's select, and starts with three
        // rows.
        form.Prepare(m_clientes, "");
        EXPECT_EQ(form.OriginalSQL(), "SELECT ID, CODIGO, NOME, UF FROM CLIENTE WHERE NOME <> 'nenhum' ORDER BY ID");
        EXPECT_EQ(form.Query().RecordCount(), 3);

        TClsSqlSearchFiltersForm& filters = form.FiltersForm();
        // Binding to the original SQL means each Apply rebuilds the query from it, so criteria do
        // not pile up from earlier calls.
        filters.Bind(form.Query(), form.OriginalSQL());
        // Slot 2 requires "s" in NOME, which all three names match, and slot 0 requires ID from 2
        // with no upper bound, so IDs 2 and 3 remain.
        filters.Filters()[2] = {true, "NOME", FilterKind::Contains, {"s"}};
        filters.Filters()[0] = {true, "ID", FilterKind::Range, {"2", ""}};
        ASSERT_TRUE(filters.Apply());
        EXPECT_EQ(form.Query().RecordCount(), 2);

        // Removing a criterion widens the result again.
        filters.Filters()[0].IsActive = false;
        ASSERT_TRUE(filters.Apply());
        EXPECT_EQ(form.Query().RecordCount(), 3);

        // A value of the wrong kind leaves the query as it was.
        filters.Filters()[0] = {true, "ID", FilterKind::Equal, {"dois"}};
        EXPECT_FALSE(filters.Apply());
        EXPECT_EQ(form.Query().RecordCount(), 3);

        // OK passes the row chosen in the search query on to the caller, which after the form
        // closes stands on ID 3.
        form.Query().LocateID(3);
        form.btOk()->click();
        EXPECT_EQ(form.ModalResult(), framework::mrOk);
    }
    EXPECT_EQ(m_clientes.CurrentID(), 3);
}
