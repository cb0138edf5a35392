#pragma once

#include "tools/citysim/DialectFiles.h"

#include <functional>
#include <string>
#include <vector>

namespace tools {

class Abrasf100City;
class Abrasf2City;

// What a provider's dialect needs from the command line besides its name.
struct DialectSettings
{
    // The engine's schema folder (NFSe/Engine/Esquemas/), where the dialects find the models'
    // schemas and the providers' own.
    std::string SchemaRoot;
    std::string ServiceNamespace; // --ns-servico
    std::string SchemaNamespace;  // --ns-esquema
    std::string CityNamespace;    // --ns-cidade
    std::string RangeSchema;      // --esquema-faixa

    // The settings as the dialect files' values; throws std::invalid_argument for an empty
    // schema folder when a dialect needs it.
    DialectValues Values() const;
    // The 1.00 request schemas' folder and the 2.x schema, where the ledgers find them.
    std::string Abrasf100Folder() const;
    std::string Abrasf2Schema() const;
};

// One dialect the simulator can speak, by the collection's name.
struct DialectChoice
{
    std::string Name;
    // The settings it needs besides the schema folder, for the help text.
    std::string Needs;
    std::function<std::vector<DialectService>(Abrasf100City&, Abrasf2City&, const DialectSettings&)> Rows;
};

// Every dialect file the command line may select, in the order the help lists them.
const std::vector<DialectChoice>& KnownDialects();
// The dialect named (ignoring case); null when none is.
const DialectChoice* FindDialect(std::string_view name);

} // namespace tools
