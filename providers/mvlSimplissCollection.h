#pragma once

#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers {

// The provider's service takes each request document as a parameter of its own namespace and
// the data inside it in the namespace of its schema, an ABRASF 1.00 look-alike.
inline constexpr std::string_view kSimplissServico = "http://www.sistema.com.br/Sistema.Ws.Nfse";
inline constexpr std::string_view kSimplissDados = "http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd";

// The lot (or the single RPS of the synchronous call) in the provider's namespaces: the root
// in the service's, the lot in the schema's. Running it again changes nothing, so a signed
// document passes through it untouched.
std::string SimplissNamespaces(std::string_view xml);

// The request with the provider's login and password (from "Extras", XML-escaped) in the
// empty elements its templates keep for them.
std::string WithSimplissCredentials(std::string_view request, std::string_view extras);

extern const ThinCollectionSpec kSimpliss;

} // namespace providers

class TmvlCorrigeXmlSimpliss : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlSimpliss"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// An operation of the reference that reaches the provider's service: the same request, with
// the credentials of its "Extras" in the call.
template <class Base>
class TmvlSimplissComCredenciais : public Base
{
public:
    void RegisterParams() override
    {
        Base::RegisterParams();
        if (!this->Parametros().Exists("Extras")) {
            this->Parametros().Add("Extras");
        }
    }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        return providers::WithSimplissCredentials(Base::MontarEnvelope(engine, xml),
                                                  this->Parametros().Value("Extras"));
    }
};

namespace providers {
// The lot as the model's schema reads it: the provider's two namespaces are the model's.
std::string SimplissAsModel(std::string_view lote);
} // namespace providers

// The send through the proxy: the lot is held to the model's schema, which the provider's
// mirrors, and the proxy's "Extras" reach the call.
template <class Base>
class TmvlSimplissEnvio : public TmvlLoteValidadoComoModelo<Base, &providers::SimplissAsModel>
{
protected:
    std::string EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request) override
    {
        return providers::RunOperation(engine, "EnviarLoteRPS",
                                       {{"XML", request}, {"Extras", this->Parametros().Value("Extras")}});
    }
};
