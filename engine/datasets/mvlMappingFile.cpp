/*
 * Parses INI-style text into (section, name, value) rows and answers lookups on them. Loading goes
 * through a shared cache, so equal texts share one immutable parse. Parse builds the rows first,
 * then the case-folded indexes and the section set from them. Every query reads the current
 * m_parsed.
 */
#include "engine/datasets/mvlMappingFile.h"

#include "engine/base/TextFile.h"
#include "engine/datasets/MemoryTable.h"
#include "platform/StampedCache.h"
#include "platform/TextRules.h"

void TmvlMappingFile::LoadFromFile(const std::string& fileName)
{
    LoadFromText(engine::ReadTextFile(fileName));
}

void TmvlMappingFile::LoadFromText(std::string_view text)
{
    // Every conversion and every check before a send reads the same few mapping files.
    static platform::StampedCache<std::shared_ptr<const Parsed>> kept(16);
    // Parse runs only inside the callback given to the cache, so the result may also be held by
    // other mapping objects and must never be modified afterwards.
    m_parsed = kept.Get(platform::StampOf(text), std::string(text), [&] { return Parse(text); });
}

std::shared_ptr<const TmvlMappingFile::Parsed> TmvlMappingFile::Parse(std::string_view text)
{
    auto parsed = std::make_shared<Parsed>();
    std::string section;
    for (const std::string& line : platform::SplitLines(text)) {
        const std::string_view trimmed = platform::Trim(line);
        // After trimming, blank lines and lines starting with ';' are comments.
        if (trimmed.empty() || trimmed.starts_with(';')) {
            continue;
        }
        // A header needs a ']' somewhere, and the section is the trimmed text before the first
        // one, so "[ ENVIAR ] x" gives "ENVIAR". A line starting with '[' but lacking ']' falls
        // through and is read as a key=value line.
        if (trimmed.starts_with('[') && trimmed.find(']') != std::string_view::npos) {
            section = std::string(platform::Trim(trimmed.substr(1, trimmed.find(']') - 1)));
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives name "a" and value "b=c". Rows read
        // before any header get an empty section, and lines without '=' are dropped.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // Only the name is trimmed: " x = y " stores name "x" and value " y ".
        parsed->Rows.push_back(
            Row {engine::CutToCharacters(section, kSectionSize),
                 engine::CutToCharacters(platform::Trim(std::string_view(line).substr(0, equals)), kNameSize),
                 engine::CutToCharacters(std::string_view(line).substr(equals + 1), kValueSize)});
    }
    for (size_t i = 0; i < parsed->Rows.size(); ++i) {
        const Row& row = parsed->Rows[i];
        // emplace keeps an existing key, so for a repeated (section, name) or (section, value) the
        // first row in file order wins.
        parsed->ByName.emplace(Key(row.Section, row.Name), i);
        parsed->ByValue.emplace(Key(row.Section, row.Value), i);
        parsed->Sections.insert(platform::FoldCase(row.Section));
    }
    return parsed;
}

void TmvlMappingFile::Clear()
{
    // A fresh empty Parsed is swapped in rather than clearing the current one, which other holders
    // may share.
    m_parsed = std::make_shared<const Parsed>();
}

std::string TmvlMappingFile::Key(std::string_view section, std::string_view text)
{
    // The separator keeps pairs apart: ("ab", "c") and ("a", "bc") give different keys, and split
    // lines cannot contain a newline.
    return platform::FoldCase(section) + '\n' + platform::FoldCase(text);
}

bool TmvlMappingFile::SectionExists(std::string_view section) const
{
    // A section with no key=value line holds no row, and so does not exist for the engine.
    return m_parsed->Sections.contains(platform::FoldCase(section));
}

std::string TmvlMappingFile::ReadString(std::string_view section, std::string_view name) const
{
    const auto found = m_parsed->ByName.find(Key(section, name));
    return found == m_parsed->ByName.end() ? std::string() : m_parsed->Rows[found->second].Value;
}

std::string TmvlMappingFile::NameOfValue(std::string_view section, std::string_view value) const
{
    const auto found = m_parsed->ByValue.find(Key(section, value));
    return found == m_parsed->ByValue.end() ? std::string() : m_parsed->Rows[found->second].Name;
}

bool TmvlMappingFile::Obrigatorio(std::string_view name) const
{
    // Only "true" in any case counts here, so "1" reads false, whereas BeforeCreateNewDataSet
    // accepts "1" and only lowercase "true".
    return platform::EqualsIgnoreCase(ReadString("OBRIGATORIEDADE", name), "true");
}

std::vector<std::string> TmvlMappingFile::SectionLines(std::string_view section) const
{
    std::vector<std::string> lines;
    // Scans linearly in file order; a repeated name is listed each time, with its value as stored.
    for (const Row& row : m_parsed->Rows) {
        if (platform::EqualsIgnoreCase(row.Section, section)) {
            lines.push_back(row.Name + "=" + row.Value);
        }
    }
    return lines;
}
