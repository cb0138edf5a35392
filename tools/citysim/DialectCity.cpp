#include "tools/citysim/DialectCity.h"

#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/AbrasfSoap.h"

#include <algorithm>
#include <stdexcept>

namespace tools {

DialectCity::DialectCity(std::vector<DialectService> services)
    : m_services(std::move(services))
{ }

void DialectCity::Install(CitySim& sim, const std::string& path)
{
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

std::vector<std::string> DialectCity::Checks() const
{
    std::lock_guard lock(m_mutex);
    return m_checks;
}

std::vector<std::string> DialectCity::Documents() const
{
    std::lock_guard lock(m_mutex);
    return m_documents;
}

std::vector<std::string> DialectCity::Actions() const
{
    std::lock_guard lock(m_mutex);
    return m_actions;
}

std::string DialectCity::Check(const DialectService& service, const RecordedRequest& request,
                               std::string& document) const
{
    if (document.empty()) {
        return platform::Format("o corpo SOAP não traz %s", service.Request);
    }
    std::string check;
    // Signatures are verified on the document as it travelled: the provider's namespaces and
    // extra elements are part of what was signed.
    std::vector<std::string> signedParents;
    check += VerifyEmbeddedSignatures(service.AsSigned ? service.AsSigned(document) : document, signedParents);
    for (const std::string& parent : service.Signed) {
        if (std::find(signedParents.begin(), signedParents.end(), parent) == signedParents.end()) {
            check += platform::Format("%s sem assinatura; ", parent);
        }
    }
    if (!service.RootNamespace.empty()) {
        TmvlXPath doc;
        const std::string found = doc.TryLoadXML(document) ? doc.DocumentElement().NamespaceURI() : std::string();
        if (found != service.RootNamespace) {
            check += platform::Format("namespace \"%s\" esperado em %s, veio \"%s\"; ", service.RootNamespace,
                                      service.Request, found);
        }
    }
    if (service.Normalise) {
        check += service.Normalise(request, document);
    }
    if (!service.Schema.empty()) {
        TmvlSchemaValidator validator;
        validator.SetSchemaFolder(platform::ExtractFilePath(service.Schema));
        validator.AddSchema(service.SchemaNamespace, service.Schema);
        validator.LoadXML(document);
        if (!validator.Validate()) {
            // The schema's complaint leads, so that a refusal reads as one of the layout.
            check = "esquema: " + validator.ErrorsAsText() + check;
        }
    }
    return check;
}

CityAnswer DialectCity::Answer(const RecordedRequest& request)
{
    if (!platform::FoldCase(request.Header("Content-Type")).starts_with("text/xml")) {
        return CityAnswer::Fault("Client", "Content-Type deve ser text/xml");
    }
    const std::string_view action = ActionName(request.SoapAction);
    const auto service = std::find_if(m_services.begin(), m_services.end(),
                                      [&](const DialectService& row) { return row.Action == action; });
    if (service == m_services.end()) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + request.SoapAction);
    }
    const std::string received = RequestDocument(request.Text(), service->Request);
    std::string document = received;
    const std::string check = Check(*service, request, document);
    {
        std::lock_guard lock(m_mutex);
        m_checks.push_back(check);
        m_documents.push_back(received);
        m_actions.emplace_back(action);
    }
    if (!check.empty()) {
        const bool schema = check.starts_with("esquema") || received.empty();
        return WrappedAnswer(
            service->Action, service->AnswerNamespace,
            MessageAnswer(service->AnswerRoot, service->AnswerNamespace, schema ? "E1" : "E160", check));
    }
    return service->Answer(document);
}

namespace {

// A reference model's operation, answered by its ledger.
template <class Ledger>
DialectService ReferenceRow(Ledger& ledger, const std::string& action, const char* request, const std::string& schema,
                            std::string_view nameSpace, const std::vector<std::string>& signedElements,
                            const char* answerRoot)
{
    return {.Action = action,
            .Request = request,
            .RootNamespace = std::string(nameSpace),
            .Schema = schema,
            .SchemaNamespace = std::string(nameSpace),
            .Signed = signedElements,
            .Answer = [&ledger, action](const std::string& document) { return ledger.Respond(action, document); },
            .AnswerRoot = answerRoot,
            .AnswerNamespace = std::string(nameSpace)};
}

} // namespace

DialectService& Row(std::vector<DialectService>& rows, std::string_view action)
{
    for (DialectService& row : rows) {
        if (row.Action == action) {
            return row;
        }
    }
    throw std::invalid_argument("o dialeto não tem a operação " + std::string(action));
}

std::vector<DialectService> Abrasf100Rows(Abrasf100City& ledger, const std::string& schemaFolder)
{
    struct Reference
    {
        const char* Action;
        const char* Request;
        const char* Schema;
        const char* Answer;
        std::vector<std::string> Signed = {};
    };
    const Reference references[] = {
        {"RecepcionarLoteRps",
         "EnviarLoteRpsEnvio",
         "servico_enviar_lote_rps_envio.xsd",
         "EnviarLoteRpsResposta",
         {"EnviarLoteRpsEnvio"}},
        {"ConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRpsEnvio", "servico_consultar_situacao_lote_rps_envio.xsd",
         "ConsultarSituacaoLoteRpsResposta"},
        {"ConsultarLoteRps", "ConsultarLoteRpsEnvio", "servico_consultar_lote_rps_envio.xsd",
         "ConsultarLoteRpsResposta"},
        {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio", "servico_consultar_nfse_rps_envio.xsd",
         "ConsultarNfseRpsResposta"},
        {"ConsultarNfse", "ConsultarNfseEnvio", "servico_consultar_nfse_envio.xsd", "ConsultarNfseResposta"},
        {"CancelarNfse", "CancelarNfseEnvio", "servico_cancelar_nfse_envio.xsd", "CancelarNfseResposta", {"Pedido"}},
    };
    std::vector<DialectService> rows;
    for (const Reference& reference : references) {
        rows.push_back(ReferenceRow(ledger, reference.Action, reference.Request,
                                    platform::IncludeTrailingSeparator(schemaFolder) + reference.Schema,
                                    kAbrasf100Namespace, reference.Signed, reference.Answer));
    }
    return rows;
}

std::vector<DialectService> Abrasf2Rows(Abrasf2City& ledger, const std::string& schemaFile)
{
    struct Reference
    {
        const char* Action;
        const char* Request;
        const char* Answer;
        std::vector<std::string> Signed = {};
    };
    const Reference references[] = {
        {"RecepcionarLoteRps", "EnviarLoteRpsEnvio", "EnviarLoteRpsResposta", {"EnviarLoteRpsEnvio"}},
        {"RecepcionarLoteRpsSincrono",
         "EnviarLoteRpsSincronoEnvio",
         "EnviarLoteRpsSincronoResposta",
         {"EnviarLoteRpsSincronoEnvio"}},
        {"GerarNfse", "GerarNfseEnvio", "GerarNfseResposta", {"Rps"}},
        {"ConsultarLoteRps", "ConsultarLoteRpsEnvio", "ConsultarLoteRpsResposta"},
        {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio", "ConsultarNfseRpsResposta"},
        {"ConsultarNfse", "ConsultarNfseServicoPrestadoEnvio", "ConsultarNfseServicoPrestadoResposta"},
        {"ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestadoEnvio", "ConsultarNfseServicoPrestadoResposta"},
        {"ConsultarServicoTomado", "ConsultarNfseServicoTomadoEnvio", "ConsultarNfseServicoTomadoResposta"},
        {"ConsultarNfseServicoTomado", "ConsultarNfseServicoTomadoEnvio", "ConsultarNfseServicoTomadoResposta"},
        {"CancelarNfse", "CancelarNfseEnvio", "CancelarNfseResposta", {"Pedido"}},
        {"SubstituirNfse", "SubstituirNfseEnvio", "SubstituirNfseResposta", {"Pedido", "Rps"}},
    };
    std::vector<DialectService> rows;
    for (const Reference& reference : references) {
        rows.push_back(ReferenceRow(ledger, reference.Action, reference.Request, schemaFile, kAbrasf2Namespace,
                                    reference.Signed, reference.Answer));
    }
    return rows;
}

} // namespace tools
