#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tools {

// A city of the SAATRI model: ABRASF 2.x documents, unsigned, each inside a SOAP envelope whose
// header carries the user's login and password. Every document is held to the layout's schema;
// a lot gets a protocol (its consult answers E178 while the lot is "processing"), a single RPS
// becomes a note at once, and the RPS consult, the consult of services rendered and the cancel
// work on the notes issued.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class SaatriCity : public RequestJournal
{
public:
    // `schemaFile` holds every request of the layout (nfse.xsd).
    SaatriCity(std::string schemaFile, std::string login = "usuario", std::string senha = "segredo");
    SaatriCity(const SaatriCity&) = delete;
    SaatriCity& operator=(const SaatriCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/saatri");
    CityAnswer Answer(const RecordedRequest& request);

    // The next lots answer E178 ("still processing") this many times before their notes are out.
    void SetProcessingConsultations(int count);

    // Checks(): "" when the request's document validated and its credentials matched;
    // Actions(): the root of each request's document.

private:
    struct Note
    {
        std::string Numero;
        std::string NumeroRps;
        std::string SerieRps;
        std::string TipoRps;
        bool Cancelada = false;
    };
    struct Lot
    {
        int Consultas = 0;
        std::vector<size_t> Notes;
    };

    std::vector<size_t> Issue(const std::string& document);
    std::string NoteList(const std::vector<size_t>& notes) const;
    std::string Respond(const std::string& root, const std::string& document);

    std::string m_schemaFile;
    std::string m_login;
    std::string m_senha;
    mutable std::mutex m_mutex;
    int m_nextProtocol = 9000;
    int m_nextNote = 1;
    int m_processing = 0;
    std::map<std::string, Lot> m_lots;
    std::vector<Note> m_notes;
};

} // namespace tools
