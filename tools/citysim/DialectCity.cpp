/*
 * Serves a provider's SOAP dialect from a table of DialectService rows. Answer picks the row by
 * the SOAP action's last part and takes that row's request document out of the body. It runs Check
 * and records the outcome, then either refuses in the provider's answer shape or hands the
 * possibly rewritten document to the row's Answer. The recorded lists share one mutex, since the
 * server thread appends to them while a test reads them.
 */
#include "tools/citysim/DialectCity.h"

#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/AbrasfSoap.h"

#include <algorithm>

namespace tools {

DialectCity::DialectCity(std::vector<DialectService> services)
    : m_services(std::move(services))
{ }

void DialectCity::Install(CitySim& sim, const std::string& path)
{
    // The empty action routes every action here, so unknown ones reach Answer's fault; the lambda
    // captures this, which is why the city must outlive the server.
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
        // A document that does not load reads as the empty namespace and is refused.
        const std::string found = doc.TryLoadXML(document) ? doc.DocumentElement().NamespaceURI() : std::string();
        if (found != service.RootNamespace) {
            check += platform::Format("namespace \"%s\" esperado em %s, veio \"%s\"; ", service.RootNamespace,
                                      service.Request, found);
        }
    }
    // Normalise runs after the signature and namespace checks, which need the document as
    // received, and before the schema, which needs its normalised shape.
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
    // A missing header reads as empty and is refused.
    if (!platform::FoldCase(request.Header("Content-Type")).starts_with("text/xml")) {
        return CityAnswer::Fault("Client", "Content-Type deve ser text/xml");
    }
    const std::string_view action = ActionName(request.SoapAction);
    const auto service = std::find_if(m_services.begin(), m_services.end(),
                                      [&](const DialectService& row) { return row.Action == action; });
    if (service == m_services.end()) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + request.SoapAction);
    }
    // received is kept for the record; Check may rewrite the copy.
    const std::string received = RequestDocument(request.Text(), service->Request);
    std::string document = received;
    const std::string check = Check(*service, request, document);
    {
        // Recorded before answering, so refused requests count too, and the three lists stay
        // index-aligned.
        std::lock_guard lock(m_mutex);
        m_checks.push_back(check);
        m_documents.push_back(received);
        m_actions.emplace_back(action);
    }
    if (!check.empty()) {
        // Schema refusals and bodies without the document get code E1, and every other failed
        // check gets E160; for example, a missing signature alone gives E160.
        const bool schema = check.starts_with("esquema") || received.empty();
        return WrappedAnswer(
            service->Action, service->AnswerNamespace,
            MessageAnswer(service->AnswerRoot, service->AnswerNamespace, schema ? "E1" : "E160", check));
    }
    return service->Answer(document);
}

} // namespace tools
