#pragma once

#include "engine/mvlCollection.h"
#include "engine/mvlGerarRegisterXmlNFSeItem.h"
#include "providers/NacionalDps.h"

class TmvlNFSeAbrasf;

// The national NFS-e service: one DPS per synchronous request, over REST.
class TmvlNacionalCollection : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "TmvlNacionalCollection"; }
    void RegistrarItens() override;
};

namespace providers::nacional {

// Whether the engine's city issues through the national service.
bool IsNacional(TmvlNFSeAbrasf& engine);

// The city's DPS settings from its section of nfseLocais.ini and the engine's environment.
DpsSettings ReadDpsSettings(TmvlNFSeAbrasf& engine);

// The tax reform's code tables of the engine's installation: beside the templates folder
// (NFSe/Engine/ReformaTributaria/), else under the program's NFSe/Engine/.
engine::TaxReformTables ReadTaxTables(TmvlNFSeAbrasf& engine);

// The digest of the city's DPS signatures: "AlgoritmoAssinatura" SHA256 (the default) or SHA1.
engine::SignatureDigest ReadDigest(TmvlNFSeAbrasf& engine);

} // namespace providers::nacional

// The print register of national notes: each NFS-e of the text as one record, with the events
// registered for it (they say whether the note was cancelled or replaced). A DPS is no note:
// there is no RPS to print.
class TmvlGerarRegisterXmlNFSeNacional : public TmvlGerarRegisterXmlNFSeItem
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeNacional"; }

protected:
    std::string RegisterFromLot(TmvlNFSeAbrasf& engine, const std::string& xml) override;
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};
