#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// A city of the ABRASF 2.x model, its requests held to the rows of the model's dialect file: every
// request is checked against the model's schema and its
// signatures are verified before it is answered. A single RPS (GerarNfse) or a synchronous lot
// becomes notes at once; a lot gets a protocol and its notes at the lot consultation. RPS and
// NFS-e consultations (services rendered and taken), cancellation and substitution work on the
// notes issued.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class Abrasf2City : public RequestJournal
{
public:
    // `schemaFile` holds every request of the model (nfse.xsd).
    explicit Abrasf2City(const std::string& schemaFile);
    Abrasf2City(const Abrasf2City&) = delete;
    Abrasf2City& operator=(const Abrasf2City&) = delete;

    void Install(CitySim& sim, const std::string& path = "/nfse");
    // As a 2.x service under its own wrapper (prefix nfse, http://nfse.abrasf.org.br) whose calls
    // carry an empty SOAPAction: the operation is told by the body's element.
    void InstallUnderWrapper(CitySim& sim, const std::string& path = "/nfse");
    CityAnswer Answer(const RecordedRequest& request);
    // Answers a request document of this model that a provider's dialect has already checked
    // and brought to the model's shape; `action` names the model's operation.
    CityAnswer Respond(std::string_view action, const std::string& document);

    // The next lots answer "still processing" this many times before their notes are out.
    void SetProcessingConsultations(int count);

private:
    // A request the ledger answers: the operation named and its answer's root.
    struct Call
    {
        std::string Action;
        std::string Answer;
    };

    struct Note
    {
        std::string Numero;
        std::string CodigoVerificacao;
        std::string Prestador; // Cnpj or Cpf, as sent
        std::string Tomador;
        std::string NumeroRps;
        std::string SerieRps;
        std::string TipoRps;
        std::string Declaracao;    // the InfDeclaracaoPrestacaoServico as sent
        std::string Cancelamento;  // the cancel's Pedido, once cancelled
        std::string Substituidora; // the number of the note that replaced it
    };
    struct Lot
    {
        std::string NumeroLote;
        int Consultas = 0;
        std::vector<size_t> Notes;
    };

    std::vector<size_t> Issue(const std::string& document);
    std::string CompNfse(const Note& note) const;
    std::string NoteList(const std::vector<size_t>& notes) const;
    CityAnswer Receive(const Call& service, const std::string& document);
    CityAnswer Consult(const Call& service, const std::string& document);
    CityAnswer Cancel(const Call& service, const std::string& document);
    CityAnswer Substitute(const Call& service, const std::string& document);

    mutable std::mutex m_mutex;
    int m_nextProtocol = 7000;
    int m_nextNote = 1;
    int m_processing = 0;
    std::map<std::string, Lot> m_lots; // protocol → lot
    std::vector<Note> m_notes;
    // Declared last: its rows answer through the ledger above.
    DialectCity m_city;
};

} // namespace tools
