/*
 * TCmDataSet loads the whole result of its select statement into memory as a vector of records,
 * exposes each column through a reused TField object, and writes changes back by running insert,
 * modify and delete statements bound to the current record. Open prepares the statement, copies
 * parameter values from an active master, fetches every row, computes calculated fields and then
 * enters browse state. Navigation moves a record index and fires AfterScroll and link notices.
 * Edit or Insert, then SetCurrentValue, then Post or Cancel, form the editing cycle. Registered
 * data links receive state, change, record and scroll notices unless controls are disabled, and a
 * detail dataset listens to its master through a MasterLink that reopens it.
 */
#include "framework/data/CmDataSet.h"

#include "framework/data/CmDatabase.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmSQLGlobals.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/DatabaseError.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

using framework::DatabaseError;
using framework::SqlColumnType;
using framework::SqlStatement;
using framework::SqlValue;
using framework::SqlValueKind;

namespace {

// Field and column lookups all go through this, so "id", "Id" and "ID" name the same field.
bool SameName(std::string_view a, std::string_view b)
{
    return platform::UpperAscii(a) == platform::UpperAscii(b);
}

// Removes every double quote anywhere in the text, not only at the ends, so "\"Clientes\"" becomes
// Clientes.
std::string RemoveQuotes(std::string_view text)
{
    std::string result;
    for (char c : text) {
        if (c != '"') {
            result += c;
        }
    }
    return result;
}

// Returned by reference when there is no current record; being static, it outlives every caller.
const SqlValue& NullValue()
{
    static const SqlValue s_null;
    return s_null;
}

// Integer types with a negative scale become ftBCD: a BigInt with Scale -2 gives ftBCD, with Scale
// 0 ftLargeint. Float and Double both give ftFloat, and any type not listed gives ftUnknown.
TFieldType FieldTypeOf(const framework::SqlColumn& column)
{
    switch (column.Type) {
    case SqlColumnType::Text:
        return TFieldType::ftString;
    case SqlColumnType::FixedText:
        return TFieldType::ftFixedChar;
    case SqlColumnType::Memo:
        return TFieldType::ftMemo;
    case SqlColumnType::Blob:
        return TFieldType::ftBlob;
    case SqlColumnType::SmallInt:
        return column.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SqlColumnType::Integer:
        return column.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SqlColumnType::BigInt:
        return column.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SqlColumnType::Float:
    case SqlColumnType::Double:
        return TFieldType::ftFloat;
    case SqlColumnType::Date:
        return TFieldType::ftDate;
    case SqlColumnType::Time:
        return TFieldType::ftTime;
    case SqlColumnType::Timestamp:
        return TFieldType::ftDateTime;
    case SqlColumnType::Boolean:
        return TFieldType::ftBoolean;
    default:
        return TFieldType::ftUnknown;
    }
}

// The words sort references are never aliases of.
constexpr std::array<std::string_view, 43> kReservedWords = {
    "SELECT",   "UPDATE",   "DELETE",  "AS",       "FROM",      "LEFT",      "OUTER",   "JOIN",   "ON",
    "INNER",    "RIGHT",    "LEFT",    "WHERE",    "ORDER",     "BY",        "ASC",     "DESC",   "MONTH",
    "YEAR",     "DISTINCT", "BETWEEN", "SUM",      "GENERATOR", "PROCEDURE", "TRIGGER", "BEFORE", "AFTER",
    "INSERT",   "EXTRACT",  "IN",      "DATABASE", "CREATE",    "TABLE",     "SET",     "COMMIT", "WORK",
    "POSITION", "BEGIN",    "END",     "DECLARE",  "DEC",       "COUNT",     "SUSPEND"};

// The match is exact, so the caller must pass the word already upper-cased.
bool IsReserved(const std::string& upperWord)
{
    return std::find(kReservedWords.begin(), kReservedWords.end(), upperWord) != kReservedWords.end();
}

// A candidate must be nonempty, contain only A-Z, digits, underscore or double quote, and not be
// reserved: "T1" passes, while "WHERE", "T-1" and a word such as "*" fail. Lowercase letters fail,
// which is why callers upper-case first.
bool IsAliasWord(const std::string& upperWord)
{
    if (upperWord.empty()) {
        return false;
    }
    for (char c : upperWord) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '"')) {
            return false;
        }
    }
    return !IsReserved(upperWord);
}

// Only the text before the first blank is read: "2 desc" gives true, but "0", "-1", "2x" or an
// empty entry give false. A number too large for int also gives false, because from_chars then
// reports an error.
bool StartsWithPositiveInteger(std::string_view entry)
{
    const std::string_view head = entry.substr(0, entry.find(' '));
    int value = 0;
    const auto result = std::from_chars(head.data(), head.data() + head.size(), value);
    return !head.empty() && result.ec == std::errc() && result.ptr == head.data() + head.size() && value > 0;
}

// A sort entry as the select statement can take it: a column position as it stands, otherwise
// the column under the alias its table has in the statement.
std::string ResolveSortEntry(const std::string& entry, const std::string& selectSQL)
{
    // Column positions such as "3 desc" need no alias and pass through untouched.
    if (StartsWithPositiveInteger(entry)) {
        return entry;
    }
    // The qualifier is the part before the first dot, with its quotes removed, and the column is
    // everything after that dot. "\"Clientes\".Nome" gives qualifier Clientes and column Nome;
    // without a dot the qualifier is empty.
    const size_t dot = entry.find('.');
    const std::string qualifier = dot == std::string::npos ? std::string() : RemoveQuotes(entry.substr(0, dot));
    const std::string column = RemoveQuotes(dot == std::string::npos ? entry : entry.substr(dot + 1));

    // Line breaks count as blanks, and table names match whatever their case.
    std::string text = selectSQL;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    const std::string upperText = platform::UpperAscii(text);
    const std::string upperQualifier = platform::UpperAscii(qualifier);
    std::string alias;
    // The plain form "QUALIFIER " is tried first, then the quoted form "QUALIFIER\" ". The first
    // hit whose following word IsAliasWord accepts supplies the alias. In "select * from CLIENTES
    // C where", entry "Clientes.Nome" finds "CLIENTES " and takes C.
    for (const std::string& needle : {upperQualifier + " ", upperQualifier + "\" "}) {
        size_t from = 0;
        // A hit followed by a rejected word, such as "CLIENTES WHERE", does not stop the search;
        // it resumes just past that hit to find a later occurrence.
        while (alias.empty()) {
            const size_t found = upperText.find(needle, from);
            if (found == std::string::npos) {
                break;
            }
            from = found + needle.size();
            // The word is cut from the original text at the offset found in the upper-cased copy,
            // so the alias keeps its case. This relies on upper-casing leaving the length
            // unchanged.
            const std::string_view rest = platform::Trim(std::string_view(text).substr(from));
            const std::string word(rest.substr(0, rest.find_first_of(" ,")));
            if (IsAliasWord(platform::UpperAscii(word))) {
                alias = word;
            }
        }
        if (!alias.empty()) {
            break;
        }
    }
    // Without a found alias the entry keeps its own qualifier; with neither, the bare column is
    // returned.
    const std::string prefix = alias.empty() ? qualifier : alias;
    if (prefix.empty()) {
        return column;
    }
    return prefix + "." + column;
}

} // namespace

// The detail's ear on its master: a move or a post there reopens the detail.
class TCmDataSet::MasterLink : public TCmDataLink
{
public:
    // The detail owns this link through its m_masterLink, while the master keeps only the raw
    // pointer in its link list.
    explicit MasterLink(TCmDataSet* detail)
        : m_detail(detail)
    { }
    // Both a scroll and a general change on the master call MasterMoved, which reopens the detail
    // only when it is open and browsing.
    void DataSetScrolled() override { m_detail->MasterMoved(); }
    void DataSetChanged() override { m_detail->MasterMoved(); }
    TCmDataSet* Detail() const { return m_detail; }

private:
    TCmDataSet* m_detail;
};

// SetName also fills an empty table name, so a new dataset's table name starts out equal to its
// name.
TCmDataSet::TCmDataSet(std::string name)
{
    SetName(std::move(name));
}

// The dataset first leaves its globals registry and its own master, then releases everything that
// still points at it.
TCmDataSet::~TCmDataSet()
{
    SetSQLGlobals(nullptr);
    SetDataSource(nullptr);
    // Details of this dataset lose their master; views forget it.
    const std::vector<TCmDataLink*> links = m_links;
    m_links.clear();
    for (TCmDataLink* link : links) {
        if (auto* master = dynamic_cast<MasterLink*>(link)) {
            master->Detail()->m_DataSource = nullptr;
            master->Detail()->m_masterLink.reset();
        } else {
            link->DataSetGone();
        }
    }
}

void TCmDataSet::SetName(std::string name)
{
    m_Name = std::move(name);
    // Only a still-empty table name is filled, so later renames leave the table name alone.
    if (m_TableName.empty()) {
        m_TableName = m_Name;
    }
}

// Giving the same database again does nothing, and swapping it on an open dataset throws.
// Otherwise the statement is unprepared, so the next Prepare runs against the new database.
void TCmDataSet::SetDatabase(TCmDatabase* database)
{
    if (database == m_Database) {
        return;
    }
    if (Active()) {
        throw DatabaseError("Não é possível trocar o banco de dados de " + m_Name + " aberto.");
    }
    Unprepare();
    m_Database = database;
    m_select.SetDatabase(database);
}

// An explicit transaction wins over the database's default one; the result is null when neither is
// set.
TCmTransaction* TCmDataSet::Transaction() const
{
    if (m_Transaction) {
        return m_Transaction;
    }
    return m_Database ? m_Database->DefaultTransaction() : nullptr;
}

// Only the explicit transaction is stored; Prepare and the update statements use m_Transaction,
// not the default that Transaction() falls back to.
void TCmDataSet::SetTransaction(TCmTransaction* transaction)
{
    if (transaction == m_Transaction) {
        return;
    }
    if (Active()) {
        throw DatabaseError("Não é possível trocar a transação de " + m_Name + " aberto.");
    }
    m_Transaction = transaction;
    m_select.SetTransaction(transaction);
}

// The dataset leaves the old registry before joining the new one. Passing null only leaves, and
// passing the same registry removes it and adds it back.
void TCmDataSet::SetSQLGlobals(TCmSQLGlobals* globals)
{
    if (m_SQLGlobals) {
        m_SQLGlobals->RemoveDataSet(this);
    }
    if (globals) {
        globals->AddDataSet(this);
    }
    m_SQLGlobals = globals;
}

// The sort list is only stored here. It takes effect on the next Open, which rewrites the select
// text with it.
void TCmDataSet::SetOrderByFields(const std::string& fields)
{
    if (fields != m_OrderByFields) {
        m_OrderByFields = fields;
    }
}

// The same text is ignored, while a new text closes the dataset first. Parameter values carry over
// by exact name: a :CODE holding 5 keeps 5 if the new text also has :CODE. Unnamed parameters, and
// names the new text lacks, lose their values.
void TCmDataSet::SetSelectSQL(std::string sql)
{
    if (sql == m_SelectSQL) {
        return;
    }
    Close();
    // Parameter values survive a new text (the sort rewrite changes it before every open).
    std::vector<framework::SqlParameter> values;
    for (int i = 0; i < m_select.ParamCount(); ++i) {
        values.push_back(m_select.Params(i));
    }
    m_SelectSQL = std::move(sql);
    m_select.SetSQL(m_SelectSQL);
    for (const framework::SqlParameter& value : values) {
        for (int i = 0; i < m_select.ParamCount(); ++i) {
            if (!value.Name.empty() && m_select.Params(i).Name == value.Name) {
                m_select.Params(i).Value = value.Value;
            }
        }
    }
}

// The old link is detached before a new one is attached, and passing null simply detaches. Naming
// the dataset as its own master throws, and it is then left with no master at all.
void TCmDataSet::SetDataSource(TCmDataSet* master)
{
    if (master == m_DataSource) {
        return;
    }
    if (m_DataSource && m_masterLink) {
        m_DataSource->RemoveDataLink(m_masterLink.get());
    }
    m_masterLink.reset();
    m_DataSource = master;
    if (master) {
        if (master == this) {
            m_DataSource = nullptr;
            throw DatabaseError("Um conjunto de dados não pode ser mestre de si mesmo.");
        }
        m_masterLink = std::make_unique<MasterLink>(this);
        master->AddDataLink(m_masterLink.get());
    }
}

// A detail in edit or insert state keeps its pending changes and is not reloaded.
void TCmDataSet::MasterMoved()
{
    if (Active() && m_State == TDataSetState::dsBrowse) {
        Close();
        Open();
    }
}

void TCmDataSet::SetActive(bool active)
{
    if (active) {
        Open();
    } else {
        Close();
    }
}

void TCmDataSet::CheckActive() const
{
    if (!Active()) {
        throw DatabaseError("O conjunto de dados " + m_Name + " está fechado.");
    }
}

// Preparing opens the database connection on demand and rebuilds the field list every time the
// statement is prepared.
void TCmDataSet::Prepare()
{
    if (Prepared()) {
        return;
    }
    if (!m_Database) {
        throw DatabaseError("Banco de dados não atribuído a " + m_Name + ".");
    }
    if (!m_Database->Connected()) {
        m_Database->Open();
    }
    m_select.SetDatabase(m_Database);
    m_select.SetTransaction(m_Transaction);
    m_select.Prepare();
    BuildFields();
}

// The field list is kept after this, which HasColumn relies on.
void TCmDataSet::Unprepare()
{
    m_select.Unprepare();
}

// Fields come from preparing alone; the dataset does not have to be opened.
void TCmDataSet::InitFields()
{
    Prepare();
}

// Rebuilds the fields from the prepared output columns, reusing an existing TField of the same
// name and kind, so references held elsewhere stay valid. With old fields [A, B, Calc] and new
// columns [B, C], the result is [B reused, C new, Calc] with indexes 0, 1, 2, and A is destroyed.
void TCmDataSet::BuildFields()
{
    std::vector<std::unique_ptr<TField>> previous = std::move(m_fields);
    m_fields.clear();
    // Reused fields are moved out of the old list, leaving null behind, so each object is reused
    // at most once. A duplicated column name gets a fresh field the second time.
    auto take = [&](std::string_view name, bool calculated) -> std::unique_ptr<TField> {
        for (auto& field : previous) {
            if (field && field->m_Calculated == calculated && SameName(field->m_FieldName, name)) {
                return std::move(field);
            }
        }
        return nullptr;
    };
    for (int i = 0; i < m_select.FieldCount(); ++i) {
        const framework::SqlColumn& column = m_select.Fields(i);
        std::unique_ptr<TField> field = take(column.Name, false);
        if (!field) {
            field = std::make_unique<TField>(this, column.Name, FieldTypeOf(column), false);
        }
        // Reused fields also get the new type, column index and origin, because the column's
        // position or type may have changed.
        field->m_DataType = FieldTypeOf(column);
        field->m_column = i;
        field->m_OriginTable = column.Relation;
        field->m_OriginColumn = column.Field;
        // Only text columns carry a size: a Text column of Length 40 gives 40, and an Integer
        // column gives 0.
        field->m_Size = column.Type == SqlColumnType::Text || column.Type == SqlColumnType::FixedText
            ? static_cast<int>(column.Length)
            : 0;
        m_fields.push_back(std::move(field));
    }
    for (auto& field : previous) {
        if (field && field->m_Calculated) {
            m_fields.push_back(std::move(field));
        }
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->m_index = static_cast<int>(i);
    }
}

// Calculated fields can be added only while the dataset is closed, because open records hold
// exactly one value slot per field. The name must be unique, ignoring case, among all fields.
TField& TCmDataSet::AddCalculatedField(const std::string& name, TFieldType dataType)
{
    if (Active()) {
        throw DatabaseError("Campos calculados são criados com " + m_Name + " fechado.");
    }
    if (FindField(name)) {
        throw DatabaseError("O campo " + name + " já existe em " + m_Name + ".");
    }
    m_fields.push_back(std::make_unique<TField>(this, name, dataType, true));
    m_fields.back()->m_index = static_cast<int>(m_fields.size()) - 1;
    return *m_fields.back();
}

// A bad index throws instead of reading outside the vector.
TField& TCmDataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount()) {
        throw DatabaseError("Índice de campo fora dos limites: " + std::to_string(index));
    }
    return *m_fields[static_cast<size_t>(index)];
}

// Returns the first field whose name matches, ignoring case, or null when none does.
TField* TCmDataSet::FindField(std::string_view name) const
{
    for (const auto& field : m_fields) {
        if (SameName(field->FieldName(), name)) {
            return field.get();
        }
    }
    return nullptr;
}

TField& TCmDataSet::FieldByName(std::string_view name) const
{
    if (TField* field = FindField(name)) {
        return *field;
    }
    throw DatabaseError(m_Name + ": campo " + std::string(name) + " não encontrado.");
}

bool TCmDataSet::HasColumn(std::string_view name) const
{
    // The field list outlives unpreparing; calculated fields are no output columns.
    return std::any_of(m_fields.begin(), m_fields.end(),
                       [&](const auto& field) { return !field->m_Calculated && SameName(field->m_FieldName, name); });
}

// Everything from the first "ORDER BY" (any case, one blank between the words) to the end is cut,
// then the semicolon list is appended. "select * from T order by X" with "Nome;2 desc" becomes
// "select * from T order by Nome, 2 desc". Cutting first keeps repeated opens from stacking sort
// clauses.
std::string TCmDataSet::RewriteOrderBy(const std::string& selectSQL, const std::string& orderByFields)
{
    std::string sql = selectSQL;
    const size_t orderBy = platform::UpperAscii(sql).find("ORDER BY");
    if (orderBy != std::string::npos) {
        sql = std::string(platform::Trim(std::string_view(sql).substr(0, orderBy)));
    }
    std::vector<std::string> references;
    size_t start = 0;
    // Using <= reads the entry after the last semicolon. Empty entries, as in "A;;B" or a trailing
    // ";", are skipped, and a list with only empty entries removes the sort clause altogether.
    while (start <= orderByFields.size()) {
        const size_t end = std::min(orderByFields.find(';', start), orderByFields.size());
        const std::string entry(platform::Trim(std::string_view(orderByFields).substr(start, end - start)));
        if (!entry.empty()) {
            references.push_back(ResolveSortEntry(entry, sql));
        }
        start = end + 1;
    }
    if (references.empty()) {
        return sql;
    }
    sql += " order by " + references[0];
    for (size_t i = 1; i < references.size(); ++i) {
        sql += ", " + references[i];
    }
    return sql;
}

// Every field gets a value slot, but only fields with a column index of zero or more are filled
// from the statement. The bookmark comes from a counter that only ever increments.
TCmDataSet::Record TCmDataSet::ReadRecord(SqlStatement& statement)
{
    Record record;
    record.Values.resize(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i]->m_column >= 0) {
            record.Values[i] = statement.TakeValue(m_fields[i]->m_column);
        }
    }
    record.Bookmark = m_nextBookmark++;
    return record;
}

// While the handler runs, m_calculating points at this record, so field reads and writes inside it
// reach this record rather than the current one. The previous pointer is restored even when the
// handler throws, so nested calls unwind correctly. Nothing runs when there is no handler or no
// calculated field.
void TCmDataSet::CalculateFields(Record& record)
{
    if (!OnCalcFields) {
        return;
    }
    const bool any = std::any_of(m_fields.begin(), m_fields.end(), [](const auto& f) { return f->m_Calculated; });
    if (!any) {
        return;
    }
    Record* previous = m_calculating;
    m_calculating = &record;
    try {
        OnCalcFields(*this);
    } catch (...) {
        m_calculating = previous;
        throw;
    }
    m_calculating = previous;
}

// The steps run in this order: BeforeOpen, sort rewrite, prepare, master parameters, fetch all
// rows, close the cursor, calculate fields, then set the browse state. The rows replace m_rows
// only after every step succeeds, so a failure leaves the dataset closed.
void TCmDataSet::Open()
{
    if (Active()) {
        return;
    }
    if (BeforeOpen) {
        BeforeOpen(*this);
    }
    if (!m_OrderByFields.empty()) {
        // SetSelectSQL's Close does nothing here because the dataset is still inactive, and
        // parameter values survive the new text.
        SetSelectSQL(RewriteOrderBy(m_SelectSQL, m_OrderByFields));
    }
    Prepare();
    // Each parameter named like a master field takes that field's current value; all other
    // parameters keep theirs.
    if (m_DataSource && m_DataSource->Active()) {
        for (int i = 0; i < m_select.ParamCount(); ++i) {
            framework::SqlParameter& param = m_select.Params(i);
            if (const TField* field = m_DataSource->FindField(param.Name)) {
                param.Value = field->Value();
            }
        }
    }
    std::vector<Record> rows;
    try {
        m_select.ExecQuery();
        while (!m_select.Eof()) {
            rows.push_back(ReadRecord(m_select));
            m_select.Next();
        }
        m_select.Close();
        for (Record& row : rows) {
            CalculateFields(row);
        }
    } catch (...) {
        m_select.Close();
        throw;
    }
    m_rows = std::move(rows);
    // The first row becomes current, or -1 when the result is empty.
    m_recNo = m_rows.empty() ? -1 : 0;
    m_Bof = true;
    m_Eof = m_rows.empty();
    m_Modified = false;
    m_insertOnEmpty = false;
    SetState(TDataSetState::dsBrowse);
    // The first row's ID becomes the remembered ID.
    if (const TField* id = FindField("ID"); id && !id->IsNull()) {
        m_lastID = static_cast<int>(id->AsInteger());
    }
    if (AfterOpen) {
        AfterOpen(*this);
    }
    NotifyChanged();
    if (AfterScroll) {
        AfterScroll(*this);
    }
}

void TCmDataSet::Close()
{
    if (!Active()) {
        return;
    }
    if (BeforeClose) {
        BeforeClose(*this);
    }
    // The current record's ID is saved before the rows are cleared (-1 when null), so CurrentID on
    // the closed dataset can still report it.
    if (const TField* id = FindField("ID")) {
        m_lastID = id->IsNull() ? -1 : static_cast<int>(id->AsInteger());
        m_lastCloseID = m_lastID;
    }
    m_select.Close();
    m_rows.clear();
    m_recNo = -1;
    m_Bof = true;
    m_Eof = true;
    m_Modified = false;
    m_insertOnEmpty = false;
    SetState(TDataSetState::dsInactive);
    if (AfterClose) {
        AfterClose(*this);
    }
    NotifyChanged();
}

// Each call counts one more user, and Open does nothing if another user already opened the
// dataset. A pending m_idToFind is located once and then cleared.
void TCmDataSet::OpenShared()
{
    if (!Prepared()) {
        Prepare();
    }
    Open();
    ++m_sharedCount;
    if (m_idToFind != -1) {
        LocateID(m_idToFind);
        m_idToFind = -1;
    }
}

void TCmDataSet::CloseShared()
{
    // The count never drops below zero. The last user closes and unprepares, and extra calls close
    // again harmlessly.
    m_sharedCount = std::max(m_sharedCount - 1, 0);
    if (m_sharedCount == 0) {
        Close();
        if (Prepared()) {
            Unprepare();
        }
    }
}

// During a calculation or a DisplayTextAt call, values come from that target record. With no
// current record the shared null is returned, and at() throws for a bad field index.
const SqlValue& TCmDataSet::CurrentValue(int field) const
{
    if (m_calculating) {
        return m_calculating->Values.at(static_cast<size_t>(field));
    }
    if (m_recNo < 0 || m_recNo >= RecordCount()) {
        return NullValue();
    }
    return m_rows[static_cast<size_t>(m_recNo)].Values.at(static_cast<size_t>(field));
}

// A calculated field can be written only from inside a calculation. Any other write needs edit or
// insert state and a field that is neither read-only nor calculated. After the write, calculated
// fields are recomputed and links are told which field changed.
void TCmDataSet::SetCurrentValue(int field, SqlValue value)
{
    const TField& target = Fields(field);
    if (m_calculating && target.Calculated()) {
        m_calculating->Values.at(static_cast<size_t>(field)) = std::move(value);
        return;
    }
    if (m_State != TDataSetState::dsEdit && m_State != TDataSetState::dsInsert) {
        throw DatabaseError(m_Name + " não está em modo de edição ou inclusão.");
    }
    if (target.ReadOnly() || target.Calculated()) {
        throw DatabaseError("O campo " + target.DisplayLabel() + " não pode ser alterado.");
    }
    Record& record = m_rows.at(static_cast<size_t>(m_recNo));
    record.Values.at(static_cast<size_t>(field)) = std::move(value);
    m_Modified = true;
    CalculateFields(record);
    NotifyRecord(&target);
}

// Reads any loaded row without moving the cursor; out-of-range indexes throw through at().
const SqlValue& TCmDataSet::ValueAt(int row, int field) const
{
    return m_rows.at(static_cast<size_t>(row)).Values.at(static_cast<size_t>(field));
}

// Without an OnGetText handler the value is formatted directly. With one, the handler reads
// through the field, so m_calculating is pointed at the wanted row for that call and is restored
// on every path.
std::string TCmDataSet::DisplayTextAt(int row, int field) const
{
    const TField& target = Fields(field);
    if (!target.OnGetText) {
        return target.TextOf(ValueAt(row, field));
    }
    // The handler reads the record through the fields, as it does for the current one.
    auto* self = const_cast<TCmDataSet*>(this);
    Record* previous = self->m_calculating;
    self->m_calculating = &self->m_rows.at(static_cast<size_t>(row));
    try {
        std::string text = target.DisplayText();
        self->m_calculating = previous;
        return text;
    } catch (...) {
        self->m_calculating = previous;
        throw;
    }
}

// Every navigation method calls this first, so moving away posts a modified record and silently
// cancels an unmodified one.
void TCmDataSet::CheckBrowseMode()
{
    CheckActive();
    if (m_State == TDataSetState::dsEdit || m_State == TDataSetState::dsInsert) {
        if (m_Modified) {
            Post();
        } else {
            Cancel();
        }
    }
}

// Callers set Bof and Eof before this call; AfterScroll runs before the links are notified.
void TCmDataSet::ScrollTo(int recNo)
{
    m_recNo = recNo;
    if (AfterScroll) {
        AfterScroll(*this);
    }
    NotifyScrolled();
}

void TCmDataSet::First()
{
    CheckBrowseMode();
    m_Bof = true;
    m_Eof = m_rows.empty();
    ScrollTo(m_rows.empty() ? -1 : 0);
}

void TCmDataSet::Last()
{
    CheckBrowseMode();
    m_Eof = true;
    m_Bof = m_rows.empty();
    ScrollTo(RecordCount() - 1);
}

// At the last row, Next only sets Eof; it neither moves nor sends a notice. Prior behaves the same
// way at the first row.
void TCmDataSet::Next()
{
    CheckBrowseMode();
    if (m_recNo + 1 < RecordCount()) {
        m_Bof = false;
        m_Eof = false;
        ScrollTo(m_recNo + 1);
    } else {
        m_Eof = true;
    }
}

void TCmDataSet::Prior()
{
    CheckBrowseMode();
    if (m_recNo > 0) {
        m_Bof = false;
        m_Eof = false;
        ScrollTo(m_recNo - 1);
    } else {
        m_Bof = true;
    }
}

// The target is clamped into the row range, and an empty dataset gives -1. With 5 rows at index 3,
// MoveBy(4) goes to 4, sets Eof and returns 1. The return value is the distance actually moved,
// and a zero move fires nothing.
int TCmDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    const int from = m_recNo;
    int to = std::clamp(m_recNo + distance, 0, std::max(RecordCount() - 1, 0));
    if (m_rows.empty()) {
        to = -1;
    }
    m_Bof = distance < 0 && m_recNo + distance < 0;
    m_Eof = distance > 0 && m_recNo + distance >= RecordCount();
    if (to != from) {
        ScrollTo(to);
    }
    return to - from;
}

// RecNo counts from 1 and is clamped: with 5 rows, 0 selects index 0 and 9 selects index 4.
// Nothing happens on an empty dataset.
void TCmDataSet::SetRecNo(int recNo)
{
    CheckBrowseMode();
    if (m_rows.empty()) {
        return;
    }
    m_Bof = false;
    m_Eof = false;
    ScrollTo(std::clamp(recNo, 1, RecordCount()) - 1);
}

// 0 means there is no current record.
TBookmark TCmDataSet::GetBookmark() const
{
    if (m_recNo < 0 || m_recNo >= RecordCount()) {
        return 0;
    }
    return m_rows[static_cast<size_t>(m_recNo)].Bookmark;
}

// 0 is never valid. A bookmark belongs only to rows loaded now, so reopening the dataset
// invalidates older bookmarks.
bool TCmDataSet::BookmarkValid(TBookmark bookmark) const
{
    return bookmark != 0 &&
        std::any_of(m_rows.begin(), m_rows.end(), [&](const Record& r) { return r.Bookmark == bookmark; });
}

// The search is linear, and it throws when the bookmark's row is not loaded.
void TCmDataSet::GotoBookmark(TBookmark bookmark)
{
    CheckBrowseMode();
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const Record& r) { return r.Bookmark == bookmark; });
    if (found == m_rows.end()) {
        throw DatabaseError(m_Name + ": registro não encontrado.");
    }
    m_Bof = false;
    m_Eof = false;
    ScrollTo(static_cast<int>(found - m_rows.begin()));
}

// Every name in the semicolon list must name a field (FieldByName throws otherwise), and the
// number of names must equal the number of values. The first matching row from the top becomes
// current. When nothing matches, the position stays put, though a pending edit was already posted
// or cancelled.
bool TCmDataSet::Locate(const std::string& keyFields, const std::vector<SqlValue>& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    std::vector<const TField*> fields;
    size_t start = 0;
    while (start <= keyFields.size()) {
        const size_t end = std::min(keyFields.find(';', start), keyFields.size());
        fields.push_back(&FieldByName(platform::Trim(std::string_view(keyFields).substr(start, end - start))));
        start = end + 1;
    }
    if (fields.size() != keyValues.size()) {
        throw DatabaseError(m_Name + ": número de valores diferente do número de campos na busca.");
    }
    const bool caseInsensitive = options & static_cast<unsigned>(TLocateOption::loCaseInsensitive);
    const bool partial = options & static_cast<unsigned>(TLocateOption::loPartialKey);
    auto matches = [&](const Record& record) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const SqlValue& have = record.Values[static_cast<size_t>(fields[i]->Index())];
            const SqlValue& want = keyValues[i];
            // A null matches only a null, in either direction.
            if (want.IsNull() || have.IsNull()) {
                if (want.IsNull() != have.IsNull()) {
                    return false;
                }
                continue;
            }
            const bool numbers = (have.Kind() == SqlValueKind::Integer || have.Kind() == SqlValueKind::Double) &&
                (want.Kind() == SqlValueKind::Integer || want.Kind() == SqlValueKind::Double);
            // Integers and doubles compare numerically, so 5 matches 5.0.
            if (numbers) {
                if (have.AsDouble() != want.AsDouble()) {
                    return false;
                }
                continue;
            }
            std::string a = fields[i]->AsStringOf(have);
            // A text key is compared as given, while other kinds such as dates are formatted
            // through the field, so both sides share one form. With loPartialKey, "Sil" matches
            // "Silva".
            std::string b = want.Kind() == SqlValueKind::Text ? want.AsString() : fields[i]->AsStringOf(want);
            if (caseInsensitive) {
                a = platform::FoldCase(a);
                b = platform::FoldCase(b);
            }
            if (partial ? a.compare(0, b.size(), b) != 0 : a != b) {
                return false;
            }
        }
        return true;
    };
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (matches(m_rows[row])) {
            m_Bof = false;
            m_Eof = false;
            ScrollTo(static_cast<int>(row));
            return true;
        }
    }
    return false;
}

// A closed dataset reports the remembered ID. An open one reports -1 when it has no ID field or
// the current ID is null.
int TCmDataSet::CurrentID() const
{
    if (!Active()) {
        return m_lastID;
    }
    const TField* id = FindField("ID");
    if (!id || id->IsNull()) {
        return -1;
    }
    return static_cast<int>(id->AsInteger());
}

// Does nothing when the dataset is closed or has no ID field; the remembered ID changes only on a
// hit.
void TCmDataSet::LocateID(int id)
{
    if (!Active() || !FindField("ID")) {
        return;
    }
    if (Locate("ID", {SqlValue::Integer(id)})) {
        m_lastID = id;
    }
}

// Shared by Insert and Append. Insert places the new null record at the current index and Append
// places it at the end; with no current record both append. With 3 rows at index 1, Insert puts it
// at 1 and pushes the old row to 2, while Append puts it at 3.
void TCmDataSet::BeginInsert(bool append)
{
    CheckBrowseMode();
    if (BeforeInsert) {
        BeforeInsert(*this);
    }
    // A cancel must leave an empty dataset as empty as it was, with no row left behind.
    m_insertOnEmpty = m_rows.empty();
    // The old position is what Cancel returns to.
    m_beforeInsertRecNo = m_recNo;
    Record record;
    record.Values.resize(m_fields.size());
    record.Bookmark = m_nextBookmark++;
    const int position = append || m_recNo < 0 ? RecordCount() : m_recNo;
    m_rows.insert(m_rows.begin() + position, std::move(record));
    m_recNo = position;
    m_Bof = false;
    m_Eof = false;
    m_Modified = false;
    SetState(TDataSetState::dsInsert);
    NotifyChanged();
    // OnNewRecord runs after the state change, so it can set field values; the calculation after
    // it then sees those defaults.
    if (OnNewRecord) {
        OnNewRecord(*this);
    }
    CalculateFields(m_rows[static_cast<size_t>(m_recNo)]);
    if (AfterInsert) {
        AfterInsert(*this);
    }
    if (AfterScroll) {
        AfterScroll(*this);
    }
}

void TCmDataSet::Insert()
{
    BeginInsert(false);
}

void TCmDataSet::Append()
{
    BeginInsert(true);
}

// Editing while already in edit or insert state does nothing, and an empty dataset turns an edit
// into an insert. The record is snapshotted into m_oldRecord, which feeds the OLD_ parameters and
// Cancel.
void TCmDataSet::Edit()
{
    CheckActive();
    if (m_State == TDataSetState::dsEdit || m_State == TDataSetState::dsInsert) {
        return;
    }
    if (m_rows.empty()) {
        Insert();
        return;
    }
    if (BeforeEdit) {
        BeforeEdit(*this);
    }
    m_oldRecord = m_rows[static_cast<size_t>(m_recNo)];
    m_Modified = false;
    SetState(TDataSetState::dsEdit);
    if (AfterEdit) {
        AfterEdit(*this);
    }
}

// Runs one of the update statements: ":NAME" takes the record's field NAME, ":OLD_NAME" the
// value stored before the edit, any other name the select statement's parameter.
void TCmDataSet::ExecuteUpdate(const std::string& sql, const char* what)
{
    // A blank statement throws, naming the operation.
    if (platform::Trim(sql).empty()) {
        throw DatabaseError(m_Name + " não tem comando de " + what + ".");
    }
    // at() throws when there is no current record.
    const Record& current = m_rows.at(static_cast<size_t>(m_recNo));
    // An insert has no earlier values, so old falls back to the current record, although OLD_
    // parameters get null in that state anyway.
    const Record& old = m_State == TDataSetState::dsEdit ? m_oldRecord : current;
    SqlStatement statement(m_Database, m_Transaction);
    statement.SetSQL(sql);
    for (int i = 0; i < statement.ParamCount(); ++i) {
        framework::SqlParameter& param = statement.Params(i);
        // Names are upper-cased before lookup. In "update T set NOME = :NOME where ID = :OLD_ID",
        // NOME takes the edited value and OLD_ID the ID from before the edit.
        const std::string name = platform::UpperAscii(param.Name);
        // An OLD_X name with no field X falls through to a field literally named OLD_X, then to
        // the select's parameter.
        if (name.rfind("OLD_", 0) == 0) {
            if (const TField* field = FindField(std::string_view(name).substr(4))) {
                param.Value =
                    m_State == TDataSetState::dsInsert ? SqlValue() : old.Values[static_cast<size_t>(field->Index())];
                continue;
            }
        }
        if (const TField* field = FindField(name)) {
            param.Value = current.Values[static_cast<size_t>(field->Index())];
            continue;
        }
        param.Value = m_select.ParamByName(name).Value;
    }
    statement.ExecQuery();
}

// Both :ID and :OLD_ID take the current record's value, since the prefix is stripped. Output
// columns overwrite same-named stored fields, while calculated ones are recomputed afterwards. If
// the statement returns no row, the record stays as it was.
void TCmDataSet::RefreshCurrent()
{
    if (m_recNo < 0) {
        return;
    }
    SqlStatement statement(m_Database, m_Transaction);
    statement.SetSQL(m_RefreshSQL);
    Record& current = m_rows.at(static_cast<size_t>(m_recNo));
    for (int i = 0; i < statement.ParamCount(); ++i) {
        framework::SqlParameter& param = statement.Params(i);
        const std::string name = platform::UpperAscii(param.Name);
        const std::string_view plain = name.rfind("OLD_", 0) == 0 ? std::string_view(name).substr(4) : name;
        if (const TField* field = FindField(plain)) {
            param.Value = current.Values[static_cast<size_t>(field->Index())];
        } else {
            param.Value = m_select.ParamByName(name).Value;
        }
    }
    statement.ExecQuery();
    if (statement.Eof()) {
        return;
    }
    for (int i = 0; i < statement.FieldCount(); ++i) {
        const framework::SqlColumn& column = statement.Fields(i);
        if (const TField* field = FindField(column.Name); field && !field->Calculated()) {
            current.Values[static_cast<size_t>(field->Index())] = column.Value;
        }
    }
    statement.Close();
    CalculateFields(current);
}

// Post runs BeforePost, then the write, an optional reread of the row, browse state, the
// remembered ID, AfterPost, and finally the notices. If the write throws, the dataset stays in
// edit or insert state with its changes.
void TCmDataSet::Post()
{
    CheckActive();
    if (m_State != TDataSetState::dsEdit && m_State != TDataSetState::dsInsert) {
        return;
    }
    if (BeforePost) {
        BeforePost(*this);
    }
    if (m_State == TDataSetState::dsInsert) {
        ExecuteUpdate(m_InsertSQL, "inclusão");
    } else {
        ExecuteUpdate(m_ModifySQL, "alteração");
    }
    if (!platform::Trim(m_RefreshSQL).empty()) {
        RefreshCurrent();
    }
    m_Modified = false;
    m_insertOnEmpty = false;
    SetState(TDataSetState::dsBrowse);
    if (const TField* id = FindField("ID"); id && !id->IsNull()) {
        m_lastID = static_cast<int>(id->AsInteger());
    }
    if (AfterPost) {
        AfterPost(*this);
    }
    NotifyRecord(nullptr);
    // Details follow the posted master record.
    NotifyScrolled();
}

// Cancelling an insert removes the added row and returns near the old position. With 3 rows at
// index 1, an insert and cancel leave index 1 current again. An edit is undone by restoring the
// snapshot.
void TCmDataSet::Cancel()
{
    if (m_State != TDataSetState::dsEdit && m_State != TDataSetState::dsInsert) {
        return;
    }
    if (BeforeCancel) {
        BeforeCancel(*this);
    }
    if (m_State == TDataSetState::dsInsert) {
        if (m_insertOnEmpty) {
            m_rows.clear();
        } else {
            m_rows.erase(m_rows.begin() + m_recNo);
        }
        // A position of -1 before the insert clamps to 0 when rows remain.
        m_recNo = m_rows.empty() ? -1 : std::clamp(m_beforeInsertRecNo, 0, RecordCount() - 1);
        m_Bof = m_rows.empty();
        m_Eof = m_rows.empty();
    } else {
        m_rows.at(static_cast<size_t>(m_recNo)) = m_oldRecord;
    }
    m_Modified = false;
    m_insertOnEmpty = false;
    SetState(TDataSetState::dsBrowse);
    if (AfterCancel) {
        AfterCancel(*this);
    }
    NotifyChanged();
}

void TCmDataSet::Delete()
{
    CheckActive();
    // Deleting a record still being inserted just discards it, with no statement run. During an
    // edit, the changes are dropped first and then the stored record is deleted.
    if (m_State == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_State == TDataSetState::dsEdit) {
        Cancel();
    }
    if (m_rows.empty()) {
        throw DatabaseError(m_Name + " não tem registro para excluir.");
    }
    if (BeforeDelete) {
        BeforeDelete(*this);
    }
    ExecuteUpdate(m_DeleteSQL, "exclusão");
    m_rows.erase(m_rows.begin() + m_recNo);
    // The same index now holds the next row; deleting the last row moves to the new last one, and
    // an empty dataset gives -1.
    m_recNo = std::min(m_recNo, RecordCount() - 1);
    m_Bof = m_rows.empty();
    m_Eof = m_rows.empty();
    if (AfterDelete) {
        AfterDelete(*this);
    }
    NotifyChanged();
    if (AfterScroll) {
        AfterScroll(*this);
    }
}

// With a refresh statement, only the current row is reread. Otherwise the whole dataset is
// reopened and returned to the same ID, if that ID is still there.
void TCmDataSet::Refresh()
{
    CheckBrowseMode();
    if (!platform::Trim(m_RefreshSQL).empty()) {
        RefreshCurrent();
        NotifyRecord(nullptr);
        return;
    }
    const int id = CurrentID();
    Close();
    Open();
    LocateID(id);
}

// Links hear only real changes, and only while controls are enabled.
void TCmDataSet::SetState(TDataSetState state)
{
    if (state == m_State) {
        return;
    }
    m_State = state;
    if (!ControlsDisabled()) {
        // The list is copied so links can add or remove themselves while being notified.
        for (TCmDataLink* link : std::vector<TCmDataLink*>(m_links)) {
            link->StateChanged();
        }
    }
}

void TCmDataSet::DisableControls()
{
    // Disables nest: each call needs a matching EnableControls.
    ++m_disableCount;
}

void TCmDataSet::EnableControls()
{
    // An unbalanced enable is ignored. The last balancing enable sends a single change notice to
    // bring links up to date, because notices skipped while disabled are not replayed.
    if (m_disableCount == 0) {
        return;
    }
    if (--m_disableCount == 0) {
        NotifyChanged();
    }
}

void TCmDataSet::AddDataLink(TCmDataLink* link)
{
    // Null and duplicate links are ignored.
    if (link && std::find(m_links.begin(), m_links.end(), link) == m_links.end()) {
        m_links.push_back(link);
    }
}

void TCmDataSet::RemoveDataLink(TCmDataLink* link)
{
    // Removes every occurrence; a link that is not listed is ignored.
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

void TCmDataSet::NotifyChanged()
{
    if (ControlsDisabled()) {
        return;
    }
    for (TCmDataLink* link : std::vector<TCmDataLink*>(m_links)) {
        link->DataSetChanged();
    }
}

void TCmDataSet::NotifyRecord(const TField* field)
{
    if (ControlsDisabled()) {
        return;
    }
    for (TCmDataLink* link : std::vector<TCmDataLink*>(m_links)) {
        link->RecordChanged(field);
    }
}

void TCmDataSet::NotifyScrolled()
{
    if (ControlsDisabled()) {
        return;
    }
    for (TCmDataLink* link : std::vector<TCmDataLink*>(m_links)) {
        link->DataSetScrolled();
    }
}

// Counts table rows matching any unique key of the current record. Columns within one key are
// joined with AND, and the keys are joined with OR. Keys {"CPF", "NOME;NASC"} give "( CPF = ... )
// OR ( NOME = ... AND NASC = ... )", and a blank value becomes "is null". A transaction is started
// if needed but is not finished here.
bool TCmDataSet::HasDuplicate()
{
    if (m_UniqueKeys.empty()) {
        throw DatabaseError("UniqueKeys not assigned (ChavesÚnicas não atribuidas)");
    }
    if (!m_Database) {
        throw DatabaseError("Banco de dados não atribuído a " + m_Name + ".");
    }
    if (!m_Database->Connected()) {
        m_Database->Open();
    }
    TCmTransaction* transaction = Transaction();
    if (transaction && !transaction->InTransaction()) {
        transaction->StartTransaction();
    }
    std::vector<SqlValue> values;
    std::string where;
    for (size_t k = 0; k < m_UniqueKeys.size(); ++k) {
        if (k > 0) {
            where += " ) OR ( ";
        }
        const std::string& key = m_UniqueKeys[k];
        size_t start = 0;
        bool first = true;
        while (start <= key.size()) {
            const size_t end = std::min(key.find(';', start), key.size());
            const std::string column(platform::Trim(std::string_view(key).substr(start, end - start)));
            start = end + 1;
            if (column.empty()) {
                continue;
            }
            if (!first) {
                where += " AND ";
            }
            first = false;
            const TField& field = FieldByName(column);
            const std::string text(platform::Trim(field.AsString()));
            if (text.empty()) {
                where += column + " is null ";
            } else {
                // A literal, not a parameter: a typed value longer than the column must simply
                // match nothing. The literal rules double every quote.
                where += column + " = " + FormatFieldSql(field, text);
            }
        }
    }
    std::string sql = "SELECT COUNT(*) FROM " + m_TableName + " WHERE ( " + where + " ) ";
    // A stored record is not its own duplicate.
    const TField* id = FindField("ID");
    const bool stored = m_State != TDataSetState::dsInsert && id && !id->OldValue().IsNull();
    if (stored) {
        sql = "SELECT COUNT(*) FROM " + m_TableName + " WHERE ( ( " + where + " ) ) AND ID <> ?";
        values.push_back(id->OldValue());
    }
    SqlStatement statement(m_Database, transaction);
    statement.SetSQL(sql);
    for (size_t i = 0; i < values.size(); ++i) {
        statement.Params(static_cast<int>(i)).Value = values[i];
    }
    statement.ExecQuery();
    // True when the count is above zero; an empty result counts as no duplicate.
    const bool found = !statement.Eof() && statement.Fields(0).Value.AsInteger() > 0;
    statement.Close();
    return found;
}

// Reads the table's unique indexes from the server's system tables and stores one entry per index,
// with its columns in segment order joined by ';'. Rows (IDX1, ID), (IDX2, A), (IDX2, B) give
// {"ID", "A;B"}, and the lone "ID" key is then removed. Only a connection or transaction opened
// here is closed or committed here.
void TCmDataSet::DeriveUniqueKeys()
{
    if (!m_Database) {
        throw DatabaseError("Banco de dados não atribuído a " + m_Name + ".");
    }
    const bool wasConnected = m_Database->Connected();
    if (!wasConnected) {
        m_Database->Open();
    }
    TCmTransaction* transaction = Transaction();
    if (!transaction) {
        throw DatabaseError("Nenhuma transação atribuída a " + m_Name + ".");
    }
    const bool wasActive = transaction->InTransaction();
    if (!wasActive) {
        transaction->StartTransaction();
    }
    m_UniqueKeys.clear();
    try {
        SqlStatement statement(m_Database, transaction);
        statement.SetSQL("Select I.RDB$INDEX_NAME as IName, I.RDB$UNIQUE_FLAG, I.RDB$INDEX_TYPE,\n"
                         "I.RDB$SEGMENT_COUNT, S.RDB$FIELD_NAME as FName\n"
                         "from RDB$INDICES I, RDB$INDEX_SEGMENTS S\n"
                         "where I.RDB$INDEX_NAME = S.RDB$INDEX_NAME and\n"
                         "I.RDB$RELATION_NAME = :TABLENAME\n"
                         "and I.RDB$UNIQUE_FLAG = 1\n"
                         "ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION");
        // The table name is upper-cased for the lookup, and the returned names are trimmed of
        // padding blanks.
        statement.SetParam("TABLENAME", SqlValue::Text(platform::UpperAscii(m_TableName)));
        statement.ExecQuery();
        std::string index;
        while (!statement.Eof()) {
            const std::string name(platform::Trim(statement.FieldByName("INAME").AsString()));
            const std::string field(platform::Trim(statement.FieldByName("FNAME").AsString()));
            // Rows arrive sorted by index name, so a row with the same name as the previous one
            // extends the last key.
            if (!m_UniqueKeys.empty() && name == index) {
                m_UniqueKeys.back() += ";" + field;
            } else {
                m_UniqueKeys.push_back(field);
                index = name;
            }
            statement.Next();
        }
        statement.Close();
    } catch (...) {
        // A failed read rolls back only a transaction this method started itself.
        if (!wasActive && transaction->InTransaction()) {
            transaction->Rollback();
        }
        throw;
    }
    m_UniqueKeys.erase(std::remove(m_UniqueKeys.begin(), m_UniqueKeys.end(), "ID"), m_UniqueKeys.end());
    if (!wasActive) {
        transaction->Commit();
    }
    if (!wasConnected) {
        m_Database->Close();
    }
}
