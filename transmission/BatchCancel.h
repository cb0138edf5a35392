#pragma once

#include <string>

namespace transmission {

// The identifier of a note as its city's cancel request carries it: a few cities want the
// number decorated.
std::string CancelKey(const std::string& numeroNFSe, int codigoMunicipio);

} // namespace transmission
