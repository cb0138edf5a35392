#pragma once

#include "tools/citysim/CitySim.h"
#include "tools/citysim/RequestJournal.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {
class TaxReformTables;
}

namespace tools {

// The national NFS-e service (REST, JSON, documents gzip+base64): each DPS is validated
// against the schema set given, its signature verified, and issued as an NFS-e with a valid
// access key; a DPS Id already issued is refused; notes are consulted by key and by DPS Id;
// cancellation events are registered; a DPS naming a note to replace (`subst`) is issued only
// when that note is the same provider's and still stands, and the note is then cancelled.
//
// Each note carries the ISS the city computes and its net value; a DPS with the IBS/CBS group is
// held to the tax tables beside the schema (NFSe/Engine/ReformaTributaria/, refused with the
// service's rule code), and its note returns the group the service computes: 2026 rates (CBS
// 0.90 %, IBS 0.10 % state, 0.00 % municipal) reduced by the code's reduction, on the base
// vServ - vDescIncond - vISSQN - vPis - vCofins, each amount rounded half up to the cent, and
// vTotNF the net value (until 2026; the taxes are added from 2027).
//
// Install it on a CitySim that it outlives: declare the city before the server.
class NacionalCity : public RequestJournal
{
public:
    // `schemaFile`: the DPS schema the requests must pass.
    explicit NacionalCity(std::string schemaFile);
    ~NacionalCity();
    NacionalCity(const NacionalCity&) = delete;
    NacionalCity& operator=(const NacionalCity&) = delete;

    // The routes under `base` ("/SefinNacional": POST /nfse, GET /nfse/{key}, GET and HEAD
    // /dps/{id}, POST /nfse/{key}/eventos).
    void Install(CitySim& sim, const std::string& base = "/SefinNacional");
    CityAnswer Answer(const RecordedRequest& request);

    // The next issued note's answer is lost: the connection closes before the body.
    void LoseNextAnswer();
    // Every request is refused as a TLS front end refuses an unknown certificate (HTTP 403).
    void SetRefuseCertificate(bool value);
    // The ISS rate of the city's services, "3.00" (percent) unless set; a DPS's own pAliq wins.
    void SetIssRate(const std::string& percent);

    size_t NoteCount() const;
    // The key of the note that replaced the one of `chave`; empty when none did.
    std::string ReplacedBy(const std::string& chave) const;
    // Checks(): what each DPS and event was found to be, "" when it validated and its signature
    // verified; Actions(): the element each one signs.

private:
    struct Note
    {
        std::string ChaveAcesso;
        std::string IdDps;
        std::string Xml;
        bool Cancelada = false;
        // The key of the note that replaced this one; a substituted note is cancelled as well.
        std::string SubstituidaPor;
    };

    CityAnswer Issue(const RecordedRequest& request);
    CityAnswer RegisterEvent(const std::string& chave, const RecordedRequest& request);
    std::string Check(const std::string& xml, const std::string& signedElement);
    // The note's valores and, when the DPS declares the group, its IBSCBS; a refusal of the
    // group fills `code` and `refusal` instead.
    std::string ComputedValues(const std::string& dps, std::string& code, std::string& refusal) const;
    const Note* FindByKey(const std::string& chave) const;

    std::string m_schemaFile;
    std::unique_ptr<engine::TaxReformTables> m_taxTables; // none when no tables lie beside the schema
    std::map<std::string, std::string> m_cityNames;       // IBGE code to name
    long long m_issRate = 300;                            // hundredths of a percent
    std::string m_base;
    mutable std::mutex m_mutex;
    bool m_loseNext = false;
    bool m_refuseCertificate = false;
    std::vector<Note> m_notes;
};

} // namespace tools
