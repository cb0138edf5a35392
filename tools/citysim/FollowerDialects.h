#pragma once

#include "tools/citysim/DialectCity.h"

#include <string>
#include <vector>

namespace tools {

// More dialects of providers that follow a reference model closely; see ProviderDialects.h.

// The 2.x model with the 2.01 synchronous lot, whose cancel order must carry code 2.
std::vector<DialectService> SimDialect(Abrasf2City& ledger, const std::string& schemaFile);
// The 2.x model whose synchronous request, RPS consult and cancel carry a credentials block
// right after the root's start tag (the cancel also the note's verification code).
std::vector<DialectService> IssWebDialect(Abrasf2City& ledger, const std::string& schemaFile);
// The 2.x model with a password, a secret phrase and the environment flag at the end of every
// request; `production` is the flag the city expects.
std::vector<DialectService> IssDigitalDialect(Abrasf2City& ledger, const std::string& schemaFile, bool production);
// The 1.00 model that takes its lots unsigned and without accents.
std::vector<DialectService> Sistemas4RDialect(Abrasf100City& ledger, const std::string& schemaFolder);

// The 1.00 model with unsigned lots carrying "login" and "senha", a cancel order with the note's
// control number and the cancel date, and the printing service that names a note's document.
std::vector<DialectService> MakerPlanetDialect(Abrasf100City& ledger, const std::string& schemaFolder);

// The 1.00 model with every request escaped inside the provider's data element, and a cancel
// order whose Id is the note's number, with the provider's code when no reason is given.
std::vector<DialectService> AbacoDialect(Abrasf100City& ledger, const std::string& schemaFolder);

// The 2.x documents behind the provider's synchronous lot service, whose root declares the
// signature's and schema instance's namespaces; the cancel order for Maringá (4115200) under Id
// "C1"; the consult by a range of numbers, held to `rangeSchemaFile`.
std::vector<DialectService> MaringaDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                           const std::string& rangeSchemaFile);

} // namespace tools
