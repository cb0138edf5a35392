/*
 * Checks the schema that all the scripts build, run on a fresh copy of the database for each test
 * so no test sees another's rows. DatabaseSession::Rows returns every row as strings, Value
 * returns a single value, and Exec runs a statement and raises framework::DatabaseError when the
 * server refuses it; Value and Exec also take bound SqlValue parameters. A NULL column reads back
 * as "<null>".
 */
#include "framework/schema/dmVersaoNotavia.h"

#include "framework/data/DatabaseError.h"
#include "framework/schema/EmbeddedScripts.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using framework::SqlValue;
using Rows = std::vector<std::vector<std::string>>;

// The seed rows: one VERSAO row per script, modules 3 and 13, the ADMIN user with no password, and
// ADMIN given every routine of module 3 (TUDO = 'S').
TEST(TdmVersaoNotavia, AllScriptsBuildTheSchemaWithItsSeedRows)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    EXPECT_EQ((Rows {{"1", "COMMON.SQL", "1.08"}, {"13", "NOTAVIA-NFSE.SQL", "1.08"}}),
              db.Rows("select ID, SCRIPT, NUMERO from VERSAO order by ID"));
    EXPECT_EQ((Rows {{"3"}, {"13"}}), db.Rows("select ID from MODULO order by ID"));
    EXPECT_EQ("NOTAVIA NFSE", db.Value("select MODULO from MODULO where ID = 13"));
    // coalesce turns the NULL SENHA into an empty string, which would otherwise read back as
    // "<null>".
    EXPECT_EQ((Rows {{"1", "ADMIN", "", "Administrador", "Sistema", "T", "1"}}),
              db.Rows("select ID, USUARIO, coalesce(SENHA, ''), PRIMEIRO_NOME, ULTIMO_NOME, SUPERVISOR, SUPERVISORID "
                      "from USUARIO"));
    EXPECT_EQ((Rows {{"1", "3", "S"}}), db.Rows("select USUARIOID, MODULOID, TUDO from USUARIO_MODULO"));
    // gen_id with a step of 0 reads the generator without advancing it; a value of 1 matches the
    // seeded admin's ID, so the next user filled in by the trigger gets 2.
    EXPECT_EQ("1", db.Value("select gen_id(GEN_USUARIO_ID, 0) from RDB$DATABASE"));

    // Every table of the schema, and no other.
    EXPECT_EQ((Rows {{"BANCO"},
                     {"CIDADE_IBGE"},
                     {"CLIENTE"},
                     {"CONTA_CORRENTE"},
                     {"DADOS_EMPRESA"},
                     {"FORNECEDOR"},
                     {"MODULO"},
                     {"NFSE_RPS"},
                     {"NOTAVIA_IBSCBS_PADRAO"},
                     {"PARAMETROS"},
                     {"PRODUTO"},
                     {"ROTINA"},
                     {"UNIDADE"},
                     {"USUARIO"},
                     {"USUARIO_LOG"},
                     {"USUARIO_MODULO"},
                     {"USUARIO_ROTINA"},
                     {"VERSAO"}}),
              db.Rows("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where RDB$SYSTEM_FLAG = 0 order by 1"));
    // Settings of the database itself: 4096-byte pages, SQL dialect 3 and default character set
    // NONE.
    EXPECT_EQ("4096", db.Value("select MON$PAGE_SIZE from MON$DATABASE"));
    EXPECT_EQ("3", db.Value("select MON$SQL_DIALECT from MON$DATABASE"));
    EXPECT_EQ("NONE", db.Value("select trim(RDB$CHARACTER_SET_NAME) from RDB$DATABASE"));
}

TEST(TdmVersaoNotavia, CityTableHoldsEveryMunicipalityAndTheTwoCorrections)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    // Together with the next check, 5570 rows and 5570 distinct seven-character codes mean every
    // code is unique and seven characters long.
    EXPECT_EQ("5570", db.Value("select count(*) from CIDADE_IBGE"));
    EXPECT_EQ("5570",
              db.Value("select count(distinct CODIGO_MUNICIPIO) from CIDADE_IBGE "
                       "where char_length(CODIGO_MUNICIPIO) = 7"));
    EXPECT_EQ("27", db.Value("select count(distinct UF) from CIDADE_IBGE"));
    EXPECT_EQ((Rows {{"5300108", "Brasília", "BRASILIA"}}),
              db.Rows("select CODIGO_MUNICIPIO, NOME_CIDADE, NOME_CIDADE_LAYOUT from CIDADE_IBGE where UF = 'DF'"));
    // The six rows after ID 5564 are the ones appended after the main list.
    EXPECT_EQ((Rows {{"1504752"}, {"2206720"}, {"4212650"}, {"4220000"}, {"4314548"}, {"5006275"}}),
              db.Rows("select CODIGO_MUNICIPIO from CIDADE_IBGE where ID > 5564 order by ID"));
    // Each row is joined to the row with the next ID, and a pair counts when the later code is not
    // greater. Stopping at C.ID < 5564 leaves the appended rows out, so only the main list must
    // ascend strictly.
    EXPECT_EQ("0",
              db.Value("select count(*) from CIDADE_IBGE C join CIDADE_IBGE D on D.ID = C.ID + 1 "
                       "where C.ID < 5564 and D.CODIGO_MUNICIPIO <= C.CODIGO_MUNICIPIO"));
    // NOME_CIDADE_LAYOUT is the name in capitals without spaces or accents, with hyphens kept:
    // "Embu das Artes" becomes EMBUDASARTES and "Guajará-Mirim" becomes GUAJARA-MIRIM.
    EXPECT_EQ((Rows {{"3515004", "Embu das Artes", "EMBUDASARTES"}, {"3530805", "Mogi Mirim", "MOGIMIRIM"}}),
              db.Rows("select CODIGO_MUNICIPIO, NOME_CIDADE, NOME_CIDADE_LAYOUT from CIDADE_IBGE "
                      "where CODIGO_MUNICIPIO in ('3530805', '3515004') order by 1"));
    // The accented name is sent as a bound Text parameter, not written into the SQL text.
    EXPECT_EQ("GUAJARA-MIRIM",
              db.Value("select NOME_CIDADE_LAYOUT from CIDADE_IBGE where NOME_CIDADE = ?",
                       {SqlValue::Text("Guajará-Mirim")}));
}

// For each table, an explicit ID is kept and does not touch the table's generator, while a NULL ID
// takes the generator's next value.
TEST(TdmVersaoNotavia, TriggersFillOnlyAMissingId)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    // Rows that the cases below point to: bank 341 for CONTA_CORRENTE, and unit 50 and supplier 50
    // for PRODUTO.
    db.Exec("insert into BANCO (BANCO, NOME) values (341, 'Itaú')");
    db.Exec("insert into UNIDADE (ID, SIGLA) values (50, 'UN')");
    db.Exec("insert into FORNECEDOR (ID, NOME) values (50, 'F')");
    struct Case
    {
        const char* Table;
        const char* Columns; // besides ID, enough to satisfy the table's constraints
        const char* Values;
    };
    // Each case inserts twice, so a unique column gets a subquery that yields a new value on every
    // insert. With BANCO empty, max + 1 gives 1 and then 2, and USUARIO gets 'U' followed by its
    // current row count.
    const Case cases[] = {
        {"PARAMETROS", "PARAMETRO", "'P'"},
        {"CLIENTE", "NOME", "'C'"},
        {"UNIDADE", "SIGLA", "'U'"},
        {"BANCO", "BANCO", "(select coalesce(max(BANCO), 0) + 1 from BANCO)"},
        {"CONTA_CORRENTE", "BANCO, NUM_AGENCIA, NUM_CONTA", "341, '1', (select count(*) from CONTA_CORRENTE)"},
        {"FORNECEDOR", "NOME", "'F'"},
        {"PRODUTO", "UNIDADEID, FABRICANTEID", "50, 50"},
        {"USUARIO", "USUARIO", "(select 'U' || count(*) from USUARIO)"},
        {"USUARIO_LOG", "USUARIOID", "1"},
        {"ROTINA", "NOME", "'R'"},
        {"USUARIO_ROTINA", "STATUS", "1"},
        {"NFSE_RPS", "RPS_NumeroRps", "'1'"},
        {"NOTAVIA_IBSCBS_PADRAO", "CLIENTE_ID, ITEM_SERVICO", "1, (select 'I' || count(*) from NOTAVIA_IBSCBS_PADRAO)"},
        {"CIDADE_IBGE", "NOME_CIDADE", "'X'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Table);
        const std::string table = c.Table;
        // Every table listed must have a generator named GEN_<table>_ID.
        const std::string generator = "gen_id(GEN_" + table + "_ID, 0)";
        const int64_t before = std::stoll(db.Value("select " + generator + " from RDB$DATABASE"));
        // 900001 lies far above any ID the generator hands out here, so the explicit row cannot
        // clash with the one the trigger fills in.
        db.Exec("insert into " + table + " (ID, " + c.Columns + ") values (900001, " + c.Values + ")");
        EXPECT_EQ(std::to_string(before), db.Value("select " + generator + " from RDB$DATABASE"))
            << "an explicit ID must not advance the generator";
        db.Exec("insert into " + table + " (ID, " + c.Columns + ") values (null, " + c.Values + ")");
        // If before is 0, the NULL-ID row takes ID 1 and the generator now reads 1.
        EXPECT_EQ(std::to_string(before + 1), db.Value("select " + generator + " from RDB$DATABASE"));
        // Both rows exist: the explicit 900001 and the generated before + 1.
        EXPECT_EQ(
            "2",
            db.Value("select count(*) from " + table + " where ID in (900001, " + std::to_string(before + 1) + ")"));
    }
}

// The log trigger replaces the DATA and HORA the client sends. The 2001 values are dropped, and
// the row carries today's date and a time from the last minute, with one second of leeway ahead.
TEST(TdmVersaoNotavia, UserLogTakesTheServersDateAndTime)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    db.Exec("insert into USUARIO_LOG (USUARIOID, DATA, HORA, LOG) values (1, '2001-01-01', '01:02:03', 'x')");
    EXPECT_EQ("1",
              db.Value("select count(*) from USUARIO_LOG where DATA = current_date "
                       "and HORA between current_time - 60 and current_time + 1"));
}

// Changing a user's ID carries over to USUARIO_LOG and to CLIENTE.DESATIVACAO_PORID, deleting a
// user deletes that user's log, and a bank's number carries over to CONTA_CORRENTE.
TEST(TdmVersaoNotavia, DeletesAndKeyChangesCascade)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    db.Exec("insert into USUARIO (ID, USUARIO) values (7, 'MARIA')");
    db.Exec("insert into USUARIO_LOG (USUARIOID, LOG) values (7, 'entrou')");
    db.Exec("insert into USUARIO_LOG (USUARIOID, LOG) values (1, 'admin')");
    db.Exec("insert into CLIENTE (NOME, DESATIVACAO_PORID) values ('Cliente', 7)");
    db.Exec("insert into BANCO (BANCO, NOME) values (1, 'Banco do Brasil')");
    db.Exec("insert into CONTA_CORRENTE (BANCO, NUM_AGENCIA, NUM_CONTA) values (1, '0001', '123')");

    db.Exec("update USUARIO set ID = 8 where ID = 7");
    EXPECT_EQ("8", db.Value("select USUARIOID from USUARIO_LOG where LOG = 'entrou'"));
    EXPECT_EQ("8", db.Value("select DESATIVACAO_PORID from CLIENTE"));
    // The client's reference is cleared before the delete, so the delete tests only the log
    // cascade.
    db.Exec("update CLIENTE set DESATIVACAO_PORID = null");
    db.Exec("delete from USUARIO where ID = 8");
    // Only ADMIN's log is left; user 8's log went with the user.
    EXPECT_EQ((Rows {{"admin"}}), db.Rows("select LOG from USUARIO_LOG"));

    db.Exec("update BANCO set BANCO = 2 where BANCO = 1");
    EXPECT_EQ("2", db.Value("select BANCO from CONTA_CORRENTE"));
    // The bank is still referenced by the account, and the server refuses the delete.
    EXPECT_THROW(db.Exec("delete from BANCO"), framework::DatabaseError);
}

// A parameter is keyed by APELIDO, USUARIO, MODULO, PARAMETRO, ANO and MES; SETPARAMS takes the
// six key values followed by VALOR.
TEST(TdmVersaoNotavia, StoredParametersReadTheNewestMatchingRow)
{
    tests::DatabaseSession db(tests::CopySchemaDatabase());
    const std::string get = "select VALOR from GETPARAMS(?, ?, ?, ?, ?, ?)";
    auto key = [](const char* apelido, const char* usuario) {
        return std::vector<SqlValue> {SqlValue::Text(apelido),       SqlValue::Text(usuario), SqlValue::Text("NFSE"),
                                      SqlValue::Text("CERTIFICADO"), SqlValue::Integer(0),    SqlValue::Integer(0)};
    };
    auto set = [&](const char* apelido, const char* usuario, const char* valor) {
        std::vector<SqlValue> values = key(apelido, usuario);
        values.push_back(SqlValue::Text(valor));
        db.Exec("execute procedure SETPARAMS ?, ?, ?, ?, ?, ?, ?", values);
    };

    // A parameter with no row still gives one row, holding NULL.
    EXPECT_EQ((Rows {{"<null>"}}), db.Rows("select VALOR from GETPARAMS('', 'ADMIN', 'NFSE', 'NADA', 0, 0)"));
    set("", "ADMIN", "primeiro");
    set("", "ADMIN", "segundo");
    // The empty APELIDO is stored as NULL, and the second SETPARAMS replaced the first value
    // instead of adding a row.
    EXPECT_EQ("1", db.Value("select count(*) from PARAMETROS where APELIDO is null"));
    EXPECT_EQ("segundo", db.Value(get, key("", "ADMIN")));
    // Another user's value, or another company's, is not this one.
    EXPECT_EQ("<null>", db.Value(get, key("", "")));
    EXPECT_EQ("<null>", db.Value(get, key("EMP", "ADMIN")));

    // Two rows for one parameter: the count-then-insert of SETPARAMS lets concurrent writers
    // (and NULL keys) make them. Reading goes on working and sees the newest.
    db.Exec("insert into PARAMETROS (APELIDO, USUARIO, MODULO, PARAMETRO, ANO, MES, VALOR) "
            "values (null, 'ADMIN', 'NFSE', 'CERTIFICADO', 0, 0, 'terceiro')");
    // The row inserted directly duplicates the key; GETPARAMS returns a single row, holding the
    // newest value.
    EXPECT_EQ((Rows {{"terceiro"}}), db.Rows("select VALOR from GETPARAMS('', 'ADMIN', 'NFSE', 'CERTIFICADO', 0, 0)"));
}
