#pragma once

#include "tools/citysim/CitySim.h"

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
    // The elements whose signature the provider requires, by local name.
    std::vector<std::string> Signed = {};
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
class DialectCity
{
public:
    explicit DialectCity(std::vector<DialectService> services);
    DialectCity(const DialectCity&) = delete;
    DialectCity& operator=(const DialectCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/nfse");
    CityAnswer Answer(const RecordedRequest& request);

    // What each request was found to be: "" when every check passed, else the reasons; the
    // documents as received and the operations named, all in arrival order.
    std::vector<std::string> Checks() const;
    std::vector<std::string> Documents() const;
    std::vector<std::string> Actions() const;

private:
    std::string Check(const DialectService& service, const RecordedRequest& request, std::string& document) const;

    std::vector<DialectService> m_services;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_checks;
    std::vector<std::string> m_documents;
    std::vector<std::string> m_actions;
};

} // namespace tools
