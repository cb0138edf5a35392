/*
 * Registers the 2.x model's operations for this provider's list and overrides three of them. A
 * synchronous lot send gets its own root, the signer takes the second option from this
 * collection's table row, and a cancel code of "0" becomes the provider's code 2. Each override
 * first calls its base and then adjusts only the result or the setting, so everything else keeps
 * the base behaviour.
 */
#include "providers/mvlSimCollection.h"

#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/CollectionTraits.h"
#include "providers/mvlThinCollections.h"

// Each Registrar pairs a newly created operation with the name callers invoke it by.
void TmvlSimCollection::RegistrarItens()
{
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_Abrasf22>(), "GerarXMLPorTX2");
    Registrar(std::make_unique<TmvlCorrigeXmlAbrasf22>(), "CorrigirXml");
    Registrar(std::make_unique<TmvlEnviarLoteRPSSim>(), "EnviarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarLoteRpsAbrasf22>(), "ConsultarLoteRPS");
    Registrar(std::make_unique<TmvlConsultarNFSeAbrasf22>(), "ConsultarNFSeServicoPrestado");
    Registrar(std::make_unique<TmvlConsultarNFSePorRpsAbrasf22>(), "ConsultarNFSePorRPS");
    // The provider's published name, typing slip and all: callers of this collection use it.
    Registrar(std::make_unique<TmvlConsultarNFSeServicoTomado>(), "ConsultarNnfseServicoTomado");
    Registrar(std::make_unique<TmvlCancelarNFSeAbrasf22>(), "CancelarNFSe");
    Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf22>(), "GerarRegisterXml");
    Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    // The line-break text comes from this collection's row in the providers table, not from a
    // literal here.
    Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(providers::RowOf<TmvlSimCollection>().LineBreak),
              "RetornaStringQuebraDeLinha");
    Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
    Registrar(std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf22>(), "GerarXMLPorTX2_ViaProxy");
    Registrar(std::make_unique<TmvlAssinarXMLSim>(), "AssinarXML_ViaProxy");
    Registrar(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf22>(), "Enviar_ViaProxy");
    Registrar(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf22>(), "EnviarSincrono_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf22>(), "ConsultarLote_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf22>(), "ConsultarNota_ViaProxy");
    Registrar(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeSim>(), "CancelarNota_ViaProxy");
}

void TmvlAssinarXMLSim::ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const
{
    // The option is set after the base has configured the signer, so it replaces any value the
    // base gave that option.
    TmvlAssinarXMLAbrasf22::ConfigurarAssinador(signer, kinds);
    signer.SetSecondOption(providers::RowOf<TmvlSimCollection>().SignerX.SecondOption);
}

std::string TmvlCancelarNota_ProxyNFSeSim::ObterCodigoCancelamento(TmvlNFSeAbrasf& engine) const
{
    // The base code is kept as is except "0": for example "0" yields "2", while "1" stays "1" and
    // an empty code stays empty.
    const std::string codigo = TmvlCancelarNota_ProxyNFSeAbrasf22::ObterCodigoCancelamento(engine);
    return codigo == "0" ? std::string("2") : codigo;
}

std::string TmvlEnviarLoteRPSSim::TratarTexto(std::string_view text) const
{
    std::string request = TmvlEnviarLoteRPSAbrasf21::TratarTexto(text);
    // A lot sent asynchronously keeps the base's request unchanged.
    if (!Sincrono()) {
        return request;
    }
    // Only the root changes: the lot's signature covers LoteRps, not the element around it.
    request = platform::ReplaceAll(request, "<EnviarLoteRpsEnvio", "<EnviarLoteRpsSincronoEnvio");
    return platform::ReplaceAll(request, "</EnviarLoteRpsEnvio>", "</EnviarLoteRpsSincronoEnvio>");
}
