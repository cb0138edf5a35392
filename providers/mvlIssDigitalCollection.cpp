/*
 * Registers this provider's 2.x-model operations so that each request gets the credentials and the
 * environment flag added and each answer is repaired before the base class reads it.
 * RegisterIssDigital puts the wrapped commands under their aliases and then hands the same alias
 * list to RegisterProxiesPassingExtras. WithCredentials reads "Extras", falls back from
 * "FraseSecreta" to "Login", and builds each part from a compacted template. Only the synchronous
 * send picks a SOAP action of its own.
 */
#include "providers/mvlIssDigitalCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/ProviderExtras.h"

namespace providers {
namespace {

// The six aliases registered with credentials below, spelled the same way, including the mixed
// case of "ConsultarNfseServicoTomado".
const std::vector<std::string> kWithCredentials = {
    "EnviarLoteRPS",       "ConsultarLoteRPS",           "ConsultarNFSeServicoPrestado",
    "ConsultarNFSePorRPS", "ConsultarNfseServicoTomado", "CancelarNFSe"};

// Wraps a 2.x operation in TmvlIssDigital, which adds the "Extras" parameter, the credentials and
// the answer repair. The send has its own class because its SOAP action also differs.
template <class Base>
std::unique_ptr<TmvlCollectionItem> WithCredentials()
{
    return std::make_unique<TmvlIssDigital<Base>>();
}

void RegisterIssDigital(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlEnviarLoteRPSIssDigital>(), "EnviarLoteRPS", true);
    collection.Registrar(WithCredentials<TmvlConsultarLoteRpsAbrasf22>(), "ConsultarLoteRPS", true);
    collection.Registrar(WithCredentials<TmvlConsultarNFSeAbrasf22>(), "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(WithCredentials<TmvlConsultarNFSePorRpsAbrasf22>(), "ConsultarNFSePorRPS", true);
    collection.Registrar(WithCredentials<TmvlConsultarNFSeServicoTomado>(), "ConsultarNfseServicoTomado", true);
    collection.Registrar(WithCredentials<TmvlCancelarNFSeAbrasf22>(), "CancelarNFSe", true);
    RegisterProxiesPassingExtras(collection, kWithCredentials);
}

// The value is XML-escaped before it fills the compacted template, so a password such as "a&b"
// goes in as "a&amp;b" and stays text.
std::string Part(TmvlNFSeAbrasf& engine, const char* name, std::string_view value)
{
    return FillTemplate(CompactTemplate(engine, name), {EscapeXml(value)});
}

} // namespace

namespace issdigital {

std::string WithCredentials(TmvlNFSeAbrasf& engine, std::string_view extras, std::string_view request)
{
    const std::string senha = ReadExtra(extras, "Senha", true);
    std::string frase = ReadExtra(extras, "FraseSecreta");
    // "FraseSecreta" wins when both keys are given. "Login" is read only when it is empty, and the
    // error below names both keys.
    if (frase.empty()) {
        frase = ReadExtra(extras, "Login");
    }
    if (frase.empty()) {
        throw EmvlNFSeCheckParams("Parâmetro Extra \"FraseSecreta\" (ou \"Login\") não possui valor");
    }
    // Only production sends "1". Every other environment, homologation included, sends "2".
    const char* producao = engine.Ambiente() == TAmbienteKind::akProducao ? "1" : "2";
    // The three elements go in the order Senha, FraseSecreta, Producao, after everything the base
    // class wrote in the request.
    return InsertAtRequestEnd(request,
                              Part(engine, "Senha.xml", senha) + Part(engine, "FraseSecreta.xml", frase) +
                                  TextElement("Producao", producao));
}

std::string RepairAnswer(std::string_view answer)
{
    // The two pairs the provider's service is known to send for "ç" and "ã".
    return platform::ReplaceAll(platform::ReplaceAll(answer, "\xC3\x83\xC2\xA7", "\xC3\xA7"), "\xC3\x83\xC2\xA3",
                                "\xC3\xA3");
}

} // namespace issdigital

void CustomiseIssDigital(TmvlCollection& collection)
{
    RegisterIssDigital(collection);
}

} // namespace providers

std::string TmvlEnviarLoteRPSIssDigital::RetornaSoapActionName() const
{
    // In lot mode the action is the one the credentials wrapper's base computes.
    return Sincrono() ? std::string(providers::kIssDigitalGerarNfseAction)
                      : TmvlIssDigital<TmvlEnviarLoteRPSAbrasf22>::RetornaSoapActionName();
}
