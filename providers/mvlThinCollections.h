#pragma once

#include "providers/CollectionTraits.h"
#include "providers/mvlAbrasf22Collection.h"
#include "providers/mvlAbrasfCollection.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace providers {

struct CollectionRow;

// Registers the entries of the collection's row over its reference's list: line-break text,
// signing variant, refusals in homologation.
void ApplyCollectionRow(TmvlCollection& collection, const CollectionRow& row);

// The row of a collection the factory is building, found by the name it was created with.
const CollectionRow& ThinCollectionRow(std::string_view name);
const char* ThinClassName(const CollectionRow* row);

} // namespace providers

// A reference collection with its row applied and, last, the row's own replacements. The row is
// known once the factory has named the collection, before it registers the operations.
template <class Parent>
class TmvlThinCollection : public Parent
{
public:
    const char* ClassName() const override { return providers::ThinClassName(m_row); }
    void RegistrarItens() override
    {
        m_row = &providers::ThinCollectionRow(this->Name());
        Parent::RegistrarItens();
        providers::ApplyCollectionRow(*this, *m_row);
    }

private:
    const providers::CollectionRow* m_row = nullptr;
};

class TmvlRetornaStringQuebraDeLinhaTabela : public TmvlRetornaStringQuebraDeLinhaAbrasf
{
public:
    explicit TmvlRetornaStringQuebraDeLinhaTabela(std::string_view text)
        : m_text(text)
    { }
    const char* ClassName() const override { return "TmvlRetornaStringQuebraDeLinhaTabela"; }
    void Executar(TmvlNFSeAbrasf& engine) override;

private:
    std::string m_text;
};

// For providers that take the document unsigned.
class TmvlAssinarSemAssinatura : public TmvlAssinar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlAssinarSemAssinatura"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The signing component with a provider's own kinds and options.
class TmvlAssinarSignerXAjustado : public TmvlAssinar_ProxyNFSe_SignerX
{
public:
    explicit TmvlAssinarSignerXAjustado(const providers::SignerXOptions& options)
        : m_options(options)
    { }
    const char* ClassName() const override { return "TmvlAssinarSignerXAjustado"; }

protected:
    void ConfigurarAssinador(TmvlSignerX& signer, engine::SignerXKinds& kinds) const override;

private:
    providers::SignerXOptions m_options;
};

// Runs another operation only when the check lets it: a refusal fires before the operation
// logs or sends anything. The parameters are the operation's own.
class TmvlOperacaoCondicionada : public TmvlCollectionItem
{
public:
    using Check = std::function<void(TmvlNFSeAbrasf& engine)>;
    // A check that also reads the operation's parameters as given.
    using CheckWithParams = std::function<void(TmvlNFSeAbrasf& engine, const TmvlParams& params)>;
    TmvlOperacaoCondicionada(std::unique_ptr<TmvlCollectionItem> inner, Check check)
        : m_inner(std::move(inner))
        , m_check([check = std::move(check)](TmvlNFSeAbrasf& engine, const TmvlParams&) { check(engine); })
    { }
    TmvlOperacaoCondicionada(std::unique_ptr<TmvlCollectionItem> inner, CheckWithParams check)
        : m_inner(std::move(inner))
        , m_check(std::move(check))
    { }
    const char* ClassName() const override { return m_inner->ClassName(); }
    std::string GetResponse() const override { return m_inner->GetResponse(); }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;

private:
    std::unique_ptr<TmvlCollectionItem> m_inner;
    CheckWithParams m_check;
};

// The send through the proxy with its lot held to the reference's schema as the reference
// reads it: `AsModel` undoes what the provider changed in the lot's namespaces.
template <class Base, std::string (*AsModel)(std::string_view)>
class TmvlLoteValidadoComoModelo : public Base
{
protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override
    {
        Base::ValidarLote(engine, AsModel(lote));
    }
};

// The lot's number names the send, or the RPS number when the provider's lot has none.
class TmvlEnviarLoteRPSWebIss : public TmvlEnviarLoteRPSAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSWebIss"; }
    std::string ObterIdentificadorEnvio(std::string_view xml) const override;
};

// Answers that name the note tcCompNfse, or hand it inside the consult's result element.
class TmvlGerarRegisterXmlNFSeCuritiba : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeCuritiba"; }

protected:
    std::string NoteXPath() const override;
};

// The taker and the intermediary are known by a CPF or a CNPJ, each in its own element.
class TmvlConsultarNFSeThema : public TmvlConsultarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSeThema"; }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override;
};

namespace providers {

// The operation refused in homologation, for providers without homologation servers.
std::unique_ptr<TmvlCollectionItem> WithoutHomologation(std::unique_ptr<TmvlCollectionItem> item);
// The operation always refused with `Exception` and the given text.
template <class Exception>
std::unique_ptr<TmvlCollectionItem> Refused(std::unique_ptr<TmvlCollectionItem> item,
                                            std::string_view text = kOperacaoNaoSuportada)
{
    return std::make_unique<TmvlOperacaoCondicionada>(
        std::move(item), [message = std::string(text)](TmvlNFSeAbrasf&) { throw Exception(message); });
}

std::unique_ptr<TmvlCollectionItem> WithExtrasFor(std::unique_ptr<TmvlCollectionItem> item,
                                                  std::vector<std::string> operations);

// Credentials and free texts reach a request as plain text at a fixed anchor of its template:
// the first `anchor` becomes `replacement`; a request without it is returned unchanged.
std::string ReplaceAnchor(std::string_view request, std::string_view anchor, std::string_view replacement);
// The first start tag of the element given its default namespace: the declaration it has is
// rewritten, or one is added; a document without the element is returned as it is.
std::string SetDefaultNamespace(std::string xml, std::string_view element, std::string_view uri);
// "<name>" + the value XML-escaped + "</name>": a value is text, never a part of the document.
std::string TextElement(std::string_view name, std::string_view value);

// The replacements of the collections of this kind over their reference, named in their rows.
void CustomiseWebIss(TmvlCollection& collection);
void CustomiseCuritiba(TmvlCollection& collection);
void CustomiseThema(TmvlCollection& collection);
void CustomiseGovDigital(TmvlCollection& collection);

} // namespace providers
