/*
 * Keeps the records of a small text table and works out, lazily, which of them are visible and
 * where the cursor stands. Changes that can alter visibility bump a version counter. Every reader
 * first calls Sync, which rebuilds the sorted list of visible record indexes only when that
 * version or the master's current key differs from what it last saw. Under a master, an index from
 * key to record indexes, each list kept ascending, limits that rebuild to one key's records.
 * Fields are added before CreateDataSet, and appending, editing and moving need it to have been
 * called.
 */
#include "engine/datasets/MemoryTable.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <algorithm>

namespace engine {

namespace {

// Stands for "the master has no record": no real key is a lone NUL.
const std::string kNoMasterRecord(1, '\0');

} // namespace

// Cuts by character count, so a String field's Size is measured in characters, not bytes.
std::string CutToCharacters(std::string_view text, size_t characters)
{
    return std::string(platform::Utf8Left(text, characters));
}

// Returns the new field's index, which callers use for every later access; the structure is frozen
// once the table is active.
size_t MemoryTable::AddField(std::string name, FieldKind kind, size_t size)
{
    if (Active()) {
        throw EmvlNFSeDatasetException(
            platform::Format("Não é possível incluir o campo \"%s\" em um DataSet já criado.", name));
    }
    m_fields.push_back(FieldDef {std::move(name), kind, size});
    return m_fields.size() - 1;
}

void MemoryTable::SetFieldSize(size_t field, size_t size)
{
    if (Active()) {
        throw EmvlNFSeDatasetException(platform::Format(
            "Não é possível alterar o tamanho do campo \"%s\" em um DataSet já criado.", m_fields.at(field).Name));
    }
    m_fields.at(field).Size = size;
}

// The first name that matches without case wins, so of two fields differing only in case, the
// second cannot be found by name.
std::optional<size_t> MemoryTable::FindField(std::string_view name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (platform::EqualsIgnoreCase(m_fields[i].Name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

// Records already present stay; bumping the version makes the next Sync compute the visible set
// and cursor afresh.
void MemoryTable::CreateDataSet()
{
    m_state = State::Browse;
    Invalidate();
}

void MemoryTable::RequireActive() const
{
    if (!Active()) {
        throw EmvlNFSeDatasetException("DataSet não está aberto.");
    }
}

void MemoryTable::SetMaster(MemoryTable* master, size_t masterField, size_t detailField)
{
    m_master = master;
    m_masterField = masterField;
    m_detailField = detailField;
    // The key index is only kept under a master, so it is rebuilt from every record whenever the
    // master is set; a null master leaves it empty.
    RebuildKeyIndex();
    Invalidate();
}

void MemoryTable::RebuildKeyIndex()
{
    m_byKey.clear();
    if (!m_master) {
        return;
    }
    for (size_t i = 0; i < m_records.size(); ++i) {
        KeyBucket(m_records[i][m_detailField]).push_back(i);
    }
}

void MemoryTable::SetFilter(size_t field, std::set<std::string> values)
{
    m_filter = Filter {field, std::move(values)};
    Invalidate();
    // A new filter starts from the first record, as a new master key does.
    m_syncedKey.reset();
}

void MemoryTable::ClearFilter()
{
    m_filter.reset();
    Invalidate();
    // MasterKey always returns a value, so a reset synced key makes Sync see a changed key and put
    // the cursor on the first visible record.
    m_syncedKey.reset();
}

// Without a master every record shares the empty key; an empty master yields a key no bucket
// holds, so no detail record is visible.
std::optional<std::string> MemoryTable::MasterKey() const
{
    if (!m_master) {
        return std::string();
    }
    if (m_master->IsEmpty()) {
        return kNoMasterRecord;
    }
    return m_master->Value(m_masterField);
}

bool MemoryTable::Visible(size_t record) const
{
    // Relies on Sync having set m_syncedKey first; under a master it always holds a value by then.
    if (m_master && m_records[record][m_detailField] != *m_syncedKey) {
        return false;
    }
    return !m_filter || m_filter->Values.contains(m_records[record][m_filter->Field]);
}

void MemoryTable::Sync() const
{
    std::optional<std::string> key = MasterKey();
    const bool keyChanged = key != m_syncedKey;
    // Nothing that affects visibility has changed since the last Sync, so the cached list and
    // cursor stand.
    if (!keyChanged && m_syncedVersion == m_version) {
        return;
    }
    m_syncedKey = std::move(key);
    m_syncedVersion = m_version;
    m_visible.clear();
    if (m_master) {
        // Only the bucket of the current key is scanned. Its ascending order keeps m_visible
        // sorted, which the binary searches here and in Next and RecNo need.
        const auto bucket = m_byKey.find(*m_syncedKey);
        if (bucket != m_byKey.end()) {
            std::copy_if(bucket->second.begin(), bucket->second.end(), std::back_inserter(m_visible),
                         [this](size_t i) { return Visible(i); });
        }
    } else {
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (Visible(i)) {
                m_visible.push_back(i);
            }
        }
    }
    const bool currentVisible = std::binary_search(m_visible.begin(), m_visible.end(), m_current);
    // The cursor stays put unless the master key changed or its record left the view. Example:
    // with the key unchanged and record 3 filtered out of {0,3,5}, the visible set is {0,5} and
    // the cursor moves to 0.
    if (keyChanged || !currentVisible) {
        m_current = m_visible.empty() ? kNone : m_visible.front();
        m_eof = m_visible.empty();
    }
}

void MemoryTable::Append()
{
    RequireActive();
    // Sync runs first, so the new record takes the master's current key rather than a stale one.
    Sync();
    m_records.emplace_back(m_fields.size());
    const size_t added = m_records.size() - 1;
    if (m_master) {
        // The empty-master sentinel is never stored. The record gets an empty key, which differs
        // from the sentinel, so it stays invisible while the master is empty.
        m_records.back()[m_detailField] = *m_syncedKey == kNoMasterRecord ? std::string() : *m_syncedKey;
        // The new index is the largest, so pushing it keeps the bucket in ascending order.
        KeyBucket(m_records.back()[m_detailField]).push_back(added);
    }
    // The visible records stay in step: the new one is the last if it is visible at all.
    if (Visible(added)) {
        m_visible.push_back(added);
        m_current = added;
        m_eof = false;
    } else {
        // A new record hidden by the filter leaves the cursor on the first visible record instead.
        m_current = m_visible.empty() ? kNone : m_visible.front();
        m_eof = m_visible.empty();
    }
    // The version is not bumped: m_visible was updated in place, so the next Sync keeps it.
    m_state = State::Insert;
}

void MemoryTable::Edit()
{
    RequireActive();
    // An empty view is edited by appending a record instead.
    if (IsEmpty()) {
        Append();
        return;
    }
    // Insert is kept as it is; only Browse becomes Edit.
    if (m_state == State::Browse) {
        m_state = State::Edit;
    }
}

void MemoryTable::Post()
{
    RequireActive();
    // Nothing is checked or written back here; SetValue has already stored the values.
    m_state = State::Browse;
}

void MemoryTable::First()
{
    RequireActive();
    Sync();
    m_current = m_visible.empty() ? kNone : m_visible.front();
    m_eof = m_visible.empty();
    m_state = State::Browse;
}

void MemoryTable::Next()
{
    RequireActive();
    Sync();
    m_state = State::Browse;
    // kNone sorts past every index, so without a current record lower_bound reaches the end.
    // Example: with visible {0,3,5}, the cursor moves from 3 to 5; from 5 it stays and Eof becomes
    // true.
    const auto at = std::lower_bound(m_visible.begin(), m_visible.end(), m_current);
    if (at != m_visible.end() && at + 1 != m_visible.end()) {
        m_current = *(at + 1);
        m_eof = false;
    } else {
        m_eof = true;
    }
}

bool MemoryTable::Eof() const
{
    Sync();
    // Also true when no record is visible, whatever m_eof holds.
    return m_eof || m_visible.empty();
}

bool MemoryTable::IsEmpty() const
{
    Sync();
    return m_visible.empty();
}

size_t MemoryTable::RecordCount() const
{
    Sync();
    return m_visible.size();
}

size_t MemoryTable::RecNo() const
{
    Sync();
    // Example: visible {0,3,5} with the cursor on 5 gives 3; a cursor outside the visible set
    // gives 0.
    const auto at = std::lower_bound(m_visible.begin(), m_visible.end(), m_current);
    if (at == m_visible.end() || *at != m_current) {
        return 0;
    }
    return static_cast<size_t>(at - m_visible.begin()) + 1;
}

const std::string& MemoryTable::Value(size_t field) const
{
    static const std::string kEmpty;
    Sync();
    if (m_current == kNone || field >= m_fields.size()) {
        return kEmpty;
    }
    // The reference points into the record storage, which Append can reallocate.
    return m_records[m_current][field];
}

void MemoryTable::SetValue(size_t field, std::string_view value)
{
    RequireActive();
    Sync();
    if (m_current == kNone) {
        throw EmvlNFSeDatasetException(
            platform::Format("O campo \"%s\" não pode ser gravado sem um registro.", m_fields.at(field).Name));
    }
    const FieldDef& def = m_fields.at(field);
    std::string& slot = m_records[m_current][field];
    // String fields are cut to Size characters before the comparison, so a value that differs only
    // past the limit counts as unchanged.
    std::string stored = def.Kind == FieldKind::String ? CutToCharacters(value, def.Size) : std::string(value);
    if (stored == slot) {
        // Writing the key a record already has (every new record gets its master's again)
        // changes nothing that is visible.
        return;
    }
    // The record moves between key buckets and is inserted in order, so each bucket stays
    // ascending.
    if (m_master && field == m_detailField) {
        std::vector<size_t>& from = KeyBucket(slot);
        from.erase(std::find(from.begin(), from.end(), m_current));
        std::vector<size_t>& to = KeyBucket(stored);
        to.insert(std::lower_bound(to.begin(), to.end(), m_current), m_current);
    }
    slot = std::move(stored);
    // Only writes that can change visibility bump the version; if the current record drops out,
    // the next Sync moves the cursor to the first visible one.
    if ((m_master && field == m_detailField) || (m_filter && field == m_filter->Field)) {
        Invalidate();
    }
}

void MemoryTable::EmptyDataSet()
{
    m_records.clear();
    // The key index is cleared with the records, since its indexes would point past the end.
    m_byKey.clear();
    m_current = kNone;
    m_eof = true;
    // An inactive table stays inactive; only an active one returns to Browse.
    if (Active()) {
        m_state = State::Browse;
    }
    Invalidate();
}

} // namespace engine
