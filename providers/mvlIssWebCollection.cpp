/*
 * Gives this provider's send, consult by RPS and cancel a credentials block, built from the
 * issuer's CNPJ and the "Senha" and "ChavePrivada" extras, which is put into the request before
 * the base class builds the envelope. The synchronous send differs: its request travels escaped
 * inside the SOAP operation's element. The block therefore goes in before escaping, or right after
 * the escaped start tag when the text already arrives escaped. Each proxy is registered wrapped in
 * TmvlRepassaExtras with the three aliases. Every missing value throws before the base
 * MontarEnvelope is reached.
 */
#include "providers/mvlIssWebCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/TextRules.h"
#include "providers/ProviderExtras.h"

namespace providers {
namespace {

// The three aliases whose commands read "Extras". Each proxy registered below is given this list.
const std::vector<std::string> kWithCredentials = {"EnviarLoteRPS", "ConsultarNFSePorRPS", "CancelarNFSe"};

void RegisterIssWeb(TmvlCollection& collection)
{
    collection.Registrar(std::make_unique<TmvlEnviarLoteRPSIssWeb>(), "EnviarLoteRPS", true);
    collection.Registrar(std::make_unique<TmvlConsultarNFSePorRpsIssWeb>(), "ConsultarNFSePorRPS", true);
    collection.Registrar(std::make_unique<TmvlCancelarNFSeIssWeb>(), "CancelarNFSe", true);
    // Every proxy alias is registered through this lambda, so all three carry the same alias list.
    const auto passing = [&](std::unique_ptr<TmvlCollectionItem> proxy, const char* alias) {
        collection.Registrar(std::make_unique<TmvlRepassaExtras>(std::move(proxy), kWithCredentials), alias, true);
    };
    passing(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf22>(), "EnviarSincrono_ViaProxy");
    passing(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    passing(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>(), "CancelarNota_ViaProxy");
}

// The first "<root" that is the whole name of a start tag.
size_t StartTag(std::string_view text, std::string_view open)
{
    size_t at = text.find(open);
    while (at != std::string_view::npos) {
        const size_t next = at + open.size();
        // A match counts only when the name ends there: at the end of text, a blank, '&' (the
        // start of an escaped "&gt;") or '>'. For example, "&lt;GerarNfseEnvioResposta" is skipped
        // because 'R' follows, and the search resumes past it.
        if (next >= text.size() || text[next] == ' ' || text[next] == '&' || text[next] == '>') {
            return at;
        }
        at = text.find(open, next);
    }
    // Returns npos when no start tag has exactly that name.
    return at;
}

} // namespace

namespace issweb {

std::string Credentials(TmvlNFSeAbrasf& engine, std::string_view extras, std::string_view missing)
{
    const std::string senha = ReadExtra(extras, "Senha");
    const std::string chave = ReadExtra(extras, "ChavePrivada");
    // A value made only of blanks counts as missing, yet a value that passes goes into the block
    // untrimmed. The user is always the engine's CNPJ, never an extra.
    if (platform::Trim(senha).empty() || platform::Trim(chave).empty()) {
        throw EmvlNFSeCheckParams(std::string(missing));
    }
    return "<credenciais>" + TextElement("usuario", engine.CNPJ()) + TextElement("senha", senha) +
        TextElement("chavePrivada", chave) + "</credenciais>";
}

std::string AfterEscapedStartTag(std::string_view escaped, std::string_view root, std::string_view block)
{
    const size_t open = StartTag(escaped, "&lt;" + std::string(root));
    // When the root is not found, npos is carried into `close`, so the single check below covers
    // both a missing root and a start tag with no "&gt;".
    const size_t close = open == std::string_view::npos ? open : escaped.find("&gt;", open);
    if (close == std::string_view::npos) {
        throw EmvlNFSeException("A requisição não tem o elemento " + std::string(root) + ".");
    }
    // close + 4 steps past the four characters of "&gt;". In "&lt;GerarNfseEnvio x=1&gt;&lt;Rps"
    // the block lands before "&lt;Rps". It is escaped once, to match the text around it.
    std::string result(escaped.substr(0, close + 4));
    result += EscapeXml(block);
    result += escaped.substr(close + 4);
    return result;
}

} // namespace issweb

void CustomiseIssWeb(TmvlCollection& collection)
{
    RegisterIssWeb(collection);
}

} // namespace providers

void TmvlEnviarLoteRPSIssWeb::RegisterParams()
{
    TmvlEnviarLoteRPSAbrasf22::RegisterParams();
    // "Extras" carries the Senha and ChavePrivada that MontarEnvelope reads in synchronous mode.
    Parametros().Add("Extras");
}

std::string TmvlEnviarLoteRPSIssWeb::MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // A lot send passes unchanged: the credentials are demanded only in synchronous mode, so a lot
    // send without Senha does not fail here.
    if (!Sincrono()) {
        return TmvlEnviarLoteRPSAbrasf22::MontarEnvelope(engine, xml);
    }
    const std::string credentials =
        providers::issweb::Credentials(engine, Parametros().Value("Extras"), providers::kIssWebCredenciais);
    // The request may come escaped already, when the city's setting escapes every request.
    if (xml.find("&lt;GerarNfseEnvio") != std::string_view::npos) {
        return TmvlEnviarLoteRPSAbrasf22::MontarEnvelope(
            engine, providers::issweb::AfterEscapedStartTag(xml, "GerarNfseEnvio", credentials));
    }
    // Only the request travels escaped: the SOAP operation's element around it stays markup.
    const size_t start = xml.find("<GerarNfseEnvio");
    const std::string_view close = "</GerarNfseEnvio>";
    const size_t end = xml.rfind(close);
    // Either tag missing throws before anything is sent.
    if (start == std::string_view::npos || end == std::string_view::npos) {
        throw EmvlNFSeException("A requisição não tem o elemento GerarNfseEnvio.");
    }
    // The credentials go in while the request is still markup, and only then is the request
    // escaped. For "<op><GerarNfseEnvio>…</GerarNfseEnvio></op>", "<op>" and "</op>" stay markup
    // and only the middle becomes "&lt;GerarNfseEnvio…".
    const std::string request =
        providers::InsertAtRequestStart(xml.substr(start, end + close.size() - start), credentials);
    return TmvlEnviarLoteRPSAbrasf22::MontarEnvelope(
        engine, std::string(xml.substr(0, start)) + EscapeXml(request) + std::string(xml.substr(end + close.size())));
}

void TmvlConsultarNFSePorRpsIssWeb::RegisterParams()
{
    TmvlConsultarNFSePorRpsAbrasf22::RegisterParams();
    // "Extras" is added only when the base has not registered it already.
    if (!Parametros().Exists("Extras")) {
        Parametros().Add("Extras");
    }
}

std::string TmvlConsultarNFSePorRpsIssWeb::MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    // Unlike the send, this consult demands the credentials in every mode.
    const std::string credentials =
        providers::issweb::Credentials(engine, Parametros().Value("Extras"), providers::kIssWebCredenciais);
    return TmvlConsultarNFSePorRpsAbrasf22::MontarEnvelope(engine, providers::InsertAtRequestStart(xml, credentials));
}

std::string TmvlCancelarNFSeIssWeb::MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml)
{
    const std::string extras = Parametros().Value("Extras");
    // The cancel's message also names CodigoVerificacao, and a blank code below fails with that
    // same message.
    const std::string credentials =
        providers::issweb::Credentials(engine, extras, providers::kIssWebCredenciaisCancelamento);
    const std::string codigo = ReadExtra(extras, "CodigoVerificacao");
    if (platform::Trim(codigo).empty()) {
        throw EmvlNFSeCheckParams(std::string(providers::kIssWebCredenciaisCancelamento));
    }
    // Block order: credenciais, then codigoVerificacao, then motivoCancelamento only when it is
    // not blank. The whole block goes at the request's start.
    std::string block = credentials + providers::TextElement("codigoVerificacao", codigo);
    if (const std::string motivo = ReadExtra(extras, "MotivoCancelamento"); !platform::Trim(motivo).empty()) {
        block += providers::TextElement("motivoCancelamento", motivo);
    }
    return TmvlCancelarNFSeAbrasf22::MontarEnvelope(engine, providers::InsertAtRequestStart(xml, block));
}
