#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <mutex>
#include <string>
#include <vector>

namespace tools {

// A city of the SIGISS model: one RPS per call as a DescricaoRps record in an RPC body of the
// "urn:sigiss_ws" namespace, unsigned, with the provider's password; a note is issued at once
// and answered with Resultado 1 and its print link, or Resultado 0 and the errors. Consults and
// cancels name the provider by registration, CNPJ and password.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class SigissCity : public RequestJournal
{
public:
    explicit SigissCity(std::string password = "segredo");
    SigissCity(const SigissCity&) = delete;
    SigissCity& operator=(const SigissCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/sigiss_ws.php");
    CityAnswer Answer(const RecordedRequest& request);

    // Actions(): the operation element of each request's body; Documents(): that element as it
    // came. Every request counts as checked.

private:
    struct Note
    {
        std::string Numero;
        std::string Ccm;
        std::string NumeroRps;
        std::string Valor;
        bool Cancelada = false;
    };

    std::string Issue(const std::string& document, const std::string& baseUrl);
    std::string Consult(const std::string& document);
    std::string Cancel(const std::string& document);
    Note* Find(const std::string& numero, const std::string& ccm);

    std::string m_password;
    std::string m_scheme = "http://";
    mutable std::mutex m_mutex;
    int m_nextNote = 700;
    std::vector<Note> m_notes;
};

} // namespace tools
