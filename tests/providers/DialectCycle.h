#pragma once

#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "providers/CollectionTable.h"
#include "tests/providers/AbrasfTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tests {

inline std::string Schemas100()
{
    return SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF/";
}

inline std::string Schema2()
{
    return SourceDir() + "data/NFSe/Engine/Esquemas/ABRASF22/nfse.xsd";
}

using Dialect = std::function<std::vector<tools::DialectService>(tools::Abrasf100City&, tools::Abrasf2City&)>;

// A program folder with the installation data and one city on the collection, served by the
// collection's dialect of the simulated city. The RPS go unsigned unless `locais` says
// "GerarAssinaturaRps=1".
struct DialectCycle
{
    tools::Abrasf100City Ledger100 {Schemas100()};
    tools::Abrasf2City Ledger2 {Schema2()};
    std::unique_ptr<tools::DialectCity> City;
    tools::CitySim Sim;
    std::string Root;
    TestCertificate Certificate;
    std::unique_ptr<TmvlNFSe> Engine;
    std::unique_ptr<TmvlProxyNFSe> Proxy;

    DialectCycle(const std::string& collection, const Dialect& dialect, const std::string& locais = {},
                 bool production = false)
    {
        providers::RegisterCollections();
        City = std::make_unique<tools::DialectCity>(dialect(Ledger100, Ledger2));
        City->Install(Sim, "/nfse");
        Sim.Start();
        Root = InstalledProgramFolder();
        Certificate = MakeTestCertificate(TempDir(), "empresa");
        WriteEngineConfig(Root, "CIDADETESTE", production, Certificate);
        // The first of a key counts: the row's own settings before the defaults.
        WriteFile(Root + "nfseLocais.ini",
                  "[LOCAIS]\nCIDADETESTE=3501608\n[CIDADETESTE]\n" + locais + "CollectionName=" + collection +
                      "\nGerarAssinaturaRps=0\n");
        const std::string servers = "[CIDADETESTE]\nNFSe=" + Sim.BaseUrl() + "/nfse\n";
        WriteFile(Root + "nfseServidoresHom.ini", servers);
        WriteFile(Root + "nfseServidoresProd.ini", servers);
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());
    }
    std::string Tx2() const { return Tx2With({{"DiscriminacaoServico", "linha 1|linha 2"}}, "Lote.tx2"); }
    std::string Tx2One() const { return Tx2With({}, "Um.tx2", true); }
    // The whole bodies the city received, envelopes included.
    std::string Bodies() const
    {
        std::string all;
        for (const tools::RecordedRequest& request : Sim.Requests()) {
            all += request.Text() + "\n";
        }
        return all;
    }
    // A lot sent and its notes issued; the protocol.
    std::string SendLot(const std::string& extras)
    {
        return Proxy->Enviar(Proxy->AssinarXML(Proxy->GerarXMLPorTX2(Tx2(), ""), ""), extras);
    }
    void ExpectEveryCheckPassed() const
    {
        for (const std::string& check : City->Checks()) {
            EXPECT_EQ(check, "");
        }
    }
};

} // namespace tests
