#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <mutex>
#include <string>
#include <vector>

namespace tools {

// A city of DSF's own model: each request travels as text inside <mensagemXml> of an
// operation element in the city's namespace, is held to the layout's schema for its root, and
// its XML signatures must verify; in a lot each RPS's Assinatura must be the SHA-1 of its key
// fields. A lot issues its notes at once; consults and the cancel work on them.
//
// Install it on a CitySim that it outlives: declare the city before the server.
class DsfCity : public RequestJournal
{
public:
    // `schemaFolder` holds the layout's Req*.xsd, ConsultaSeqRps.xsd and what they import.
    explicit DsfCity(std::string schemaFolder);
    DsfCity(const DsfCity&) = delete;
    DsfCity& operator=(const DsfCity&) = delete;

    void Install(CitySim& sim, const std::string& path = "/WsNFe2/LoteRps.jws");
    CityAnswer Answer(const RecordedRequest& request);

    // Checks(): "" when the request validated and its signatures and hashes verified;
    // Actions(): the operation element of each request's body.

private:
    struct Note
    {
        std::string NumeroNota;
        std::string CodigoVerificacao;
        std::string Inscricao;
        std::string NumeroRps;
        std::string SerieRps;
        std::string NumeroLote;
        std::string Valor;
        bool Cancelada = false;
    };

    std::string Check(const std::string& operation, const std::string& document);
    std::string Receive(const std::string& document);
    std::string Consult(const std::string& operation, const std::string& document);
    std::string Cancel(const std::string& document);

    std::string m_schemaFolder;
    mutable std::mutex m_mutex;
    int m_nextLote = 300;
    int m_nextNote = 1;
    std::vector<Note> m_notes;
};

} // namespace tools
