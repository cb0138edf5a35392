/*
 * Registers the E-Receita provider's requests onto a collection and defines its substitution
 * request. CustomiseEReceita is the public entry and hands the collection to the internal
 * registrar. The registrar installs the provider's own substitution, and passes both note
 * consults, direct and through the proxy, through Refused with the unavailable-operation exception
 * and kConsultaNFSeIndisponivel.
 */
#include "providers/mvlEReceitaCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "providers/ProviderExtras.h"

namespace providers {
namespace {

void RegisterEReceita(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlSubstituirNFSeEReceita>(), "SubstituirNFSe", true);
    // The provider's service answers no consult of notes by number or period.
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(std::make_unique<TmvlConsultarNFSeAbrasf22>(),
                                                                        kConsultaNFSeIndisponivel),
                         "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(
                             std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf22>(), kConsultaNFSeIndisponivel),
                         "ConsultarNota_ViaProxy", true);
}

} // namespace

void CustomiseEReceita(TmvlCollection& collection)
{
    RegisterEReceita(collection);
}

} // namespace providers

void TmvlSubstituirNFSeEReceita::RegisterParams()
{
    TmvlSubstituirNFSeAbrasf21::RegisterParams();
    // This runs after the 2.01 parameters are registered, so the provider's code "2" is the value
    // that stands, whatever the base put there.
    Parametros().SetValue("CodigoCancelamento", "2");
}

std::string TmvlSubstituirNFSeEReceita::TratarTexto(std::string_view text) const
{
    // The number is escaped so that characters such as '<' or '&' in it cannot break the request.
    const std::string numero = EscapeXml(Parametros().Value("NumeroNFSe", true));
    // The tag goes before the first closing SubstituicaoNfse, so it sits inside that element.
    return providers::InsertBeforeFirst(text, "</SubstituicaoNfse>",
                                        platform::Format("<NumeroNfseSubstituida>%s</NumeroNfseSubstituida>", numero),
                                        "O pedido de substituição não traz o RPS substituto.");
}
