#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TmvlXPath;

namespace tools {

// Verifies every XML-DSig Signature of the document with the key of the certificate it
// carries. Returns the failures ("" when all verify); `signedParents` receives the local name
// of each verified signature's parent.
std::string VerifyEmbeddedSignatures(const std::string& xml, std::vector<std::string>& signedParents);

// A city of the ABRASF 1.00 model, its requests held to the rows of the model's dialect file: every
// request is checked against the model's schemas and its signatures are verified before the
// ledger answers it. Lots get protocols; a lot consultation
// returns the notes issued from its RPS (or "still processing", or the errors found); RPS and
// NFS-e consultations and cancellations work on the notes issued.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class Abrasf100City : public RequestJournal
{
public:
    // `schemaFolder` holds the model's request schemas (servico_*_envio.xsd); `dialect` names the
    // file of rows the requests are held to: a provider's over this ledger, or the model's own.
    explicit Abrasf100City(const std::string& schemaFolder, std::string_view dialect = {});
    Abrasf100City(const Abrasf100City&) = delete;
    Abrasf100City& operator=(const Abrasf100City&) = delete;

    void Install(CitySim& sim, const std::string& path = "/nfse");
    CityAnswer Answer(const RecordedRequest& request);
    // Answers a request document of this model that a provider's dialect has already checked
    // and brought to the model's shape; `action` names the model's operation.
    CityAnswer Respond(std::string_view action, const std::string& document);

    // Issues at once the notes of the RPS of a request that a provider's synchronous call carries
    // (already checked), and gives their CompNfse elements.
    std::string IssueAtOnce(const std::string& document);

    // The next lots answer "still processing" this many times before their notes are out.
    void SetProcessingConsultations(int count);
    // Lots must carry a verified signature of the lot (on by default).
    void SetRequireLotSignature(bool value);
    // The next lot is refused with this code and message, once.
    void RefuseNextLot(std::string codigo, std::string mensagem);
    // The DataHora of the next cancel confirmations; empty leaves the element out.
    void SetCancelDateTime(std::string dataHora);

private:
    struct Note
    {
        std::string Numero;
        std::string CodigoVerificacao;
        std::string DataEmissao;
        std::string Cnpj;
        std::string InscricaoMunicipal;
        std::string NumeroRps;
        std::string SerieRps;
        std::string TipoRps;
        std::string InfRpsXml; // the RPS's data as sent, for the note's body
        bool Cancelada = false;
        std::string Cancelamento; // the cancel request's Pedido, once cancelled
    };
    struct Lot
    {
        std::string NumeroLote;
        int Consultas = 0;
        std::vector<std::string> Erros; // "codigo|mensagem"
        std::vector<size_t> Notes;      // indexes into m_notes
    };

    CityAnswer Receive(const std::string& action, const std::string& document);
    // The notes of every RPS of the document (namespaces stripped); the caller holds the lock.
    std::vector<size_t> Issue(TmvlXPath& doc);
    CityAnswer Consult(const std::string& action, const std::string& document);
    std::string CompNfse(const Note& note) const;

    mutable std::mutex m_mutex;
    int m_nextProtocol = 5000;
    int m_nextNote = 1;
    int m_processing = 0;
    std::string m_refuseCode;
    std::string m_refuseMessage;
    std::string m_cancelDateTime = "2026-01-16T09:00:00";
    std::map<std::string, Lot> m_lots; // protocol → lot
    std::vector<Note> m_notes;
    // Declared last: its rows answer through the ledger above.
    DialectCity m_city;
};

} // namespace tools
