/*
 * Registers the Metropolis cancel and the 2.x cancel proxy; TecSystem registers the same and then
 * its own cancel under the "CancelarNFSe" name. The cancel order's Id comes from the caller when
 * given, and from the base class otherwise.
 */
#include "providers/mvlMetropolisCollection.h"

#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

void RegisterMetropolis(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCancelarNFSeMetropolis>(), "CancelarNFSe", true);
    // The 2.x cancel proxy hands "Extras" (and with it the order's Id) to the cancel.
    collection.Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>(), "CancelarNota_ViaProxy", true);
}

void RegisterTecSystem(TmvlCollection& collection)
{
    RegisterMetropolis(collection);
    // This comes after RegisterMetropolis and reuses the "CancelarNFSe" name the Metropolis cancel
    // was registered under.
    collection.Registrar(std::make_unique<TmvlCancelarNFSeTecSystem>(), "CancelarNFSe", true);
}

} // namespace

void CustomiseMetropolis(TmvlCollection& collection)
{
    RegisterMetropolis(collection);
}

void CustomiseTecSystem(TmvlCollection& collection)
{
    RegisterTecSystem(collection);
}

} // namespace providers

void TmvlCancelarNFSeMetropolis::RegisterParams()
{
    TmvlCancelarNFSeAbrasf22::RegisterParams();
    Parametros().Add("IdPedidoCancelamento");
}

std::string TmvlCancelarNFSeMetropolis::IdPedidoCancelamento() const
{
    // The Id is looked for in three places: the parameter, then the "Extras" entry, then the base
    // class's Id. A value that trims to empty counts as absent, so a parameter of "  " falls
    // through to Extras.
    std::string id(platform::Trim(Parametros().Value("IdPedidoCancelamento")));
    if (id.empty()) {
        id = platform::Trim(ReadExtra(Parametros().Value("Extras"), "IdPedidoCancelamento"));
    }
    return id.empty() ? TmvlCancelarNFSeAbrasf22::IdPedidoCancelamento() : id;
}

std::string TmvlCancelarNFSeTecSystem::MontarRequisicao(TmvlNFSeAbrasf& engine, const std::string& pedidoAssinado)
{
    // The header template fills the first slot and the signed order fills the second.
    return FillTemplate(providers::CompactTemplate(engine, "CancelarNfse.xml"),
                        {providers::CompactTemplate(engine, "CabecalhoCancelamentoNFSe.xml"), pedidoAssinado});
}
