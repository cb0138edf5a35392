#pragma once

#include "providers/mvlAbrasfCollection.h"

#include <string>
#include <string_view>

// The cities whose provider takes one RPS at a time as a record of its own (DescricaoRps),
// unsigned, with the user's password in the request, answers at once with Resultado 1 or 0,
// and prints only through the link it returns.
class TmvlSIGISSCollection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlSIGISSCollection"; }
    void RegistrarItens() override;
};

namespace providers::sigiss {

// The print link of a provider answer; an answer without one fails.
std::string LinkImpressao(std::string_view xml);

} // namespace providers::sigiss
