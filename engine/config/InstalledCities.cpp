#include "engine/config/InstalledCities.h"

#include "engine/config/BuiltInLocais.h"
#include "engine/config/Municipalities.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <map>
#include <memory>
#include <optional>

namespace engine {
namespace {

// The first two digits of an IBGE municipality code name its state: a key without the state
// ("BELEM") must not serve a city of the same name in another state.
std::string_view CodigoDoEstado(std::string_view uf)
{
    static constexpr std::pair<std::string_view, std::string_view> kStates[] = {
        {"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"}, {"TO", "17"},
        {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"}, {"PE", "26"}, {"AL", "27"},
        {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"}, {"RJ", "33"}, {"SP", "35"}, {"PR", "41"},
        {"SC", "42"}, {"RS", "43"}, {"MS", "50"}, {"MT", "51"}, {"GO", "52"}, {"DF", "53"},
    };
    for (const auto& [state, code] : kStates) {
        if (state == uf) {
            return code;
        }
    }
    return {};
}

bool CodigoIBGEValido(const std::string& code)
{
    return code.size() == 7 && platform::DigitsOnly(code) == code;
}

// Key to value as the engine sees it: its built-in lines, then the file's LOCAIS over them.
class ListaLocais
{
public:
    explicit ListaLocais(const platform::IniFile& locais)
    {
        for (const LocalEntry& entry : BuiltInLocais()) {
            m_values.emplace(platform::UpperAscii(entry.Name), std::string(entry.Value));
        }
        for (const auto& [name, value] : locais.ReadSectionValues("LOCAIS")) {
            m_values[platform::UpperAscii(platform::Trim(name))] = std::string(platform::Trim(value));
        }
    }

    std::optional<std::string> Value(const std::string& key) const
    {
        const auto found = m_values.find(platform::UpperAscii(key));
        return found == m_values.end() ? std::nullopt : std::optional(found->second);
    }

    // The engine's own name for the key (one level of alias, as the engine resolves it) and
    // that name's IBGE code.
    std::optional<std::pair<std::string, std::string>> Resolver(const std::string& key) const
    {
        const std::optional<std::string> value = Value(key);
        if (!value) {
            return std::nullopt;
        }
        if (CodigoIBGEValido(*value)) {
            return std::pair(key, *value);
        }
        const std::optional<std::string> target = Value(*value);
        if (!target || !CodigoIBGEValido(*target)) {
            return std::nullopt;
        }
        return std::pair(*value, *target);
    }

    // The engine's key for an IBGE code: the first key (in key order) that names it directly.
    std::optional<std::string> KeyOf(const std::string& code) const
    {
        for (const auto& [key, value] : m_values) {
            if (value == code) {
                return key;
            }
        }
        return std::nullopt;
    }

private:
    std::map<std::string, std::string> m_values;
};

struct Layout
{
    int TipoLayout = 0;
    bool Utf8 = false;
};

// "2" or "2;UTF-8": the kind first, then the marks.
std::optional<Layout> LerLayout(const std::string& text)
{
    const std::vector<std::string> parts = platform::SplitLines(platform::ReplaceAll(text, ";", "\n"));
    if (parts.empty()) {
        return std::nullopt;
    }
    const std::string kind(platform::Trim(parts[0]));
    if (kind.size() != 1 || kind[0] < '1' || kind[0] > '9') {
        return std::nullopt;
    }
    Layout layout {kind[0] - '0', false};
    for (size_t i = 1; i < parts.size(); ++i) {
        layout.Utf8 = layout.Utf8 || platform::EqualsIgnoreCase(platform::Trim(parts[i]), "UTF-8");
    }
    return layout;
}

} // namespace

int TipoLayoutDaColecao(std::string_view collection, const std::string& folder)
{
    const platform::IniFile layouts(platform::FindFileIgnoringCase(folder + std::string(kArquivoLayouts)));
    const std::optional<Layout> layout = LerLayout(layouts.ReadString("COLECOES", platform::Trim(collection), ""));
    return layout ? layout->TipoLayout : 0;
}

TCidadeEngine LocalizarCidadeInstalada(std::string_view nome, std::string_view uf, const std::string& folder)
{
    const std::string_view estado = CodigoDoEstado(uf);
    if (estado.empty()) {
        return {};
    }
    const platform::IniFile locais(platform::FindFileIgnoringCase(folder + "nfseLocais.ini"));
    const ListaLocais lista(locais);
    const std::string key = platform::CityKey(nome);
    std::optional<std::pair<std::string, std::string>> found = lista.Resolver(key + std::string(uf));
    if (!found || !found->second.starts_with(estado)) {
        found = lista.Resolver(key);
    }
    // Any other municipality by its name and state, under the engine's key for its code or,
    // where the list has none, its key with the state (as the engine's own lookup names it).
    std::shared_ptr<const MunicipalityTable> table;
    const Municipality* municipio = nullptr;
    if (!found || !found->second.starts_with(estado)) {
        table = MunicipalityTable::Load(folder + std::string(kArquivoMunicipios));
        municipio = table->ByNameAndState(nome, uf);
        if (municipio == nullptr) {
            return {};
        }
        found = std::pair(lista.KeyOf(municipio->Code).value_or(municipio->Key + municipio->State), municipio->Code);
    }
    const auto& [cidadeEngine, codigo] = *found;

    const platform::IniFile layouts(platform::FindFileIgnoringCase(folder + std::string(kArquivoLayouts)));
    std::string collection = locais.ReadString(cidadeEngine, "CollectionName", "");
    if (platform::Trim(collection).empty()) {
        // A key named after a collection is served by it; any other city as the municipality
        // table routes it.
        if (layouts.ValueExists("COLECOES", cidadeEngine)) {
            collection = cidadeEngine;
        } else {
            if (!table) {
                table = MunicipalityTable::Load(folder + std::string(kArquivoMunicipios));
            }
            const Municipality* row = table->ByCode(codigo);
            collection = row == nullptr ? cidadeEngine : row->Collection;
        }
    }
    const std::string builtRow = layouts.ReadString("COLECOES", platform::Trim(collection), "");
    std::optional<Layout> layout = LerLayout(builtRow);
    if (!layout) {
        return {};
    }
    if (layouts.ValueExists("CIDADES", cidadeEngine)) {
        layout = LerLayout(layouts.ReadString("CIDADES", cidadeEngine, ""));
        if (!layout) {
            return {};
        }
    }
    TCidadeEngine city;
    city.Nome = std::string(nome);
    city.UF = std::string(uf);
    city.Chave = key;
    city.CidadeEngine = cidadeEngine;
    city.CodigoIBGE = codigo;
    city.TipoLayout = layout->TipoLayout;
    city.Utf8 = layout->Utf8;
    return city;
}

} // namespace engine
