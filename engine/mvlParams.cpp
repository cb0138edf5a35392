/*
 * Keeps a command's parameters as ordered "name=value" text lines, looked up by name without
 * regard to case or surrounding blanks. Add registers a name once with its trimmed default, Value
 * and SetValue read and replace the part after the first "=", and Line and SetLine reach a line by
 * its position. DelimitedText joins every line into one string.
 */
#include "engine/mvlParams.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

// Everything before the first "="; a line without one is all name. It is not trimmed: names stored
// by Add are already trimmed, while a line put in by SetLine keeps its blanks.
std::string TmvlParams::NameOf(std::string_view line)
{
    return std::string(line.substr(0, line.find('=')));
}

// A linear scan in insertion order; the first match wins and -1 means absent. Example: " ValorISS
// " finds the line "valoriss=0".
int TmvlParams::Find(std::string_view name) const
{
    const std::string_view wanted = platform::Trim(name);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (platform::EqualsIgnoreCase(NameOf(m_lines[i]), wanted)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TmvlParams::Add(std::string_view name, std::string_view defaultValue)
{
    // A repeated name is refused rather than stored twice, since Find would only ever see the
    // first.
    if (Exists(name)) {
        throw EmvlNFSeCollectionException(platform::Format("Parâmetro \"%s\" já foi registrado.", name));
    }
    m_lines.push_back(std::string(platform::Trim(name)) + "=" + std::string(platform::Trim(defaultValue)));
}

std::string TmvlParams::Value(std::string_view name, bool required, std::string_view defaultValue) const
{
    if (platform::Trim(name).empty()) {
        throw EmvlNFSeCheckParams("Nome do parâmetro está vazio");
    }
    const int index = Find(name);
    if (index < 0) {
        throw EmvlNFSeCheckParams(platform::Format("Parâmetro \"%s\" não foi encontrado ou não possui valor", name));
    }
    const std::string& line = m_lines[static_cast<size_t>(index)];
    // The value is everything after the first "=", so "Extras=a=b" gives "a=b"; on a line without
    // "=", npos + 1 wraps to 0 and the whole line comes back.
    std::string value = line.substr(line.find('=') + 1);
    // Only a required parameter falls back: an empty optional one returns "". A required one with
    // no value and no default throws; with default "1" it returns "1" without storing it.
    if (required && value.empty()) {
        if (defaultValue.empty()) {
            throw EmvlNFSeCheckParams(platform::Format("Parâmetro \"%s\" não possui valor", name));
        }
        value = std::string(defaultValue);
    }
    return value;
}

void TmvlParams::SetValue(std::string_view name, std::string_view value)
{
    const int index = Find(name);
    if (index < 0) {
        throw EmvlNFSeCollectionException(
            platform::Format("Não foi encontrado nenhum parâmetro com o nome \"%s\"", name));
    }
    std::string& line = m_lines[static_cast<size_t>(index)];
    // The stored name is kept as it was and the new value goes in untrimmed, unlike in Add.
    line = NameOf(line) + "=" + std::string(value);
}

std::string TmvlParams::Line(int index) const
{
    // Valid indices run from 0 to Count()-1; an empty list rejects every index.
    if (index < 0 || index >= Count()) {
        throw EmvlNFSeCheckParams(platform::Format("Índice de parâmetro fora dos limites: %d", index));
    }
    return m_lines[static_cast<size_t>(index)];
}

void TmvlParams::SetLine(int index, std::string_view line)
{
    if (index < 0 || index >= Count()) {
        throw EmvlNFSeCheckParams(platform::Format("Índice de parâmetro fora dos limites: %d", index));
    }
    m_lines[static_cast<size_t>(index)] = std::string(line);
}

std::string TmvlParams::DelimitedText() const
{
    std::string text;
    // The delimiter goes only between lines: ["A=1", "B=2"] gives "A=1", kDelimiter, "B=2", and an
    // empty list gives an empty string.
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0) {
            text += kDelimiter;
        }
        text += m_lines[i];
    }
    return text;
}
