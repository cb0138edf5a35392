#pragma once

#include "platform/ShippedText.h"

#include <span>
#include <string>
#include <string_view>

namespace engine {

// What a city's service asks beyond its provider's model: the row `key` of the city's section in
// nfseRegrasCidades.ini (sections by city key, without case); empty when the city has none.
std::string CityRule(std::string_view city, std::string_view key);
// What a provider's documents ask beyond its mapping: the row `key` of Regras.ini in the schema
// folder of the provider whose name the mapping file's path holds (without case), as it did when
// the rule lived in code; empty when no shipped provider matches.
std::string ProviderRule(std::string_view mappingFile, std::string_view key);

// The provider folder a city's folder below the schemas borrows its mapping from: the row of
// nfsePastasCidades.ini keyed by the city's folder (without case), as written; empty when none.
std::string ProviderFolderOfCity(std::string_view cityFolder);

// The rows files as the build read them, by their paths in the installation data.
std::span<const platform::ShippedText> ShippedRulesTexts();

} // namespace engine
