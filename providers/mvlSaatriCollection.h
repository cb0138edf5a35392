#pragma once

#include "providers/mvlAbrasf22Collection.h"

#include <string>
#include <string_view>

class TmvlNFSeAbrasf;

// A provider of ABRASF 2.x documents, unsigned, each request inside a SOAP envelope of its own
// that carries the user's login and password: sends (asynchronous or synchronous), the lot and
// RPS consults, the consult of services rendered and the cancel.
class TmvlSaatriCollection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlSaatriCollection"; }
    void RegistrarItens() override;
};

// The same provider's synchronous service alone: the SAATRI send over the 2.2 list, every
// consult and the cancel refused through the proxy.
class TmvlISSSimplesCollection : public TmvlAbrasf22Collection
{
public:
    const char* ClassName() const override { return "TmvlISSSimplesCollection"; }
    void RegistrarItens() override;
};

namespace providers::saatri {

// The request in the provider's envelope with the login and password; a request that already
// is a SOAP 1.1 envelope is returned as it is.
std::string Wrap(TmvlNFSeAbrasf& engine, std::string_view login, std::string_view senha, std::string_view xml);

} // namespace providers::saatri
