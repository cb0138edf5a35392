#include "providers/Substitution.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/TextRules.h"
#include "providers/NacionalDps.h"
#include "providers/mvlAbrasfCollection.h"

namespace providers {

namespace {

constexpr std::string_view kNacional = "Nacional";
constexpr std::string_view kSubstituirNFSe = "SubstituirNFSe";

} // namespace

SubstitutionRoute SubstitutionRouteOf(TmvlNFSeAbrasf& engine)
{
    if (platform::EqualsIgnoreCase(engine.ConfiguracoesWebService().CollectionName, kNacional)) {
        return SubstitutionRoute::Nacional;
    }
    return engine.PossuiComando(kSubstituirNFSe) ? SubstitutionRoute::SubstituirNFSe : SubstitutionRoute::None;
}

std::string Substituir(TmvlNFSeAbrasf& engine, IProxyNFSe& proxy, const std::string& tx2File,
                       const SubstitutionRequest& request, std::string_view extras)
{
    const SubstitutionRoute route = SubstitutionRouteOf(engine);
    if (route == SubstitutionRoute::None) {
        throw EmvlNFSeException(kSemSubstituicao);
    }
    if (platform::Trim(request.NotaSubstituida).empty()) {
        throw EmvlNFSeCheckParams("Informe a nota a substituir.");
    }
    const std::string xml = proxy.GerarXMLPorTX2(tx2File, extras);
    if (route == SubstitutionRoute::SubstituirNFSe) {
        const std::string code =
            platform::Trim(request.CodigoMotivo).empty() ? std::string("1") : std::string(request.CodigoMotivo);
        return RunOperation(engine, kSubstituirNFSe,
                            {{"XML", xml}, {"NumeroNFSe", request.NotaSubstituida}, {"CodigoCancelamento", code}});
    }
    const std::string dps =
        nacional::AddSubstitution(xml, request.NotaSubstituida, request.CodigoMotivo, request.Motivo);
    return proxy.EnviarSincrono(proxy.AssinarXML(dps, extras), extras);
}

} // namespace providers
