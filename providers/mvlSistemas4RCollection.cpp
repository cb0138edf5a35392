/*
 * Sets up the collection for a provider that issues one RPS at a time. Corrected documents only
 * have their accents folded when the engine asks for it. The register XML finds each RPS inside
 * the lot's list. Proxy XML generation runs only with EnvioSincrono=true in "Extras". The proxy
 * lot consult runs only in production. The asynchronous proxy send and the direct ConsultarNFSe
 * are refused. Every refusal is an EmvlNFSeOperacaoIndisponivelException.
 */
#include "providers/mvlSistemas4RCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

// The provider issues one RPS at a time, synchronously: a lot has nowhere to go.
void RegisterSistemas4R(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlSistemas4R>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeSistemas4R>(), "GerarRegisterXml", true);
    collection.Registrar(
        std::make_unique<TmvlOperacaoCondicionada>(
            std::make_unique<TmvlGerarXMLPorTX2_ProxyNFSeAbrasf>(),
            [](TmvlNFSeAbrasf&, const TmvlParams& params) {
                // The extra is compared ignoring case, so "TRUE" passes, while a missing or other
                // value refuses generation with the asynchronous message.
                if (!platform::EqualsIgnoreCase(ReadExtra(params.Value("Extras"), "EnvioSincrono"), "true")) {
                    throw EmvlNFSeOperacaoIndisponivelException(std::string(kXmlAssincronoSistemas4R));
                }
            }),
        "GerarXMLPorTX2_ViaProxy", true);
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf>(),
                                                                        kEnvioAssincronoIndisponivel),
                         "Enviar_ViaProxy", true);
    collection.Registrar(
        std::make_unique<TmvlOperacaoCondicionada>(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf>(),
                                                   [](TmvlNFSeAbrasf& engine) {
                                                       // Any environment other than production,
                                                       // homologation included, refuses the lot consult.
                                                       if (engine.Ambiente() != TAmbienteKind::akProducao) {
                                                           throw EmvlNFSeOperacaoIndisponivelException(
                                                               std::string(kConsultaLoteSemHomologacao));
                                                       }
                                                   }),
        "ConsultarLote_ViaProxy", true);
    // This refusal carries no message of its own, unlike the asynchronous send.
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(std::make_unique<TmvlConsultarNFSeAbrasf>()),
                         "ConsultarNFSe", true);
}

} // namespace

void CustomiseSistemas4R(TmvlCollection& collection)
{
    RegisterSistemas4R(collection);
}

} // namespace providers

void TmvlCorrigeXmlSistemas4R::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string xml = Parametros().Value("XML", true);
    // With RemoverAcentos off, the required XML is returned exactly as given.
    SetResponse(engine.RemoverAcentos() ? platform::FoldAccents(xml) : xml);
}
