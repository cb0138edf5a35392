#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

// The installation's table of every IBGE municipality, written by scripts/city-tables.py from
// the dated city/provider lists: where a dated source maps the city cleanly to one of our
// collections, its route and addresses, each with the source and date it rests on.
inline constexpr std::string_view kArquivoMunicipios = "nfseMunicipios.txt";

struct Municipality
{
    std::string Code; // IBGE, 7 digits
    std::string State;
    std::string Name;
    std::string Key;        // the name folded: upper case, letters and digits only
    std::string Collection; // empty: not routed, Note says why
    std::string Version;
    std::string Source;
    std::string Date;
    std::string Production;
    std::string Homologation;
    std::string AddressSource;
    std::string AddressDate;
    std::string Note;
};

// The key a city name or engine key is compared by: "São Paulo", "SAOPAULO" and "Sao  Paulo"
// give "SAOPAULO"; "Alta Floresta D'Oeste" gives "ALTAFLORESTADOESTE".
std::string MunicipalityKey(std::string_view text);

class MunicipalityTable
{
public:
    // The table of that file, read once while its bytes stay the same; an empty table when
    // the file is missing (an installation from before the table). A file that is not the
    // table fails with EmvlNFSeLocaisIniException, naming it.
    static std::shared_ptr<const MunicipalityTable> Load(const std::string& fileName);

    // What a city name, key or code found.
    struct Found
    {
        const Municipality* City = nullptr;
        // More than one state has a city of that name: the states, and no city.
        std::vector<std::string> States;
    };

    const Municipality* ByCode(std::string_view code) const;
    const Municipality* ByNameAndState(std::string_view name, std::string_view state) const;
    // A 7-digit IBGE code, a name or key of a city no other state shares, or a key followed by
    // its state ("ALFENASMG").
    Found Find(std::string_view text) const;
    const std::vector<Municipality>& Rows() const { return m_rows; }
    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
    std::vector<Municipality> m_rows;
    std::unordered_map<std::string, size_t> m_byCode;
    std::unordered_multimap<std::string, size_t> m_byKey;
};

} // namespace engine
