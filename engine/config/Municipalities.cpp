/*
 * Reads the installation's tab-separated municipality table into rows, indexes each row by its
 * IBGE code and by its folded name key, and answers lookups by code, by name and state, or by free
 * text. Load finds the file ignoring case and hands a cache the path, the file's stamp and a
 * builder that parses the text. The builder takes data rows only after a "colunas" header that
 * lists the thirteen columns exactly, and throws on any other shape. Find tries a seven-digit code
 * first, then a name key, then a key ending in a state.
 */
#include "engine/config/Municipalities.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/StampedCache.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>

namespace engine {
namespace {

// The header must list these names in this order, and each row's fields fill Municipality in the
// same order.
constexpr std::array<std::string_view, 13> kColumns = {
    "ibge", "uf",       "nome",        "chave",           "colecao",        "versao", "fonte",
    "data", "producao", "homologacao", "fonte_enderecos", "data_enderecos", "nota",
};

// Exactly seven ASCII digits: "3550308" passes, while "355030" and " 3550308" do not.
bool IsIbgeCode(std::string_view text)
{
    return text.size() == 7 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The comparison is exact and case-sensitive, so it matches only upper-case pairs such as those
// that Find cuts from an already folded key.
bool IsState(std::string_view text)
{
    static constexpr std::string_view kStates[] = {"RO", "AC", "AM", "RR", "PA", "AP", "TO", "MA", "PI",
                                                   "CE", "RN", "PB", "PE", "AL", "SE", "BA", "MG", "ES",
                                                   "RJ", "SP", "PR", "SC", "RS", "MS", "MT", "GO", "DF"};
    return std::find(std::begin(kStates), std::end(kStates), text) != std::end(kStates);
}

// One line's fields in column order; false when the count is not the table's.
bool SplitRow(std::string_view line, std::array<std::string_view, kColumns.size()>& fields)
{
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // The count is checked before storing, so a fourteenth field makes the function return
        // false instead of writing past the array.
        if (count == fields.size()) {
            return false;
        }
        fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) {
            // The last field has been stored, and a line with twelve fields returns false here.
            return count == fields.size();
        }
        start = tab + 1;
    }
}

} // namespace

// After platform::CityKey, only ASCII upper-case letters and digits survive, so spaces,
// apostrophes and any lower-case letters left over are dropped.
std::string MunicipalityKey(std::string_view text)
{
    std::string key = platform::CityKey(text);
    std::erase_if(key, [](char c) { return !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')); });
    return key;
}

std::shared_ptr<const MunicipalityTable> MunicipalityTable::Load(const std::string& fileName)
{
    // Shared by the cache and each engine that asked: either may outlive the other.
    static platform::StampedCache<std::shared_ptr<const MunicipalityTable>> s_tables(4);
    // The found path is both the cache key and the table's FileName.
    const std::string path = platform::FindFileIgnoringCase(fileName);
    return s_tables.Get(path, platform::FileStamp(path), [&path] {
        auto table = std::make_shared<MunicipalityTable>();
        table->m_fileName = path;
        // A missing file gives an empty table with no rows and no indexes, which is returned
        // rather than raised.
        if (!platform::FileExists(path)) {
            return std::shared_ptr<const MunicipalityTable>(std::move(table));
        }
        const std::string text = platform::ReadFileBytes(path);
        // Builds the exception with the 1-based number of the offending line, and the caller
        // throws it.
        const auto malformed = [&path](size_t lineNumber) {
            return EmvlNFSeLocaisIniException(
                platform::Format("A tabela de municípios %s está malformada na linha %d: reinstale o arquivo.", path,
                                 static_cast<int>(lineNumber)));
        };
        bool columnsSeen = false;
        size_t lineNumber = 0;
        size_t start = 0;
        table->m_rows.reserve(5600);
        // A last line without '\n' is still read because end becomes text.size(); a trailing '\n'
        // ends the loop because start reaches the size.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string_view line(text.data() + start, end - start);
            start = end + 1;
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            // Blank lines, '#' lines and the "versao" line are skipped wherever they appear, even
            // before the header.
            if (line.empty() || line.front() == '#' || line.starts_with("versao\t")) {
                continue;
            }
            if (line.starts_with("colunas\t")) {
                std::string expected = "colunas";
                for (const std::string_view column : kColumns) {
                    expected += '\t';
                    expected += column;
                }
                // A reordered, missing or extra column name throws.
                if (line != expected) {
                    throw malformed(lineNumber);
                }
                columnsSeen = true;
                continue;
            }
            std::array<std::string_view, kColumns.size()> f;
            // A data row before the header, a row with the wrong field count, or a first field
            // that is not seven digits throws; the state and key are taken as written.
            if (!columnsSeen || !SplitRow(line, f) || !IsIbgeCode(f[0])) {
                throw malformed(lineNumber);
            }
            table->m_rows.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                                     std::string(f[4]), std::string(f[5]), std::string(f[6]), std::string(f[7]),
                                     std::string(f[8]), std::string(f[9]), std::string(f[10]), std::string(f[11]),
                                     std::string(f[12])});
        }
        // A file of only comments also throws, with its last line number, which is 0 for an empty
        // file.
        if (!columnsSeen) {
            throw malformed(lineNumber);
        }
        // The indexes store positions, not pointers; on a repeated code, emplace keeps the first
        // row, while the multimap keeps every row sharing a key.
        for (size_t i = 0; i < table->m_rows.size(); ++i) {
            table->m_byCode.emplace(table->m_rows[i].Code, i);
            table->m_byKey.emplace(table->m_rows[i].Key, i);
        }
        return std::shared_ptr<const MunicipalityTable>(std::move(table));
    });
}

const Municipality* MunicipalityTable::ByCode(std::string_view code) const
{
    const auto found = m_byCode.find(std::string(code));
    // The pointer aims into m_rows, so it lives as long as this table.
    return found == m_byCode.end() ? nullptr : &m_rows[found->second];
}

const Municipality* MunicipalityTable::ByNameAndState(std::string_view name, std::string_view state) const
{
    // The name is folded, but the state must match exactly as stored.
    const auto [first, last] = m_byKey.equal_range(MunicipalityKey(name));
    for (auto it = first; it != last; ++it) {
        if (m_rows[it->second].State == state) {
            return &m_rows[it->second];
        }
    }
    return nullptr;
}

MunicipalityTable::Found MunicipalityTable::Find(std::string_view text) const
{
    const std::string trimmed(platform::Trim(text));
    if (IsIbgeCode(trimmed)) {
        // A code lookup never reports states, so States stays empty even when the code is absent.
        return {ByCode(trimmed), {}};
    }
    const std::string key = MunicipalityKey(trimmed);
    Found found;
    const auto [first, last] = m_byKey.equal_range(key);
    for (auto it = first; it != last; ++it) {
        found.States.push_back(m_rows[it->second].State);
        // When there are several matches, City ends on the last one visited, and the next branch
        // clears it.
        found.City = &m_rows[it->second];
    }
    if (found.States.size() == 1) {
        found.States.clear();
        return found;
    }
    if (found.States.size() > 1) {
        found.City = nullptr;
        // A name found in MG and SP gives States {"MG", "SP"} and no city.
        std::sort(found.States.begin(), found.States.end());
        return found;
    }
    // A key followed by its state, as the engine's aliases are written.
    if (key.size() > 2 && IsState(std::string_view(key).substr(key.size() - 2))) {
        // "Alfenas MG" folds to "ALFENASMG", and its last two characters "MG" form a state, so
        // this looks up "ALFENAS" in MG. The size test leaves at least one character of name, and
        // when nothing matches, City stays null with no states.
        found.City = ByNameAndState(key.substr(0, key.size() - 2), key.substr(key.size() - 2));
    }
    return found;
}

} // namespace engine
