#pragma once

#include "providers/mvlAbrasf22Collection.h"

#include <string>

// The 2.x model on a list of its own: the 2.01 synchronous send, no common-field reader, the
// consult of services taken under the provider's own spelling, and the provider's cancel code.
class TmvlSimCollection : public TmvlAbrasf22Collection
{
public:
    const char* ClassName() const override { return "TmvlSimCollection"; }
    void RegistrarItens() override;
};

// The 2.01 send, whose synchronous service takes the lot under its own root.
class TmvlEnviarLoteRPSSim : public TmvlEnviarLoteRPSAbrasf21
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSSim"; }
    std::string TratarTexto(std::string_view text) const override;
};

// The 2.x signing with the provider's reference kind for the signed node.
class TmvlAssinarXMLSim : public TmvlAssinarXMLAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLSim"; }

protected:
    void ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const override;
};

// The provider knows no cancel without a reason: a caller's "none" is its code 2.
class TmvlCancelarNota_ProxyNFSeSim : public TmvlCancelarNota_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeSim"; }

protected:
    std::string ObterCodigoCancelamento(TmvlNFSeAbrasf& engine) const override;
};
