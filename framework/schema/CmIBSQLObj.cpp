/*
 * Runs SQL scripts in the manner of an interactive SQL tool. SplitStatements cuts lines into
 * statements, honouring SET TERM and block comments, and ExecuteScript passes each one to
 * RunStatement. RunStatement skips tool-only commands, handles dialect, character set, AUTODDL,
 * CONNECT, CREATE DATABASE and INPUT itself, and prepares every other statement in a read-only
 * transaction to learn its type. It then executes that statement in the default or the DDL
 * transaction. Connection settings live in the object from one statement to the next, while a Run
 * holds one execution's transactions, and failures surface as EISQLException carrying the
 * offending statement or name.
 */
#include "framework/schema/CmIBSQLObj.h"

#include "framework/data/CmDatabase.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/data/SqlStatement.h"
#include "platform/Cp1252.h"
#include "platform/TextRules.h"

#include <fstream>
#include <iterator>
#include <sstream>

using framework::DatabaseError;
using framework::SqlStatement;
using framework::SqlStatementType;

namespace {

const char* const kParseError = "Unable to parse script";
const char* const kNoConnection = "No active connection";

std::string Trimmed(std::string_view text)
{
    return std::string(platform::Trim(text));
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// 1-based position of the first occurrence, 0 when absent.
size_t Pos(std::string_view needle, std::string_view text)
{
    // For example, Pos(";", "a;b") gives 2; callers subtract one before erasing.
    const size_t at = text.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

// Splits on whitespace by stream extraction, so quotes are not respected: a quoted value holding a
// blank becomes two words.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream stream {std::string(text)};
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

bool IsBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name in quotes at the start of text: it ends at the matching quote that is followed by a
// blank, a line break or the end, so a path may hold the quote character itself.
bool ReadQuotedName(std::string_view text, std::string& name, std::string& rest)
{
    if (text.empty() || (text[0] != '\'' && text[0] != '"')) {
        return false;
    }
    const char quote = text[0];
    for (size_t at = 1; at < text.size(); ++at) {
        // For example, 'it's.fdb' USER a gives the name it's.fdb and the rest " USER a", because
        // the inner quote is followed by s and not by a blank. With no qualifying closing quote
        // the result is false.
        if (text[at] == quote && (at + 1 == text.size() || IsBreak(text[at + 1]))) {
            name = std::string(text.substr(1, at - 1));
            rest = std::string(text.substr(at + 1));
            return true;
        }
    }
    return false;
}

std::string Unquote(const std::string& value)
{
    // Strips one matching pair only; a lone quote character is returned as it is because its size
    // is below two.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Statements are only prepared in this transaction, never run: read-only and read committed,
// its commit costs the server no write (a script of five thousand inserts commits it five
// thousand times).
std::unique_ptr<TCmTransaction> NewPrepareTransaction(TCmDatabase& database)
{
    auto transaction = std::make_unique<TCmTransaction>("PrepareTrans");
    transaction->SetParams({"read", "read_committed", "rec_version", "nowait"});
    transaction->SetDefaultDatabase(&database);
    return transaction;
}

} // namespace

// Adds to DatabaseError a code for the kind of failure and the statement or name involved, which
// ReportScriptFailure shows as the command.
EISQLException::EISQLException(TEISQLExceptionCode code, const std::string& message, std::string text, int32_t sqlCode,
                               int64_t ibErrorCode)
    : DatabaseError(sqlCode, ibErrorCode, message)
    , m_ExceptionCode(code)
    , m_Text(std::move(text))
{ }

// The transactions one run works with: the ordinary one, the DDL one (possibly the same) and
// the one it prepares statements in, which it owns.
struct TCmIBSQLObj::Run
{
    // Both stay null when the script starts without a connected database; RunStatement then
    // refuses ordinary statements until CONNECT or CREATE fills them.
    TCmTransaction* Default = nullptr;
    TCmTransaction* DDL = nullptr;
    std::unique_ptr<TCmTransaction> Prepare;
};

TCmIBSQLObj::TCmIBSQLObj() = default;

TCmIBSQLObj::~TCmIBSQLObj()
{
    // The database may be someone else's and outlive us: take our transactions off its list.
    m_ownTransactions.clear();
}

std::vector<std::string> TCmIBSQLObj::SplitStatements(const std::vector<std::string>& lines,
                                                      const std::string& terminator)
{
    std::vector<std::string> result;
    std::string pending;
    std::string term = terminator;
    size_t i = 0;
    const size_t n = lines.size();
    while (i < n) {
        const std::string& line = lines[i++];
        const std::string trimmed = Trimmed(line);
        if (trimmed.empty()) {
            continue;
        }
        if (trimmed == "*/") {
            if (!result.empty()) {
                result.back() += line;
            }
            continue;
        }
        if (StartsWith(trimmed, "/*")) {
            // A comment closed on its own line is dropped with whatever follows it there.
            if (line.find("*/") == std::string::npos) {
                const size_t opened = i - 1;
                while (i < n && lines[i].find("*/") == std::string::npos) {
                    ++i;
                }
                if (i >= n) {
                    throw EISQLException(TEISQLExceptionCode::eiParse, kParseError, lines[opened]);
                }
                pending = " " + lines[i].substr(lines[i].find("*/") + 2);
                ++i;
            }
            continue;
        }
        if (StartsWith(platform::UpperAscii(trimmed), "SET TERM")) {
            // With terminator ";", the line "SET TERM ^ ;" leaves "^ ;", loses the ";" and becomes
            // "^". "SET TERM ; ^" under "^" likewise restores ";".
            std::string rest = Trimmed(std::string_view(trimmed).substr(8));
            const size_t at = rest.find(term);
            if (at != std::string::npos) {
                rest.erase(at, term.size());
            }
            term = Trimmed(rest);
            continue;
        }
        const size_t p = Pos(term, trimmed);
        const size_t c = Pos("/*", line);
        std::string text;
        if (EndsWith(trimmed, term) || c > p) {
            std::string statement = trimmed;
            if (p > 0) {
                statement.erase(p - 1, term.size());
            }
            text = Trimmed(pending + " " + statement);
        } else {
            text = pending + " " + line;
            while (i < n) {
                const std::string& next = lines[i++];
                if (platform::Trim(next).empty()) {
                    continue;
                }
                text += "\r\n" + next;
                const size_t q = next.find(term);
                const size_t cc = next.find("/*");
                if (q != std::string::npos && (q + term.size() == next.size() || (cc != std::string::npos && q < cc))) {
                    break;
                }
            }
            const size_t at = text.find(term);
            if (at != std::string::npos) {
                text.erase(at, term.size());
            }
            text = Trimmed(text);
        }
        if (!text.empty()) {
            result.push_back(text);
        }
        // Pending comment text belongs to one statement only.
        pending.clear();
    }
    return result;
}

TCmDatabase& TCmIBSQLObj::EnsureDatabase()
{
    // Without an assigned database an owned one is created, and m_Database points at it from then
    // on.
    if (!m_Database) {
        m_ownDatabase = std::make_unique<TCmDatabase>("IBSQLObj");
        m_Database = m_ownDatabase.get();
    }
    return *m_Database;
}

void TCmIBSQLObj::ExecuteScript()
{
    // Terminator, dialect and character set go back to their defaults on every run, while AutoDDL
    // keeps its last value.
    m_terminator = ";";
    m_dialect = 3;
    m_charSet = "None";
    std::vector<std::string> statements;
    try {
        statements = SplitStatements(m_Query, m_terminator);
    } catch (const EISQLException& error) {
        throw EISQLException(TEISQLExceptionCode::eiParse, kParseError, error.Text());
    }

    Run run;
    // Transactions are taken from the configured indexes only when a connection is already open.
    // Statements run in order, and the first exception stops the rest, while work already
    // committed stays.
    if (m_Database && m_Database->Connected()) {
        run.Default = m_Database->Transactions(m_DefaultTransIDX);
        run.DDL = m_Database->Transactions(m_DDLTransIDX);
        run.Prepare = NewPrepareTransaction(*m_Database);
    }
    for (const std::string& statement : statements) {
        RunStatement(run, statement);
    }
}

void TCmIBSQLObj::RunStatement(Run& run, const std::string& statement)
{
    const std::string upper = platform::UpperAscii(Trimmed(statement));
    // The order of checks matters: "IN " needs its blank so INSERT and INTO pass through, and "SET
    // AUTO" also covers SET AUTODDL.
    for (const char* ignored : {"BLOBDUMP", "EDIT", "EXIT", "HELP", "QUIT", "SHOW "}) {
        if (StartsWith(upper, ignored)) {
            return;
        }
    }
    if (StartsWith(upper, "IN ") || StartsWith(upper, "INPUT")) {
        DoInput(run, statement);
        return;
    }
    for (const char* toolSwitch : {"SET COUNT", "SET ECHO", "SET LIST", "SET PLAN", "SET STATS", "SET TIME"}) {
        if (StartsWith(upper, toolSwitch)) {
            return;
        }
    }
    if (StartsWith(upper, "SET NAMES")) {
        // The name keeps its original case and is used only by a later CONNECT.
        m_charSet = Trimmed(std::string_view(Trimmed(statement)).substr(9));
        return;
    }
    if (StartsWith(upper, "SET SQL DIALECT")) {
        try {
            // For "SET SQL DIALECT 3", the text from index 16 is "3". Text that stoi cannot read
            // becomes an "Invalid SQL dialect" error.
            m_dialect = std::stoi(upper.substr(std::min<size_t>(16, upper.size())));
        } catch (const std::exception&) {
            throw EISQLException(TEISQLExceptionCode::eiStatement, "Invalid SQL dialect", statement);
        }
        if (m_Database) {
            m_Database->SetSQLDialect(m_dialect);
        }
        return;
    }
    if (StartsWith(upper, "SET AUTODDL") || StartsWith(upper, "SET AUTO")) {
        const std::vector<std::string> words = Words(upper);
        // AUTODDL is off only when the third word is exactly OFF: "SET AUTODDL OFF" gives false,
        // and "SET AUTODDL ON" or a bare "SET AUTODDL" gives true.
        m_AutoDDL = !(words.size() > 2 && words[2] == "OFF");
        return;
    }
    if (StartsWith(upper, "DROP DATABASE")) {
        if (!m_Database || !m_Database->Connected()) {
            throw EISQLException(TEISQLExceptionCode::eiConnection, kNoConnection, statement);
        }
        try {
            m_Database->DropDatabase();
        } catch (const DatabaseError& error) {
            throw EISQLException(TEISQLExceptionCode::eiStatement, error.what(), statement, error.SQLCode(),
                                 error.IBErrorCode());
        }
        return;
    }
    if (StartsWith(upper, "CREATE DATABASE")) {
        // 15 and 13 are the lengths of the keywords CREATE DATABASE and CREATE SCHEMA, so the
        // quoted name is read right after them.
        DoCreateDatabase(run, statement, 15);
        return;
    }
    if (StartsWith(upper, "CREATE SCHEMA")) {
        DoCreateDatabase(run, statement, 13);
        return;
    }
    if (StartsWith(upper, "CONNECT")) {
        DoConnect(run, statement);
        return;
    }

    if (!m_Database || !m_Database->Connected() || !run.Prepare) {
        throw EISQLException(TEISQLExceptionCode::eiConnection, kNoConnection, statement);
    }
    SqlStatement sql(m_Database, run.Prepare.get());
    // Procedure and trigger bodies use ":NAME" for their own variables.
    sql.SetParamCheck(false);
    SqlStatementType kind = SqlStatementType::Unknown;
    try {
        // The statement is only prepared, to learn its type, and the prepare transaction is
        // committed straight away. On failure it is rolled back and the error is rethrown with the
        // server's codes.
        sql.SetSQL(statement);
        kind = sql.StatementType();
        run.Prepare->Commit();
    } catch (const DatabaseError& error) {
        if (run.Prepare->InTransaction()) {
            run.Prepare->Rollback();
        }
        throw EISQLException(TEISQLExceptionCode::eiStatement, error.what(), statement, error.SQLCode(),
                             error.IBErrorCode());
    }

    switch (kind) {
    // COMMIT and ROLLBACK are not executed as statements; they are applied to both transactions,
    // and when those are the same, the second check finds it already ended.
    case SqlStatementType::Commit:
        for (TCmTransaction* transaction : {run.Default, run.DDL}) {
            if (transaction->InTransaction()) {
                transaction->Commit();
            }
        }
        return;
    case SqlStatementType::Rollback:
        for (TCmTransaction* transaction : {run.Default, run.DDL}) {
            if (transaction->InTransaction()) {
                transaction->Rollback();
            }
        }
        return;
    // DDL and SET GENERATOR run in the DDL transaction and are committed at once under AutoDDL.
    // Otherwise they stay open for a later COMMIT or for the caller.
    case SqlStatementType::DDL:
    case SqlStatementType::SetGenerator:
        try {
            sql.SetTransaction(run.DDL);
            sql.ExecQuery();
            sql.Close();
            if (m_AutoDDL) {
                run.DDL->Commit();
            }
        } catch (const DatabaseError& error) {
            if (m_AutoDDL && run.DDL->InTransaction()) {
                run.DDL->Rollback();
            }
            throw EISQLException(TEISQLExceptionCode::eiStatement, error.what(), statement, error.SQLCode(),
                                 error.IBErrorCode());
        }
        return;
    default:
        try {
            // Other statements stay open in the default transaction until a COMMIT statement or
            // the caller commits them, and are not rolled back here on failure.
            sql.SetTransaction(run.Default);
            sql.ExecQuery();
            sql.Close();
        } catch (const DatabaseError& error) {
            throw EISQLException(TEISQLExceptionCode::eiStatement, error.what(), statement, error.SQLCode(),
                                 error.IBErrorCode());
        }
        return;
    }
}

// The database name must be quoted, and the remaining text becomes a single parameter with double
// quotes turned into single ones. For example, 'x.fdb' USER "a" PASSWORD "b" gives the parameter
// USER 'a' PASSWORD 'b'.
void TCmIBSQLObj::DoCreateDatabase(Run& run, const std::string& statement, size_t keywordLength)
{
    std::string name;
    std::string rest;
    if (!ReadQuotedName(platform::TrimLeft(std::string_view(statement).substr(keywordLength)), name, rest)) {
        throw EISQLException(TEISQLExceptionCode::eiConnection, "An error occured parsing CREATE statement.",
                             statement);
    }
    for (char& c : rest) {
        if (c == '"') {
            c = '\'';
        }
    }
    std::vector<std::string> params;
    if (!platform::Trim(rest).empty()) {
        params.push_back(Trimmed(rest));
    }
    Reconnect(run, name, std::move(params), true);
}

void TCmIBSQLObj::DoConnect(Run& run, const std::string& statement)
{
    std::string name;
    std::string rest;
    if (!ReadQuotedName(platform::TrimLeft(std::string_view(statement).substr(7)), name, rest)) {
        throw EISQLException(TEISQLExceptionCode::eiConnection, "An error occured parsing CONNECT statement.",
                             statement);
    }
    std::vector<std::string> params;
    const std::vector<std::string> words = Words(rest);
    // Options come in keyword and value pairs, and a keyword without a value or one not listed
    // throws. For example, 'db.fdb' USER 'u' PASSWORD 'p' gives USER_NAME=u and PASSWORD=p, while
    // a ROLE value is kept with its quotes.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string option = platform::UpperAscii(words[i]);
        if (i + 1 >= words.size()) {
            throw EISQLException(TEISQLExceptionCode::eiConnection, "An error occured parsing CONNECT statement.",
                                 statement);
        }
        const std::string& value = words[++i];
        if (option == "USER" || option == "USERNAME") {
            params.push_back("USER_NAME=" + Unquote(value));
        } else if (option == "PASS" || option == "PASSWORD") {
            params.push_back("PASSWORD=" + Unquote(value));
        } else if (option == "ROLE") {
            params.push_back("SQL_ROLE_NAME=" + value);
        } else if (option == "CACHE") {
            params.push_back("NUM_BUFFERS=" + Unquote(value));
        } else {
            throw EISQLException(TEISQLExceptionCode::eiConnection, "An error occured parsing CONNECT statement.",
                                 statement);
        }
    }
    // The character set from SET NAMES is added unless it is empty or NONE, and the current
    // dialect is always added.
    if (!m_charSet.empty() && platform::UpperAscii(m_charSet) != "NONE") {
        params.push_back("lc_ctype=" + m_charSet);
    }
    params.push_back("isc_dpb_sql_dialect=" + std::to_string(m_dialect));
    Reconnect(run, name, std::move(params), false);
}

// Refuses to switch while the default transaction is active, closes any current connection, then
// opens or creates with the new parameters. Fresh default and DDL transactions owned by this
// object replace the caller's for the rest of the run, and their indexes are stored so a nested
// INPUT finds them.
void TCmIBSQLObj::Reconnect(Run& run, const std::string& name, std::vector<std::string> params, bool create)
{
    TCmDatabase& database = EnsureDatabase();
    if (database.Connected()) {
        if (run.Default && run.Default->InTransaction()) {
            throw EISQLException(TEISQLExceptionCode::eiConnection,
                                 "Transaction is active\r\nCommit or Rollback the current transaction", name);
        }
        run.Prepare.reset();
        database.Close();
    }
    // Also covers the case where no connection was open, and so no earlier reset happened.
    run.Prepare.reset();
    try {
        database.SetDatabaseName(name);
        database.SetSQLDialect(m_dialect);
        database.SetParams(std::move(params));
        if (create) {
            database.CreateDatabase();
        } else {
            database.Open();
        }
    } catch (const DatabaseError& error) {
        throw EISQLException(TEISQLExceptionCode::eiConnection, error.what(), name, error.SQLCode(),
                             error.IBErrorCode());
    }
    auto ordinary = std::make_unique<TCmTransaction>("DefaultTrans");
    ordinary->SetParams(framework::DefaultTransactionParams());
    ordinary->SetDefaultDatabase(&database);
    auto ddl = std::make_unique<TCmTransaction>("DDLTrans");
    ddl->SetParams(framework::DefaultTransactionParams());
    ddl->SetDefaultDatabase(&database);
    // The indexes are looked up after SetDefaultDatabase has attached each transaction to the
    // database.
    m_DefaultTransIDX = database.FindTransaction(ordinary.get());
    m_DDLTransIDX = database.FindTransaction(ddl.get());
    run.Default = ordinary.get();
    run.DDL = ddl.get();
    m_ownTransactions.push_back(std::move(ordinary));
    m_ownTransactions.push_back(std::move(ddl));
    run.Prepare = NewPrepareTransaction(database);
}

void TCmIBSQLObj::DoInput(Run& /*run*/, const std::string& statement)
{
    const std::string trimmed = Trimmed(statement);
    const size_t blank = trimmed.find_first_of(" \t\r\n");
    // The file name is everything after the first blank, unquoted, so "INPUT 'more.sql'" reads
    // more.sql.
    const std::string fileName = Unquote(blank == std::string::npos ? "" : Trimmed(trimmed.substr(blank + 1)));
    std::ifstream file(fileName, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves its fail state set without end of file, so it throws
    // just as a failed read does.
    if (!file.good() && !file.eof()) {
        throw EISQLException(TEISQLExceptionCode::eiFile, "Não foi possível ler o arquivo " + fileName, fileName);
    }
    // The nested runner shares the database, the indexes and AutoDDL but starts with default
    // terminator, dialect and character set. Settings changed inside the file do not flow back to
    // this runner.
    TCmIBSQLObj nested;
    nested.SetDatabase(m_Database);
    nested.SetDefaultTransIDX(m_DefaultTransIDX);
    nested.SetDDLTransIDX(m_DDLTransIDX);
    nested.SetAutoDDL(m_AutoDDL);
    // Script files are written in the program's code page, like every file it reads.
    nested.SetQuery(platform::SplitLines(platform::Cp1252ToUtf8Lossy(content)));
    nested.ExecuteScript();
}
