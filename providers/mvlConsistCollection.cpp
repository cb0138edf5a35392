/*
 * Adds the provider's password to the ABRASF 2.2 requests of the Consist collection and registers
 * its operations. ConsistPassword places a Senha element, taken from the Extras parameter, after
 * the first closing InscricaoMunicipal tag unless the request already has one. WithPassword pairs
 * that function with a base operation through TmvlComExtras. Cancelling inserts the password
 * itself after the base class prepares the order. Validation builds its own request. Printing a
 * register is refused in favour of the link operation.
 */
#include "providers/mvlConsistCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"

namespace providers {
namespace {

// The operations that reach the provider's service, each with the caller's password.
const std::vector<std::string> kWithPassword = {
    "EnviarLoteRPS",       "ConsultarLoteRPS",           "ConsultarNFSeServicoPrestado",
    "ConsultarNFSePorRPS", "ConsultarNfseServicoTomado", "CancelarNFSe"};

template <class Base>
std::unique_ptr<TmvlCollectionItem> WithPassword()
{
    // Each call makes a new instance, so every registered name owns its own item and parameters.
    return std::make_unique<TmvlComExtras<Base, &ConsistPassword>>();
}

void RegisterConsist(TmvlCollection& collection)
{
    collection.Registrar(WithPassword<TmvlEnviarLoteRPSAbrasf22>(), "EnviarLoteRPS", true);
    collection.Registrar(WithPassword<TmvlConsultarLoteRpsAbrasf22>(), "ConsultarLoteRPS", true);
    collection.Registrar(WithPassword<TmvlConsultarNFSeAbrasf22>(), "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(WithPassword<TmvlConsultarNFSePorRpsAbrasf22>(), "ConsultarNFSePorRPS", true);
    collection.Registrar(WithPassword<TmvlConsultarNFSeServicoTomado>(), "ConsultarNfseServicoTomado", true);
    collection.Registrar(std::make_unique<TmvlCancelarNFSeConsist>(), "CancelarNFSe", true);
    // ConsultarNFSe and ConsultarNFSeServicoPrestado run the same class with the password, each as
    // a separate instance.
    collection.Registrar(WithPassword<TmvlConsultarNFSeAbrasf22>(), "ConsultarNFSe");
    collection.Registrar(std::make_unique<TmvlValidarNFSeConsist>(), "ValidarNFSe");
    collection.Registrar(std::make_unique<TmvlObterLinkImpressaoConsist>(), "ObterLinkImpressaoNfse");
    // GerarRegisterXml goes through Refused with EmvlNFSeOperacaoIndisponivelException and the
    // kImpressaoConsist message, which points to ObterLinkImpressaoNfse.
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(
                             std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf22>(), kImpressaoConsist),
                         "GerarRegisterXml", true);
    // RegisterProxiesPassingExtras is given kWithPassword; an operation added above with the
    // password should also be added to that list.
    RegisterProxiesPassingExtras(collection, kWithPassword);
}

} // namespace

std::string ConsistPassword(std::string_view extras, std::string_view request)
{
    // A request that already carries a Senha is returned as it is, so a second pass adds no second
    // password.
    if (request.find("<Senha>") != std::string_view::npos) {
        return std::string(request);
    }
    return InsertAfterFirst(request, "</InscricaoMunicipal>", ExtrasElement(extras, "Senha"),
                            "A senha vai após a inscrição municipal do prestador, que a requisição não traz.");
}

void CustomiseConsist(TmvlCollection& collection)
{
    RegisterConsist(collection);
}

} // namespace providers

std::string TmvlCancelarNFSeConsist::PrepararPedido(TmvlNFSeAbrasf& engine, const std::string& pedido)
{
    // The base class's PrepararPedido runs first, and ConsistPassword then works on its output
    // with the Extras parameter.
    return providers::ConsistPassword(Parametros().Value("Extras"),
                                      TmvlCancelarNFSeAbrasf22::PrepararPedido(engine, pedido));
}

std::string TmvlValidarNFSeConsist::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return providers::AsNFSeError([&] {
        // The template gets the compacted XML parameter as its only value. TratarTexto then runs
        // on the filled request before it is enveloped, while SetXmlEnvio keeps the untreated
        // form.
        const std::string xml = FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                                             {CompactXml(Parametros().Value("XML", true))});
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}
