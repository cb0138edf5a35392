#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// The 2.01 substitution with the provider's cancel code ("2") and the replaced note's number
// repeated beside the RPS.
class TmvlSubstituirNFSeEReceita : public TmvlSubstituirNFSeAbrasf21
{
public:
    const char* ClassName() const override { return "TmvlSubstituirNFSeEReceita"; }
    void RegisterParams() override;
    std::string TratarTexto(std::string_view text) const override;
};

namespace providers {

void CustomiseEReceita(TmvlCollection& collection);
inline constexpr std::string_view kConsultaNFSeIndisponivel = "Consulta de NFS-e não disponível para este padrão";

} // namespace providers
