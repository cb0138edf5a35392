/*
 * Reads, edits and rewrites INI files while keeping every line as it was read, so an update
 * changes only the entries written. Parse splits the text into sections, the first holding the
 * lines before any header, and keeps each raw line. Entry lines also keep their trimmed key and
 * the offset where the value starts. Section and key lookups ignore case and surrounding spaces,
 * and the first match wins. All text in memory is UTF-8; UpdateFile converts back to the file's
 * encoding and rewrites the file atomically, and only when something changed.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace platform {
namespace {

// A file starting with this byte order mark is read as UTF-8, and the mark is written back on
// update.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Pure ASCII reads the same in CP1252 and UTF-8, so Auto switches to UTF-8 only when some byte is
// 0x80 or above and the whole text is valid UTF-8.
bool IsAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

void RequireSingleLine(std::string_view what, std::string_view text, std::string_view forbidden)
{
    if (text.find_first_of(forbidden) != std::string_view::npos) {
        throw std::invalid_argument(Format("%s inválido para arquivo INI: \"%s\".", what, text));
    }
}

// A file that cannot be opened gives empty text, so the INI starts empty; a read failure after
// opening throws.
std::string ReadWholeFile(const std::string& fileName, bool& exists)
{
    std::ifstream in(fileName, std::ios::binary);
    exists = static_cast<bool>(in);
    if (!exists) {
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error(Format("Não foi possível ler o arquivo %s.", fileName));
    }
    return buffer.str();
}

} // namespace

IniFile::Line IniFile::RawLine(std::string_view text)
{
    Line line;
    line.Text = std::string(text);
    return line;
}

IniFile::IniFile(std::string fileName, Encoding encoding)
    : m_fileName(std::move(fileName))
    , m_encoding(encoding == Encoding::Auto ? Encoding::Cp1252 : encoding)
{
    bool exists = false;
    std::string raw = ReadWholeFile(m_fileName, exists);
    if (raw.starts_with(kBom)) {
        m_bom = true;
        m_encoding = Encoding::Utf8;
        raw.erase(0, kBom.size());
    } else if (encoding == Encoding::Auto && !IsAscii(raw) && IsValidUtf8(raw)) {
        m_encoding = Encoding::Utf8;
    }
    if (m_encoding == Encoding::Utf8) {
        if (!IsValidUtf8(raw)) {
            throw EncodingError(Format("O arquivo %s não está em UTF-8 válido.", m_fileName));
        }
        Parse(raw);
    } else {
        try {
            // Conversion errors are thrown again with the file name put in front.
            Parse(Cp1252ToUtf8(raw));
        } catch (const EncodingError& e) {
            throw EncodingError(Format("Arquivo %s: %s", m_fileName, e.what()));
        }
    }
    // A header without "]" would silently give its keys to the section before it, and a NUL
    // would cut a value wherever it is taken as C text.
    if (m_brokenLine != 0) {
        throw std::runtime_error(Format("Arquivo %s, linha %d: %s.", m_fileName, m_brokenLine, m_brokenReason));
    }
}

// Text taken as UTF-8 without a check. Broken lines are recorded but, unlike in the constructor,
// not thrown. With no file name, a later UpdateFile after any write throws.
IniFile IniFile::FromText(std::string_view text)
{
    IniFile ini;
    ini.m_encoding = Encoding::Utf8;
    ini.Parse(text);
    return ini;
}

void IniFile::Parse(std::string_view text)
{
    m_sections.clear();
    m_sections.emplace_back(); // lines before the first header
    // Only the first line decides: if it ends in CR LF, every line is written back with CR LF;
    // otherwise m_lineBreak keeps its value.
    const size_t firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r') {
        m_lineBreak = "\r\n";
    }
    size_t pos = 0;
    size_t lineNumber = 0;
    m_brokenLine = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ++lineNumber;
        const std::string_view trimmed = TrimLeft(line);
        // Only the first broken line is recorded, but parsing goes on so that every line is still
        // kept.
        if (m_brokenLine == 0 && trimmed.starts_with('[') && trimmed.find(']') == std::string_view::npos) {
            m_brokenLine = lineNumber;
            m_brokenReason = "cabeçalho de seção sem \"]\"";
        }
        if (m_brokenLine == 0 && line.find('\0') != std::string_view::npos) {
            m_brokenLine = lineNumber;
            m_brokenReason =
                Format("caractere nulo na chave \"%s\"", std::string(Trim(line.substr(0, line.find('=')))));
        }
        if (trimmed.starts_with('[') && trimmed.find(']') != std::string_view::npos) {
            Section section;
            section.Name = std::string(Trim(trimmed.substr(1, trimmed.find(']') - 1)));
            section.HasHeader = true;
            section.Lines.push_back(RawLine(line));
            m_sections.push_back(std::move(section));
            continue;
        }
        Line entry = RawLine(line);
        const size_t equals = line.find('=');
        // The value starts right after "=" and is not trimmed. "Porta = 3050" gives the key Porta,
        // ValueStart 7 and the value " 3050". Lines starting with ";" are comments even if they
        // hold "=".
        if (!trimmed.starts_with(';') && equals != std::string_view::npos) {
            entry.IsEntry = true;
            entry.Key = std::string(Trim(line.substr(0, equals)));
            entry.ValueStart = equals + 1;
        }
        m_sections.back().Lines.push_back(std::move(entry));
    }
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    const std::string_view wanted = Trim(name);
    // Starts at 1, so lines before the first header are never found by name, not even by an empty
    // name.
    for (size_t i = 1; i < m_sections.size(); ++i) {
        if (EqualsIgnoreCase(m_sections[i].Name, wanted)) {
            return &m_sections[i];
        }
    }
    return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name)
{
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindEntry(const Section& section, std::string_view key)
{
    const std::string_view wanted = Trim(key);
    for (const Line& line : section.Lines) {
        if (line.IsEntry && EqualsIgnoreCase(line.Key, wanted)) {
            return &line;
        }
    }
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const Section* found = FindSection(section);
    const Line* entry = found ? FindEntry(*found, key) : nullptr;
    if (!entry) {
        return std::string(defaultValue);
    }
    return entry->Text.substr(entry->ValueStart);
}

// A leading "+" is skipped, and surrounding spaces are trimmed. Empty, partly numeric ("12abc") or
// overflowing text gives defaultValue.
long long IniFile::ReadInteger(std::string_view section, std::string_view key, long long defaultValue) const
{
    const std::string text = ReadString(section, key, "");
    const std::string_view trimmed = Trim(text);
    long long value = 0;
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    if (first != last && *first == '+') {
        ++first;
    }
    auto result = std::from_chars(first, last, value);
    if (trimmed.empty() || result.ec != std::errc() || result.ptr != last) {
        return defaultValue;
    }
    return value;
}

// Text that is not a number gives defaultValue. A well-formed number that overflows or falls
// outside min..max throws: with 1..65535, "abc" gives the default and "70000" throws. defaultValue
// itself is not checked.
long long IniFile::ReadIntegerInRange(std::string_view section, std::string_view key, long long defaultValue,
                                      long long min, long long max) const
{
    const std::string text = ReadString(section, key, "");
    const std::string_view trimmed = Trim(text);
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    if (first != last && *first == '+') {
        ++first;
    }
    long long value = 0;
    const auto result = std::from_chars(first, last, value);
    if (trimmed.empty() || result.ptr != last ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return defaultValue;
    }
    if (result.ec == std::errc::result_out_of_range || value < min || value > max) {
        throw std::out_of_range(Format("Valor fora do intervalo na chave %s da seção [%s]: %s (aceito de %d a %d).",
                                       Trim(key), Trim(section), trimmed, min, max));
    }
    return value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    // Any nonzero integer reads as true; text like "yes" is not a number and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // A line break in any part would plant keys or sections of its own in the file.
    RequireSingleLine("Nome de seção", section, "\r\n]");
    RequireSingleLine("Nome de chave", key, "\r\n=");
    // A NUL would make the file one this reader refuses.
    RequireSingleLine("Valor", value, std::string_view("\r\n\0", 3));
    Section* found = FindSection(section);
    if (!found) {
        // A blank line is put before the new header only when the last section has lines and its
        // last line is not blank.
        Section& last = m_sections.back();
        if (!(m_sections.size() == 1 && last.Lines.empty()) && !last.Lines.empty() &&
            !Trim(last.Lines.back().Text).empty()) {
            last.Lines.push_back(RawLine(""));
        }
        Section added;
        added.Name = std::string(Trim(section));
        added.HasHeader = true;
        added.Lines.push_back(RawLine("[" + added.Name + "]"));
        m_sections.push_back(std::move(added));
        found = &m_sections.back();
    }
    for (Line& line : found->Lines) {
        if (line.IsEntry && EqualsIgnoreCase(line.Key, Trim(key))) {
            // Keeps everything up to and including "=" (the key's case and spacing) and replaces
            // only the value. Only the first of duplicate keys changes.
            line.Text = line.Text.substr(0, line.ValueStart) + std::string(value);
            m_modified = true;
            return;
        }
    }
    // New keys go after the last non-blank line of the section, before its trailing blanks.
    size_t at = found->Lines.size();
    while (at > 1 && Trim(found->Lines[at - 1].Text).empty()) {
        --at;
    }
    Line line;
    line.Key = std::string(Trim(key));
    line.Text = line.Key + "=" + std::string(value);
    line.IsEntry = true;
    line.ValueStart = line.Key.size() + 1;
    found->Lines.insert(found->Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    m_modified = true;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    // "1" and "0" read back through ReadBool as true and false.
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    const Section* found = FindSection(section);
    return found && FindEntry(*found, key);
}

std::vector<std::string> IniFile::ReadSections() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    // A repeated section name is listed once, in its first spelling.
    for (size_t i = 1; i < m_sections.size(); ++i) {
        if (seen.insert(FoldCase(m_sections[i].Name)).second) {
            names.push_back(m_sections[i].Name);
        }
    }
    return names;
}

// Each repeated name is reported once, in the spelling of its second occurrence: [A], [a], [A]
// gives "a".
std::vector<std::string> IniFile::RepeatedSections() const
{
    std::vector<std::string> repeated;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> reported;
    for (size_t i = 1; i < m_sections.size(); ++i) {
        const std::string folded = FoldCase(m_sections[i].Name);
        if (!seen.insert(folded).second && reported.insert(folded).second) {
            repeated.push_back(m_sections[i].Name);
        }
    }
    return repeated;
}

bool IniFile::SectionRepeated(std::string_view section) const
{
    const std::string_view wanted = Trim(section);
    int found = 0;
    for (size_t i = 1; i < m_sections.size(); ++i) {
        if (EqualsIgnoreCase(m_sections[i].Name, wanted) && ++found > 1) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : ReadSectionValues(section)) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    const Section* found = FindSection(section);
    if (!found) {
        return values;
    }
    std::unordered_set<std::string> seen;
    for (const Line& line : found->Lines) {
        if (line.IsEntry && seen.insert(FoldCase(line.Key)).second) { // the first of duplicates only
            values.emplace_back(line.Key, line.Text.substr(line.ValueStart));
        }
    }
    return values;
}

void IniFile::EraseSection(std::string_view section)
{
    const std::string_view wanted = Trim(section);
    // Walks backward so that erasing does not shift sections still to be checked. Every section
    // with the name goes, but never the lines before the first header.
    for (size_t i = m_sections.size(); i-- > 1;) {
        if (EqualsIgnoreCase(m_sections[i].Name, wanted)) {
            m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(i));
            m_modified = true;
        }
    }
}

void IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    Section* found = FindSection(section);
    if (!found) {
        return;
    }
    // Only the first matching line is removed, so a later duplicate of the key becomes the one
    // read.
    const Line* entry = FindEntry(*found, key);
    if (entry) {
        found->Lines.erase(found->Lines.begin() + (entry - found->Lines.data()));
        m_modified = true;
    }
}

std::string IniFile::Serialize() const
{
    std::string text;
    for (const Section& section : m_sections) {
        for (const Line& line : section.Lines) {
            text += line.Text;
            // A break follows every line, so the output ends with one even if the read text did
            // not.
            text += m_lineBreak;
        }
    }
    return text;
}

void IniFile::UpdateFile(std::optional<unsigned> mode)
{
    // An unchanged file is not rewritten. m_modified is cleared only after a successful write, so
    // a failed update can be tried again.
    if (!m_modified) {
        return;
    }
    if (m_fileName.empty()) {
        throw std::runtime_error("Arquivo INI sem nome não pode ser gravado.");
    }
    std::string bytes = Serialize();
    if (m_encoding == Encoding::Cp1252) {
        try {
            // Throws when the text holds a character that CP1252 cannot store.
            bytes = Utf8ToCp1252(bytes);
        } catch (const EncodingError& e) {
            throw EncodingError(Format("Arquivo %s: %s", m_fileName, e.what()));
        }
    } else if (m_bom) {
        bytes.insert(0, kBom);
    }
    WriteFileAtomically(m_fileName, bytes, mode);
    m_modified = false;
}

// Reads "key=value" pairs separated by ";" as one [General] section. From "user=sa;role=x", the
// key role gives "x". A value cannot contain ";".
std::string ParamStringValue(std::string_view params, std::string_view key, std::string_view defaultValue)
{
    std::string body = "[General]\n";
    body.reserve(params.size() + body.size());
    for (char c : params) {
        body += c == ';' ? '\n' : c;
    }
    return IniFile::FromText(body).ReadString("General", key, defaultValue);
}

} // namespace platform
