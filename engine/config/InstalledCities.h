#pragma once

#include "engine/config/CityLookup.h"

#include <string>
#include <string_view>

namespace engine {

// The installation data file that opens the desktop program to cities beyond its own table.
inline constexpr std::string_view kArquivoLayouts = "nfseLayouts.ini";

// A city outside the program's own table, as the installation serves it: found in the engine's
// locality list (nfseLocais.ini's LOCAIS over the engine's built-in list) by its key with or
// without the state, its IBGE code belonging to that state, and served only when its collection
// is one whose desktop road is built (nfseLayouts.ini, section COLECOES). The layout kind and the
// UTF-8 flag come from the city's row in CIDADES, else from its collection's row. An empty record
// (TipoLayout 0) otherwise.
// The layout kind nfseLayouts.ini gives a collection; 0 when it gives none.
int TipoLayoutDaColecao(std::string_view collection, const std::string& folder);

TCidadeEngine LocalizarCidadeInstalada(std::string_view nome, std::string_view uf, const std::string& folder);

} // namespace engine
