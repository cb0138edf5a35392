/*
 * Fits the ABRASF reference to the MakerPlanet provider. The lot send carries the "login" and
 * "senha" extras. The cancel adds a control number and a cancel date, and a proxy cancel hands its
 * "DataCancelamento" extra to the "CancelarNFSe" command. Printing replaces the register and takes
 * two calls: "ImprimirNFSe" asks the provider for the note's document by the note's key, then
 * "ObterLinkImpressaoNfse" reads that answer and joins the document's name to the city's site.
 */
#include "providers/mvlMakerPlanetCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlAssinarXML.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"
#include "providers/ProviderExtras.h"

#include <algorithm>
#include <cctype>

namespace providers {
namespace {

const std::vector<std::string> kSend = {"EnviarLoteRPS"};

void RegisterMakerPlanet(TmvlCollection& collection)
{
    // The lot's request gets the credentials from "Extras" through Credentials; the two proxy
    // sends below are wrapped with kSend, which names this send.
    collection.Registrar(std::make_unique<TmvlComExtras<TmvlEnviarLoteRPSAbrasf, &makerplanet::Credentials>>(),
                         "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlCancelarNFSeMakerPlanet>(), "CancelarNFSe", true);
    collection.Registrar(std::make_unique<TmvlCancelarNota_ProxyNFSeMakerPlanet>(), "CancelarNota_ViaProxy", true);
    collection.Registrar(std::make_unique<TmvlRepassaExtras>(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf>(), kSend),
                         "Enviar_ViaProxy", true);
    collection.Registrar(
        std::make_unique<TmvlRepassaExtras>(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf>(), kSend),
        "EnviarSincrono_ViaProxy", true);
    // The register is refused with kImpressaoMakerPlanet, which points the caller to the two
    // printing commands registered after it.
    collection.Registrar(Refused<EmvlNFSeOperacaoIndisponivelException>(
                             std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf>(), kImpressaoMakerPlanet),
                         "GerarRegisterXml", true);
    collection.Registrar(std::make_unique<TmvlObterLinkImpressaoMakerPlanet>(), "ObterLinkImpressaoNfse");
    collection.Registrar(std::make_unique<TmvlImprimirNFSeMakerPlanet>(), "ImprimirNFSe");
}

// Pads a day or month with "0" to two digits, e.g. 5 becomes "05", so today's date fits
// dd/mm/yyyy.
std::string TwoDigits(int value)
{
    return PadText(std::to_string(value), 2, "0", true);
}

} // namespace

namespace makerplanet {

std::string Credentials(std::string_view extras, std::string_view request)
{
    return InsertAtRequestStart(request, ExtrasElement(extras, "login") + ExtrasElement(extras, "senha"));
}

std::string CancelDate(std::string_view given)
{
    // Blanks around the date are dropped before the checks, so " 05/03/2024 " is returned as
    // "05/03/2024".
    const std::string date(platform::Trim(given));
    if (date.empty()) {
        const platform::DateTime today = platform::Clock::Today();
        return TwoDigits(today.Day) + "/" + TwoDigits(today.Month) + "/" + std::to_string(today.Year);
    }
    // The shape is checked first: ten characters, slashes third and sixth, digits elsewhere.
    // Because || stops at a bad shape, std::stoi below only ever parses digits.
    const bool shaped = date.size() == 10 && date[2] == '/' && date[5] == '/' &&
        std::ranges::all_of(date.substr(0, 2) + date.substr(3, 2) + date.substr(6),
                            [](unsigned char c) { return std::isdigit(c) != 0; });
    // A well-shaped but impossible date such as "31/02/2024" fails here and is refused like a bad
    // shape.
    if (!shaped ||
        !platform::IsValidDateTime({.Year = std::stoi(date.substr(6)),
                                    .Month = std::stoi(date.substr(3, 2)),
                                    .Day = std::stoi(date.substr(0, 2))})) {
        throw EmvlNFSeCheckParams("Parâmetro Extra \"DataCancelamento\" inválido: informe a data como dd/mm/aaaa.");
    }
    return date;
}

} // namespace makerplanet

void CustomiseMakerPlanet(TmvlCollection& collection)
{
    RegisterMakerPlanet(collection);
}

} // namespace providers

void TmvlCancelarNFSeMakerPlanet::RegisterParams()
{
    // "DataCancelamento" is added after the reference's parameters and may stay empty to mean
    // today.
    TmvlCancelarNFSeAbrasf::RegisterParams();
    Parametros().Add("DataCancelamento");
}

std::string TmvlCancelarNFSeMakerPlanet::CompletarPedido(TmvlNFSeAbrasf&, std::string pedido) const
{
    // The date is checked before the request is touched, so a bad date throws and nothing is
    // inserted.
    const std::string data = providers::makerplanet::CancelDate(Parametros().Value("DataCancelamento"));
    // Both elements go just before the close of InfPedidoCancelamento, with NumeroControle
    // carrying the "NumeroNFSe" value. A template without that element fails with the message
    // given.
    return providers::InsertBeforeFirst(pedido, "</InfPedidoCancelamento>",
                                        providers::TextElement("NumeroControle", Parametros().Value("NumeroNFSe")) +
                                            providers::TextElement("DataCancelamento", data),
                                        "O modelo do pedido de cancelamento não tem InfPedidoCancelamento.");
}

void TmvlCancelarNota_ProxyNFSeMakerPlanet::PrepararCancelamento(TmvlNFSeAbrasf& engine)
{
    // The extra is set in the "CancelarNFSe" command's own parameters, where that command's
    // CompletarPedido reads it.
    engine.ObterComando("CancelarNFSe")
        .Parametros()
        .SetValue("DataCancelamento", ReadExtra(Parametros().Value("Extras"), "DataCancelamento"));
}

void TmvlImprimirNFSeMakerPlanet::RegisterParams()
{
    Parametros().Add("ChaveNota");
}

std::string TmvlImprimirNFSeMakerPlanet::MontarXMLEnvio(TmvlNFSeAbrasf& engine)
{
    return providers::AsNFSeError([&] {
        const std::string chave = Parametros().Value("ChaveNota");
        // The number is the trimmed text before the key's first '_', so "123_abc" gives "123". A
        // key with no '_' is taken whole, since find gives npos and substr then runs to the end.
        const std::string numero(platform::Trim(chave.substr(0, chave.find('_'))));
        if (numero.empty()) {
            throw EmvlNFSeCheckParams("Erro ao obter valor da chave de impressão de NFSe");
        }
        const std::string xml =
            FillTemplate(providers::CompactTemplate(engine, NomeModelo()),
                         {EscapeXml(engine.CNPJ()), EscapeXml(engine.InscricaoMunicipal()), EscapeXml(numero)});
        // The bare request is kept through SetXmlEnvio before its envelope is built and compacted
        // for sending.
        SetXmlEnvio(xml);
        return CompactarXml(MontarEnvelope(engine, TratarTexto(xml)));
    });
}

void TmvlObterLinkImpressaoMakerPlanet::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string answer = ExtractEmbeddedXml(Parametros().Value("XML", true));
    const std::string documento(platform::Trim(providers::NodeText(answer, R"(//*[local-name()="WsimpnotaReturn"])")));
    if (documento.empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    }
    // The link is the city's "Site" followed directly by the document and ".PDF", with no
    // separator added: a Site of "S/" and a document of "D" give "S/D.PDF".
    const std::string site(platform::Trim(engine.ArquivoServidoresIni().ReadString(engine.Cidade(), "Site", "")));
    if (site.empty()) {
        throw EmvlNFSeException("O endereço do site do provedor (Site) não está no arquivo de servidores da cidade.");
    }
    SetResponse(site + documento + ".PDF");
}
