#include "engine/base/ShippedRules.h"

#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <map>

namespace engine {
namespace {

// A section with an empty name matches nothing: a city without a key has no rows.
std::string Row(std::string_view path, std::string_view section, std::string_view key)
{
    static const std::map<std::string, platform::IniFile, std::less<>> kFiles = [] {
        std::map<std::string, platform::IniFile, std::less<>> files;
        for (const platform::ShippedText& shipped : ShippedRulesTexts()) {
            files.emplace(platform::FoldCase(shipped.Name), platform::IniFile::FromText(shipped.Text));
        }
        return files;
    }();
    const auto found = kFiles.find(platform::FoldCase(path));
    if (found == kFiles.end() || section.empty()) {
        return {};
    }
    return std::string(platform::Trim(found->second.ReadString(section, key, "")));
}

} // namespace

std::string CityRule(std::string_view city, std::string_view key)
{
    return Row("nfseRegrasCidades.ini", city, key);
}

std::string ProviderRule(std::string_view mappingFolder, std::string_view key)
{
    return Row("NFSe/Engine/Esquemas/" + std::string(mappingFolder) + "/Regras.ini", "Regras", key);
}

} // namespace engine
