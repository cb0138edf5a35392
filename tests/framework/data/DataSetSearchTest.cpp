/*
 * Tests the search helpers. LocateNext and LocatePrior step a dataset to the next row whose given
 * fields contain the given texts, wrapping past either end and reporting it. FilteredSelect adds a
 * WHERE clause, built from field filters, to a select statement. UpperOutsideQuotes upper-cases
 * SQL outside its quotes. The fixture inserts five customers chosen so that a text can match one
 * row, several rows or only the current row, with two names differing only in case and accents.
 * Filtered runs a built statement so the clause is also checked against the database.
 */
#include "framework/data/DataSetSearch.h"

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDatabase.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using framework::FilterKind;
using framework::SqlValue;
using framework::TFieldFilter;

namespace {

// Customers named so that a text can match one, several or only the current row.
class DataSetSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_transaction.SetParams({"read_committed", "rec_version", "nowait"});
        m_database.SetDefaultTransaction(&m_transaction);
        m_database.SetDatabaseName(tests::CopySchemaDatabase());
        m_database.Open();
        // The rows get IDs 1 to 5 in this order. The step cases' record numbers and the filtered
        // name lists below follow from it.
        const std::pair<const char*, const char*> rows[] = {
            {"Brasil", "SP"}, {"Silva", "RJ"}, {"Souza", "SP"}, {"São João d'Oeste", "SC"}, {"SÃO PAULO", "SP"}};
        int id = 1;
        for (const auto& [nome, uf] : rows) {
            TCmIBSQL statement(&m_database, &m_transaction);
            statement.SetSQL("insert into CLIENTE (ID, CODIGO, NOME, UF) values (?, ?, ?, ?)");
            // Parameters are set by position, matching the four question marks in order.
            statement.Params(0).Value = SqlValue::Integer(id);
            statement.Params(1).Value = SqlValue::Text(std::to_string(id));
            statement.Params(2).Value = SqlValue::Text(nome);
            statement.Params(3).Value = SqlValue::Text(uf);
            statement.ExecQuery();
            ++id;
        }
        // Commits the inserts but keeps the transaction open, since the dataset opened next uses
        // the same one.
        m_transaction.CommitRetaining();
        m_clientes.SetDatabase(&m_database);
        m_clientes.SetTransaction(&m_transaction);
        m_clientes.SetSelectSQL("select ID, NOME, UF from CLIENTE order by ID");
        m_clientes.Open();
    }

    std::string Nome() const { return m_clientes.FieldByName("NOME").AsString(); }

    // The names the filtered statement returns, in ID order.
    std::string Filtered(const std::vector<TFieldFilter>& filters)
    {
        TCmDataSet query("Query");
        query.SetDatabase(&m_database);
        query.SetTransaction(&m_transaction);
        query.SetSelectSQL("select ID, NOME, UF from CLIENTE");
        // InitFields builds the field objects, so the callback can give FilteredSelect each
        // field's type before the select is replaced.
        query.InitFields();
        query.SetSelectSQL(
            framework::FilteredSelect(query.SelectSQL(), filters, [&](const std::string& name) -> const TField& {
                return query.FieldByName(name);
            }));
        // The built statement carries no ORDER BY, so the order is set separately. Results then
        // come back in ID order.
        query.SetOrderByFields("\"CLIENTE\".\"ID\"");
        query.Open();
        std::string names;
        for (query.First(); !query.Eof(); query.Next()) {
            // Names are joined with bars, for example "Brasil|Silva".
            names += (names.empty() ? "" : "|") + query.FieldByName("NOME").AsString();
        }
        return names;
    }

    TCmDatabase m_database;
    TCmTransaction m_transaction;
    TCmDataSet m_clientes {"CLIENTE"};
};

struct StepCase
{
    const char* Name;
    // A one-based record number, set before the search starts.
    int StartRecNo;
    bool Forward;
    std::vector<std::string> Fields;
    std::vector<std::string> Texts;
    bool Found;
    // Whether the search went past the last (or first) row and wrapped around.
    bool PassedEnd;
    // The NOME of the current record after the call.
    const char* EndsOn;
};

} // namespace

TEST_F(DataSetSearchTest, StepsToTheNextMatchWrappingAroundTheEnds)
{
    // "sil" matches rows 1 and 2. From 1 forward it reaches Silva without wrapping. From 2 it
    // wraps to Brasil. From 1 backward it wraps to the last match, Silva. "souza" matches only row
    // 3, so the search wraps around back to itself. With no match the record stays put, but the
    // whole set was passed. Two fields must match in the same row: "s" and "rj" match only Silva.
    // "são" matches rows 4 and 5 whatever their case.
    const StepCase cases[] = {
        {"forwards to the next match", 1, true, {"NOME"}, {"sil"}, true, false, "Silva"},
        {"past the end back to the first", 2, true, {"NOME"}, {"sil"}, true, true, "Brasil"},
        {"backwards past the start to the last", 1, false, {"NOME"}, {"sil"}, true, true, "Silva"},
        {"only the current row matches", 3, true, {"NOME"}, {"souza"}, true, true, "Souza"},
        {"nothing matches: stays put", 2, true, {"NOME"}, {"xyz"}, false, true, "Silva"},
        {"both columns must match in one row", 1, true, {"NOME", "UF"}, {"s", "rj"}, true, false, "Silva"},
        {"two columns, no row has both", 1, true, {"NOME", "UF"}, {"souza", "rj"}, false, true, "Brasil"},
        {"accented letters match in any case", 1, true, {"NOME"}, {"são"}, true, false, "São João d'Oeste"},
        {"and again the other spelling", 4, true, {"NOME"}, {"são"}, true, false, "SÃO PAULO"},
        {"no fields: nothing to look for", 1, true, {}, {}, false, false, "Brasil"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one dataset, and earlier cases moved it, so each one positions itself
        // first.
        m_clientes.SetRecNo(c.StartRecNo);
        bool passedEnd = false;
        const bool found = c.Forward ? framework::LocateNext(m_clientes, c.Fields, c.Texts, passedEnd)
                                     : framework::LocatePrior(m_clientes, c.Fields, c.Texts, passedEnd);
        EXPECT_EQ(found, c.Found);
        EXPECT_EQ(passedEnd, c.PassedEnd);
        EXPECT_EQ(Nome(), c.EndsOn);
    }
}

struct ConditionCase
{
    const char* Name;
    const char* Select;
    std::vector<TFieldFilter> Filters;
    const char* Expected;
};

TEST(DataSetSearch, BuildsTheConditionsFromTheOriginalText)
{
    // Stand-alone fields with no dataset: FilteredSelect only needs their names and types here.
    TField nome(nullptr, "NOME", TFieldType::ftString, false);
    TField cliente(nullptr, "CLIENTE", TFieldType::ftString, false);
    TField id(nullptr, "ID", TFieldType::ftInteger, false);
    const std::map<std::string, const TField*> fields = {{"NOME", &nome}, {"CLIENTE", &cliente}, {"ID", &id}};
    auto fieldOf = [&](const std::string& name) -> const TField& { return *fields.at(name); };
    // Equal values are joined with OR, NotEqual with AND. Contains upper-cases the value, wraps it
    // in % and compares against UPPER of the column. An accented value also folds that letter on
    // the column with REPLACE. An alias is written as its expression, C.NOME. An existing WHERE is
    // parenthesised and its ORDER BY dropped. An empty range bound is left out, and two empty
    // bounds add nothing. Apostrophes are doubled. Integers go unquoted. Inactive filters are
    // skipped, and groups are joined with AND.
    const ConditionCase cases[] = {
        {"equal to A or B, without a where clause",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::Equal, {"A", "B"}}},
         "select * from CLIENTE WHERE  ( NOME = 'A' OR NOME = 'B' ) "},
        {"different from both",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::NotEqual, {"A", "B"}}},
         "select * from CLIENTE WHERE  ( NOME <> 'A' AND NOME <> 'B' ) "},
        {"contains x or y",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::Contains, {"x", "y"}}},
         "select * from CLIENTE WHERE  ( UPPER(NOME) like ('%X%') OR UPPER(NOME) like ('%Y%') )"},
        {"contains an accented letter: the column folds it too",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::Contains, {"são"}}},
         "select * from CLIENTE WHERE  ( UPPER(REPLACE(NOME, 'ã', 'Ã')) like ('%SÃO%') )"},
        {"an alias is written as its expression",
         "select C.ID, C.NOME AS CLIENTE from CLIENTE C",
         {{true, "CLIENTE", FilterKind::Equal, {"A"}}},
         "select C.ID, C.NOME AS CLIENTE from CLIENTE C WHERE  ( C.NOME = 'A' ) "},
        {"the caller's condition is kept, in parentheses",
         "select * from CLIENTE where ID > 1 or ID < 0 order by NOME",
         {{true, "ID", FilterKind::Equal, {"5"}}},
         "select * from CLIENTE where (ID > 1 or ID < 0) AND  ( ID = 5 ) "},
        {"a range with both bounds",
         "select * from CLIENTE",
         {{true, "ID", FilterKind::Range, {"2", "4"}}},
         "select * from CLIENTE WHERE  ( ID >= 2 AND ID <= 4 ) "},
        {"a range with only a minimum omits the maximum",
         "select * from CLIENTE",
         {{true, "ID", FilterKind::Range, {"2", ""}}},
         "select * from CLIENTE WHERE  ( ID >= 2 ) "},
        {"a range with no bounds adds nothing",
         "select * from CLIENTE",
         {{true, "ID", FilterKind::Range, {"", ""}}},
         "select * from CLIENTE"},
        {"an apostrophe stays inside the literal",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::Equal, {"d'Oeste' or 1=1 --"}}},
         "select * from CLIENTE WHERE  ( NOME = 'd''Oeste'' or 1=1 --' ) "},
        {"two groups joined by AND; inactive filters ignored",
         "select * from CLIENTE",
         {{true, "NOME", FilterKind::Equal, {"A"}},
          {false, "ID", FilterKind::Equal, {"1"}},
          {true, "ID", FilterKind::NotEqual, {"3"}}},
         "select * from CLIENTE WHERE  ( NOME = 'A' )  AND  ( ID <> 3 ) "},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(framework::FilteredSelect(c.Select, c.Filters, fieldOf), c.Expected);
    }
    // A value that is no value of its field's kind stops the building.
    EXPECT_THROW(
        framework::FilteredSelect("select * from CLIENTE", {{true, "ID", FilterKind::Equal, {"dez"}}}, fieldOf),
        framework::LiteralError);
    EXPECT_THROW(
        framework::FilteredSelect("select * from CLIENTE", {{true, "ID", FilterKind::Contains, {"1"}}}, fieldOf),
        framework::LiteralError);
}

TEST(DataSetSearch, UpperCasesOnlyOutsideQuotes)
{
    // Text inside single quotes and inside double-quoted identifiers keeps its case. A double
    // quote inside a single-quoted literal does not end it. After a literal that is never closed,
    // the rest stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"select * from cliente where nome = 'Ana'", "SELECT * FROM CLIENTE WHERE NOME = 'Ana'"},
        {"select \"Nome\" from t where x = 'it''s ok' and y = 1",
         "SELECT \"Nome\" FROM T WHERE X = 'it''s ok' AND Y = 1"},
        {"select 'a\"b' from t", "SELECT 'a\"b' FROM T"},
        {"select x from t where y = 'open", "SELECT X FROM T WHERE Y = 'open"},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(framework::UpperOutsideQuotes(sql), expected);
    }
}

TEST_F(DataSetSearchTest, TheDatabaseReturnsWhatTheFiltersAskFor)
{
    // Both spellings find both São rows, so matching ignores case for accented letters too.
    EXPECT_EQ(Filtered({{true, "NOME", FilterKind::Contains, {"SÃO"}}}), "São João d'Oeste|SÃO PAULO");
    EXPECT_EQ(Filtered({{true, "NOME", FilterKind::Contains, {"são"}}}), "São João d'Oeste|SÃO PAULO");
    // Only a minimum of 4 gives IDs 4 and 5. Only a maximum of 2 gives IDs 1 and 2.
    EXPECT_EQ(Filtered({{true, "ID", FilterKind::Range, {"4", ""}}}), "São João d'Oeste|SÃO PAULO");
    EXPECT_EQ(Filtered({{true, "ID", FilterKind::Range, {"", "2"}}}), "Brasil|Silva");
    // The doubled apostrophe reaches the database as one, so the exact name matches.
    EXPECT_EQ(Filtered({{true, "NOME", FilterKind::Equal, {"São João d'Oeste"}}}), "São João d'Oeste");
    // UF SP and a NOME containing s: Brasil, Souza and SÃO PAULO. São João is in SC and Silva in
    // RJ.
    EXPECT_EQ(Filtered({{true, "UF", FilterKind::Equal, {"SP"}}, {true, "NOME", FilterKind::Contains, {"s"}}}),
              "Brasil|Souza|SÃO PAULO");
}
