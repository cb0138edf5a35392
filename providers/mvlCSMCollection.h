#pragma once

#include "providers/ProviderExtras.h"
#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// The lot travels in the provider's namespaces: the city's NameSpaceServico on the lot's root and
// its NameSpaceEsquema on LoteRps. Every other request keeps the reference's namespace.
class TmvlCorrigeXmlCSM : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlCSM"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

namespace providers {
// "Login" and "Senha" of "Extras" at the end of the SOAP operation's element.
std::string CsmCredentials(std::string_view extras, std::string_view request);
// The lot brought back to the reference's namespace, as the reference's schemas hold it.
std::string CsmLotInReferenceNamespace(TmvlNFSeAbrasf& engine, std::string_view lot);
} // namespace providers

class TmvlEnviarLoteRPSCSM : public TmvlComExtras<TmvlEnviarLoteRPSAbrasf, &providers::CsmCredentials>
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSCSM"; }
    std::string NomeModelo() const override { return "RecepcionarLoteRps.xml"; }
};

// The send's template file, as the city's folders resolve it.
class TmvlRetornaNomeArquivoTemplateCSM : public TmvlEnviarLoteRPSCSM
{
public:
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The lot is held to the reference's schema with the provider's namespaces taken back.
class TmvlEnviar_ProxyNFSeCSM : public TmvlEnviar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeCSM"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

class TmvlEnviarSincrono_ProxyNFSeCSM : public TmvlEnviarSincrono_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeCSM"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

namespace providers {

void CustomiseCsm(TmvlCollection& collection);

} // namespace providers
