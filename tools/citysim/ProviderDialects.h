/*
 * Defines each provider's dialect as a call to DialectRows with the provider's dialect name, the
 * city's ledger and named values holding the given schemas and namespaces. Providers on the 1.00
 * model carry the schema folder under esquemas100; the 2.x providers carry their schema under
 * esquema2, plus any extra values.
 */
#pragma once

#include "platform/ProgramFolder.h"
#include "tools/citysim/DialectFiles.h"

#include <string>
#include <vector>

namespace tools {

// The dialects of the providers that follow a reference model closely, by their files in
// dialects/, with the schemas given instead of the program's schema folder: `schemaFolder`
// holds the 1.00 request schemas, `schemaFile` is the 2.x schema. Each city's ledger answers.

inline DialectValues Abrasf100Schemas(const std::string& schemaFolder)
{
    // The folder gets a trailing separator, so a file name can be appended to it directly.
    return {{"esquemas100", platform::IncludeTrailingSeparator(schemaFolder)}};
}

inline std::vector<DialectService> CsmDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                              const std::string& serviceNamespace, const std::string& schemaNamespace)
{
    DialectValues values = Abrasf100Schemas(schemaFolder);
    values.insert({{"ns-servico", serviceNamespace}, {"ns-esquema", schemaNamespace}});
    // Only the 1.00 ledger is set in the options; the Abrasf2 member keeps its default.
    return DialectRows("CSM", {.Abrasf100 = &ledger}, values);
}

inline std::vector<DialectService> MetropolisDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                                     const std::string& schemaFile)
{
    DialectValues values = Abrasf100Schemas(schemaFolder);
    values.insert({"esquema2", schemaFile});
    return DialectRows("METROPOLIS", {.Abrasf100 = &ledger}, values);
}

inline std::vector<DialectService> TecSystemDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                                    const std::string& schemaFile)
{
    DialectValues values = Abrasf100Schemas(schemaFolder);
    values.insert({"esquema2", schemaFile});
    return DialectRows("TECSYSTEM", {.Abrasf100 = &ledger}, values);
}

inline std::vector<DialectService> EReceitaDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    // The 2.x providers pass the 2.x ledger. Actcon and TecnoSistemas add the city namespace or
    // the range schema as further values.
    return DialectRows("EReceita", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}});
}

inline std::vector<DialectService> ActconDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                 const std::string& cityNamespace)
{
    return DialectRows("Actcon", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}, {"ns-cidade", cityNamespace}});
}

inline std::vector<DialectService> TecnoSistemasDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                        const std::string& rangeSchemaFile)
{
    return DialectRows("TecnoSistemas", {.Abrasf2 = &ledger},
                       {{"esquema2", schemaFile}, {"esquema-faixa", rangeSchemaFile}});
}

inline std::vector<DialectService> ConsistDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    return DialectRows("Consist", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}});
}

inline std::vector<DialectService> GovBr20Dialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    return DialectRows("GovBR20", {.Abrasf2 = &ledger}, {{"esquema2", schemaFile}});
}

inline std::vector<DialectService> IssNetOnlineDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                                       const std::string& lotSchemaFile)
{
    // The provider's lot schema goes under esquema-lote, next to the 1.00 schema folder.
    DialectValues values = Abrasf100Schemas(schemaFolder);
    values.insert({"esquema-lote", lotSchemaFile});
    return DialectRows("ISSNETONLINE", {.Abrasf100 = &ledger}, values);
}

} // namespace tools
