#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace app {

// An import file: 8-bit text (UTF-8 is recognised), one "key=value" per line, read as the body
// of one INI section. A line ends at LF (a CR before it goes with it); a CR alone is text, as
// pasted descriptions carry it. Empty lines and lines opening with ";" are skipped, blanks around
// a key are dropped, keys match without case, the value is kept as written, and a missing key
// reads as empty. What would make the file say two things, or hide part of it, is recorded as
// the reason to refuse it (Recusa): a key written twice with different values, a control
// character in a key or a line with no key, keys after a "[section]" line (a section line with
// only blank lines or comments after it just ends the file).
class ArquivoImportacao
{
public:
    // An RPS is a page of text: anything larger is not one, and is refused before it is read.
    static constexpr size_t kTamanhoMaximo = 1024 * 1024;

    // Raises a Portuguese error naming the file and what to do when it is not a regular file,
    // cannot be read or is larger than kTamanhoMaximo.
    static ArquivoImportacao Ler(const std::string& fileName);
    static ArquivoImportacao DeTexto(std::string_view bytes);

    bool Contem(std::string_view key) const;
    // Of a repeated key, the first line's value.
    std::string Valor(std::string_view key) const;
    // Where the key was read (lines counted from 1), 0 when absent.
    int Linha(std::string_view key) const;
    // Why the file cannot be imported as it is written; empty when it can.
    const std::string& Recusa() const { return m_recusa; }

private:
    struct Item
    {
        std::string Value;
        int Line = 0;
    };
    const Item* Find(std::string_view key) const;

    std::unordered_map<std::string, Item> m_items; // by the key's case fold
    std::string m_recusa;
};

} // namespace app
