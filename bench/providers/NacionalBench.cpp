/*
 * Times the national DPS two ways: building, signing and packing one request body per iteration
 * with no network, and sending a DPS through the engine's proxy to citysim's national city on
 * loopback over plain HTTP or mutual TLS. DpsMaker serves both: it loads the PKCS#12 certificate
 * once and numbers each DPS it builds from fixed field values. Each benchmark works in its own
 * temporary folder and deletes it when done.
 */
#include "engine/crypto/Certificate.h"
#include "engine/crypto/XmlSigner.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "providers/CollectionTable.h"
#include "providers/NacionalApi.h"
#include "providers/NacionalDps.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestPki.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// The national DPS: our own time per document (writing, signing, packing) must stay far below
// the service's, and a round trip on a kept connection must add little to it.
namespace {

const std::string kSource = NOTAVIA_SOURCE_DIR;

std::string TempFolder()
{
    // mkdtemp fills in the XXXXXX in place; the trailing slash lets callers join file names by
    // concatenation.
    std::string folder = (std::filesystem::temp_directory_path() / "notavia-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::abort();
    }
    return folder + "/";
}

providers::nacional::Tx2Record Rps(int number)
{
    providers::nacional::Tx2Record rps;
    // Every field but NumeroRps is fixed, so documents differ only by number.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, std::string>> {
             {"NumeroRps", std::to_string(number)},
             {"DataEmissao", "2026-12-10T09:30:00"},
             {"OptanteSimplesNacional", "2"},
             {"IssRetido", "1"},
             {"CodigoItemListaServico", "17.19"},
             {"DiscriminacaoServico", "Consultoria contábil & fiscal do mês"},
             {"CodigoCidadePrestacao", "3106200"},
             {"ValorServicos", "2500.00"},
             {"ValorIr", "37.50"},
             {"AliquotaISS", "5.00"},
             {"CpfCnpjPrestador", "11222333000181"},
             {"CpfCnpjTomador", "33000167000101"},
             {"RazaoSocialTomador", "José & Filhos Comércio Ltda"},
             {"EnderecoTomador", "Avenida Afonso Pena"},
             {"NumeroTomador", "1000"},
             {"BairroTomador", "Centro"},
             {"CodigoCidadeTomador", "3106200"},
             {"CepTomador", "30130000"},
         }) {
        rps.Set(key, value);
    }
    return rps;
}

providers::nacional::Tx2Record Header()
{
    providers::nacional::Tx2Record header;
    header.Set("CodigoCidadeRemetente", "3106200");
    return header;
}

// Each call a new DPS number, signed with SHA-256 by the certificate of the PKCS#12 file.
class DpsMaker
{
public:
    // m_certificate is declared before m_signer, so it is already loaded when the signer is built
    // from it; reordering the members would break that.
    explicit DpsMaker(const tests::TestCertificate& made)
        : m_certificate(engine::Certificate::FromPkcs12File(made.PfxFile, made.Password))
        , m_signer(m_certificate, engine::SignatureDigest::Sha256)
    {
        m_settings.Serie = std::string(1, '1');
    }
    std::string Next()
    {
        // Post-increment: the first call builds DPS number 1, the next 2, and so on.
        return providers::nacional::SignDps(providers::nacional::BuildDps(Header(), Rps(m_number++), m_settings),
                                            m_signer);
    }

private:
    engine::Certificate m_certificate;
    engine::XmlSigner m_signer;
    providers::nacional::DpsSettings m_settings;
    int m_number = 1;
};

void BM_NacionalDpsSignedAndPacked(benchmark::State& state)
{
    const std::string folder = TempFolder();
    DpsMaker maker(tests::MakeTestCertificate(folder, "bench"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(providers::nacional::DpsRequestBody(maker.Next()));
    }
    // Set once after the loop: the machine's RSA-2048 signing rate, reported beside the
    // per-document time as a scale.
    state.counters["rsa2048_signs_per_s"] = tests::Rsa2048SignsPerSecond();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NacionalDpsSignedAndPacked)->Unit(benchmark::kMillisecond);

// One issue through the proxy (the DPS Id asked first, then sent) against the national
// service of citysim on loopback, the connection kept between documents: plain HTTP (0), and
// TLS that demands the issuer's certificate (1), as the real service does.
void BM_NacionalIssueRoundTrip(benchmark::State& state)
{
    const bool mutualTls = state.range(0) == 1;
    const std::string root = TempFolder();
    tools::CitySimOptions options;
    tests::TestCertificate made;
    std::string authorities;
    if (mutualTls) {
        // One test PKI gives the city its server certificate and key and the CA that client
        // certificates must chain to; the engine's nfseConfig.ini gets the client PFX as its
        // certificate and the same CA file as its authorities.
        const tests::TestPki pki = tests::MakeTestPki(root);
        options.Https = true;
        options.CertificateFile = pki.ServerCertFile;
        options.KeyFile = pki.ServerKeyFile;
        options.ClientCaFile = pki.CaCertFile;
        made = {pki.ClientPfxFile, pki.CaCertFile, pki.ClientPassword};
        authorities = "ArquivoAutoridadesCertificadoras=" + pki.CaCertFile + "\n";
    } else {
        // Plain HTTP needs only a signing certificate; authorities stays empty, so no authorities
        // line is written.
        made = tests::MakeTestCertificate(root, "bench");
    }
    tools::NacionalCity city {kSource + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd"};
    tools::CitySim sim(options);
    city.Install(sim);
    // The city is installed and started before its BaseUrl is written into nfseServidoresHom.ini.
    sim.Start();
    std::filesystem::copy(kSource + "data/", root, std::filesystem::copy_options::recursive);
    std::ofstream(root + "nfseConfig.ini") << "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=2\nCNPJ=11222333000181\n"
                                              "DiretorioLog=\\NFSe\\Engine\\Log\\\nCaminhoCertificado="
                                           << made.PfxFile << "\nSenhaCertificado=" << made.Password << "\n"
                                           << authorities;
    std::ofstream(root + "nfseLocais.ini") << "[BELOHORIZONTE]\nCollectionName=Nacional\nSerieDPS=1\n";
    std::ofstream(root + "nfseServidoresHom.ini")
        << "[BELOHORIZONTE]\nSefinNacional=" << sim.BaseUrl() << "/SefinNacional\n";
    // Registered before the engine is built and LoadConfig reads CollectionName=Nacional.
    providers::RegisterCollections();
    TmvlNFSe engine(root);
    engine.LoadConfig();
    TmvlProxyNFSe proxy(&engine);
    DpsMaker maker(made);
    for (auto _ : state) {
        // Building and signing the next DPS is left out of the timing, so what is measured is
        // EnviarSincrono, the proxy's exchange with the city.
        state.PauseTiming();
        const std::string dps = maker.Next();
        state.ResumeTiming();
        benchmark::DoNotOptimize(proxy.EnviarSincrono(dps, ""));
    }
    // Stopped before the temporary folder holding the certificates it serves is removed.
    sim.Stop();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_NacionalIssueRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
