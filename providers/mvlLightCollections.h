#pragma once

#include "providers/mvlAbrasf22Collection.h"
#include "providers/mvlAbrasfCollection.h"
#include "providers/mvlThinCollections.h"

#include <string>
#include <string_view>

// The collections that follow an ABRASF reference with a few operations of their own: a
// template name, a namespace fix, a register read another way, a template per environment.

namespace providers {

// The request template of the engine's environment: "Hom" or "Prod" before the extension.
std::string TemplateForEnvironment(TmvlNFSeAbrasf& engine, std::string_view name);

// The provider's own schema check of a request, when the engine validates before sending: the
// schema is looked up as every file of the collection (its own folder, then its reference's),
// and the first error stops the send.
void CheckCollectionSchema(TmvlNFSeAbrasf& engine, std::string_view xml, std::string_view schemaFile,
                           std::string_view nameSpace);

// An answer whose notes come as a bare InfNfse (or the provider's prefixed one) wrapped as the
// model's note element, so the register finds them.
std::string WrapBareNotes(std::string_view answer, std::string_view infNfse, std::string_view note);

// Proxies of providers whose homologation servers exist only for some cities: refused in
// homologation when the city's section of the servers file has no "NFSe" address.
std::unique_ptr<TmvlCollectionItem> WithoutHomologationAddress(std::unique_ptr<TmvlCollectionItem> item);

void CustomiseBetha(TmvlCollection& collection);
void CustomiseGovBr(TmvlCollection& collection);
void CustomisePublica(TmvlCollection& collection);
void CustomiseNatal(TmvlCollection& collection);
void CustomiseIssNetOnline(TmvlCollection& collection);
void CustomiseGovBr20(TmvlCollection& collection);

inline constexpr std::string_view kAbrasf2Namespace = "http://www.abrasf.org.br/nfse.xsd";

// The answer without an escaped XML declaration ("&lt;?xml … ?&gt;").
std::string WithoutEscapedDeclaration(std::string_view answer);
// The lot without the model's namespace declaration on its root, as the provider signs it, and
// the same lot as the model's schema reads it.
std::string WithoutModelNamespaceOnRoot(std::string_view xml);
std::string GovBr20AsModel(std::string_view lote);

// The provider's schemas, one namespace per file: the lot request's, and its complex types'.
inline constexpr std::string_view kIssNetLote =
    "http://www.issnetonline.com.br/webserviceabrasf/vsd/servico_enviar_lote_rps_envio.xsd";
inline constexpr std::string_view kIssNetTipos =
    "http://www.issnetonline.com.br/webserviceabrasf/vsd/tipos_complexos.xsd";
// The lot in the provider's namespaces: the request and LoteRps in the request's, every element of
// the lot in the complex types' (prefix "tc"), signatures as they are. Running it again changes
// nothing.
std::string IssNetNamespaces(std::string_view xml);

} // namespace providers

// Notes under ComplNfse, and their free text kept whole for printing.
class TmvlGerarRegisterXmlNFSeBetha : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeBetha"; }

protected:
    std::string NoteXPath() const override { return R"(//*[local-name()="ComplNfse"])"; }
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

// The provider's service refuses its own schemas' namespace declarations where the model's
// documents put them, and reads the civil-construction element under its right spelling.
class TmvlCorrigeXmlGovBr : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlGovBr"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Its answers carry escaped carriage returns the print would show as text.
class TmvlGerarRegisterXmlNFSeGovBr : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeGovBr"; }

protected:
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

// The provider's request templates are named after the request elements.
class TmvlConsultarSituacaoLoteRpsPublica : public TmvlConsultarSituacaoLoteRpsAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarSituacaoLoteRpsPublica"; }
    std::string NomeModelo() const override { return "ConsultarSituacaoLoteRpsEnvio.xml"; }
};

class TmvlConsultarLoteRpsPublica : public TmvlConsultarLoteRpsAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarLoteRpsPublica"; }
    std::string NomeModelo() const override { return "ConsultarLoteRpsEnvio.xml"; }
};

class TmvlConsultarNFSePorRpsPublica : public TmvlConsultarNFSePorRpsAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRpsPublica"; }
    std::string NomeModelo() const override { return "ConsultarNfsePorRpsEnvio.xml"; }
};

class TmvlConsultarNFSePublica : public TmvlConsultarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePublica"; }
    std::string NomeModelo() const override { return "ConsultarNfseEnvio.xml"; }
};

// The cancel carries the reason the provider asks for, as text.
class TmvlCancelarNFSePublica : public TmvlCancelarNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNFSePublica"; }
    void RegisterParams() override;
    std::string NomeModelo() const override { return "CancelarNfseEnvio.xml"; }

protected:
    std::string CompletarPedido(TmvlNFSeAbrasf& engine, std::string pedido) const override;
};

class TmvlCancelarNota_ProxyNFSePublica : public TmvlCancelarNota_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSePublica"; }

protected:
    void PrepararCancelamento(TmvlNFSeAbrasf& engine) override;
};

// A SOAP operation whose request goes, escaped when the city escapes, into the template of the
// engine's environment before its envelope. The lot of a send comes escaped already.
template <class Base>
class TmvlModeloPorAmbiente : public Base
{
public:
    TmvlModeloPorAmbiente(std::string modelo, bool escapar)
        : m_modelo(std::move(modelo))
        , m_escapar(escapar)
    { }
    std::string MontarEnvelope(TmvlNFSeAbrasf& engine, std::string_view xml) override
    {
        const std::string request = m_escapar ? this->EscaparXmlItem(engine, xml) : std::string(xml);
        const std::string outer =
            providers::CompactTemplate(engine, providers::TemplateForEnvironment(engine, m_modelo));
        return Base::MontarEnvelope(engine, FillTemplate(outer, {request}));
    }

private:
    std::string m_modelo;
    bool m_escapar;
};

// The send held to the provider's schema before anything is sent.
class TmvlEnviar_ProxyNFSeNatal : public TmvlEnviar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeNatal"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

class TmvlEnviarSincrono_ProxyNFSeNatal : public TmvlEnviarSincrono_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeNatal"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

// The lot goes in the provider's namespaces before it is signed.
class TmvlCorrigeXmlIssNetOnline : public TmvlCorrigeXmlAbrasf
{
public:
    const char* ClassName() const override { return "TmvlCorrigeXmlIssNetOnline"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The note's key: its number and the city's IBGE code, or "999" in homologation, where the
// provider's test service stands for every city.
class TmvlRetornaChaveIssNetOnline : public TmvlRetornaChaveAbrasf
{
public:
    const char* ClassName() const override { return "TmvlRetornaChaveIssNetOnline"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The lot is signed at a signature skeleton of its own, put after the lot before signing.
class TmvlAssinar_ProxyNFSeIssNetOnline : public TmvlAssinar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlAssinar_ProxyNFSeIssNetOnline"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Its answers give a note as a bare, prefixed tc:InfNfse.
class TmvlGerarRegisterXmlNFSeIssNetOnline : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeIssNetOnline"; }

protected:
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};

class TmvlEnviar_ProxyNFSeIssNetOnline : public TmvlEnviar_ProxyNFSeAbrasf
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeIssNetOnline"; }

protected:
    void ValidarLote(TmvlNFSeAbrasf& engine, std::string_view lote) override;
};

// The provider signs the lot with its root out of the model's namespace.
class TmvlAssinarXMLGovBr20 : public TmvlAssinarXMLAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlAssinarXMLGovBr20"; }
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Its synchronous service (and action) is named after the synchronous lot.
class TmvlEnviarLoteRPSGovBr20 : public TmvlEnviarLoteRPSAbrasf22
{
public:
    const char* ClassName() const override { return "TmvlEnviarLoteRPSGovBr20"; }

protected:
    std::string ServicoSincrono() const override { return "EnviarLoteRpsSincrono"; }
};

// Its answers carry the document's declaration escaped inside the result, which no reader
// takes in the middle of a text.
template <class Base>
class TmvlSemDeclaracaoEscapada : public Base
{
public:
    std::string TratarRespostaBruta(std::string_view answer) override
    {
        return Base::TratarRespostaBruta(providers::WithoutEscapedDeclaration(answer));
    }
};
