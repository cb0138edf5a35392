#pragma once

#include "platform/ProgramFolder.h"
#include "tools/citysim/DialectFiles.h"

#include <string>
#include <vector>

namespace tools {

// The provider's version 3 as a dialect of the 1.00 model (dialects/GINFES.ini), each request
// held to the provider's schemas in `schemaFolder`; the ledger answers.
inline std::vector<DialectService> GinfesDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    return DialectRows("GINFES", {.Abrasf100 = &ledger},
                       {{"esquemas-provedor", platform::IncludeTrailingSeparator(schemaFolder)}});
}

} // namespace tools
