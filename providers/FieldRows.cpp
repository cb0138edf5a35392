/*
 * Turns the shipped CamposComuns.ini texts into one FieldRows per model, reading each common
 * field's XPath from the [CamposComuns] section in field-number order. Of parses every shipped
 * file on its first call and afterwards only looks the model up.
 */
#include "providers/FieldRows.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <map>

namespace providers {
namespace {

constexpr std::string_view kSection = "CamposComuns";

// The keys in the order of the field numbers callers pass (0 is the RPS number).
constexpr std::array<std::string_view, FieldRows::kFieldCount> kKeys = {
    "NumeroRps",      "SerieRps",    "TipoRps",       "NumeroNFSe",     "CpfCnpjPrestador",
    "CpfCnpjTomador", "NomeTomador", "QuantidadeRps", "DataAutorizacao"};

} // namespace

FieldRows FieldRows::FromIni(const platform::IniFile& ini)
{
    FieldRows rows;
    // Reads the keys in kKeys order so that XPaths[i] holds field number i. A value of only blanks
    // counts as missing and throws, stopping at the first absent key.
    for (size_t i = 0; i < kKeys.size(); ++i) {
        rows.XPaths[i] = std::string(platform::Trim(ini.ReadString(kSection, kKeys[i], "")));
        if (rows.XPaths[i].empty()) {
            throw EmvlNFSeException(platform::Format("O arquivo %s não traz o campo %s na seção [%s].",
                                                     std::string(kFieldRowsFile), std::string(kKeys[i]),
                                                     std::string(kSection)));
        }
    }
    return rows;
}

const FieldRows& FieldRows::Of(std::string_view model)
{
    // Built on the first call to Of and kept for the process. If any shipped file lacks a field,
    // FromIni's exception leaves the map unbuilt, and the next call tries again.
    static const std::map<std::string, FieldRows, std::less<>> kModels = [] {
        std::map<std::string, FieldRows, std::less<>> models;
        for (const platform::ShippedText& shipped : ShippedFieldRowsTexts()) {
            models.emplace(platform::FoldCase(shipped.Name), FromIni(platform::IniFile::FromText(shipped.Text)));
        }
        return models;
    }();
    // The map's keys are case-folded shipped paths, so a model name asked in lowercase still finds
    // a template folder shipped in capitals.
    const auto found = kModels.find(
        platform::FoldCase("NFSe/Engine/Templates/" + std::string(model) + "/" + std::string(kFieldRowsFile)));
    if (found == kModels.end()) {
        throw EmvlNFSeException(
            platform::Format("O modelo %s não traz o arquivo %s.", std::string(model), std::string(kFieldRowsFile)));
    }
    return found->second;
}

} // namespace providers
