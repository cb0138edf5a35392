#pragma once

#include "engine/mvlCollection.h"
#include "engine/mvlGerarRegisterXmlNFSeItem.h"
#include "providers/NacionalDps.h"

class TmvlNFSeAbrasf;

// The national NFS-e service: one DPS per synchronous request, over REST.
class TmvlNacionalCollection : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "TmvlNacionalCollection"; }
    void RegistrarItens() override;
};

namespace providers::nacional {

// Whether the engine's city issues through the national service.
bool IsNacional(TmvlNFSeAbrasf& engine);

// The city's DPS settings from its section of nfseLocais.ini and the engine's environment.
DpsSettings ReadDpsSettings(TmvlNFSeAbrasf& engine);

// The tax reform's code tables of the engine's installation: beside the templates folder
// (NFSe/Engine/ReformaTributaria/), else under the program's NFSe/Engine/.
engine::TaxReformTables ReadTaxTables(TmvlNFSeAbrasf& engine);

// The digest of the city's DPS signatures: "AlgoritmoAssinatura" SHA256 (the default) or SHA1.
engine::SignatureDigest ReadDigest(TmvlNFSeAbrasf& engine);

} // namespace providers::nacional

// Every RPS of the TX2 as a DPS; with the "Delimitador" extra before each, so that the batch
// sends them one by one.
class TmvlGerarXMLPorTX2_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlGerarXMLPorTX2_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Each DPS of the text signed at its infDPS; the text between them is kept.
class TmvlAssinar_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlAssinar_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The national service has no lots: the asynchronous send refuses.
class TmvlEnviar_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlEnviar_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// One DPS sent, after asking whether its Id already became an NFS-e: a lost answer is
// recovered, never sent twice. The answer is the NFS-e document, or "-1;" + the answer's log.
class TmvlEnviarSincrono_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlEnviarSincrono_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The NFS-e of an access key.
class TmvlConsultarNota_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlConsultarNota_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The national service has no lots: what stands for a lot's protocol is the DPS Id the batch
// sent, and the answer is the NFS-e that DPS became.
class TmvlConsultarLote_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlConsultarLote_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The NFS-e of an RPS: its DPS Id is composed from the city, the configuration's CNPJ, the
// series ("SerieDPS" when the city sets one) and the number.
class TmvlConsultarNFSePorRPS_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlConsultarNFSePorRPS_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// Event 101101, signed; the extras "Motivo", "CodigoMotivo" and "CpfCnpjAutor" (the
// configuration's CNPJ by default). The answer is the registered event.
class TmvlCancelarNota_ProxyNFSeNacional : public TmvlCollectionItem
{
public:
    const char* ClassName() const override { return "TmvlCancelarNota_ProxyNFSeNacional"; }
    void RegisterParams() override;
    void Executar(TmvlNFSeAbrasf& engine) override;
};

// The print register of national notes: each NFS-e of the text as one record, with the events
// registered for it (they say whether the note was cancelled or replaced). A DPS is no note:
// there is no RPS to print.
class TmvlGerarRegisterXmlNFSeNacional : public TmvlGerarRegisterXmlNFSeItem
{
public:
    const char* ClassName() const override { return "TmvlGerarRegisterXmlNFSeNacional"; }

protected:
    std::string RegisterFromLot(TmvlNFSeAbrasf& engine, const std::string& xml) override;
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
};
