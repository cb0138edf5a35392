#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// One SOAP operation of a provider's dialect, as data: what request it takes, how the request is
// held to a published or written schema, which elements must come signed, and who answers.
struct DialectService
{
    // The operation the SOAP action names (its last part after "/", "#" or ":").
    std::string Action;
    // The request document's root element, inside the SOAP body.
    std::string Request;
    // The namespace the request's root must be in; empty takes any.
    std::string RootNamespace;
    // The schema that holds the request once brought to `SchemaNamespace`; empty validates nothing.
    std::string Schema;
    std::string SchemaNamespace;
    // The elements whose signature the provider requires, by local name, and what an unsigned
    // one is called in the refusal ("" names the element).
    std::vector<std::string> Signed = {};
    std::string UnsignedText = {};
    // The city may be told to take these signatures as optional (DialectCity::RequireSignatures).
    bool SignatureOptional = false;
    // Namespaces of a provider whose schema mirrors the model's under another name: the root may
    // be in them, and the schema reads them as `SchemaNamespace` (signatures stay checked as sent).
    std::vector<std::string> NamespaceAliases = {};
    // The document as the provider's server verifies its signatures, where the provider signs
    // it in another shape than it travels in; null verifies it as received.
    std::function<std::string(const std::string& document)> AsSigned = nullptr;
    // The provider's deviation: reads what the request must carry besides the document (the whole
    // request and the document as received) and brings the document to the shape the schema and
    // the answer know. Returns what is wrong ("" when nothing); may change `document`.
    std::function<std::string(const RecordedRequest& request, std::string& document)> Normalise = nullptr;
    // The answer to a request that passed every check, given the normalised document.
    std::function<CityAnswer(const std::string& document)> Answer = nullptr;
    // The answer document's root and namespace, for the refusal of a request that failed a check.
    std::string AnswerRoot;
    std::string AnswerNamespace;
};

// A city whose service is a table of DialectService rows: a provider's collection adds a dialect
// file (DialectFiles.h), not a simulator of its own.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class DialectCity : public RequestJournal
{
public:
    // Records each request in `journal`, its own when none is given.
    explicit DialectCity(std::vector<DialectService> services, RequestJournal* journal = nullptr);
    DialectCity(const DialectCity&) = delete;
    DialectCity& operator=(const DialectCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/nfse");
    CityAnswer Answer(const RecordedRequest& request);
    // Whether the rows whose signatures may be optional require them (on by default).
    void RequireSignatures(bool value);

private:
    std::string Check(const DialectService& service, const RecordedRequest& request, std::string& document) const;

    std::vector<DialectService> m_services;
    mutable std::mutex m_mutex;
    bool m_requireSignatures = true;
    RequestJournal& m_journal;
};

} // namespace tools
