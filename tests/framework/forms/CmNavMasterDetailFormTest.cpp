/*
 * Tests the master-detail navigation form, which has a bank selector above that bank's accounts.
 * TfrmContas opens two datasets on the module's main database: banks ordered by BANCO, and
 * accounts filtered by :BANCO. The accounts are linked to the banks through SetDataSource, so the
 * parameter follows the current bank. The selector shows BANCO and NOME. SetUp commits two banks
 * and one account for 341, and Leave types a key and calls KeyLeft, as leaving the field would.
 */
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmDataSource.h"
#include "framework/forms/CmNavDBForm.h"
#include "framework/forms/MessageBox.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using framework::MessageBox;
using namespace Qt::StringLiterals;

namespace {

// The accounts of one bank, the bank chosen on the selector above them.
class TfrmContas : public TClsNavMasterDetailForm
{
public:
    TfrmContas()
        : m_bancos("qryBancos")
        , m_contas("qryContas")
        , m_dsBancos(&m_bancos)
        , m_dsContas(&m_contas)
    {
        setObjectName(u"frmContas"_s);
        TClsDBDataModule& module = *ClsDBDataModule();
        for (TCmDataSet* dataSet : {&m_bancos, &m_contas}) {
            dataSet->SetDatabase(&module.dbMain());
            dataSet->SetSQLGlobals(&module.CmSQLGlobals());
        }
        m_bancos.SetTableName("BANCO");
        m_bancos.SetSelectSQL("select ID, BANCO, NOME from BANCO order by BANCO");
        m_contas.SetTableName("CONTA_CORRENTE");
        // :BANCO takes its value from the current row of the master linked below.
        m_contas.SetSelectSQL("select ID, BANCO, NUM_AGENCIA, NUM_CONTA from CONTA_CORRENTE where BANCO = :BANCO");
        m_contas.SetInsertSQL("insert into CONTA_CORRENTE (ID, BANCO, NUM_AGENCIA, NUM_CONTA) "
                              "values (:ID, :BANCO, :NUM_AGENCIA, :NUM_CONTA)");
        m_contas.SetDataSource(&m_bancos);
        // A new account copies BANCO from the current bank, so it fits the detail filter.
        m_contas.OnNewRecord = [this](TCmDataSet& contas) {
            contas.FieldByName("BANCO").SetValue(m_bancos.FieldByName("BANCO").Value());
        };
        SetActiveDataSource(&m_dsContas);
        SetMasterSource(&m_dsBancos);
        SetSelectorFields(u"BANCO;NOME"_s);
        SetCaptions(u"Conta"_s, u"Contas"_s, true);
    }
    // The links are undone before the members they point to are destroyed.
    ~TfrmContas() override
    {
        SetMasterSource(nullptr);
        SetActiveDataSource(nullptr);
        m_contas.SetDataSource(nullptr);
    }

    // The datasets are declared before the data sources, so they are built before the sources take
    // their addresses.
    TCmDataSet m_bancos;
    TCmDataSet m_contas;
    TCmDataSource m_dsBancos;
    TCmDataSource m_dsContas;
};

class TClsNavMasterDetailFormTest : public tests::FormsFixture
{
protected:
    void SetUp() override
    {
        FormsFixture::SetUp();
        tests::DatabaseSession db(m_path);
        db.Exec("insert into BANCO (BANCO, NOME) values (1, 'Banco do Brasil')");
        db.Exec("insert into BANCO (BANCO, NOME) values (341, 'Itaú')");
        // No ID is given here, and this account is the only one for bank 341.
        db.Exec("insert into CONTA_CORRENTE (BANCO, NUM_AGENCIA, NUM_CONTA) values (341, '0001', '12345-6')");
        db.Commit();
    }

    static void Leave(TfrmContas& form, const QString& typed)
    {
        form.edtChave()->setText(typed);
        form.KeyLeft();
    }
};

} // namespace

TEST_F(TClsNavMasterDetailFormTest, TheTypedKeyChoosesTheMasterAndAnUnknownOneIsRefused)
{
    TfrmContas form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }));
    EXPECT_TRUE(form.pnlSelector()->isVisibleTo(&form));
    // The selector starts on the first bank in BANCO order, bank 1, which has no accounts, but
    // Novo is still available.
    EXPECT_EQ(form.edtChave()->text(), u"1"_s);
    EXPECT_EQ(form.lblDescricao()->text(), u"Banco do Brasil"_s);
    EXPECT_EQ(form.m_contas.RecordCount(), 0);
    EXPECT_TRUE(form.bbtNovo()->isEnabled());

    // Leaving the edit with 341 moves the master, and the detail query runs again for that bank.
    Leave(form, u"341"_s);
    EXPECT_EQ(form.lblDescricao()->text(), u"Itaú"_s);
    EXPECT_EQ(form.m_contas.RecordCount(), 1);
    EXPECT_EQ(form.m_contas.FieldByName("NUM_CONTA").AsString(), "12345-6");

    // An unknown key is refused with a message, and the edit goes back to the bank still selected.
    Leave(form, u"999"_s);
    EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {u"Registro não existente!"_s});
    EXPECT_EQ(form.edtChave()->text(), u"341"_s);
    EXPECT_EQ(form.lblDescricao()->text(), u"Itaú"_s);

    // While the edit holds another key, the record buttons wait.
    form.edtChave()->setText(u"1"_s);
    form.Novo();
    EXPECT_EQ(form.State(), TDataSetState::dsBrowse);
    form.edtChave()->setText(u"341"_s);
    form.Novo();
    // Once the key matches the master again, the insert starts with BANCO filled from bank 341.
    EXPECT_EQ(form.State(), TDataSetState::dsInsert);
    EXPECT_EQ(form.m_contas.FieldByName("BANCO").AsString(), "341");
    EXPECT_FALSE(form.edtChave()->isEnabled()) << "the master stays put while its detail is edited";
    // Yes answers the question about abandoning the new account, and the cancel enables the
    // selector again.
    MessageBox::SetNextAnswer(QMessageBox::Yes);
    form.bbtCancelar()->click();
    EXPECT_TRUE(form.edtChave()->isEnabled());
}
