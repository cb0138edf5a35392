/*
 * Runs one Firebird statement. It rewrites named parameters to positional markers, prepares the
 * statement on the server, binds values into an input message of its own layout, executes it, and
 * decodes output rows into SqlColumn values. The usual order is SetSQL, which parses the
 * parameters, then Prepare, which reads metadata and caches the output column layout, then
 * ExecQuery, which builds the input and either opens a cursor or executes once, then Next and
 * ReadRow, which fill the fields. A prepared statement registers with its database, and an open
 * cursor registers with its transaction. Text crosses to the server in cp1252 and comes back as
 * UTF-8.
 */
#include "framework/data/SqlStatement.h"

#include "framework/data/CmDatabase.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/DatabaseError.h"
#include "platform/Cp1252.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace framework {
namespace {

// Firebird's OCTETS character set. Columns in it are read as binary, and binary values for
// non-text places are sent in it.
constexpr unsigned kCharsetOctets = 1;
// The size of each BLOB segment written and of the shared read buffer.
constexpr size_t kBlobSegment = 32768;

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    // Digits and '$' only count after the first character, so ":1" is left as text while ":A1$" is
    // one name.
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}

bool IsTextType(unsigned type)
{
    // Callers pass the type with the nullable bit already cleared (& ~1u).
    return type == SQL_TEXT || type == SQL_VARYING;
}

// memcpy reads and writes at any offset of the byte buffers without alignment or aliasing
// assumptions; WriteAt below does the same.
template <typename T>
T ReadAt(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(unsigned char* at, const T& value)
{
    std::memcpy(at, &value, sizeof(T));
}

// A negative scale divides by a power of ten: 12345 with scale -2 gives 123.45. A scale of 0 or
// more stays an integer.
SqlValue Scaled(int64_t value, int scale)
{
    if (scale >= 0) {
        return SqlValue::Integer(value);
    }
    return SqlValue::Double(static_cast<double>(value) / std::pow(10.0, -scale));
}

// Takes an existing DateTime so that, for a timestamp, DecodeTime can add the time to a decoded
// date.
platform::DateTime DecodeDate(ISC_DATE date, platform::DateTime value = {})
{
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    fb::Util()->decodeDate(date, &year, &month, &day);
    value.Year = static_cast<int>(year);
    value.Month = static_cast<int>(month);
    value.Day = static_cast<int>(day);
    return value;
}

platform::DateTime DecodeTime(ISC_TIME time, platform::DateTime value = {})
{
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned fractions = 0;
    fb::Util()->decodeTime(time, &hours, &minutes, &seconds, &fractions);
    value.Hour = static_cast<int>(hours);
    value.Minute = static_cast<int>(minutes);
    value.Second = static_cast<int>(seconds);
    // Firebird counts time fractions in ten-thousandths of a second, so dividing by 10 gives
    // milliseconds. 12345 gives 1234 ms, and the last digit is dropped.
    value.Millisecond = static_cast<int>(fractions / 10);
    return value;
}

ISC_DATE EncodeDate(const platform::DateTime& value)
{
    return fb::Util()->encodeDate(static_cast<unsigned>(value.Year), static_cast<unsigned>(value.Month),
                                  static_cast<unsigned>(value.Day));
}

ISC_TIME EncodeTime(const platform::DateTime& value)
{
    // This is the inverse of DecodeTime: 250 ms becomes 2500 fractions.
    return fb::Util()->encodeTime(static_cast<unsigned>(value.Hour), static_cast<unsigned>(value.Minute),
                                  static_cast<unsigned>(value.Second), static_cast<unsigned>(value.Millisecond * 10));
}

// The bytes a value stores in a text or BLOB column: cp1252 for text, raw for binary.
std::string StoredBytes(const SqlParameter& param)
{
    const SqlValue& value = param.Value;
    // Binary values pass their bytes unchanged. Everything else is taken as text and converted
    // from UTF-8 to cp1252.
    if (value.Kind() == SqlValueKind::Binary) {
        return value.AsBytes();
    }
    try {
        return platform::Utf8ToCp1252(value.AsString());
    } catch (const platform::EncodingError& error) {
        // A character with no cp1252 form becomes a DatabaseError that names the parameter.
        throw DatabaseError("O valor do parâmetro " + param.Name +
                            " tem um caractere que o banco de dados não comporta: " + error.what());
    }
}

SqlStatementType TypeOf(unsigned type)
{
    // Maps the server's isc_info_sql_stmt codes. Any other code gives Unknown.
    switch (type) {
    case isc_info_sql_stmt_select:
        return SqlStatementType::Select;
    case isc_info_sql_stmt_insert:
        return SqlStatementType::Insert;
    case isc_info_sql_stmt_update:
        return SqlStatementType::Update;
    case isc_info_sql_stmt_delete:
        return SqlStatementType::Delete;
    case isc_info_sql_stmt_ddl:
        return SqlStatementType::DDL;
    case isc_info_sql_stmt_get_segment:
        return SqlStatementType::GetSegment;
    case isc_info_sql_stmt_put_segment:
        return SqlStatementType::PutSegment;
    case isc_info_sql_stmt_exec_procedure:
        return SqlStatementType::ExecProcedure;
    case isc_info_sql_stmt_start_trans:
        return SqlStatementType::StartTransaction;
    case isc_info_sql_stmt_commit:
        return SqlStatementType::Commit;
    case isc_info_sql_stmt_rollback:
        return SqlStatementType::Rollback;
    case isc_info_sql_stmt_select_for_upd:
        return SqlStatementType::SelectForUpdate;
    case isc_info_sql_stmt_set_generator:
        return SqlStatementType::SetGenerator;
    case isc_info_sql_stmt_savepoint:
        return SqlStatementType::SavePoint;
    default:
        return SqlStatementType::Unknown;
    }
}

SqlColumnType ColumnTypeOf(unsigned type, int subType)
{
    switch (type) {
    case SQL_VARYING:
        return SqlColumnType::Text;
    case SQL_TEXT:
        return SqlColumnType::FixedText;
    case SQL_BLOB:
        // BLOB subtype 1 is text (memo). Every other subtype is binary.
        return subType == 1 ? SqlColumnType::Memo : SqlColumnType::Blob;
    case SQL_SHORT:
        return SqlColumnType::SmallInt;
    case SQL_LONG:
        return SqlColumnType::Integer;
    case SQL_INT64:
        return SqlColumnType::BigInt;
    case SQL_FLOAT:
        return SqlColumnType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return SqlColumnType::Double;
    case SQL_TYPE_DATE:
        return SqlColumnType::Date;
    case SQL_TYPE_TIME:
        return SqlColumnType::Time;
    case SQL_TIMESTAMP:
        return SqlColumnType::Timestamp;
    case SQL_BOOLEAN:
        return SqlColumnType::Boolean;
    default:
        return SqlColumnType::Unknown;
    }
}

} // namespace

SqlStatement::SqlStatement(TCmDatabase* database, TCmTransaction* transaction)
{
    SetDatabase(database);
    SetTransaction(transaction);
}

SqlStatement::~SqlStatement()
{
    Unprepare();
    if (m_Database) {
        m_Database->RemoveStatement(this);
    }
}

void SqlStatement::SetDatabase(TCmDatabase* database)
{
    // A change of database invalidates the prepared handle, which belongs to the old attachment.
    // So the statement is unprepared and leaves the old database's list.
    if (database == m_Database) {
        return;
    }
    Unprepare();
    if (m_Database) {
        m_Database->RemoveStatement(this);
    }
    m_Database = database;
}

TCmTransaction* SqlStatement::Transaction() const
{
    if (m_Transaction) {
        return m_Transaction;
    }
    // With no transaction of its own, the statement uses the database's default, or null when
    // there is no database.
    return m_Database ? m_Database->DefaultTransaction() : nullptr;
}

void SqlStatement::SetTransaction(TCmTransaction* transaction)
{
    if (transaction == m_Transaction) {
        return;
    }
    // Only an open cursor depends on the transaction, so the prepared statement is kept.
    Close();
    m_Transaction = transaction;
}

void SqlStatement::SetSQL(std::string utf8)
{
    // New text invalidates the prepared handle. Parameters are reparsed at once, so values set
    // before are lost.
    Unprepare();
    m_SQL = std::move(utf8);
    ParseParams();
}

void SqlStatement::SetParamCheck(bool check)
{
    if (check == m_ParamCheck) {
        return;
    }
    // The flag decides whether names are rewritten, so the server text and the parameter list are
    // rebuilt.
    Unprepare();
    m_ParamCheck = check;
    ParseParams();
}

// ":NAME" outside literals, quoted names and comments becomes "?"; the same name in several
// places is one parameter. A bare "?" is an unnamed parameter of its own.
void SqlStatement::ParseParams()
{
    m_params.clear();
    m_slots.clear();
    std::string text;
    // Without the check the text goes to the server verbatim. The parameters then come only from
    // Prepare, one per marker the server counts.
    if (!m_ParamCheck) {
        text = m_SQL;
    } else {
        const std::string& sql = m_SQL;
        size_t i = 0;
        while (i < sql.size()) {
            const char c = sql[i];
            // A quoted literal or identifier is copied whole, so a colon inside it is not a
            // parameter. A doubled quote ends one run and starts the next, which copies the same
            // bytes. An unclosed quote runs to the end.
            if (c == '\'' || c == '"') {
                const size_t close = sql.find(c, i + 1);
                const size_t end = close == std::string::npos ? sql.size() : close + 1;
                text.append(sql, i, end - i);
                i = end;
            } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
                const size_t close = sql.find("*/", i + 2);
                const size_t end = close == std::string::npos ? sql.size() : close + 2;
                text.append(sql, i, end - i);
                i = end;
            } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
                // A line comment stops before the newline, and the default branch then copies the
                // newline.
                const size_t close = sql.find('\n', i);
                const size_t end = close == std::string::npos ? sql.size() : close;
                text.append(sql, i, end - i);
                i = end;
            } else if (c == ':' && i + 1 < sql.size() && (IsNameStart(sql[i + 1]) || sql[i + 1] == '"')) {
                std::string name;
                size_t j = i + 1;
                // A quoted name keeps its case exactly. Unquoted names are uppercased, so :id and
                // :ID are the same parameter.
                if (sql[j] == '"') {
                    const size_t close = sql.find('"', j + 1);
                    const size_t end = close == std::string::npos ? sql.size() : close;
                    name = sql.substr(j + 1, end - j - 1);
                    j = end == sql.size() ? end : end + 1;
                } else {
                    while (j < sql.size() && IsNameChar(sql[j])) {
                        ++j;
                    }
                    name = platform::UpperAscii(std::string_view(sql).substr(i + 1, j - i - 1));
                }
                // A repeated name reuses its entry. "A = :X OR B = :X" gives one parameter and two
                // slots that both point to index 0. For a new name, index equals the size before
                // push_back, which is the new entry's position.
                const auto found = std::find_if(m_params.begin(), m_params.end(),
                                                [&](const SqlParameter& p) { return p.Name == name; });
                int index = static_cast<int>(found - m_params.begin());
                if (found == m_params.end()) {
                    m_params.push_back({name, {}});
                }
                m_slots.push_back({index});
                text += '?';
                i = j;
            } else if (c == '?') {
                // Every bare "?" gets its own unnamed parameter. ParamByName skips empty names, so
                // these are reachable only by index.
                m_params.push_back({"", {}});
                m_slots.push_back({static_cast<int>(m_params.size()) - 1});
                text += '?';
                ++i;
            } else {
                text += c;
                ++i;
            }
        }
    }
    try {
        // Encoded once here. Prepare sends m_serverText and logs m_SQL.
        m_serverText = platform::Utf8ToCp1252(text);
    } catch (const platform::EncodingError& error) {
        // Cleared so a later Prepare reports an empty command instead of sending the previous
        // text.
        m_serverText.clear();
        throw DatabaseError(std::string("O comando tem um caractere que o banco de dados não comporta: ") +
                            error.what());
    }
}

TCmTransaction* SqlStatement::ActiveTransaction()
{
    TCmTransaction* transaction = Transaction();
    if (!transaction) {
        throw DatabaseError("Nenhuma transação atribuída ao comando.");
    }
    // The transaction is started lazily, on the first use that needs it.
    if (!transaction->InTransaction()) {
        transaction->StartTransaction();
    }
    return transaction;
}

void SqlStatement::Prepare()
{
    // Prepare does nothing when already prepared. The handle is reused until Unprepare.
    if (Prepared()) {
        return;
    }
    if (!m_Database || !m_Database->Connected()) {
        throw DatabaseError("Banco de dados não conectado.");
    }
    // Covers both empty SQL and text that failed encoding in ParseParams.
    if (m_serverText.empty()) {
        throw DatabaseError("Comando SQL vazio.");
    }
    TCmTransaction* transaction = ActiveTransaction();
    m_Database->Trace(TraceCategory::Prepare, [&] { return "[Prepare] " + m_SQL; });
    try {
        fb::Status status;
        m_statement.reset(m_Database->Handle()->prepare(
            &status, transaction->Handle(), static_cast<unsigned>(m_serverText.size()), m_serverText.c_str(),
            static_cast<unsigned>(m_Database->SQLDialect()), Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        m_type = m_statement->getType(&status);
        m_inputServer.reset(m_statement->getInputMetadata(&status));
        m_output.reset(m_statement->getOutputMetadata(&status));
        // The output buffer is sized once per prepare and reused for every fetched row.
        m_outputBuffer.assign(m_output->getMessageLength(&status), 0);
        const unsigned inputs = m_inputServer->getCount(&status);
        if (!m_ParamCheck) {
            // Without the check the server's count decides the parameters, so values set before
            // preparing are replaced with NULLs.
            m_params.assign(inputs, SqlParameter {});
            m_slots.clear();
            for (unsigned i = 0; i < inputs; ++i) {
                m_slots.push_back({static_cast<int>(i)});
            }
        } else if (inputs != m_slots.size()) {
            throw DatabaseError("O comando tem " + std::to_string(m_slots.size()) + " parâmetros e o servidor espera " +
                                std::to_string(inputs) + ".");
        }
        m_fields.clear();
        m_outputSlots.clear();
        const unsigned outputs = m_output->getCount(&status);
        for (unsigned i = 0; i < outputs; ++i) {
            // Read once here: asking the metadata for every column of every row cost more than
            // the values themselves on long lists.
            m_outputSlots.push_back({m_output->getOffset(&status, i), m_output->getNullOffset(&status, i),
                                     m_output->getType(&status, i) & ~1u, m_output->getLength(&status, i),
                                     m_output->getCharSet(&status, i), m_output->getScale(&status, i),
                                     m_output->getSubType(&status, i)});
            // The server's names are cp1252 and are converted lossily. The third member is left
            // empty here.
            m_fields.push_back({platform::Cp1252ToUtf8Lossy(m_output->getAlias(&status, i)),
                                platform::Cp1252ToUtf8Lossy(m_output->getRelation(&status, i)),
                                {},
                                platform::Cp1252ToUtf8Lossy(m_output->getField(&status, i)),
                                ColumnTypeOf(m_output->getType(&status, i) & ~1u, m_output->getSubType(&status, i)),
                                m_output->getScale(&status, i),
                                m_output->getLength(&status, i)});
        }
    } catch (const DatabaseError& error) {
        m_Database->Trace(TraceCategory::Error, [&] { return "[Prepare] " + m_SQL + "\r\n" + error.what(); });
        // Drops any handles already obtained, so the next Prepare starts from nothing.
        Unprepare();
        throw;
    }
    // Clearing the signature forces BuildInput to make a fresh input layout for the new handle.
    m_inputSignature.clear();
    // The statement registers with the database only after a complete prepare. Unprepare removes
    // it again.
    m_Database->AddStatement(this);
}

void SqlStatement::Unprepare()
{
    Close();
    m_statement.reset();
    m_inputServer.reset();
    m_input.reset();
    m_output.reset();
    m_outputSlots.clear();
    m_inputSignature.clear();
    m_fields.clear();
    if (m_Database) {
        m_Database->RemoveStatement(this);
    }
}

SqlStatementType SqlStatement::StatementType()
{
    Prepare();
    return TypeOf(m_type);
}

SqlParameter& SqlStatement::Params(int index)
{
    // Without the check the parameter list only exists after preparing, so an index lookup
    // prepares first and needs a connected database.
    if (!m_ParamCheck && !Prepared()) {
        Prepare();
    }
    if (index < 0 || index >= ParamCount()) {
        throw DatabaseError("Índice de parâmetro fora dos limites: " + std::to_string(index));
    }
    return m_params[static_cast<size_t>(index)];
}

SqlParameter& SqlStatement::ParamByName(std::string_view name)
{
    const std::string wanted = platform::UpperAscii(name);
    for (SqlParameter& param : m_params) {
        // Comparison is on uppercased names, so :"Name" is also found as "NAME". The first match
        // wins.
        if (!param.Name.empty() && platform::UpperAscii(param.Name) == wanted) {
            return param;
        }
    }
    throw DatabaseError("Parâmetro " + std::string(name) + " não encontrado.");
}

void SqlStatement::SetParam(std::string_view name, SqlValue value)
{
    ParamByName(name).Value = std::move(value);
}

void SqlStatement::BuildInput(Firebird::ITransaction* transaction)
{
    fb::Status status;
    const unsigned count = m_inputServer->getCount(&status);
    // With no markers nothing is built, and ExecQuery sends no input message.
    if (count == 0) {
        return;
    }
    // Each value travels in the type it has here; the server converts it to the column's type.
    // NULLs keep the server's type, and BLOB places always get a BLOB.
    struct Slot
    {
        unsigned Type;
        unsigned Length;
        unsigned CharSet;
        int SubType;
    };
    std::vector<Slot> slots;
    std::vector<uint64_t> signature;
    std::vector<std::string> bytes(count);
    for (unsigned i = 0; i < count; ++i) {
        const SqlParameter& param = m_params[static_cast<size_t>(m_slots[i].Param)];
        const unsigned serverType = m_inputServer->getType(&status, i) & ~1u;
        Slot slot {serverType, m_inputServer->getLength(&status, i), m_inputServer->getCharSet(&status, i),
                   m_inputServer->getSubType(&status, i)};
        // NULLs keep the server's type and length. BLOB places keep the BLOB type and only collect
        // the bytes to write.
        if (!param.Value.IsNull()) {
            if (serverType == SQL_BLOB) {
                bytes[i] = StoredBytes(param);
            } else {
                switch (param.Value.Kind()) {
                case SqlValueKind::Integer:
                    // Integers go as 64-bit with scale 0 whatever the column is, and the server
                    // converts them: 5 into a NUMERIC(9,2) column becomes 5.00.
                    slot = {SQL_INT64, 8, 0, 0};
                    break;
                case SqlValueKind::Double:
                    slot = {SQL_DOUBLE, 8, 0, 0};
                    break;
                case SqlValueKind::Date:
                    slot = {SQL_TYPE_DATE, 4, 0, 0};
                    break;
                case SqlValueKind::Time:
                    slot = {SQL_TYPE_TIME, 4, 0, 0};
                    break;
                case SqlValueKind::Timestamp:
                    slot = {SQL_TIMESTAMP, 8, 0, 0};
                    break;
                default:
                    bytes[i] = StoredBytes(param);
                    // Text and binary go as VARCHAR sized to their byte count, with a minimum of 1
                    // so an empty value still has a valid length. The charset is the column's own
                    // for text columns, OCTETS for binary into other columns, and 0 otherwise.
                    slot = {SQL_VARYING, static_cast<unsigned>(std::max<size_t>(bytes[i].size(), 1)),
                            IsTextType(serverType)                           ? slot.CharSet
                                : param.Value.Kind() == SqlValueKind::Binary ? kCharsetOctets
                                                                             : 0,
                            0};
                    break;
                }
            }
        }
        slots.push_back(slot);
        // Packs type, charset, subtype and length into one number per slot. The input layout is
        // rebuilt only when a number changes. Sending "abc" then "abcde" to the same slot changes
        // the length from 3 to 5 and forces a rebuild, while equal shapes reuse m_input.
        signature.push_back((uint64_t(slot.Type) << 48) | (uint64_t(slot.CharSet & 0xff) << 40) |
                            (uint64_t(slot.SubType & 0xff) << 32) | slot.Length);
    }
    if (signature != m_inputSignature || !m_input) {
        fb::MetadataBuilderPtr builder(m_inputServer->getBuilder(&status));
        for (unsigned i = 0; i < count; ++i) {
            // Setting the low bit makes every slot nullable, so the NULL indicator written below
            // is honoured.
            builder->setType(&status, i, slots[i].Type | 1u);
            builder->setLength(&status, i, slots[i].Length);
            if (IsTextType(slots[i].Type)) {
                builder->setCharSet(&status, i, slots[i].CharSet);
            } else {
                builder->setSubType(&status, i, slots[i].SubType);
                builder->setScale(&status, i, 0);
            }
        }
        m_input.reset(builder->getMetadata(&status));
        m_inputBuffer.assign(m_input->getMessageLength(&status), 0);
        m_inputSignature = signature;
    }
    // The buffer is zeroed so bytes from the previous execution do not remain in it.
    std::fill(m_inputBuffer.begin(), m_inputBuffer.end(), 0);
    for (unsigned i = 0; i < count; ++i) {
        const SqlValue& value = m_params[static_cast<size_t>(m_slots[i].Param)].Value;
        unsigned char* at = m_inputBuffer.data() + m_input->getOffset(&status, i);
        // An indicator of -1 means NULL and 0 means a value follows.
        WriteAt<int16_t>(m_inputBuffer.data() + m_input->getNullOffset(&status, i), value.IsNull() ? -1 : 0);
        if (value.IsNull()) {
            continue;
        }
        switch (slots[i].Type) {
        case SQL_INT64:
            WriteAt<int64_t>(at, value.AsInteger());
            break;
        case SQL_DOUBLE:
            WriteAt<double>(at, value.AsDouble());
            break;
        case SQL_TYPE_DATE:
            WriteAt<ISC_DATE>(at, EncodeDate(value.AsDateTime()));
            break;
        case SQL_TYPE_TIME:
            WriteAt<ISC_TIME>(at, EncodeTime(value.AsDateTime()));
            break;
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP stamp {EncodeDate(value.AsDateTime()), EncodeTime(value.AsDateTime())};
            WriteAt<ISC_TIMESTAMP>(at, stamp);
            break;
        }
        case SQL_VARYING:
            // A VARCHAR is laid out as a 2-byte length followed by the bytes.
            WriteAt<uint16_t>(at, static_cast<uint16_t>(bytes[i].size()));
            std::memcpy(at + 2, bytes[i].data(), bytes[i].size());
            break;
        case SQL_BLOB: {
            ISC_QUAD id {};
            fb::BlobPtr blob(m_Database->Handle()->createBlob(&status, transaction, &id, 0, nullptr));
            for (size_t done = 0; done < bytes[i].size(); done += kBlobSegment) {
                const size_t size = std::min(kBlobSegment, bytes[i].size() - done);
                blob->putSegment(&status, static_cast<unsigned>(size), bytes[i].data() + done);
            }
            // The BLOB is created in the executing transaction and written in 32768-byte segments.
            // It is closed so its id can be sent. A successful close ends the handle, so release()
            // keeps the deleter from cancelling it.
            blob->close(&status);
            (void)blob.release();
            WriteAt<ISC_QUAD>(at, id);
            m_Database->Trace(TraceCategory::Blob, [&] { return "[Blob write] " + std::to_string(bytes[i].size()); });
            break;
        }
        default:
            throw DatabaseError("Tipo de parâmetro não suportado.");
        }
    }
}

void SqlStatement::ExecQuery()
{
    Prepare();
    // Any previous cursor is closed before executing again, so a statement has at most one cursor
    // open.
    Close();
    TCmTransaction* transaction = ActiveTransaction();
    Firebird::ITransaction* handle = transaction->Handle();
    m_Database->Trace(TraceCategory::Execute, [&] {
        std::string text = "[Execute] " + m_SQL;
        for (const SqlParameter& param : m_params) {
            text += "\r\n  " + param.Name + " = " + (param.Value.IsNull() ? "<NULL>" : param.Value.AsString());
        }
        return text;
    });
    try {
        BuildInput(handle);
        fb::Status status;
        // An empty signature means the statement has no markers, so no input message is passed.
        const bool hasInput = m_input && !m_inputSignature.empty();
        Firebird::IMessageMetadata* input = hasInput ? m_input.get() : nullptr;
        void* inputBuffer = hasInput ? m_inputBuffer.data() : nullptr;
        if (m_type == isc_info_sql_stmt_select || m_type == isc_info_sql_stmt_select_for_upd) {
            m_cursor.reset(m_statement->openCursor(&status, handle, input, inputBuffer, m_output.get(), 0));
            m_cursorTransaction = transaction;
            // Registers the cursor with its transaction, so the transaction can close it before
            // ending.
            transaction->AddCursor(this);
            m_Eof = false;
            // A select fetches its first row at once, so Eof already shows an empty result when
            // ExecQuery returns.
            Next();
        } else {
            const bool hasOutput = !m_fields.empty();
            m_statement->execute(&status, handle, input, inputBuffer, hasOutput ? m_output.get() : nullptr,
                                 hasOutput ? m_outputBuffer.data() : nullptr);
            // A non-select that returns columns yields exactly one row, read directly into the
            // fields. Without output columns, Eof is true at once.
            m_Eof = !hasOutput;
            if (hasOutput) {
                ReadRow(handle);
            }
        }
    } catch (const DatabaseError& error) {
        m_Database->Trace(TraceCategory::Error, [&] { return "[Execute] " + m_SQL + "\r\n" + error.what(); });
        throw;
    }
}

bool SqlStatement::Next()
{
    if (!m_cursor) {
        m_Eof = true;
        return false;
    }
    fb::Status status;
    const int result = m_cursor->fetchNext(&status, m_outputBuffer.data());
    // Any result other than OK, including end of data, ends the fetch. Errors are thrown by the
    // status wrapper instead.
    if (result != Firebird::IStatus::RESULT_OK) {
        m_Eof = true;
        return false;
    }
    // Uses the cursor's transaction, because BLOB ids are opened in the transaction that fetched
    // them.
    ReadRow(m_cursorTransaction->Handle());
    m_Database->Trace(TraceCategory::Fetch, [&] { return "[Fetch] " + m_SQL; });
    return true;
}

void SqlStatement::ReadRow(Firebird::ITransaction* transaction)
{
    fb::Status status;
    for (unsigned i = 0; i < m_fields.size(); ++i) {
        SqlValue& value = m_fields[i].Value;
        const OutputSlot& slot = m_outputSlots[i];
        const unsigned char* at = m_outputBuffer.data() + slot.Offset;
        // A nonzero indicator means NULL, so the previous row's value is cleared.
        if (ReadAt<int16_t>(m_outputBuffer.data() + slot.NullOffset) != 0) {
            value = SqlValue();
            continue;
        }
        const unsigned type = slot.Type;
        const int scale = slot.Scale;
        switch (type) {
        case SQL_TEXT:
        case SQL_VARYING: {
            // CHAR data starts at the offset and fills the full declared length, trailing padding
            // included. VARCHAR data starts after a 2-byte length.
            const char* text = reinterpret_cast<const char*>(type == SQL_TEXT ? at : at + 2);
            const size_t length = type == SQL_TEXT ? slot.Length : ReadAt<uint16_t>(at);
            if (slot.CharSet == kCharsetOctets) {
                value = SqlValue::Binary(std::string(text, length));
            } else {
                value = SqlValue::Text(platform::Cp1252ToUtf8Lossy(std::string_view(text, length)));
            }
            break;
        }
        case SQL_SHORT:
            value = Scaled(ReadAt<int16_t>(at), scale);
            break;
        case SQL_LONG:
            value = Scaled(ReadAt<int32_t>(at), scale);
            break;
        case SQL_INT64:
            value = Scaled(ReadAt<int64_t>(at), scale);
            break;
        case SQL_FLOAT:
            value = SqlValue::Double(ReadAt<float>(at));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            value = SqlValue::Double(ReadAt<double>(at));
            break;
        case SQL_TYPE_DATE:
            value = SqlValue::Date(DecodeDate(ReadAt<ISC_DATE>(at)));
            break;
        case SQL_TYPE_TIME:
            value = SqlValue::Time(DecodeTime(ReadAt<ISC_TIME>(at)));
            break;
        case SQL_TIMESTAMP: {
            const auto stamp = ReadAt<ISC_TIMESTAMP>(at);
            value = SqlValue::Timestamp(DecodeTime(stamp.timestamp_time, DecodeDate(stamp.timestamp_date)));
            break;
        }
        case SQL_BOOLEAN:
            // Booleans become the integers 1 and 0.
            value = SqlValue::Integer(ReadAt<FB_BOOLEAN>(at) ? 1 : 0);
            break;
        case SQL_BLOB: {
            ISC_QUAD id = ReadAt<ISC_QUAD>(at);
            fb::BlobPtr blob(m_Database->Handle()->openBlob(&status, transaction, &id, 0, nullptr));
            std::string bytes;
            // One buffer for every BLOB of the statement: a fresh one per value cost more than
            // the read itself when a long list is fetched.
            m_segment.resize(kBlobSegment);
            for (;;) {
                unsigned got = 0;
                const int result =
                    blob->getSegment(&status, static_cast<unsigned>(m_segment.size()), m_segment.data(), &got);
                // RESULT_SEGMENT means the buffer took only part of a longer segment, and the rest
                // comes on the next call. Any other result ends the read.
                if (result == Firebird::IStatus::RESULT_OK || result == Firebird::IStatus::RESULT_SEGMENT) {
                    bytes.append(m_segment.data(), got);
                } else {
                    break;
                }
            }
            // A successful close ends the handle, so release() keeps the deleter from cancelling
            // it.
            blob->close(&status);
            (void)blob.release();
            if (slot.SubType == 1) {
                value = SqlValue::Text(platform::Cp1252ToUtf8Lossy(bytes));
            } else {
                value = SqlValue::Binary(std::move(bytes));
            }
            break;
        }
        case SQL_NULL:
            value = SqlValue();
            break;
        default:
            // An unsupported type throws partway through the row. Earlier columns then hold this
            // row's values and later columns keep the previous row's.
            throw DatabaseError("Tipo de coluna não suportado: " + m_fields[i].Name);
        }
    }
}

void SqlStatement::Close()
{
    // The statement leaves the transaction's cursor list even when the cursor handle is already
    // gone.
    if (m_cursorTransaction) {
        m_cursorTransaction->RemoveCursor(this);
        m_cursorTransaction = nullptr;
    }
    m_Eof = true;
    if (!m_cursor) {
        return;
    }
    // Moved out first, so m_cursor is null even if close throws.
    fb::ResultSetPtr cursor = std::move(m_cursor);
    try {
        fb::Status status;
        // A successful close ends the handle, and release() hands it back without the deleter. If
        // close throws, the deleter releases what is left at the end of scope.
        cursor->close(&status);
        (void)cursor.release();
    } catch (const DatabaseError&) {
        // The transaction ended under the cursor; the deleter lets go of what is left.
    }
}

const SqlColumn& SqlStatement::Fields(int index) const
{
    if (index < 0 || index >= FieldCount()) {
        throw DatabaseError("Índice de coluna fora dos limites: " + std::to_string(index));
    }
    return m_fields[static_cast<size_t>(index)];
}

int SqlStatement::FieldIndex(std::string_view name) const
{
    const std::string wanted = platform::UpperAscii(name);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (platform::UpperAscii(m_fields[i].Name) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const SqlValue& SqlStatement::FieldByName(std::string_view name) const
{
    const int index = FieldIndex(name);
    if (index < 0) {
        throw DatabaseError("Coluna " + std::string(name) + " não encontrada.");
    }
    return m_fields[static_cast<size_t>(index)].Value;
}

SqlValue SqlStatement::TakeValue(int index)
{
    if (index < 0 || index >= FieldCount()) {
        throw DatabaseError("Índice de coluna fora dos limites: " + std::to_string(index));
    }
    // The value is moved out to avoid copying large text or BLOBs. The column reads NULL until the
    // next row.
    SqlValue value = std::move(m_fields[static_cast<size_t>(index)].Value);
    m_fields[static_cast<size_t>(index)].Value = SqlValue();
    return value;
}

int64_t SqlStatement::RowsAffected()
{
    // Returns 0 before the statement is prepared.
    if (!m_statement) {
        return 0;
    }
    fb::Status status;
    return static_cast<int64_t>(m_statement->getAffectedRecords(&status));
}

void SqlStatement::DatabaseGone()
{
    Close();
    m_statement.reset();
    m_inputServer.reset();
    m_input.reset();
    m_output.reset();
    m_outputSlots.clear();
    // Unlike Unprepare, this does not call back into the database and forgets it. A later Prepare
    // then fails until a database is set again.
    m_Database = nullptr;
}

} // namespace framework
