#pragma once

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlThinCollections.h"

#include <functional>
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

void CustomiseSimpliss(TmvlCollection& collection);

// Whether the request (or document) is the synchronous call's: one RPS turned into its note.
bool IsSimplissSynchronous(std::string_view xml);
// Runs `step` with the mapping of the synchronous request when `synchronous`, and the lot's
// mapping again afterwards, so a later lot finds its own.
void WithSimplissMapping(TmvlNFSeAbrasf& engine, bool synchronous, const std::function<void()>& step);

} // namespace providers

// An operation of the reference that reads the caller's "Extras" as a parameter of its own.
template <class Base>
class TmvlSimplissComExtras : public Base
{
public:
    void RegisterParams() override
    {
        Base::RegisterParams();
        if (!this->Parametros().Exists("Extras")) {
            this->Parametros().Add("Extras");
        }
    }
};

// The conversion of the TX2: the lot, or with "EnvioSincrono=true" in "Extras" the provider's
// request for one note at once (GerarNovaNfseEnvio).
template <class Base>
class TmvlGerarXMLPorTX2Simpliss : public TmvlSimplissComExtras<Base>
{
public:
    void Executar(TmvlNFSeAbrasf& engine) override
    {
        const std::string sync(platform::Trim(ReadExtra(this->Parametros().Value("Extras"), "EnvioSincrono")));
        providers::WithSimplissMapping(engine, platform::EqualsIgnoreCase(sync, "true"),
                                       [&] { Base::Executar(engine); });
    }
};

class TmvlCorrigeXmlSimpliss : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlSimpliss"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// An operation of the reference that reaches the provider's service: the same request, with
// the credentials of its "Extras" in the call.
template <class Base>
class TmvlSimplissComCredenciais : public TmvlSimplissComExtras<Base>
{
public:
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        return providers::WithSimplissCredentials(Base::MontarEnvelope(engine, xml),
                                                  this->Parametros().Value("Extras"));
    }
};

// The lot, or the request for one note at once, which the provider calls GerarNfse and answers
// with the note itself.
class TmvlEnviarLoteRPSSimpliss : public TmvlSimplissComCredenciais<TmvlEnviarLoteRPSAbrasf>
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSSimpliss"; }
    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return RetornaNomeServico(); }
    TTipoServico TipoServico() const override;

protected:
    bool LoteAceito(std::string_view answer) const override;

private:
    bool Sincrono() const;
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
public:
    // The request for one note at once goes in the provider's GerarNfse call.
    std::string ModeloEnvelope() const override
    {
        return providers::IsSimplissSynchronous(this->Parametros().Value("XML")) ? "GerarNfse.xml"
                                                                                 : Base::ModeloEnvelope();
    }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override
    {
        using Validated = TmvlLoteValidadoComoModelo<Base, &providers::SimplissAsModel>;
        providers::WithSimplissMapping(engine, providers::IsSimplissSynchronous(lote),
                                       [&] { Validated::ValidarLote(engine, lote); });
    }
    std::string EnviarLote(TmvlNFSeAbrasf& engine, const std::string& request) override
    {
        return providers::RunOperation(engine, "EnviarLoteRPS",
                                       {{"XML", request}, {"Extras", this->Parametros().Value("Extras")}});
    }
};
