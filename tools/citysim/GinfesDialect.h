#pragma once

#include "tools/citysim/DialectCity.h"

#include <string>
#include <vector>

namespace tools {

class Abrasf100City;

// The provider's version 3 as a dialect of the 1.00 model: RPC calls named after each request
// ("RecepcionarLoteRpsV3"…, the version 2 "CancelarNfse"), the header as the first argument
// and the document escaped in the next, each request held to the provider's schema in
// `schemaFolder` (servico_*_v03.xsd and the version 2 cancel) and every consult and the cancel
// signed as a whole. The ledger answers; its answers come back in the call's "return" element.
std::vector<DialectService> GinfesDialect(Abrasf100City& ledger, const std::string& schemaFolder);

} // namespace tools
