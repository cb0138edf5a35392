#pragma once

#include "providers/mvlThinCollections.h"

#include <string>

// Every request in the city's own namespace: NameSpaceCidade of the city's section, then the
// environment's folder ("nfseserv" or "homologacao") and the layout's schema.
class TmvlCorrigeXmlActcon : public TmvlCorrigeXmlAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlActcon"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The consult of services rendered names the party that consults, when it is not the provider.
class TmvlConsultarNFSeActcon : public TmvlConsultarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeActcon"; }
    void RegisterParams() override;
    std::string TratarTexto(std::string_view text) const override;
};

namespace providers {

// The namespace of the city's requests.
std::string ActconNamespace(TmvlNFSeAbrasf& engine);

void CustomiseActcon(TmvlCollection& collection);

} // namespace providers
