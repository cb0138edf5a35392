/*
 * Times three steps on TX2 batches of 1, 50 and 500 RPS: converting a batch into an ABRASF lot
 * through the proxy, signing a lot converted beforehand, and both together followed by schema
 * validation. One Setup, built on the first call to Fixture and shared by all three, copies the
 * data tree into a new temporary folder, writes a test certificate, the INI files and the batch
 * files, and loads the engine and proxy; all of that, a 2.5 second wait included, happens before
 * any timed loop.
 */
#include "bench/BareSignatures.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "providers/CollectionTable.h"
#include "tests/support/TestCertificates.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

// A TX2 batch becoming a signed ABRASF 1.00 lot that validates, without the network: the
// conversion must not cost more than the signing it feeds.
namespace {

const std::string kSource = NOTAVIA_SOURCE_DIR;

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

struct Setup
{
    std::string Root;
    std::unique_ptr<TmvlNFSe> Engine;
    // Proxy is built from Engine.get() and, being declared after it, is also destroyed before it.
    std::unique_ptr<TmvlProxyNFSe> Proxy;
    std::map<int, std::string> Batches; // RPS count → TX2 file

    Setup()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "notavia-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer, so folder then holds the created
        // name; without a folder nothing can run, hence the abort.
        if (!mkdtemp(folder.data())) {
            std::abort();
        }
        Root = folder + "/";
        std::filesystem::copy(kSource + "data/", Root, std::filesystem::copy_options::recursive);
        const tests::TestCertificate certificate = tests::MakeTestCertificate(Root, "bench");
        WriteAll(Root + "nfseConfig.ini",
                 "[NFSE]\nCIDADE=ARACAJU\nCNPJ=12345678000195\nInscricaoMunicipal=98765\n"
                 "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                 "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                 "CaminhoCertificado=" +
                     certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password + "\n");
        // The city asks for every RPS to be signed, and the lot.
        WriteAll(Root + "nfseLocais.ini", "[ARACAJU]\nCollectionName=ABRASF\nGerarAssinaturaRps=1\n");
        WriteAll(Root + "nfseServidoresHom.ini", "[ARACAJU]\nNFSe=http://127.0.0.1:9/nfse\n");
        // Registered before the engine is built and LoadConfig reads CollectionName=ABRASF.
        providers::RegisterCollections();
        Engine = std::make_unique<TmvlNFSe>(Root);
        Engine->LoadConfig();
        Proxy = std::make_unique<TmvlProxyNFSe>(Engine.get());

        // The fixture's header and first RPS block, the block repeated with new numbers.
        const std::string fixture = ReadAll(kSource + "tests/data/providers/Abrasf/LoteDoisTomadores.tx2");
        // header is the text before the first INCLUIRRPS and block runs from there up to the
        // second, so block is exactly one RPS.
        const size_t first = fixture.find("INCLUIRRPS");
        const size_t second = fixture.find("INCLUIRRPS", first + 1);
        const std::string header = fixture.substr(0, first);
        const std::string block = fixture.substr(first, second - first);
        for (const int count : {1, 50, 500}) {
            std::string tx2 = header;
            for (int n = 1; n <= count; ++n) {
                std::string rps = block;
                // In each copy the value after IdRps=R and after NumeroRps= is replaced, up to the
                // line's '\r', by n: the seventh copy gets IdRps=R7 and NumeroRps=7.
                for (const std::string key : {"IdRps=R", "NumeroRps="}) {
                    const size_t at = rps.find(key) + key.size();
                    rps.replace(at, rps.find('\r', at) - at, std::to_string(n));
                }
                tx2 += rps;
            }
            // Keys 1, 50 and 500 are the only Args the benchmarks pass; Batches.at throws for any
            // other.
            Batches[count] = Root + "Lote" + std::to_string(count) + ".tx2";
            WriteAll(Batches[count], tx2);
        }
        // The engine trusts a folder's listing only once the folder has stood unchanged for a
        // couple of seconds, as an installation's have: the figures are those of installed data.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    ~Setup() { std::filesystem::remove_all(Root); }
};

Setup& Fixture()
{
    static Setup setup;
    return setup;
}

void Validate(benchmark::State& state, const std::string& lot)
{
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(kSource + "data/NFSe/Engine/Esquemas/ABRASF/");
    validator.AddSchema("http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd", "servico_enviar_lote_rps_envio.xsd");
    validator.LoadXML(lot);
    // A lot that fails validation ends the run with the validator's errors as its message, so no
    // figure is reported for it.
    if (!validator.Validate()) {
        state.SkipWithError(validator.ErrorsAsText().c_str());
    }
}

void BM_Tx2ToLot(benchmark::State& state)
{
    Setup& setup = Fixture();
    const std::string& batch = setup.Batches.at(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.Proxy->GerarXMLPorTX2(batch, ""));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SignLot(benchmark::State& state)
{
    Setup& setup = Fixture();
    // The lot is converted once, outside the loop, so only signing is timed.
    const std::string lot = setup.Proxy->GerarXMLPorTX2(setup.Batches.at(static_cast<int>(state.range(0))), "");
    // range(0) + 1 is the signature count of one lot here: one per RPS and one for the lot, as
    // nfseLocais.ini asks.
    bench::BareSignatures bare(state, static_cast<int>(state.range(0)) + 1);
    for (auto _ : state) {
        bare.Measure([&] { benchmark::DoNotOptimize(setup.Proxy->AssinarXML(lot, "")); });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Tx2ToSignedValidLot(benchmark::State& state)
{
    Setup& setup = Fixture();
    const std::string& batch = setup.Batches.at(static_cast<int>(state.range(0)));
    if (state.range(0) == 1) {
        state.SetLabel("goal: under 2 ms");
    }
    bench::BareSignatures bare(state, static_cast<int>(state.range(0)) + 1);
    for (auto _ : state) {
        bare.Measure([&] {
            const std::string signedLot = setup.Proxy->AssinarXML(setup.Proxy->GerarXMLPorTX2(batch, ""), "");
            Validate(state, signedLot);
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_Tx2ToLot)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignLot)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tx2ToSignedValidLot)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
