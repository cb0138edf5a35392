#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

namespace providers::makerplanet {

// "login" and "senha" of "Extras" first inside the lot's request; either missing fails naming it.
std::string Credentials(std::string_view extras, std::string_view request);
// A cancel date as the provider reads it, "dd/mm/yyyy"; empty gives today's.
std::string CancelDate(std::string_view given);

} // namespace providers::makerplanet

// The cancel order names the note also by its control number and says the day it is cancelled.
class TmvlCancelarNFSeMakerPlanet : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeMakerPlanet"; }
    void RegisterParams() override;

protected:
    std::string CompletarPedido(TmvlNFSeAbrasf& engine, std::string pedido) const override;
};

class TmvlCancelarNota_ProxyNFSeMakerPlanet : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeMakerPlanet"; }

protected:
    void PrepararCancelamento(TmvlNFSeAbrasf& engine) override;
};

// Asks the provider for the printing of a note, by the note's key ("number_..."); the answer
// names the document that "ObterLinkImpressaoNfse" turns into a link.
class TmvlImprimirNFSeMakerPlanet : public TmvlSOAPItem
{
public:
    const char* ClassName() const override { return "TmvlImprimirNFSeMakerPlanet"; }
    void RegisterParams() override;
    std::string NomeModelo() const override { return "ImprimirNfse.xml"; }
    std::string RetornaNomeServico() const override { return "ImprimirNfse"; }
    std::string RetornaSoapActionName() const override { return "Wsimpnota"; }
    std::string PrefixoLog() const override { return "imprimir_nfse_"; }
    TTipoServico TipoServico() const override { return TTipoServico::tsOutro; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};

// The printing's document on the provider's site (the servers file's "Site" of the city).
class TmvlObterLinkImpressaoMakerPlanet : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TmvlObterLinkImpressaoMakerPlanet"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

namespace providers {

void CustomiseMakerPlanet(TmvlCollection& collection);
inline constexpr std::string_view kImpressaoMakerPlanet =
    "Para impressão, utilize os comandos auxiliares ImprimirNFSe e ObterLinkImpressaoNfse.";

} // namespace providers
