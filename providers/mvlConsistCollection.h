#pragma once

#include "providers/ProviderExtras.h"
#include "providers/mvlCollectionUtils.h"
#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers {
// "Senha" of "Extras" right after the provider's municipal registration.
std::string ConsistPassword(std::string_view extras, std::string_view request);
} // namespace providers

// The cancel order carries the password inside what is signed: it goes in before the signature.
class TmvlCancelarNFSeConsist : public TmvlComExtras<TmvlCancelarNFSeAbrasf22, &providers::ConsistPassword>
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeConsist"; }

protected:
    std::string PrepararPedido(TmvlNFSeAbrasf& engine, const std::string& pedido) override;
};

// A lot checked by the provider's service without issuing anything.
class TmvlValidarNFSeConsist : public TmvlComExtras<TmvlSOAPItem, &providers::ConsistPassword>
{
public:
    const char* ClassName() const override { return "TmvlValidarNFSeConsist"; }
    std::string NomeModelo() const override { return "ValidarNfse.xml"; }
    std::string RetornaNomeServico() const override { return "ValidarNFSe"; }
    std::string RetornaSoapActionName() const override { return "urn:ValidaNFe"; }
    std::string PrefixoLog() const override { return "validar_nfse_"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};

// The provider's answers carry the address of the note's printing.
class TmvlObterLinkImpressaoConsist : public TmvlObterLinkImpressao
{
public:
    const char* ClassName() const override { return "TmvlObterLinkImpressaoConsist"; }

protected:
    std::string XPathLink() const override { return R"(//*[local-name()="urlNota"])"; }
    std::string TagLink() const override { return "ax21:urlNota"; }
};

namespace providers {

void CustomiseConsist(TmvlCollection& collection);
inline constexpr std::string_view kImpressaoConsist =
    "Impressão de RPS não suportada. Para impressão de NFSe utilize o comando auxiliar ObterLinkImpressaoNfse";

} // namespace providers
