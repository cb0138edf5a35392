/*
 * Tests the schema version module: it turns version strings into numbers, merges the common script
 * set with the program's own set, runs scripts on partly built databases and decides in
 * CheckAndUpgrade whether to upgrade. Partial databases are made by cutting a module's version
 * list short before RunAllScripts. A FakeUi counts questions, collects messages and approves or
 * refuses the update. Several tests insert rows before an upgrade and compare them afterwards, so
 * the survival of data through schema changes is checked along with the version numbers stored in
 * VERSAO.
 */
#include "framework/schema/CmCustomVersion.h"

#include "framework/schema/dmVersaoNotavia.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using Rows = std::vector<std::vector<std::string>>;

namespace {

// Stands in for the upgrade dialogs. The backup question is counted and always declined, approval
// returns the answer fixed at construction, and messages are collected for comparison.
class FakeUi : public framework::VersionUpgradeUi
{
public:
    explicit FakeUi(bool approve)
        : m_approve(approve)
    { }
    bool AskBackup() override
    {
        ++Questions;
        return false;
    }
    bool ApproveUpdate(TCmDatabase& database, bool skipBackup) override
    {
        // Approval is expected only on a connected database and with skipBackup set.
        EXPECT_TRUE(database.Connected());
        EXPECT_TRUE(skipBackup);
        return m_approve;
    }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }

    int Questions = 0;
    std::vector<std::string> Messages;

private:
    bool m_approve;
};

// A database carrying only the first `common` versions of COMMON.SQL, and the program's set
// when `withProgramSet`.
std::string PartialDatabase(size_t common, bool withProgramSet)
{
    // The counter gives every call its own file name, so two partial databases in one test do not
    // collide.
    static int s_count = 0;
    const std::string path = tests::CreateEmptyDatabase("parcial" + std::to_string(++s_count) + ".fdb");
    std::unique_ptr<TClsCustomVersion> module;
    if (withProgramSet) {
        // Only TdmVersaoNotavia brings the program's script set; the base module runs the common
        // set alone.
        module = std::make_unique<TdmVersaoNotavia>();
    } else {
        module = std::make_unique<TClsCustomVersion>();
    }
    // Only the common list is cut. PartialDatabase(6, true) gives common 1.00 to 1.05 plus the
    // whole program set, which is why a later upgrade applies only 1.06 to 1.08.
    module->ScriptsCommon().Versions().resize(common);
    module->RunAllScripts(path);
    return path;
}

// Opening text of every incompatibility message; each case below appends the versions or the
// script that differ.
const char* const kIncompatible = "A Versão deste programa é incompatível com a versão do banco de dados\r\n"
                                  "Atualize o programa e tente novamente.\r\n\r\n";

} // namespace

TEST(TClsCustomVersion, VersionNumbers)
{
    // The digits after the point are read as written, so "1.1" gives 11 and "1.08" gives 108; a
    // non-digit or an empty text gives 0.
    const std::pair<const char*, int> cases[] = {{"1.08", 108}, {"1.1", 11}, {"2.00", 200}, {"1.0a", 0}, {"", 0}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(number, VersionNumber(text)) << text;
    }
    // So "1.1" ranks below "1.08", even though as a decimal it would be larger.
    EXPECT_LT(VersionNumber("1.1"), VersionNumber("1.08"));
}

TEST(TClsCustomVersion, MergeScriptsPutsTheCommonSetFirstAndResolvesTheResource)
{
    TdmVersaoNotavia module;
    const std::unique_ptr<TCmScriptsSQL> merged = module.MergeScripts();
    std::vector<std::string> names;
    for (const TVersion& item : merged->Versions()) {
        names.push_back(item.DisplayName());
    }
    EXPECT_THAT(names,
                ::testing::ElementsAre("COMMON.SQL - 1.00", "COMMON.SQL - 1.01", "COMMON.SQL - 1.02",
                                       "COMMON.SQL - 1.03", "COMMON.SQL - 1.04", "COMMON.SQL - 1.05",
                                       "COMMON.SQL - 1.06", "COMMON.SQL - 1.07", "COMMON.SQL - 1.08",
                                       "NOTAVIA-NFSE.SQL - 1.00", "NOTAVIA-NFSE.SQL - 1.01", "NOTAVIA-NFSE.SQL - 1.02",
                                       "NOTAVIA-NFSE.SQL - 1.03", "NOTAVIA-NFSE.SQL - 1.04", "NOTAVIA-NFSE.SQL - 1.05",
                                       "NOTAVIA-NFSE.SQL - 1.06", "NOTAVIA-NFSE.SQL - 1.07",
                                       "NOTAVIA-NFSE.SQL - 1.08"));
    // The program's second version holds only a reference to a resource. Index 10 of the merged
    // list is that same 1.01, since nine common versions come first, and it holds more than 5570
    // lines, so the merge replaced the reference with the resource's text.
    EXPECT_EQ(std::vector<std::string> {"RESOURCEFILE=13NOTAVIANFSE101SQL"}, module.Scripts().Versions()[1].Script());
    EXPECT_GT(merged->Versions()[10].Script().size(), 5570u);
}

TEST(TClsCustomVersion, ReshapingOfClientsKeepsExistingRows)
{
    // The database gets common 1.00 and 1.01 only, and then two client rows in the old column
    // layout.
    const std::string path = PartialDatabase(2, false);
    {
        tests::DatabaseSession db(path);
        db.Exec("insert into CLIENTE (ID, NOME, DOCUMENTO, RESPONSAVEL, RG, INSCRICAO_ESTADUAL, TELEFONEDDD, TELEFONE, "
                "FAXDDD, CELULARDDD, IMPRIMIR_NOTA_FISCAL) values (7, 'Padaria', '12345678901234567890', "
                "'Responsável com um nome bem comprido demais', '123456789012', 'IE1', 11, '3333-4444', 123, null, "
                "'S')");
        db.Exec("insert into CLIENTE (ID, NOME) values (12345, 'Sem dados')");
        db.Commit();
    }
    TClsCustomVersion module;
    auto& versions = module.ScriptsCommon().Versions();
    // Dropping the first two versions and keeping one leaves just 1.02, as the assert below
    // confirms.
    versions.erase(versions.begin(), versions.begin() + 2);
    versions.resize(1);
    ASSERT_EQ("1.02", versions[0].Version());
    module.RunAllScripts(path);

    tests::DatabaseSession db(path);
    // Values are cut to the new column sizes. The 20-character document keeps 15, the long name
    // keeps 35 characters and RG keeps 10. The number 11 becomes the text " 11", and ID 7 becomes
    // the code "00000007". The sparse row turns every column into null.
    EXPECT_EQ(
        (Rows {{"00000007", "123456789012345", "Responsável com um nome bem comprid", "1234567890", "IE1", " 11",
                "3333-4444", "123", "<null>", "S"},
               {"00012345", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>"}}),
        db.Rows("select CODIGO, CNPJ_CPF, RESP, RG_RESP, IE_RG, TEL_DDD, TEL, FAX_DDD, CEL_DDD, IMP_NF "
                "from CLIENTE order by ID"));
    EXPECT_EQ("1.02", db.Value("select NUMERO from VERSAO where ID = 1"));
    // None of the old column names are left on CLIENTE.
    EXPECT_EQ("0",
              db.Value("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'CLIENTE' and "
                       "RDB$FIELD_NAME in ('DOCUMENTO', 'RESPONSAVEL', 'RG', 'TELEFONEDDD', 'FAXDDD', "
                       "'CELULARDDD')"));
    // An insert that gives only CODIGO '00000007', which row 7 already has, must be refused.
    EXPECT_THROW(db.Exec("insert into CLIENTE (CODIGO) values ('00000007')"), framework::DatabaseError);
}

TEST(TClsCustomVersion, UpToDateDatabaseIsAcceptedWithoutQuestions)
{
    const std::string path = tests::CopySchemaDatabase();
    TdmVersaoNotavia module;
    FakeUi ui(true);
    module.SetUi(&ui);
    EXPECT_TRUE(module.CheckAndUpgrade(path));
    // A current database asks nothing and shows nothing.
    EXPECT_EQ(0, ui.Questions);
    EXPECT_TRUE(ui.Messages.empty());
}

TEST(TClsCustomVersion, UpgradeRunsOnlyTheMissingVersionsAfterOneQuestion)
{
    const std::string path = PartialDatabase(6, true);
    TdmVersaoNotavia module;
    FakeUi ui(true);
    module.SetUi(&ui);
    std::vector<std::string> applied;
    module.SetOnScript([&](const TVersion& item) { applied.push_back(item.DisplayName()); });
    // One backup question is asked, the three missing common versions run, and VERSAO row 1 then
    // reads 1.08.
    EXPECT_TRUE(module.CheckAndUpgrade(path));
    EXPECT_EQ(1, ui.Questions);
    EXPECT_THAT(applied, ::testing::ElementsAre("COMMON.SQL - 1.06", "COMMON.SQL - 1.07", "COMMON.SQL - 1.08"));
    EXPECT_EQ(std::vector<std::string> {"Banco de Dados foi atualizado com sucesso."}, ui.Messages);
    tests::DatabaseSession db(path);
    EXPECT_EQ("1.08", db.Value("select NUMERO from VERSAO where ID = 1"));
}

TEST(TClsCustomVersion, AMissingProgramSetRunsAllItsVersions)
{
    // All nine common versions exist but no program set, so every program version runs from 1.00;
    // the city count shows that its data arrived.
    const std::string path = PartialDatabase(9, false);
    TdmVersaoNotavia module;
    FakeUi ui(true);
    module.SetUi(&ui);
    std::vector<std::string> applied;
    module.SetOnScript([&](const TVersion& item) { applied.push_back(item.DisplayName()); });
    EXPECT_TRUE(module.CheckAndUpgrade(path));
    EXPECT_THAT(applied,
                ::testing::ElementsAre("NOTAVIA-NFSE.SQL - 1.00", "NOTAVIA-NFSE.SQL - 1.01", "NOTAVIA-NFSE.SQL - 1.02",
                                       "NOTAVIA-NFSE.SQL - 1.03", "NOTAVIA-NFSE.SQL - 1.04", "NOTAVIA-NFSE.SQL - 1.05",
                                       "NOTAVIA-NFSE.SQL - 1.06", "NOTAVIA-NFSE.SQL - 1.07",
                                       "NOTAVIA-NFSE.SQL - 1.08"));
    tests::DatabaseSession db(path);
    EXPECT_EQ("5570", db.Value("select count(*) from CIDADE_IBGE"));
}

TEST(TClsCustomVersion, RefusedOrNewerDatabasesFailWithTheVersionMessage)
{
    struct Case
    {
        const char* Name;
        std::string Path;
        bool Approve;
        std::vector<std::string> Messages;
    };
    const std::string newer = tests::CopySchemaDatabase("nova.fdb");
    {
        tests::DatabaseSession db(newer);
        // Raising the stored number to 1.09, past the program's newest common version 1.08, makes
        // the database newer than the program.
        db.Exec("update VERSAO set NUMERO = '1.09' where ID = 1");
        db.Commit();
    }
    // A refusal and a newer database both fail with the two common versions compared, while a
    // missing program set names its last version instead.
    const Case cases[] = {
        {"refused update",
         PartialDatabase(6, true),
         false,
         {std::string(kIncompatible) + "Programa: COMMON.SQL-1.08\r\nBanco de Dados: COMMON.SQL-1.05"}},
        {"newer database",
         newer,
         true,
         {std::string(kIncompatible) + "Programa: COMMON.SQL-1.08\r\nBanco de Dados: COMMON.SQL-1.09"}},
        {"refused with the program set missing",
         PartialDatabase(9, false),
         false,
         {std::string(kIncompatible) + "Falta o script: NOTAVIA-NFSE.SQL-1.08"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TdmVersaoNotavia module;
        FakeUi ui(c.Approve);
        module.SetUi(&ui);
        EXPECT_FALSE(module.CheckAndUpgrade(c.Path));
        EXPECT_EQ(c.Messages, ui.Messages);
    }
}

TEST(TClsCustomVersion, AnUnreadableDatabaseFailsQuietly)
{
    TdmVersaoNotavia module;
    FakeUi ui(true);
    module.SetUi(&ui);
    // A file that does not exist and an empty database both return false, without a question or a
    // message.
    EXPECT_FALSE(module.CheckAndUpgrade(tests::TempDir() + "nada.fdb"));
    EXPECT_FALSE(module.CheckAndUpgrade(tests::CreateEmptyDatabase()));
    EXPECT_EQ(0, ui.Questions);
    EXPECT_TRUE(ui.Messages.empty());
}

// The links between a substitute note and the note it replaces arrive in a database already
// holding issued notes: every row stays as it was, and an upgrade run again changes nothing.
TEST(TClsCustomVersion, TheSubstitutionLinksKeepEveryIssuedRow)
{
    const std::string path = tests::CreateEmptyDatabase("antes-da-substituicao.fdb");
    {
        TdmVersaoNotavia before;
        // Seven entries keep the program set up to 1.06, so 1.07 and 1.08 are left for the
        // upgrade.
        before.Scripts().Versions().resize(7);
        before.RunAllScripts(path);
        tests::DatabaseSession db(path);
        db.Exec("insert into NFSE_RPS (ID, RPS_NUMERORPS, RET_NFSE_NUMERO, RET_NFSE_XML) values (7, '15', '2027', "
                "'<CompNfse/>')");
        db.Commit();
    }
    // The first pass must apply 1.07 and 1.08; the second must apply nothing and leave the rows
    // unchanged.
    for (const auto& expected : {std::vector<std::string> {"NOTAVIA-NFSE.SQL - 1.07", "NOTAVIA-NFSE.SQL - 1.08"},
                                 std::vector<std::string> {}}) {
        TdmVersaoNotavia module;
        FakeUi ui(true);
        module.SetUi(&ui);
        std::vector<std::string> applied;
        module.SetOnScript([&](const TVersion& item) { applied.push_back(item.DisplayName()); });
        EXPECT_TRUE(module.CheckAndUpgrade(path));
        EXPECT_EQ(expected, applied);
    }
    tests::DatabaseSession db(path);
    // coalesce turns unset link columns into empty text, so "" means the column exists and was
    // left empty.
    EXPECT_EQ((Rows {{"7", "15", "2027", "<CompNfse/>", "", "", ""}}),
              db.Rows("select ID, RPS_NUMERORPS, RET_NFSE_NUMERO, RET_NFSE_XML, coalesce(SUB_ID_RPS_SUBSTITUIDO, ''), "
                      "coalesce(SUB_NFSE_SUBSTITUTA, ''), coalesce(SUB_DATA_SUBSTITUICAO, '') from NFSE_RPS"));
}

TEST(TClsCustomVersion, TaxDeclarationVersionKeepsEveryRowAndCanRunAgain)
{
    // The counter gives each run its own file name.
    static int s_count = 0;
    const std::string path = tests::CreateEmptyDatabase("rps106_" + std::to_string(++s_count) + ".fdb");
    {
        TdmVersaoNotavia module;
        module.Scripts().Versions().resize(7); // NOTAVIA-NFSE.SQL up to 1.06
        ASSERT_EQ("1.06", module.Scripts().Versions().back().Version());
        module.RunAllScripts(path);
    }
    {
        tests::DatabaseSession db(path);
        db.Exec("insert into CLIENTE (ID, NOME, NOTAVIA_CNAE) values (7, 'Escritório', '6201501')");
        for (int i = 1; i <= 3; ++i) {
            db.Exec("insert into NFSE_RPS (ID, RPS_NUMERORPS, RPS_VALORSERVICOS, RET_NFSE_NUMERO, EMAIL_DESTINATARIO) "
                    "values (?, ?, 40.0, ?, 'a@b.com.br')",
                    {framework::SqlValue::Integer(i), framework::SqlValue::Text(std::to_string(100 + i)),
                     framework::SqlValue::Text(i == 2 ? "" : std::to_string(900 + i))});
        }
        db.Commit();
    }
    TdmVersaoNotavia module;
    FakeUi ui(true);
    module.SetUi(&ui);
    std::vector<std::string> applied;
    module.SetOnScript([&](const TVersion& item) { applied.push_back(item.DisplayName()); });
    ASSERT_TRUE(module.CheckAndUpgrade(path));
    EXPECT_EQ((std::vector<std::string> {"NOTAVIA-NFSE.SQL - 1.07", "NOTAVIA-NFSE.SQL - 1.08"}), applied);

    // RPS_VALORSERVICOS, stored from 40.0, reads back as "40", and the new columns start null.
    const Rows kept {{"1", "101", "40", "901", "a@b.com.br", "<null>", "<null>"},
                     {"2", "102", "40", "", "a@b.com.br", "<null>", "<null>"},
                     {"3", "103", "40", "903", "a@b.com.br", "<null>", "<null>"}};
    const char* const select = "select ID, RPS_NUMERORPS, RPS_VALORSERVICOS, RET_NFSE_NUMERO, EMAIL_DESTINATARIO, "
                               "RPS_CCLASSTRIB, RET_IBSCBS_VCBS from NFSE_RPS order by ID";
    {
        tests::DatabaseSession db(path);
        EXPECT_EQ(kept, db.Rows(select));
        EXPECT_EQ((Rows {{"Escritório", "6201501", "<null>"}}),
                  db.Rows("select NOME, NOTAVIA_CNAE, NOTAVIA_ROTA_NACIONAL from CLIENTE"));
        // The program set's version is kept in its own VERSAO row, apart from row 1 used by the
        // common checks above.
        EXPECT_EQ("1.08", db.Value("select NUMERO from VERSAO where ID = 13"));
        // Values written into the new columns before the rerun must survive it.
        db.Exec("update NFSE_RPS set RPS_CCLASSTRIB = '000001', RET_IBSCBS_VCBS = '0.35' where ID = 1");
        db.Exec("insert into NOTAVIA_IBSCBS_PADRAO (CLIENTE_ID, ITEM_SERVICO, CST) values (7, '1.07', '000')");
        db.Commit();
    }

    // An upgrade cut short after its first statements is run again from the start: what it
    // already added stays, with whatever was written there since.
    TdmVersaoNotavia again;
    // Clearing the common list and keeping only the last program version reruns 1.08 alone on a
    // database that already has it.
    again.ScriptsCommon().Versions().clear();
    auto& versions = again.Scripts().Versions();
    versions.erase(versions.begin(), versions.end() - 1);
    ASSERT_EQ("1.08", versions.front().Version());
    EXPECT_NO_THROW(again.RunAllScripts(path));
    tests::DatabaseSession db(path);
    Rows changed = kept;
    // Only row 1's two new columns differ from the earlier snapshot.
    changed[0][5] = "000001";
    changed[0][6] = "0.35";
    EXPECT_EQ(changed, db.Rows(select));
    EXPECT_EQ((Rows {{"7", "1.07", "000"}}),
              db.Rows("select CLIENTE_ID, ITEM_SERVICO, CST from NOTAVIA_IBSCBS_PADRAO"));
}
