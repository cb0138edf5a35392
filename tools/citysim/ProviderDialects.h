#pragma once

#include "tools/citysim/DialectCity.h"

#include <string>
#include <vector>

namespace tools {

class Abrasf100City;
class Abrasf2City;

// The dialects of the providers that follow a reference model closely: the reference's rows, with
// the rows where the provider deviates changed. Each city's ledger answers; `schemaFolder` holds
// the 1.00 request schemas, `schemaFile` is the 2.x schema.

// The lot in the provider's service namespace with LoteRps in its schema namespace; "Login" and
// "Senha" beside every request document.
std::vector<DialectService> CsmDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                       const std::string& serviceNamespace, const std::string& schemaNamespace);
// The 1.00 model with the 2.x cancel order.
std::vector<DialectService> MetropolisDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                              const std::string& schemaFile);
// METROPOLIS with the provider's header beside the cancel order.
std::vector<DialectService> TecSystemDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                             const std::string& schemaFile);
// The 2.x model whose substitution repeats the replaced note's number and cancels with code 2.
std::vector<DialectService> EReceitaDialect(Abrasf2City& ledger, const std::string& schemaFile);
// The 2.x model in the city's own namespace, unsigned lots, a consulting party in the consult of
// services rendered.
std::vector<DialectService> ActconDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                          const std::string& cityNamespace);
// The 2.x model with tcDeclaracaoPrestacaoServico in the lot's RPS, the provider's corporate name
// in the lot consult and the consult by a range of numbers (held to `rangeSchemaFile`).
std::vector<DialectService> TecnoSistemasDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                 const std::string& rangeSchemaFile);
// The 2.x model, unsigned lots, "Senha" after the provider's registration, and a lot's validation.
std::vector<DialectService> ConsistDialect(Abrasf2City& ledger, const std::string& schemaFile);

// The 2.x model whose lots the provider signs with their root out of the model's namespace (they
// travel in it, inside the call's element), and whose synchronous lot is called
// EnviarLoteRpsSincrono.
std::vector<DialectService> GovBr20Dialect(Abrasf2City& ledger, const std::string& schemaFile);

// The 1.00 model whose lot travels in the provider's namespaces (one per schema file), held to
// the provider's lot schema `lotSchemaFile`.
std::vector<DialectService> IssNetOnlineDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                                const std::string& lotSchemaFile);

} // namespace tools
