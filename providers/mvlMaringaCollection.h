#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// The 2.x documents on the 1.00 list of operations.
class TmvlMaringaCollection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlMaringaCollection"; }
    void RegistrarItens() override;
};

namespace providers::maringa {

// The provider's services differ by environment down to the envelope.
std::string EnvelopeTemplate(TmvlNFSeAbrasf& engine);
// The document's root with the signature's and the schema instance's namespaces declared.
std::string WithRootDeclarations(std::string_view xml);

} // namespace providers::maringa

// A SOAP operation sent in the envelope of the engine's environment.
template <class Base>
class TmvlEnvelopeMaringa : public Base
{
public:
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        return Base::MontarEnvelope(
            engine,
            FillTemplate(providers::CompactTemplate(engine, providers::maringa::EnvelopeTemplate(engine)), {xml}));
    }
};

class TmvlCorrigeXmlMaringa : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlMaringa"; }
    void Executar(TmvlNFSeAbrasf&) override
    {
        SetResponse(providers::maringa::WithRootDeclarations(Parametros().Value("XML", true)));
    }
};

// The provider takes every lot through its synchronous service: the lot is corrected and renamed
// to that service's root before it is signed, so that nothing changes it once signed.
class TmvlAssinarXMLMaringa : public TmvlAssinarXMLAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLMaringa"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The order for the one city the provider serves here, under its own code.
class TmvlCancelarNFSeMaringa : public TmvlEnvelopeMaringa<TmvlCancelarNFSeAbrasf22>
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeMaringa"; }
    std::string NomeModelo() const override { return "CancelamentoEnvio.xml"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};

// A note by its number: the range of that number alone.
class TmvlConsultarNota_ProxyNFSeMaringa : public TmvlConsultarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeMaringa"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

namespace providers {
inline constexpr std::string_view kCodigoMunicipioMaringa = "4115200";
} // namespace providers
