/*
 * Drives data-aware controls over a CLIENTE dataset on a private copy of the schema database: a
 * check box, a masked edit, a combo box, a grid and a lookup edit. Each test checks both what the
 * control shows for the current record and what it writes back. The fixture seeds three customers
 * and one bank, commits, then opens the dataset in a second session whose modify SQL carries edits
 * back. Stored reads a column for the current record's ID through that session, after Post.
 */
#include "framework/controls/CmCheckBox.h"
#include "framework/controls/CmComboBox.h"
#include "framework/controls/CmDBGrid.h"
#include "framework/controls/CmSpockEdit.h"
#include "framework/controls/LocateHook.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/DataSetModel.h"
#include "tests/support/TestDatabase.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using framework::SqlValue;
using namespace Qt::StringLiterals;

namespace {

// Customers on a private database, edited through controls as a window would.
class DataControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seeding session lives only inside this block and commits before the session the
        // dataset uses is created.
        m_path = tests::CopySchemaDatabase();
        {
            tests::DatabaseSession db(m_path);
            // Ordered by ID, the rows are Bruno, Ana, Carla. Ana's IMP_NF 'X' matches neither
            // check-box text. The TIPOPESSOA values 1 and 2 match the combo's item values.
            db.Exec("insert into CLIENTE (ID, NOME, IMP_NF, TIPOPESSOA) values (1, 'Bruno', 'S', 1)");
            db.Exec("insert into CLIENTE (ID, NOME, IMP_NF, TIPOPESSOA) values (2, 'Ana', 'X', 2)");
            db.Exec("insert into CLIENTE (ID, NOME, IMP_NF, TIPOPESSOA) values (3, 'Carla', 'N', 1)");
            db.Exec("insert into BANCO (BANCO, NOME) values (341, 'Itaú')");
            db.Commit();
        }
        m_session = std::make_unique<tests::DatabaseSession>(m_path);
        m_clientes.SetDatabase(&m_session->Database);
        m_clientes.SetTransaction(&m_session->Transaction);
        m_clientes.SetTableName("CLIENTE");
        m_clientes.SetSelectSQL("select ID, NOME, CNPJ_CPF, IMP_NF, TIPOPESSOA, CCM from CLIENTE "
                                "order by ID");
        m_clientes.SetModifySQL("update CLIENTE set NOME = :NOME, CNPJ_CPF = :CNPJ_CPF, IMP_NF = "
                                ":IMP_NF, TIPOPESSOA = :TIPOPESSOA, CCM = :CCM where ID = :OLD_ID");
        m_clientes.Open();
    }

    std::string Stored(const std::string& column)
    {
        return m_session->Value("select " + column +
                                " from CLIENTE where ID = " + std::to_string(m_clientes.CurrentID()));
    }

    std::string m_path;
    std::unique_ptr<tests::DatabaseSession> m_session;
    // m_source points at m_clientes. Members are built in declaration order, so the dataset exists
    // before the source that wraps it.
    TCmDataSet m_clientes {"qryClientes"};
    TCmDataSource m_source {&m_clientes};
};

} // namespace

TEST_F(DataControls, ACheckBoxStoresItsTwoTexts)
{
    TCmCheckBox check(u"Imprimir nota fiscal"_s);
    check.SetValueForTrue(u"S"_s);
    check.SetValueForFalse(u"N"_s);
    check.SetDataSource(&m_source);
    check.SetDataField(u"IMP_NF"_s);
    // The first record, Bruno, has 'S', the true text.
    EXPECT_TRUE(check.isChecked());
    m_clientes.Next();
    EXPECT_FALSE(check.isChecked()) << "a value that is neither text shows unchecked";

    m_clientes.First();
    // Clicking unchecks the box. That puts the dataset in edit state and writes the false text "N"
    // into the field.
    check.click();
    EXPECT_EQ(m_clientes.State(), TDataSetState::dsEdit);
    EXPECT_EQ(m_clientes.FieldByName("IMP_NF").AsString(), "N");
    m_clientes.Post();
    EXPECT_EQ(Stored("IMP_NF"), "N");
}

TEST_F(DataControls, AMaskedEditStoresTheCpfAndAnEmptyMaskClearsIt)
{
    TCmSpockEdit edit;
    edit.SetDataSource(&m_source);
    edit.SetDataField(u"CNPJ_CPF"_s);
    edit.SetEditMask(TCmSpockEdit::CpfMask());
    EXPECT_FALSE(edit.isReadOnly());
    edit.home(false);
    // The eleven typed digits fill the mask's slots. The field receives the formatted text, dots
    // and dash included.
    QTest::keyClicks(&edit, u"12345678909"_s);
    // UpdateRecord pushes the editor's text into the field, which starts the edit.
    edit.UpdateRecord();
    EXPECT_EQ(m_clientes.State(), TDataSetState::dsEdit);
    EXPECT_EQ(m_clientes.FieldByName("CNPJ_CPF").AsString(), "123.456.789-09");
    m_clientes.Post();
    EXPECT_EQ(Stored("CNPJ_CPF"), "123.456.789-09");

    edit.selectAll();
    // Deleting everything leaves only the mask's literal characters. The test expects those to
    // become a null field, not stored punctuation.
    QTest::keyClick(&edit, Qt::Key_Delete);
    edit.UpdateRecord();
    EXPECT_TRUE(m_clientes.FieldByName("CNPJ_CPF").IsNull()) << "the mask's dots and bars are no document";
    m_clientes.Cancel();
    // Cancel drops the pending null, and the editor shows the posted value again.
    EXPECT_EQ(edit.text(), u"123.456.789-09"_s) << "cancel shows the stored value again";
}

TEST_F(DataControls, AListStoresTheValueOfTheChosenItem)
{
    TCmComboBox combo;
    // The first argument is the text shown; the second is the value stored in the field.
    combo.AddItem(u"Física"_s, u"1"_s);
    combo.AddItem(u"Jurídica"_s, u"2"_s);
    combo.SetDataSource(&m_source);
    combo.SetDataField(u"TIPOPESSOA"_s);
    EXPECT_EQ(combo.currentText(), u"Física"_s);
    m_clientes.Next();
    // Ana has TIPOPESSOA 2, the second item's value.
    EXPECT_EQ(combo.currentText(), u"Jurídica"_s);
    combo.setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the test emits it as a user's choice would. That
    // writes item 0's value, 1, into the field.
    emit combo.activated(0);
    EXPECT_EQ(m_clientes.FieldByName("TIPOPESSOA").AsInteger(), 1);
}

TEST_F(DataControls, AGridColumnClickSortsBothWaysAndKeepsTheRecord)
{
    TCmDBGrid grid;
    grid.SetDataSource(&m_source);
    m_clientes.Last(); // Carla
    const int nome = 1;
    ASSERT_EQ(grid.Model()->ColumnField(nome)->FieldName(), "NOME");
    // Emits the header's click signal directly. The first click on NOME sorts ascending: Ana,
    // Bruno, Carla.
    grid.horizontalHeader()->sectionClicked(nome);
    EXPECT_EQ(m_clientes.OrderByFields(), "\"CLIENTE\".\"NOME\" ASC");
    EXPECT_EQ(m_clientes.FieldByName("NOME").AsString(), "Carla");
    // The reopen keeps Carla as the current record, now third. The grid's current row follows at
    // zero-based row 2.
    EXPECT_EQ(m_clientes.RecNo(), 3);
    EXPECT_EQ(grid.currentIndex().row(), 2);
    grid.horizontalHeader()->sectionClicked(nome);
    // A second click on the same column reverses the order. Carla is now first and Ana last.
    EXPECT_EQ(m_clientes.OrderByFields(), "\"CLIENTE\".\"NOME\" DESC");
    EXPECT_EQ(m_clientes.RecNo(), 1);
    m_clientes.Last();
    EXPECT_EQ(m_clientes.FieldByName("NOME").AsString(), "Ana");

    // Choosing a row moves the dataset.
    grid.setCurrentIndex(grid.Model()->index(1, nome));
    // In descending order, grid row 1 is Bruno.
    EXPECT_EQ(m_clientes.FieldByName("NOME").AsString(), "Bruno");
}

TEST_F(DataControls, ALookupSearchTakesTheChosenKeyAndShowsItsResult)
{
    TCmDataSet bancos("qryBancos");
    bancos.SetDatabase(&m_session->Database);
    bancos.SetTransaction(&m_session->Transaction);
    bancos.SetSelectSQL("select BANCO, NOME from BANCO");
    bancos.Open();
    TCmSpockEdit edit;
    QLabel result;
    edit.SetEditKind(TEditKind::ekLookup);
    edit.SetLookUpDataSet(&bancos);
    edit.SetLookUpKeyField(u"BANCO"_s);
    edit.SetLookUpResultField(u"NOME"_s);
    edit.SetLookUpShowFields(u"BANCO;NOME"_s);
    edit.SetResultLabel(&result);
    edit.SetDataSource(&m_source);
    edit.SetDataField(u"CCM"_s);
    std::string offered;
    // The hook receives the lookup's show fields and answers by locating bank 341 in the lookup
    // dataset, with no window involved.
    framework::SetLocateHook([&](QWidget*, TCmDataSet& dataSet, const std::string& fields, const std::string&) {
        offered = fields;
        return dataSet.Locate("BANCO", {SqlValue::Integer(341)});
    });
    // Ctrl+Return starts the lookup search on the edit.
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ControlModifier);
    // Clearing the hook keeps later code from calling a lambda that captures this test's locals.
    framework::SetLocateHook({});
    EXPECT_EQ(offered, "BANCO;NOME");
    // The chosen key goes into CCM, and the result field of the located row goes into the label.
    EXPECT_EQ(m_clientes.FieldByName("CCM").AsString(), "341");
    EXPECT_EQ(result.text(), u"Itaú"_s);
}
