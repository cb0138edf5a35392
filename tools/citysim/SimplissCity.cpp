/*
 * Answers the SimplISS provider's SOAP calls. Each call must pass three checks in turn: a SOAP
 * action under the service's action prefix, an operation element in the service's namespace, and a
 * pParam element. Its P1 and P2 are then journaled under the mutex before the call is routed.
 * GerarNfse is handled here: the GerarNovaNfseEnvio document is checked and the outcome recorded,
 * then the answer is either an error message or the note the ABRASF 1.00 model issues at once.
 * Every other action goes to that model. Credentials and synchronous checks are both kept in
 * arrival order and read back as copies taken under the same lock.
 */
#include "tools/citysim/SimplissCity.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/AbrasfSoap.h"
#include "tools/citysim/DialectFiles.h"

namespace tools {
namespace {

// The namespace the operation element must be in; GerarNfse answers are wrapped in it as well.
constexpr std::string_view kService = "http://www.sistema.com.br/Sistema.Ws.Nfse";
// The provider's data namespace: the Rps of a GerarNovaNfseEnvio must be in it, and the
// GerarNovaNfseResposta is written in it.
constexpr std::string_view kData = "http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd";
// Every SOAP action must start with this prefix, or the call is refused before its body is read.
constexpr std::string_view kActions = "http://www.sistema.com.br/Sistema.Ws.Nfse/INfseService/";
// The model's namespace: the synchronous schema is registered under it, and the document's service
// and data namespaces are rewritten to it before validation.
constexpr std::string_view kModel = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

} // namespace

SimplissCity::SimplissCity(const std::string& schemaFolder)
    : m_model(schemaFolder, DialectOfCity("simpliss"))
{ }

void SimplissCity::Install(CitySim& sim, const std::string& path)
{
    // The handler captures this, which is why the city must be declared before the server that
    // calls it.
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

std::vector<std::string> SimplissCity::Credentials() const
{
    // Returned as a copy under the lock, since Answer may append from concurrent calls.
    std::lock_guard lock(m_mutex);
    return m_credentials;
}

CityAnswer SimplissCity::Answer(const RecordedRequest& request)
{
    // The checks run in order (action, namespace, pParam), and each failure is a Client fault that
    // leaves no credential entry.
    if (!request.SoapAction.starts_with(kActions)) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + request.SoapAction);
    }
    TmvlXPath call;
    // A body that does not parse and a root element in another namespace get the same fault.
    if (!call.TryLoadXML(ExtractSoapBody(request.Text())) || call.Evaluate("namespace-uri(/*)") != kService) {
        return CityAnswer::Fault("Client", "A operação não está no namespace do serviço");
    }
    if (!call.SelectNode(R"(/*/*[local-name()="pParam"])")) {
        return CityAnswer::Fault("Client", "Login e senha não informados (pParam)");
    }
    {
        std::lock_guard lock(m_mutex);
        // Recorded as "P1|P2" before routing, so a GerarNfse whose document is later rejected
        // still leaves its credentials in the journal.
        m_credentials.push_back(call.SelectText(R"(/*/*[local-name()="pParam"]/*[local-name()="P1"])") + "|" +
                                call.SelectText(R"(/*/*[local-name()="pParam"]/*[local-name()="P2"])"));
    }
    // Only GerarNfse is answered by this class; every other action is answered by the model as any
    // ABRASF 1.00 call would be.
    if (ActionName(request.SoapAction) == "GerarNfse") {
        return Generate(request);
    }
    return m_model.Answer(request);
}

void SimplissCity::SetSynchronousSchema(std::string file)
{
    std::lock_guard lock(m_mutex);
    m_synchronousSchema = std::move(file);
}

std::vector<std::string> SimplissCity::SynchronousChecks() const
{
    std::lock_guard lock(m_mutex);
    return m_synchronousChecks;
}

CityAnswer SimplissCity::Generate(const RecordedRequest& request)
{
    const std::string document = RequestDocument(request.Text(), "GerarNovaNfseEnvio");
    // check collects problems, each ending in "; ", and stays empty only when every check passed.
    std::string check = document.empty() ? std::string("o corpo SOAP não traz GerarNovaNfseEnvio; ") : std::string();
    std::string schema;
    {
        std::lock_guard lock(m_mutex);
        // The schema name is copied under the lock, so SetSynchronousSchema may change it between
        // calls without racing this one.
        schema = m_synchronousSchema;
    }
    if (!document.empty()) {
        std::vector<std::string> signedParents;
        check += VerifyEmbeddedSignatures(document, signedParents);
        TmvlXPath doc;
        doc.LoadXML(document);
        // The Rps, whatever its prefix, must be in the data namespace, not the service's or the
        // model's.
        if (doc.Evaluate(R"(namespace-uri(/*/*[local-name()="Rps"]))") != kData) {
            check += platform::Format("Rps fora do namespace \"%s\"; ", kData);
        }
    }
    // Without a schema, only signatures and the Rps namespace are checked.
    if (!document.empty() && !schema.empty()) {
        const auto quoted = [](std::string_view uri) { return "\"" + std::string(uri) + "\""; };
        TmvlSchemaValidator validator;
        validator.SetSchemaFolder(platform::ExtractFilePath(schema));
        validator.AddSchema(kModel, schema);
        // Only quoted occurrences of the service and data URIs are rewritten to the model's, so
        // the model's schema can validate the provider's document.
        validator.LoadXML(platform::ReplaceAll(platform::ReplaceAll(document, quoted(kService), quoted(kModel)),
                                               quoted(kData), quoted(kModel)));
        if (!validator.Validate()) {
            // Schema errors go first, so the text starts with "esquema" and picks code E1 below;
            // every other problem gives E160.
            check = "esquema: " + validator.ErrorsAsText() + check;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Recorded even when empty, so SynchronousChecks holds one entry per GerarNfse call,
        // including those whose body lacked the document.
        m_synchronousChecks.push_back(check);
    }
    if (!check.empty()) {
        return WrappedAnswer(
            "GerarNfse", kService,
            MessageAnswer("GerarNovaNfseResposta", kData, check.starts_with("esquema") ? "E1" : "E160", check));
    }
    return WrappedAnswer("GerarNfse", kService,
                         platform::Format("<GerarNovaNfseResposta xmlns=\"%s\"><ListaNfse>%s</ListaNfse>"
                                          "</GerarNovaNfseResposta>",
                                          kData, m_model.IssueAtOnce(document)));
}

} // namespace tools
