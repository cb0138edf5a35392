#include "engine/datasets/mvlMappingFile.h"

#include "engine/base/TextFile.h"
#include "engine/datasets/MemoryTable.h"
#include "platform/TextRules.h"

void TmvlMappingFile::LoadFromFile(const std::string& fileName)
{
    LoadFromText(engine::ReadTextFile(fileName));
}

void TmvlMappingFile::LoadFromText(std::string_view text)
{
    m_rows.clear();
    std::string section;
    for (const std::string& line : platform::SplitLines(text)) {
        const std::string_view trimmed = platform::Trim(line);
        if (trimmed.empty() || trimmed.starts_with(';')) {
            continue;
        }
        if (trimmed.starts_with('[') && trimmed.find(']') != std::string_view::npos) {
            section = std::string(platform::Trim(trimmed.substr(1, trimmed.find(']') - 1)));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        m_rows.push_back(
            Row {engine::CutToCharacters(section, kSectionSize),
                 engine::CutToCharacters(platform::Trim(std::string_view(line).substr(0, equals)), kNameSize),
                 engine::CutToCharacters(std::string_view(line).substr(equals + 1), kValueSize)});
    }
    Index();
}

void TmvlMappingFile::Clear()
{
    m_rows.clear();
    Index();
}

std::string TmvlMappingFile::Key(std::string_view section, std::string_view text)
{
    return platform::FoldCase(section) + '\n' + platform::FoldCase(text);
}

void TmvlMappingFile::Index()
{
    m_byName.clear();
    m_byValue.clear();
    m_sections.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        m_byName.emplace(Key(row.Section, row.Name), i);
        m_byValue.emplace(Key(row.Section, row.Value), i);
        m_sections.insert(platform::FoldCase(row.Section));
    }
}

bool TmvlMappingFile::SectionExists(std::string_view section) const
{
    // A section with no key=value line holds no row, and so does not exist for the engine.
    return m_sections.contains(platform::FoldCase(section));
}

std::string TmvlMappingFile::ReadString(std::string_view section, std::string_view name) const
{
    const auto found = m_byName.find(Key(section, name));
    return found == m_byName.end() ? std::string() : m_rows[found->second].Value;
}

std::string TmvlMappingFile::NameOfValue(std::string_view section, std::string_view value) const
{
    const auto found = m_byValue.find(Key(section, value));
    return found == m_byValue.end() ? std::string() : m_rows[found->second].Name;
}

bool TmvlMappingFile::Obrigatorio(std::string_view name) const
{
    return platform::EqualsIgnoreCase(ReadString("OBRIGATORIEDADE", name), "true");
}

std::vector<std::string> TmvlMappingFile::SectionLines(std::string_view section) const
{
    std::vector<std::string> lines;
    for (const Row& row : m_rows) {
        if (platform::EqualsIgnoreCase(row.Section, section)) {
            lines.push_back(row.Name + "=" + row.Value);
        }
    }
    return lines;
}
