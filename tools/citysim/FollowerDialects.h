/*
 * Builds the dialect rows for providers that follow a reference model, each by handing DialectRows
 * the provider's name, the ledger that answers and its settings. The ABRASF 2 followers pass one
 * schema file under the key "esquema2". The 1.00 followers pass the schemas Abrasf100Schemas
 * derives from a folder. The ledger goes by address in the field that matches its model.
 */
#pragma once

#include "tools/citysim/ProviderDialects.h"

#include <string>
#include <vector>

namespace tools {

// More dialects of providers that follow a reference model closely; see ProviderDialects.h.

inline std::vector<DialectService> SimDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    return DialectRows("SIM", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}});
}

inline std::vector<DialectService> IssWebDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    return DialectRows("ISSWEB", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}});
}

// `production` is the environment flag the city expects.
inline std::vector<DialectService> IssDigitalDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                     bool production)
{
    // The flag becomes the "producao" setting: "1" when true and "2" otherwise.
    return DialectRows("ISSDIGITAL", {.Abrasf2 = &ledger},
                       {{"esquema2", schemaFile}, {"producao", production ? "1" : "2"}});
}

inline std::vector<DialectService> Sistemas4RDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    return DialectRows("SISTEMAS4R", {.Abrasf100 = &ledger}, Abrasf100Schemas(schemaFolder));
}

inline std::vector<DialectService> MakerPlanetDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    return DialectRows("MAKERPLANET", {.Abrasf100 = &ledger}, Abrasf100Schemas(schemaFolder));
}

inline std::vector<DialectService> AbacoDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    return DialectRows("ABACO", {.Abrasf100 = &ledger}, Abrasf100Schemas(schemaFolder));
}

inline std::vector<DialectService> MaringaDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                  const std::string& rangeSchemaFile)
{
    // Besides the main schema, this city names a second schema file under "esquema-faixa".
    return DialectRows("Maringa", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}, {"esquema-faixa", rangeSchemaFile}});
}

} // namespace tools
