#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// An import file: 8-bit text (UTF-8 is recognised), one "key=value" per line, read as the body
// of one INI section. Empty lines and lines opening with ";" are skipped, a "[section]" line ends
// what is read, keys match without case, the first occurrence of a key counts, nothing is
// trimmed, and a missing key reads as empty.
class ArquivoImportacao
{
public:
    // Raises a Portuguese error naming the file when it cannot be read.
    static ArquivoImportacao Ler(const std::string& fileName);
    static ArquivoImportacao DeTexto(std::string_view bytes);

    bool Contem(std::string_view key) const;
    std::string Valor(std::string_view key) const;

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};

} // namespace app
