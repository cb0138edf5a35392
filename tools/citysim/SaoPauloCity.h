#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// A city of São Paulo's model: each request travels as text inside <MensagemXML>, is held to
// the layout's schema for its root, must carry a whole-document XML signature that verifies,
// and, in a lot, each RPS's signed text must verify with the same certificate (in a cancel,
// the cancel's). A lot issues its notes at once and keeps its number for the lot consult; the
// test send checks the same and issues nothing. Consults by note or RPS and the cancel work
// on the notes issued.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class SaoPauloCity : public RequestJournal
{
public:
    // `schemaFolder` holds the layouts' Pedido*_v01.xsd and/or Pedido*_v02.xsd and the files they
    // import; each request is held to the layout its header names, and one the folder lacks fails.
    explicit SaoPauloCity(std::string schemaFolder);
    SaoPauloCity(const SaoPauloCity&) = delete;
    SaoPauloCity& operator=(const SaoPauloCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/lotenfe.asmx");
    CityAnswer Answer(const RecordedRequest& request);

    // Checks(): "" when the request validated and every signature verified; Documents(): out of
    // their envelope and text; Actions(): the SOAP action's last part.

private:
    struct Note
    {
        std::string NumeroNFe;
        std::string CodigoVerificacao;
        std::string InscricaoPrestador;
        std::string NumeroLote;
        std::string Rps; // the RPS as sent, for the note's fields
        bool Cancelada = false;
    };

    std::string Check(const std::string& action, const std::string& document);
    std::string Receive(const std::string& document, bool teste);
    std::string Consult(const std::string& action, const std::string& document);
    std::string Cancel(const std::string& document);
    std::string NFe(const Note& note) const;

    std::string m_schemaFolder;
    mutable std::mutex m_mutex;
    int m_nextLote = 900;
    int m_nextNote = 1;
    std::vector<Note> m_notes;
};

} // namespace tools
