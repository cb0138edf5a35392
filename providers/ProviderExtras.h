#pragma once

#include "engine/mvlCollectionItem.h"
#include "providers/mvlThinCollections.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TmvlCollection;

// How the providers whose services ask for credentials or extra data in each request get them from
// the caller's "Extras": plain values are escaped and put at a fixed anchor of the request text,
// never parsed into it, so a password with "<" or "&" cannot add elements to the request.
namespace providers {

// The text with `part` put right before its last closing tag (the SOAP operation's element).
std::string InsertBeforeLastClosingTag(std::string_view text, std::string_view part);
// The text with `part` put right after (or before) the first `anchor`; without one, `missing`
// fails as EmvlNFSeCheckParams.
std::string InsertAfterFirst(std::string_view text, std::string_view anchor, std::string_view part,
                             std::string_view missing);
std::string InsertBeforeFirst(std::string_view text, std::string_view anchor, std::string_view part,
                              std::string_view missing);
// The text with `part` put right after the start tag (or right before the end tag) of the request
// document, the first element whose name ends in "Envio": the SOAP operation's element that a
// template may put around it is left alone.
std::string InsertAtRequestStart(std::string_view text, std::string_view part);
std::string InsertAtRequestEnd(std::string_view text, std::string_view part);
// "<name>value</name>" with the value escaped; a value missing from "Extras" fails naming the key.
std::string ExtrasElement(std::string_view extras, std::string_view name);

// The 2.x list's proxies, each handing its "Extras" to the operations named.
void RegisterProxiesPassingExtras(TmvlCollection& collection, const std::vector<std::string>& targets);

// How one provider puts its Extras values into a request text.
using ExtrasStep = std::string (*)(std::string_view extras, std::string_view request);

} // namespace providers

// An operation of a reference collection that puts the provider's Extras values into its request
// before it is logged or sent; a missing value stops it there.
template <class Base, providers::ExtrasStep Step>
class TmvlComExtras : public Base
{
public:
    void RegisterParams() override
    {
        Base::RegisterParams();
        if (!this->Parametros().Exists("Extras")) {
            this->Parametros().Add("Extras");
        }
    }
    std::string TratarTexto(std::string_view text) const override
    {
        return Step(this->Parametros().Value("Extras"), Base::TratarTexto(text));
    }
};

// A proxy operation that hands its "Extras" to the operations it runs, which read the provider's
// values there; the parameters are the proxy's own.
class TmvlRepassaExtras : public TmvlOperacaoCondicionada
{
public:
    TmvlRepassaExtras(std::unique_ptr<TmvlCollectionItem> inner, std::vector<std::string> targets)
        : TmvlOperacaoCondicionada(std::move(inner), [](TmvlNFSeAbrasf&) {})
        , m_targets(std::move(targets))
    { }
    void Executar(TmvlNFSeAbrasf& engine) override;

private:
    std::vector<std::string> m_targets;
};
