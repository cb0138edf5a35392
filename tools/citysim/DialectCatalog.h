#pragma once

#include "tools/citysim/DialectCity.h"

#include <functional>
#include <string>
#include <vector>

namespace tools {

class Abrasf100City;
class Abrasf2City;

// What a provider's dialect needs from the command line besides its name.
struct DialectSettings
{
    // The engine's schema folder (NFSe/Engine/Esquemas/): the 1.00 request schemas are read from
    // its ABRASF/ folder, the 2.x schema from ABRASF22/nfse.xsd.
    std::string SchemaRoot;
    std::string ServiceNamespace; // CSM: the lot's root
    std::string SchemaNamespace;  // CSM: LoteRps
    std::string CityNamespace;    // Actcon: the namespace of every request
    std::string RangeSchema;      // TecnoSistemas: the schema of the consult by a range of numbers

    std::string Abrasf100Folder() const;
    std::string Abrasf2Schema() const;
    // The folder of a provider's own schema set, beside the models'.
    std::string ProviderFolder(std::string_view collection) const;
};

// One dialect the simulator can speak, by the collection's name.
struct DialectChoice
{
    const char* Name;
    // The settings it needs besides the schema folder, for the help text.
    const char* Needs;
    std::function<std::vector<DialectService>(Abrasf100City&, Abrasf2City&, const DialectSettings&)> Rows;
};

// Every provider dialect the tables know, in the order the help lists them.
const std::vector<DialectChoice>& KnownDialects();
// The dialect named (ignoring case); null when none is.
const DialectChoice* FindDialect(std::string_view name);

} // namespace tools
