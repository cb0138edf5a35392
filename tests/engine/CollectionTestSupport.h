/*
 * Test collections for the engine's collection factory, and a helper that writes an engine folder
 * routing two cities to them. TesteColecaoDois inherits every item of TesteColecaoUm and
 * re-registers "Enviar_ViaProxy" with its own send. RegisterTestCollections must run before the
 * factory is asked for either name, and MakeCollectionEngineFolder calls it first. The helper then
 * writes nfseLocais.ini, nfseServidoresHom.ini and the SOAP envelope template into a fresh
 * temporary folder.
 */
#pragma once

#include "engine/mvlAssinarXML.h"
#include "engine/mvlCollection.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlSOAPItem.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <mutex>
#include <string>

// Two small collections of an ABRASF-shaped provider, enough to drive the framework: the
// operations the proxy runs, the request correction every SOAP operation runs, and the
// extraction of escaped content.
namespace tests {

class TesteCorrigirXml : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TesteCorrigirXml"; }
    // Echoes the XML parameter as the response, so the correction leaves a request unchanged.
    void Executar(TmvlNFSeAbrasf&) override { SetResponse(Parametros().Value("XML", true)); }
};

class TesteExtractEscapedContent : public TmvlXMLItem
{
public:
    const char* ClassName() const override { return "TesteExtractEscapedContent"; }
    // The response is whatever ExtractEmbeddedXml makes of the XML parameter.
    void Executar(TmvlNFSeAbrasf&) override { SetResponse(ExtractEmbeddedXml(Parametros().Value("XML", true))); }
};

// A SOAP operation driven by values, as provider rows are.
class TesteSOAPItem : public TmvlSOAPItem
{
public:
    // The SOAP action defaults to empty; only TesteColecaoDois's send passes one.
    TesteSOAPItem(std::string service, std::string prefix, TTipoServico type, std::string action = {})
        : m_service(std::move(service))
        , m_prefix(std::move(prefix))
        , m_type(type)
        , m_action(std::move(action))
    { }
    const char* ClassName() const override { return "TesteSOAPItem"; }
    void RegisterParams() override
    {
        TmvlSOAPItem::RegisterParams();
        // Adds an "Extras" parameter after those the base class registers.
        Parametros().Add("Extras");
    }
    std::string RetornaNomeServico() const override { return m_service; }
    std::string PrefixoLog() const override { return m_prefix; }
    TTipoServico TipoServico() const override { return m_type; }
    std::string RetornaSoapActionName() const override { return m_action; }
    // The send's identifier is the text of the NumeroLote element.
    std::string ObterIdentificadorEnvio(std::string_view xml) const override
    {
        return TextBetweenTags(xml, "NumeroLote");
    }

private:
    std::string m_service;
    std::string m_prefix;
    TTipoServico m_type;
    std::string m_action;
};

// A SOAP operation whose request is built from a parameter that is not "XML".
class TesteConsultaItem : public TesteSOAPItem
{
public:
    TesteConsultaItem(std::string parameter, std::string element, std::string service, std::string prefix,
                      TTipoServico type)
        : TesteSOAPItem(std::move(service), std::move(prefix), type)
        , m_parameter(std::move(parameter))
        , m_element(std::move(element))
    { }
    // Registers the named parameter so MontarXMLEnvio can read its value.
    void RegisterParams() override
    {
        TesteSOAPItem::RegisterParams();
        Parametros().Add(m_parameter);
    }
    std::string MontarXMLEnvio(TmvlNFSeAbrasf& engine) override
    {
        Parametros().SetValue("XML",
                              "<" + m_element + " xmlns=\"http://www.abrasf.org.br/nfse\"><Protocolo>" +
                                  Parametros().Value(m_parameter, true) + "</Protocolo></" + m_element + ">");
        return TmvlSOAPItem::MontarXMLEnvio(engine);
    }

private:
    std::string m_parameter;
    std::string m_element;
};

class TesteColecaoUm : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "TesteColecaoUm"; }
    // The second argument of each Registrar call is the name under which the engine finds the
    // item.
    void RegistrarItens() override
    {
        Registrar(std::make_unique<TesteCorrigirXml>(), "CorrigirXml");
        Registrar(std::make_unique<TesteExtractEscapedContent>(), "ExtractEscapedContent");
        Registrar(std::make_unique<TmvlAssinar_ProxyNFSe_SignerX>(), "AssinarXML_ViaProxy");
        Registrar(
            std::make_unique<TesteSOAPItem>("RecepcionarLoteRps", "EnviarLoteRps-", TTipoServico::tsRecepcionarLoteRps),
            "Enviar_ViaProxy");
        Registrar(std::make_unique<TesteConsultaItem>("Protocolo", "ConsultarLoteRpsEnvio", "ConsultarLoteRps",
                                                      "ConsultarLote-", TTipoServico::tsConsultarLoteRps),
                  "ConsultarLote_ViaProxy");
    }
};

// Replaces the send of the first collection, as a derived provider does.
class TesteColecaoDois : public TesteColecaoUm
{
public:
    const char* ClassName() const override { return "TesteColecaoDois"; }
    void RegistrarItens() override
    {
        TesteColecaoUm::RegistrarItens();
        // Runs after the base registrations, so "Enviar_ViaProxy" ends up holding this send, with
        // type tsOutro and an explicit SOAP action. The true argument is passed for this
        // re-registration of an existing name.
        Registrar(
            std::make_unique<TesteSOAPItem>("EnviarLoteDois", "EnviarDois-", TTipoServico::tsOutro, "EnviarLoteDois"),
            "Enviar_ViaProxy", true);
    }
};

inline void RegisterTestCollections()
{
    // call_once keeps the factory registration to one per process, however many tests call this.
    static std::once_flag once;
    std::call_once(once, [] {
        // The factory is handed a maker that returns the collection as its base pointer.
        TmvlCollectionFactory::Instance().Registrar(
            "TesteColecaoUm", [] { return std::unique_ptr<TmvlNFSeCollection>(std::make_unique<TesteColecaoUm>()); });
        TmvlCollectionFactory::Instance().Registrar("TesteColecaoDois", [] {
            return std::unique_ptr<TmvlNFSeCollection>(std::make_unique<TesteColecaoDois>());
        });
    });
}

// An engine folder whose two cities use the test collections and whose servers are `address`.
inline std::string MakeCollectionEngineFolder(const std::string& address)
{
    RegisterTestCollections();
    const std::string root = TempDir();
    // The second city names its collection in lower case, unlike the registered
    // "TesteColecaoDois", and declares ISO-8859-1 as its webservice encoding.
    WriteFile(root + "nfseLocais.ini",
              "[LOCAIS]\n"
              "CIDADEUMXX=9999991\n"
              "CIDADEDOISXX=9999992\n"
              "[CIDADEUMXX]\n"
              "CollectionName=TesteColecaoUm\n"
              "[CIDADEDOISXX]\n"
              "CollectionName=testecolecaodois\n"
              "WebserviceEncoding=ISO-8859-1\n");
    // Both cities send to `address`. The second city also lists EnviarLoteDois, the service name
    // that TesteColecaoDois's send returns.
    WriteFile(root + "nfseServidoresHom.ini",
              "[CIDADEUMXX]\n"
              "NFSe=" +
                  address +
                  "\n"
                  "SoapURI=http://www.abrasf.org.br/nfse\n"
                  "[CIDADEDOISXX]\n"
                  "NFSe=" +
                  address +
                  "\n"
                  "EnviarLoteDois=" +
                  address +
                  "\n"
                  "SoapURI=http://www.abrasf.org.br/nfse\n");
    // Copies the project's SOAP envelope template from the source tree into the folder.
    WriteFile(root + "Templates/envelope_soap.xml",
              ReadFile(SourceDir() + "data/NFSe/Engine/Templates/envelope_soap.xml"));
    return root;
}

} // namespace tests
