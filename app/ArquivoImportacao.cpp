#include "app/ArquivoImportacao.h"

#include "platform/Cp1252.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace app {

ArquivoImportacao ArquivoImportacao::Ler(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in || platform::DirectoryExists(fileName)) {
        throw std::runtime_error("Não foi possível ler o arquivo " + fileName + ".");
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DeTexto(bytes);
}

ArquivoImportacao ArquivoImportacao::DeTexto(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    const std::string text = platform::IsValidUtf8(bytes) ? std::string(bytes) : platform::Cp1252ToUtf8Lossy(bytes);
    ArquivoImportacao arquivo;
    for (const std::string& line : platform::SplitLines(text)) {
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            break;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        if (!arquivo.Contem(key)) {
            arquivo.m_items.emplace_back(key, line.substr(equals + 1));
        }
    }
    return arquivo;
}

bool ArquivoImportacao::Contem(std::string_view key) const
{
    for (const auto& item : m_items) {
        if (platform::EqualsIgnoreCase(item.first, key)) {
            return true;
        }
    }
    return false;
}

std::string ArquivoImportacao::Valor(std::string_view key) const
{
    for (const auto& item : m_items) {
        if (platform::EqualsIgnoreCase(item.first, key)) {
            return item.second;
        }
    }
    return {};
}

} // namespace app
