#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// Each RPS of the provider's lot holds a tcDeclaracaoPrestacaoServico where the layout has an
// InfDeclaracaoPrestacaoServico; a single RPS sent on its own keeps the layout's name.
class TmvlGerarXMLPorTX2_ProxyNFSeTecnoSistemas : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_ProxyNFSeTecnoSistemas"; }

protected:
    std::string AjustarXmlGerado(TmvlNFSeAbrasf& engine, const std::string& xml) override;
};

class TmvlGerarXMLPorTX2_TecnoSistemas : public TmvlGerarXMLPorTX2_Abrasf22
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_TecnoSistemas"; }

protected:
    std::string AjustarXmlGerado(TmvlNFSeAbrasf& engine, const std::string& xml) override;
};

// Every tcDeclaracaoPrestacaoServico signed by its Id, then the lot as the 2.x reference signs it.
class TmvlAssinarXMLTecnoSistemas : public TmvlAssinarXMLAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLTecnoSistemas"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The lot is held to the layout's schema under the layout's name for the declarations.
class TmvlEnviar_ProxyNFSeTecnoSistemas : public TmvlEnviar_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeTecnoSistemas"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

// The notes issued within a range of numbers.
class TmvlConsultarNFSeFaixaTecnoSistemas : public TmvlSOAPItem
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeFaixaTecnoSistemas"; }
    void RegisterParams() override;
    std::string NomeModelo() const override { return "ConsultarNfseFaixa.xml"; }
    std::string RetornaNomeServico() const override { return "ConsultarNfseFaixa"; }
    std::string RetornaSoapActionName() const override { return "ConsultarNfseFaixa"; }
    std::string PrefixoLog() const override { return "consultar_nfse_faixa_"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
    std::string ObterIdentificadorEnvio(std::string_view xml) const override;
    std::string TratarResposta(TmvlNFSeAbrasf& engine, std::string_view answer) override;
};

// A note by its number: the range of that number alone.
class TmvlConsultarNota_ProxyNFSeTecnoSistemas : public TmvlConsultarNota_ProxyNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeTecnoSistemas"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

namespace providers {

// The provider's name for the declaration inside each RPS of a lot.
std::string WithProviderDeclarations(const std::string& xml);

void CustomiseTecnoSistemas(TmvlCollection& collection);

} // namespace providers
