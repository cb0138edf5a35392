/*
 * Replaces an issued note by one of two routes chosen from the engine. The national collection
 * adds the replaced note's data to the DPS built from the TX2 file and sends it signed and
 * synchronously. Other collections that have a SubstituirNFSe operation run it with the RPS XML,
 * the note number and a cancel code. Before that operation runs, AlreadyIssued consults the RPS.
 * SubstitutionRefusal reads either answer to say why no substitute came back.
 */
#include "providers/Substitution.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalDps.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlNacionalCollection.h"

namespace providers {

namespace {

constexpr std::string_view kSubstituirNFSe = "SubstituirNFSe";

// A substitute RPS the city already turned into a note, as a retry after a lost answer finds
// it: the consult's answer then, else empty. A consult that fails is that failure, since
// sending blind could replace the note twice.
std::string AlreadyIssued(IProxyNFSe& proxy, const std::string& xml, std::string_view extras)
{
    // The %s takes the child's local name: "Numero", "Serie" or "Tipo".
    const std::string rps = "//*[local-name()='IdentificacaoRps']/*[local-name()='%s']";
    const std::string numero = NodeText(xml, platform::Format(rps.c_str(), "Numero"));
    // XML without an RPS number skips the consult, and the send goes ahead.
    if (numero.empty()) {
        return {};
    }
    const std::string answer = proxy.ConsultarNFSePorRPS(numero, NodeText(xml, platform::Format(rps.c_str(), "Serie")),
                                                         NodeText(xml, platform::Format(rps.c_str(), "Tipo")), extras);
    // A failed consult ("-1" or "-1;<log>") is returned as it is, and an empty answer becomes
    // "-1", so the caller returns it instead of sending.
    if (answer.empty() || answer == "-1" || answer.starts_with("-1;")) {
        return answer.empty() ? std::string("-1") : answer;
    }
    // Only an answer holding a CompNfse counts as issued; any other answer lets the substitution
    // be sent.
    return NodeExists(TmvlNFSeAbrasf::DesescaparRetorno(answer), "//*[local-name()='CompNfse']") ? answer
                                                                                                 : std::string();
}

} // namespace

SubstitutionRoute SubstitutionRouteOf(TmvlNFSeAbrasf& engine)
{
    // The national route is chosen by collection name, compared without case, before looking for
    // the SubstituirNFSe operation.
    if (platform::EqualsIgnoreCase(engine.ConfiguracoesWebService().CollectionName,
                                   RowOf<TmvlNacionalCollection>().Name)) {
        return SubstitutionRoute::Nacional;
    }
    return engine.PossuiComando(kSubstituirNFSe) ? SubstitutionRoute::SubstituirNFSe : SubstitutionRoute::None;
}

std::string Substituir(TmvlNFSeAbrasf& engine, IProxyNFSe& proxy, const std::string& tx2File,
                       const SubstitutionRequest& request, std::string_view extras)
{
    const SubstitutionRoute route = SubstitutionRouteOf(engine);
    // Both refusals come before the TX2 file is read, so nothing is converted or sent.
    if (route == SubstitutionRoute::None) {
        throw EmvlNFSeException(kSemSubstituicao);
    }
    if (platform::Trim(request.NotaSubstituida).empty()) {
        throw EmvlNFSeCheckParams("Informe a nota a substituir.");
    }
    const std::string xml = proxy.GerarXMLPorTX2(tx2File, extras);
    if (route == SubstitutionRoute::SubstituirNFSe) {
        return SubstituirXml(engine, proxy, xml, request, extras);
    }
    const std::string dps =
        nacional::AddSubstitution(xml, request.NotaSubstituida, request.CodigoMotivo, request.Motivo);
    return proxy.EnviarSincrono(proxy.AssinarXML(dps, extras), extras);
}

std::string SubstituirXml(TmvlNFSeAbrasf& engine, IProxyNFSe& proxy, const std::string& xml,
                          const SubstitutionRequest& request, std::string_view extras)
{
    // An empty or blank code becomes "1"; a code with spaces around it is passed untrimmed.
    const std::string code =
        platform::Trim(request.CodigoMotivo).empty() ? std::string("1") : std::string(request.CodigoMotivo);
    if (std::string issued = AlreadyIssued(proxy, xml, extras); !issued.empty()) {
        return issued;
    }
    return RunOperation(engine, kSubstituirNFSe,
                        {{"XML", xml}, {"NumeroNFSe", request.NotaSubstituida}, {"CodigoCancelamento", code}});
}

std::string SubstitutionRefusal(const std::string& answer)
{
    const std::string text = TmvlNFSeAbrasf::DesescaparRetorno(answer);
    // The failure check looks at the raw answer, not the unescaped text.
    if (answer.empty() || answer == "-1" || answer.starts_with("-1;")) {
        return "A prefeitura não respondeu ao pedido de substituição.";
    }
    if (NodeExists(text, "//*[local-name()='CompNfse']")) {
        return {};
    }
    const std::string message = "//*[local-name()='MensagemRetorno']/*[local-name()='%s']";
    const std::string codigo = NodeText(text, platform::Format(message.c_str(), "Codigo"));
    const std::string mensagem = NodeText(text, platform::Format(message.c_str(), "Mensagem"));
    if (mensagem.empty()) {
        return "A prefeitura não devolveu a nota substituta.";
    }
    // Example: Codigo "E10" with Mensagem "X" gives "E10 - X"; without a code only the message is
    // returned.
    return codigo.empty() ? mensagem : codigo + " - " + mensagem;
}

} // namespace providers
