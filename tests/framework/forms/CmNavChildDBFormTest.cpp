/*
 * Tests a child navigation form that edits CONTA_CORRENTE rows inside the transaction of its
 * owning bank form. TfrmContaItens connects its dataset to the module's main database, limits the
 * list to bank 341, fills BANCO on each new record and registers its data source. The test opens
 * the owner and waits until it is idle, then opens the child and adds items. It checks that
 * nothing is committed until the owner commits, and that the item's log row arrives with that
 * commit.
 */
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/CmTransaction.h"
#include "framework/forms/CmNavDBForm.h"
#include "framework/forms/MessageBox.h"
#include "tests/framework/forms/CadBancoForm.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The accounts of the bank its owner shows, added one after another.
class TfrmContaItens : public TClsNavChildDBForm
{
public:
    explicit TfrmContaItens(TClsSpockDBForm* owner)
        : TClsNavChildDBForm(owner)
        , m_contas("qryContas")
        , m_dsContas(&m_contas)
    {
        setObjectName(u"frmContaItens"_s);
        TClsDBDataModule& module = *ClsDBDataModule();
        m_contas.SetDatabase(&module.dbMain());
        m_contas.SetSQLGlobals(&module.CmSQLGlobals());
        m_contas.SetTableName("CONTA_CORRENTE");
        // The filter makes the list hold only accounts of the bank the test inserts.
        m_contas.SetSelectSQL("select ID, BANCO, NUM_AGENCIA, NUM_CONTA from CONTA_CORRENTE where BANCO = 341");
        m_contas.SetInsertSQL("insert into CONTA_CORRENTE (ID, BANCO, NUM_AGENCIA, NUM_CONTA) "
                              "values (:ID, :BANCO, :NUM_AGENCIA, :NUM_CONTA)");
        m_contas.SetModifySQL("update CONTA_CORRENTE set NUM_AGENCIA = :NUM_AGENCIA, NUM_CONTA = :NUM_CONTA "
                              "where ID = :OLD_ID");
        // Each new item gets BANCO 341, which fills :BANCO in the insert and keeps the row inside
        // the select's filter.
        m_contas.OnNewRecord = [](TCmDataSet& contas) { contas.FieldByName("BANCO").SetAsInteger(341); };
        SetUseIDPrimaryKey(true);
        SetActiveDataSource(&m_dsContas);
        SetCaptions(u"Conta"_s, u"Contas"_s, true);
    }
    // Members are destroyed before the base destructor runs, so the data source is unregistered
    // while m_dsContas still exists.
    ~TfrmContaItens() override { SetActiveDataSource(nullptr); }

    // m_contas is declared before m_dsContas, so it is already built when the data source takes
    // its address.
    TCmDataSet m_contas;
    TCmDataSource m_dsContas;
};

class TClsNavChildDBFormTest : public tests::FormsFixture
{ };

} // namespace

TEST_F(TClsNavChildDBFormTest, ItemsAreSavedAndLoggedInTheOwnersTransaction)
{
    {
        // The bank is committed before the owner opens, so the owner loads it.
        tests::DatabaseSession db(m_path);
        db.Exec("insert into BANCO (BANCO, NOME) values (341, 'Itaú')");
        db.Commit();
    }
    tests::TfrmCadBanco owner;
    owner.show();
    // The owner has to finish loading before the child attaches to its transaction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.Busy(); }));

    TfrmContaItens items(&owner);
    // The child shares the owner's transaction and may not commit or roll it back itself.
    EXPECT_EQ(items.ActiveTransaction(), owner.ActiveTransaction());
    EXPECT_FALSE(items.AllowCommit_RollBack());
    EXPECT_EQ(items.bbtSair()->statusTip(), u"Sai do cadastro de Contas"_s);
    items.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.State() == TDataSetState::dsInsert; }))
        << "an empty list starts its first item at once";

    items.m_contas.FieldByName("NUM_AGENCIA").SetAsString("0001");
    items.m_contas.FieldByName("NUM_CONTA").SetAsString("12345-6");
    // Adicionar posts the typed item and starts the next one, so the count of 2 is the posted item
    // plus the one just begun.
    items.bbtAdicionar()->click();
    EXPECT_EQ(items.State(), TDataSetState::dsInsert) << "the next item is started";
    EXPECT_EQ(items.m_contas.RecordCount(), 2);
    EXPECT_EQ(Committed("select count(*) from CONTA_CORRENTE"), "0") << "the owner commits, not the items";

    // Only the owner's commit writes the item and its log row to the database.
    owner.CommitWork();
    EXPECT_EQ(Committed("select NUM_CONTA from CONTA_CORRENTE"), "12345-6");
    EXPECT_EQ(Committed("select LOG from USUARIO_LOG where FORMNAME = 'frmContaItens'"),
              "Item Inserido:|ID:1|BANCO:341|NUM_AGENCIA:0001|NUM_CONTA:12345-6.");

    // Closing drops the unposted second item, so one committed row remains.
    items.close();
    EXPECT_EQ(items.m_contas.Active(), false);
    EXPECT_EQ(Committed("select count(*) from CONTA_CORRENTE"), "1") << "the item being typed is dropped";
}
