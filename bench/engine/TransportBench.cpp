// Round trips to the local city service: what the transport itself costs per request, so it
// can be weighed against a city's own response time (hundreds of milliseconds).

#include "engine/transport/HttpTransport.h"
#include "tests/support/TestPki.h"
#include "tools/citysim/CitySim.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace {

// The same consultation by protocol is sent on every call, so only the transport varies between
// benchmarks.
const std::string kRequest = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                             "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><Prestador><Cnpj>"
                             "12345678000195</Cnpj></Prestador><Protocolo>1000</Protocolo></ConsultarLoteRpsEnvio>"
                             "</soap:Body></soap:Envelope>";

// Two local city services share one test PKI in a temporary folder: one plain HTTP, and one HTTPS
// that checks client certificates against the test CA.
struct Loopback
{
    std::string Folder;
    tests::TestPki Pki;
    std::unique_ptr<tools::CitySim> Http;
    std::unique_ptr<tools::CitySim> Https;

    Loopback()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/notavia-bench-XXXXXX";
        // The trailing slash lets MakeTestPki append file names to the folder.
        Folder = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string("/tmp/");
        Pki = tests::MakeTestPki(Folder);
        // Both servers answer "/nfse" with the same envelope, whose result holds escaped XML, so a
        // successful call never returns an empty answer.
        const tools::CityAnswer answer = tools::CityAnswer::Envelope(
            "<ConsultarLoteRpsResponse><ConsultarLoteRpsResult>&lt;ConsultarLoteRpsResposta&gt;&lt;ListaNfse/&gt;"
            "&lt;/ConsultarLoteRpsResposta&gt;</ConsultarLoteRpsResult></ConsultarLoteRpsResponse>");
        Http = std::make_unique<tools::CitySim>();
        Http->On("/nfse", "", answer);
        Http->Start();
        tools::CitySimOptions options;
        options.Https = true;
        options.CertificateFile = Pki.ServerCertFile;
        options.KeyFile = Pki.ServerKeyFile;
        options.ClientCaFile = Pki.CaCertFile;
        Https = std::make_unique<tools::CitySim>(options);
        Https->On("/nfse", "", answer);
        Https->Start();
    }
    // Both servers are stopped before the folder holding their key and certificate files is
    // removed.
    ~Loopback()
    {
        Http->Stop();
        Https->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // The client presents the test PFX and trusts the test CA, which the HTTPS server requires.
    // The plain HTTP benchmark does not call this.
    void Configure(engine::HttpTransport& transport) const
    {
        transport.Settings().CertificateFile = Pki.ClientPfxFile;
        transport.Settings().CertificatePassword = Pki.ClientPassword;
        transport.Settings().CaBundle = Pki.CaCertFile;
    }
};

// Built on first use by whichever benchmark runs first, and destroyed at process exit.
Loopback& Servers()
{
    static Loopback servers;
    return servers;
}

void Call(benchmark::State& state, engine::HttpTransport& transport, const std::string& address)
{
    // A consultation: the only kind of call that goes on a kept connection.
    const std::string answer =
        transport.SoapCall(address, kRequest, "http://www.abrasf.org.br/nfse/ConsultarLoteRps",
                           "ConsultarLoteRpsResult", "http://www.abrasf.org.br/nfse", engine::RequestEffect::ReadOnly);
    // SkipWithError marks the run as failed, but the loop still runs to its end, so every later
    // iteration is reported under that error.
    if (answer.empty()) {
        state.SkipWithError("resposta vazia");
    }
}

void BM_SoapHttpReusedConnection(benchmark::State& state)
{
    Loopback& servers = Servers();
    // One transport for all iterations, so the connection opened by the first call is reused by
    // the rest.
    engine::HttpTransport transport;
    const std::string address = servers.Http->BaseUrl() + "/nfse";
    for (auto _ : state) {
        Call(state, transport, address);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapHttpReusedConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SoapHttpsClientCertificateReusedConnection(benchmark::State& state)
{
    Loopback& servers = Servers();
    engine::HttpTransport transport;
    // Configured once, outside the loop: the handshake with the client certificate is paid only on
    // the first call.
    servers.Configure(transport);
    const std::string address = servers.Https->BaseUrl() + "/nfse";
    for (auto _ : state) {
        Call(state, transport, address);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapHttpsClientCertificateReusedConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A transport per request: the full TLS handshake with the client certificate every time.
void BM_SoapHttpsClientCertificateNewConnection(benchmark::State& state)
{
    Loopback& servers = Servers();
    const std::string address = servers.Https->BaseUrl() + "/nfse";
    for (auto _ : state) {
        engine::HttpTransport transport;
        servers.Configure(transport);
        Call(state, transport, address);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapHttpsClientCertificateNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
