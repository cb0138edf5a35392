#pragma once

#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"

#include <mutex>
#include <string>
#include <vector>

namespace tools {

// A city of the SimplISS provider: the ABRASF 1.00 city behind the provider's service, whose
// actions and request elements are in the service's namespace, whose data are in the
// provider's schema namespace, and whose every call carries a login and a password.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class SimplissCity
{
public:
    // `schemaFolder` holds the model's request schemas, which the provider's mirror.
    explicit SimplissCity(const std::string& schemaFolder);

    void Install(CitySim& sim, const std::string& path = "/nfse");
    Abrasf100City& Model() { return m_model; }

    // "login|senha" of each call, as the city read them, in arrival order.
    std::vector<std::string> Credentials() const;

    // The schema (in the model's namespace) that holds the synchronous call's GerarNovaNfseEnvio;
    // none validates nothing but its signatures.
    void SetSynchronousSchema(std::string file);
    // What each synchronous call was found to be ("" when every check passed), in arrival order.
    std::vector<std::string> SynchronousChecks() const;

private:
    CityAnswer Answer(const RecordedRequest& request);
    // One RPS turned into its note at once, answered in the provider's schema namespace.
    CityAnswer Generate(const RecordedRequest& request);

    Abrasf100City m_model;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_credentials;
    std::string m_synchronousSchema;
    std::vector<std::string> m_synchronousChecks;
};

} // namespace tools
