#pragma once

#include "providers/mvlThinCollections.h"

#include <string>

// The 1.00 list whose cancel is the 2.x order (CpfCnpj, signed by the Id of
// InfPedidoCancelamento), with an Id the caller may name.
class TmvlCancelarNFSeMetropolis : public TmvlCancelarNFSeAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeMetropolis"; }
    void RegisterParams() override;

protected:
    std::string IdPedidoCancelamento() const override;
};

// The same cancel with the provider's header beside the order.
class TmvlCancelarNFSeTecSystem : public TmvlCancelarNFSeMetropolis
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeTecSystem"; }

protected:
    std::string MontarRequisicao(TmvlNFSeAbrasf& engine, const std::string& pedidoAssinado) override;
};

namespace providers {

void CustomiseMetropolis(TmvlCollection& collection);
void CustomiseTecSystem(TmvlCollection& collection);

} // namespace providers
