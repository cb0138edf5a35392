/*
 * Splices caller-supplied text into a request string at an offset found by plain text search,
 * never by parsing. InsertAt builds a new string around an offset. Anchor supplies that offset
 * from the first match of a fixed anchor, and FindRequestRoot from the first element whose local
 * name ends in "Envio". RegisterProxiesPassingExtras and TmvlRepassaExtras copy a proxy's "Extras"
 * into the named operations before the proxy runs, so those operations can build their requests
 * with the same values.
 */
#include "providers/ProviderExtras.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"

namespace providers {

namespace {

std::string InsertAt(std::string_view text, size_t at, std::string_view part)
{
    // The offset must be at most text.size(), since substr throws std::out_of_range past the end;
    // at == size appends. Example: text "<a></a>", at 3, part "x" gives "<a>x</a>".
    std::string result(text.substr(0, at));
    result += part;
    result += text.substr(at);
    return result;
}

size_t Anchor(std::string_view text, std::string_view anchor, std::string_view missing)
{
    const size_t at = text.find(anchor);
    if (at == std::string_view::npos) {
        // The caller's `missing` text becomes the exception message, so each call site names what
        // its template lacked.
        throw EmvlNFSeCheckParams(std::string(missing));
    }
    return at;
}

struct RequestRoot
{
    size_t StartTagEnd = std::string_view::npos; // just past the start tag's ">"
    size_t EndTag = std::string_view::npos;      // at the end tag's "<"
};

RequestRoot FindRequestRoot(std::string_view text)
{
    // Walks every "<" in document order and returns the first element that passes the checks
    // below, so an outer element whose local name also ends in "Envio" wins over the one inside
    // it.
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const size_t nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string_view::npos) {
            break;
        }
        const std::string_view name = text.substr(at + 1, nameEnd - at - 1);
        // Drops a namespace prefix so the suffix test sees the local name: "ns:EnviarLoteRpsEnvio"
        // gives "EnviarLoteRpsEnvio", and an unprefixed name is kept whole.
        const std::string_view local = name.substr(name.find(':') == std::string_view::npos ? 0 : name.find(':') + 1);
        if (name.empty() || name[0] == '?' || name[0] == '!' || !local.ends_with("Envio")) {
            continue;
        }
        const size_t close = text.find('>', nameEnd);
        // Searches backwards for the end tag with the exact prefixed name, so the last such end
        // tag in the text is used.
        const size_t end = text.rfind("</" + std::string(name) + ">");
        // A self-closing element or a missing end tag ends the search instead of trying later
        // elements, and leads to the same exception as finding none.
        if (close == std::string_view::npos || end == std::string_view::npos || text[close - 1] == '/') {
            break;
        }
        return {close + 1, end};
    }
    throw EmvlNFSeException("A requisição não tem elemento onde pôr os dados do provedor.");
}

} // namespace

std::string InsertAtRequestStart(std::string_view text, std::string_view part)
{
    return InsertAt(text, FindRequestRoot(text).StartTagEnd, part);
}

std::string InsertAtRequestEnd(std::string_view text, std::string_view part)
{
    return InsertAt(text, FindRequestRoot(text).EndTag, part);
}

std::string InsertBeforeLastClosingTag(std::string_view text, std::string_view part)
{
    const size_t close = text.rfind("</");
    if (close == std::string_view::npos) {
        throw EmvlNFSeException("A requisição não tem elemento onde pôr os dados do provedor.");
    }
    return InsertAt(text, close, part);
}

std::string InsertAfterFirst(std::string_view text, std::string_view anchor, std::string_view part,
                             std::string_view missing)
{
    return InsertAt(text, Anchor(text, anchor, missing) + anchor.size(), part);
}

std::string InsertBeforeFirst(std::string_view text, std::string_view anchor, std::string_view part,
                              std::string_view missing)
{
    return InsertAt(text, Anchor(text, anchor, missing), part);
}

void RegisterProxiesPassingExtras(TmvlCollection& collection, const std::vector<std::string>& targets)
{
    // Each alias gets its own copy of `targets`, since TmvlRepassaExtras takes the vector by
    // value.
    const auto passing = [&](std::unique_ptr<TmvlCollectionItem> proxy, const char* alias) {
        collection.Registrar(std::make_unique<TmvlRepassaExtras>(std::move(proxy), targets), alias, true);
    };
    passing(std::make_unique<TmvlEnviar_ProxyNFSeAbrasf22>(), "Enviar_ViaProxy");
    passing(std::make_unique<TmvlEnviarSincrono_ProxyNFSeAbrasf22>(), "EnviarSincrono_ViaProxy");
    passing(std::make_unique<TmvlConsultarLote_ProxyNFSeAbrasf22>(), "ConsultarLote_ViaProxy");
    passing(std::make_unique<TmvlConsultarNota_ProxyNFSeAbrasf22>(), "ConsultarNota_ViaProxy");
    passing(std::make_unique<TmvlConsultarNFSePorRPS_ProxyNFSeAbrasf>(), "ConsultarNFSePorRPS_ViaProxy");
    passing(std::make_unique<TmvlCancelarNota_ProxyNFSeAbrasf22>(), "CancelarNota_ViaProxy");
}

std::string ExtrasElement(std::string_view extras, std::string_view name)
{
    const std::string value = ReadExtra(extras, name, true);
    return platform::Format("<%s>%s</%s>", name, EscapeXml(value), name);
}

} // namespace providers

void TmvlRepassaExtras::Executar(TmvlNFSeAbrasf& engine)
{
    // A proxy without an "Extras" parameter passes an empty string, which clears the value in
    // every target that has the parameter.
    const std::string extras = Parametros().Exists("Extras") ? Parametros().Value("Extras") : std::string();
    for (const std::string& target : m_targets) {
        TmvlCollectionItem& item = engine.ObterComando(target);
        // Targets without the parameter are left alone; values are set before the base class runs
        // the wrapped operation, so that run reads them.
        if (item.Parametros().Exists("Extras")) {
            item.Parametros().SetValue("Extras", extras);
        }
    }
    TmvlOperacaoCondicionada::Executar(engine);
}
