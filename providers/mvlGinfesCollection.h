#pragma once

#include "engine/mvlAssinarXML.h"
#include "platform/TextRules.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlLightCollections.h"

#include <string>
#include <string_view>

// The 1.00 model in the provider's version 3: a namespace per request, its types in one of their
// own, RPC calls named after each request with the header as their first argument, the outer
// template chosen by environment (the call's namespace names the environment's host).
class TmvlGinfesCollection : public TmvlAbrasfCollection
{
public:
    const char* ClassName() const override { return "TmvlGinfesCollection"; }
    void RegistrarItens() override;
};

// The same service with consults that go unsigned and the provider's own signing of its lots.
class TmvlDevelCollection : public TmvlGinfesCollection
{
public:
    const char* ClassName() const override { return "TmvlDevelCollection"; }
    void RegistrarItens() override;
};

namespace providers {

inline constexpr std::string_view kGinfesLotNamespace =
    "http://www.ginfes.com.br/servico_enviar_lote_rps_envio_v03.xsd";

// The provider refuses a consult or a cancel that is not signed as a whole: the request's root,
// named by `nodeKind` of the signing component, carries the signature as its last child and the
// reference is the whole document (the requests have no Id to point at).
std::string SignWholeRequest(TmvlNFSeAbrasf& engine, std::string_view xml, int nodeKind);

// The provider's answers to consults and cancels come escaped inside the call's result.
std::string UnescapedAnswer(std::string_view answer);

} // namespace providers

// A request put in its environment's template, signed first when `NodeKind` names its root
// (0 leaves it unsigned), its answer unescaped. The lot of a send comes escaped already: it is
// not escaped a second time (`escapar` false), or the service would read text, not a lot.
template <class Base, int NodeKind>
class TmvlPedidoGinfes : public TmvlModeloPorAmbiente<Base>
{
public:
    TmvlPedidoGinfes(const char* className, std::string modelo, bool escapar = true)
        : TmvlModeloPorAmbiente<Base>(std::move(modelo), escapar)
        , m_className(className)
    { }
    const char* ClassName() const override { return m_className; }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        // The document is an argument's whole text: a blank the template compaction left before
        // it would reach the service as part of it. A registration not given is left out, as
        // the layout wants it (an empty one is refused).
        const std::string document =
            platform::ReplaceAll(platform::Trim(xml), "<tipos:InscricaoMunicipal></tipos:InscricaoMunicipal>", "");
        if constexpr (NodeKind == 0) {
            return TmvlModeloPorAmbiente<Base>::MontarEnvelope(engine, document);
        } else {
            return TmvlModeloPorAmbiente<Base>::MontarEnvelope(engine,
                                                               providers::SignWholeRequest(engine, document, NodeKind));
        }
    }
    std::string TratarRespostaBruta(std::string_view answer) override
    {
        return Base::TratarRespostaBruta(providers::UnescapedAnswer(answer));
    }

private:
    const char* m_className;
};

// The cancel request of the provider's version 2, the one its service still takes: the issuer
// and the note's number, nothing else.
class TmvlCancelarNFSeGinfes : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSeGinfes"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;

protected:
    std::string ComandoIdentificadorCancelamento() const override { return R"(//*[local-name()="NumeroNfse"])"; }
};

// "A02" is the provider's code for a lot still waiting its turn: situation 2, not an error.
class TmvlConsultarLote_ProxyNFSeGinfes : public TmvlConsultarLote_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLote_ProxyNFSeGinfes"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The cancel answer says Sucesso true or false, nothing else the batch could read.
class TmvlCancelarNota_ProxyNFSeGinfes : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeGinfes"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Its notes come as a bare, prefixed ns4:InfNfse.
class TmvlGerarRegisterXmlNFSeGinfes : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeGinfes"; }

protected:
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

// The provider signs the RPS of the 2.x layout only, which its lots do not use: of a lot of
// this layout only the lot itself is signed, by its Id, canonicalised.
class TmvlAssinarXmlDevel : public TmvlAssinar_ProxyNFSe_SignerX
{
public:
    const char* ClassName() const override { return "TmvlAssinarXmlDevel"; }

protected:
    void ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const override;
};
