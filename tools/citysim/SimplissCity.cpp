#include "tools/citysim/SimplissCity.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"

namespace tools {
namespace {

constexpr std::string_view kService = "http://www.sistema.com.br/Sistema.Ws.Nfse";
constexpr std::string_view kData = "http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd";
constexpr std::string_view kActions = "http://www.sistema.com.br/Sistema.Ws.Nfse/INfseService/";

} // namespace

SimplissCity::SimplissCity(std::string schemaFolder)
    : m_model(std::move(schemaFolder))
{
    m_model.SetNamespaceAliases({std::string(kService), std::string(kData)});
}

void SimplissCity::Install(CitySim& sim, const std::string& path)
{
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

std::vector<std::string> SimplissCity::Credentials() const
{
    std::lock_guard lock(m_mutex);
    return m_credentials;
}

CityAnswer SimplissCity::Answer(const RecordedRequest& request)
{
    if (!request.SoapAction.starts_with(kActions)) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + request.SoapAction);
    }
    TmvlXPath call;
    if (!call.TryLoadXML(ExtractSoapBody(request.Text())) || call.Evaluate("namespace-uri(/*)") != kService) {
        return CityAnswer::Fault("Client", "A operação não está no namespace do serviço");
    }
    if (!call.SelectNode(R"(/*/*[local-name()="pParam"])")) {
        return CityAnswer::Fault("Client", "Login e senha não informados (pParam)");
    }
    {
        std::lock_guard lock(m_mutex);
        m_credentials.push_back(call.SelectText(R"(/*/*[local-name()="pParam"]/*[local-name()="P1"])") + "|" +
                                call.SelectText(R"(/*/*[local-name()="pParam"]/*[local-name()="P2"])"));
    }
    return m_model.Answer(request);
}

} // namespace tools
