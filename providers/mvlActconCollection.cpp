/*
 * Adapts the ABRASF 2.2 engine to the Actcon provider. CustomiseActcon calls RegisterActcon, which
 * registers three items under their aliases. The XML correction rewrites every quoted reference
 * namespace into the city's own. The consult of services rendered adds a Consulente block ahead of
 * the Prestador element, but only when a consulting CPF or CNPJ was given.
 */
#include "providers/mvlActconCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "providers/ProviderExtras.h"

namespace providers {
namespace {

constexpr std::string_view kReferenceNamespace = "http://www.abrasf.org.br/nfse.xsd";

void RegisterActcon(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlCorrigeXmlActcon>(), "CorrigirXml", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSeActcon>(), "ConsultarNFSeServicoPrestado", true);
    collection.Registrar(std::make_unique<TmvlGerarRegisterXmlNFSeAbrasf21>(), "GerarRegisterXml", true);
}

} // namespace

std::string ActconNamespace(TmvlNFSeAbrasf& engine)
{
    // An empty NameSpaceCidade throws at once, so no request is built with a namespace that has no
    // city part.
    std::string city(platform::Trim(engine.ValorLocal("NameSpaceCidade")));
    if (city.empty()) {
        throw EmvlNFSeException(
            platform::Format("A cidade %s não informa NameSpaceCidade em nfseLocais.ini.", engine.Cidade()));
    }
    // Trailing slashes are dropped so the folder joins cleanly: "ns//" becomes "ns", giving
    // "ns/nfseserv/schema/nfse_v202.xsd" in production.
    while (city.ends_with('/')) {
        city.pop_back();
    }
    // Any environment other than production takes the homologacao folder.
    const bool production = engine.Ambiente() == TAmbienteKind::akProducao;
    return city + (production ? "/nfseserv" : "/homologacao") + "/schema/nfse_v202.xsd";
}

void CustomiseActcon(TmvlCollection& collection)
{
    RegisterActcon(collection);
}

} // namespace providers

void TmvlCorrigeXmlActcon::Executar(TmvlNFSeAbrasf& engine)
{
    const std::string xml = Parametros().Value("XML", true);
    // Only the quoted form is replaced, so the namespace changes where it is an attribute value
    // and nowhere else in the text.
    SetResponse(platform::ReplaceAll(xml, "\"" + std::string(providers::kReferenceNamespace) + "\"",
                                     "\"" + providers::ActconNamespace(engine) + "\""));
}

void TmvlConsultarNFSeActcon::RegisterParams()
{
    TmvlConsultarNFSeAbrasf22::RegisterParams();
    Parametros().Add("ConsulenteCPFCNPJ");
    Parametros().Add("ConsulenteIM");
}

std::string TmvlConsultarNFSeActcon::TratarTexto(std::string_view text) const
{
    const std::string document(platform::Trim(Parametros().Value("ConsulenteCPFCNPJ")));
    if (document.empty()) {
        return std::string(text);
    }
    const std::string inscricao(platform::Trim(Parametros().Value("ConsulenteIM")));
    // The length is counted after trimming only, so 14 characters means a Cnpj and any other
    // length a Cpf.
    const std::string cpfCnpj =
        document.size() == 14 ? "<Cnpj>" + EscapeXml(document) + "</Cnpj>" : "<Cpf>" + EscapeXml(document) + "</Cpf>";
    const std::string consulente = "<Consulente><CpfCnpj>" + cpfCnpj + "</CpfCnpj>" +
        (inscricao.empty() ? std::string() : "<InscricaoMunicipal>" + EscapeXml(inscricao) + "</InscricaoMunicipal>") +
        "</Consulente>";
    return providers::InsertBeforeFirst(text, "<Prestador>", consulente,
                                        "A consulta de NFS-e não traz o prestador, ao lado do qual vai o consulente.");
}
