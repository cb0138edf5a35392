#pragma once

#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// The provider takes its documents without accents or signature, so correcting them is all the
// preparation they get.
class TmvlCorrigeXmlSistemas4R : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlSistemas4R"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The provider's sends name each RPS only inside its lot's list.
class TmvlGerarRegisterXmlNFSeSistemas4R : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeSistemas4R"; }

protected:
    std::string RpsXPath() const override { return R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])"; }
};

namespace providers {

void CustomiseSistemas4R(TmvlCollection& collection);
inline constexpr std::string_view kXmlAssincronoSistemas4R =
    "Geração de Xml Assíncrono não suportado pelo padrão Sistemas4R.";
inline constexpr std::string_view kEnvioAssincronoIndisponivel =
    "Envio Assíncrono de NFS-e não disponível para este padrão";
inline constexpr std::string_view kConsultaLoteSemHomologacao =
    "Consulta de Lote não disponível no ambiente de homologação.";

} // namespace providers
