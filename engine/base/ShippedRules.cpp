/*
 * Serves rule rows from the rules files built into the program. All of them are parsed once into a
 * map keyed by their case-folded paths, and each lookup returns one trimmed row. City rules come
 * from the city rules file by city section, and a city folder's provider comes from the "Pastas"
 * section. A provider rule comes from the "Regras" section of the first provider's rules file
 * whose folder name the mapping path contains.
 */
#include "engine/base/ShippedRules.h"

#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <map>

namespace engine {
namespace {

constexpr std::string_view kCityRules = "nfseRegrasCidades.ini";
constexpr std::string_view kCityFolders = "nfsePastasCidades.ini";
constexpr std::string_view kProvidersFolder = "nfse/engine/esquemas/";
constexpr std::string_view kProviderRules = "/regras.ini";

using RulesFiles = std::map<std::string, platform::IniFile, std::less<>>;

// By their folded paths in the installation data.
const RulesFiles& Files()
{
    // Built on first use and kept for the life of the program.
    static const RulesFiles kFiles = [] {
        RulesFiles files;
        for (const platform::ShippedText& shipped : ShippedRulesTexts()) {
            files.emplace(platform::FoldCase(shipped.Name), platform::IniFile::FromText(shipped.Text));
        }
        return files;
    }();
    return kFiles;
}

std::string Row(const platform::IniFile& file, std::string_view section, std::string_view key)
{
    return std::string(platform::Trim(file.ReadString(section, key, "")));
}

} // namespace

std::string CityRule(std::string_view city, std::string_view key)
{
    // A section with an empty name matches nothing: a city without a key has no rows.
    const auto found = Files().find(platform::FoldCase(kCityRules));
    return found == Files().end() || city.empty() ? std::string() : Row(found->second, city, key);
}

std::string ProviderFolderOfCity(std::string_view cityFolder)
{
    const auto found = Files().find(platform::FoldCase(kCityFolders));
    return found == Files().end() || cityFolder.empty() ? std::string() : Row(found->second, "Pastas", cityFolder);
}

std::string ProviderRule(std::string_view mappingFile, std::string_view key)
{
    const std::string path = platform::FoldCase(mappingFile);
    for (const auto& [name, file] : Files()) {
        // Only paths under the schemas folder that end in "/regras.ini" count. The provider is the
        // text between the two, so "nfse/engine/esquemas/xyz/regras.ini" gives "xyz". The map's
        // order decides which of several matching providers wins.
        if (!name.starts_with(kProvidersFolder) || !name.ends_with(kProviderRules)) {
            continue;
        }
        const std::string provider =
            name.substr(kProvidersFolder.size(), name.size() - kProvidersFolder.size() - kProviderRules.size());
        if (path.find(provider) != std::string::npos) {
            return Row(file, "Regras", key);
        }
    }
    return {};
}

} // namespace engine
