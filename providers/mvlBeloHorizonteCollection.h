#pragma once

#include "providers/mvlAbrasfCollection.h"

#include <string>
#include <string_view>

// Belo Horizonte's own service, kept for the notes issued there before the city moved to the
// national service: ABRASF documents in the 2.x namespace, an asynchronous lot and a
// synchronous single note, every request escaped inside an element named after the call.
class TmvlBeloHorizonteCollection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlBeloHorizonteCollection"; }
    void RegistrarItens() override;
};

namespace providers::belohorizonte {

// "EnviarLoteRpsEnvio" or "GerarNfseEnvio" for a service name given by a caller (empty: the lot).
std::string NomeServico(std::string_view value);
// The request a logged call carries in its nfseDadosMsg, or the text itself when it has none.
std::string DadosMsg(std::string_view logged);

} // namespace providers::belohorizonte
