/*
 * Times signing with TmvlSignerX: one RPS inside a GerarNfseEnvio, and whole EnviarLoteRpsEnvio
 * lots of 50 or 500 RPS on one or two signing threads. A throwaway certificate is made once in a
 * fresh temporary folder, and a single signer configured with it is shared by all runs. Each timed
 * call goes through bench::BareSignatures, given the number of signatures each document holds. The
 * signing thread count is set before a lot run and set back to 0 after it.
 */
#include "bench/BareSignatures.h"
#include "engine/crypto/SigningThreads.h"
#include "engine/crypto/mvlSignerX.h"
#include "tests/support/TestCertificates.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Made once per process. mkdtemp replaces the XXXXXX in place, which is why the string's writable
// buffer is passed. Without a folder there is nowhere to write the certificate files, so the
// process aborts.
const tests::TestCertificate& Certificate()
{
    static const tests::TestCertificate made = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "notavia-bench-XXXXXX").string();
        if (!mkdtemp(folder.data())) {
            std::abort();
        }
        // The trailing slash lets the helper append its file names directly to the folder path.
        return tests::MakeTestCertificate(folder + "/", "bench");
    }();
    return made;
}

// Only Numero varies, so every RPS in a lot has the same size.
std::string Rps(int n)
{
    return "<Rps><InfRps><IdentificacaoRps><Numero>" + std::to_string(n) +
        "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2024-05-01T10:00:00</DataEmissao>"
        "<NaturezaOperacao>1</NaturezaOperacao><Servico><Valores><ValorServicos>1500.00</ValorServicos>"
        "<IssRetido>2</IssRetido><ValorIss>75.00</ValorIss><Aliquota>0.05</Aliquota></Valores>"
        "<ItemListaServico>1.07</ItemListaServico><Discriminacao>Suporte tecnico e manutencao de sistemas, "
        "referente ao mes de abril</Discriminacao><CodigoMunicipio>4106902</CodigoMunicipio></Servico>"
        "<Prestador><Cnpj>12345678000195</Cnpj><InscricaoMunicipal>1234567</InscricaoMunicipal></Prestador>"
        "<Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000110</Cnpj></CpfCnpj></IdentificacaoTomador>"
        "<RazaoSocial>Cliente Exemplo Ltda</RazaoSocial><Endereco><Endereco>Rua das Flores</Endereco><Numero>100"
        "</Numero><Bairro>Centro</Bairro><CodigoMunicipio>4106902</CodigoMunicipio><Uf>PR</Uf><Cep>80000000</Cep>"
        "</Endereco></Tomador></InfRps></Rps>";
}

// QuantidadeRps is written from the same count the loop uses, so it always matches the number of
// Rps elements appended.
std::string Lot(int count)
{
    std::string lot = "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><LoteRps><NumeroLote>1</NumeroLote>"
                      "<Cnpj>12345678000195</Cnpj><InscricaoMunicipal>1234567</InscricaoMunicipal><QuantidadeRps>" +
        std::to_string(count) + "</QuantidadeRps><ListaRps>";
    for (int n = 1; n <= count; ++n) {
        lot += Rps(n);
    }
    return lot + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

// The signer is static, and the configured lambda runs on the first call only, so the certificate
// path, password and option are set once. The (void) cast only keeps the flag from being reported
// as unused.
TmvlSignerX& Signer()
{
    static TmvlSignerX signer;
    static const bool configured = [] {
        signer.SetCaminhoCertificado(Certificate().PfxFile);
        signer.SetSenhaCertificado(Certificate().Password);
        signer.SetSecondOption(3);
        return true;
    }();
    (void)configured;
    return signer;
}

// One RPS document, one signature: the rate a desktop sending notes one by one sees.
void BM_SignSingleRps(benchmark::State& state)
{
    TmvlSignerX& signer = Signer();
    const std::string document =
        "<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + Rps(1) + "</GerarNfseEnvio>";
    // This single-RPS run sets GerarAssinaturaXml to false, while the lot run leaves the settings
    // at their defaults.
    engine::SigningSettings settings;
    settings.GerarAssinaturaXml = false;
    // One signature per document here, against count + 1 in the lot run.
    bench::BareSignatures bare(state, 1);
    for (auto _ : state) {
        bare.Measure([&] { benchmark::DoNotOptimize(engine::SignDocumentWithSignerX(document, settings, signer)); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignSingleRps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole lot: every RPS and the lot itself, on one thread and on two. Time per lot must grow
// linearly with its size; x_bare_signatures compares it with as many bare RSA signatures on
// one core, made right after each lot, so that the goals read beside it hold on any machine.
void BM_SignLot(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const auto threads = static_cast<unsigned>(state.range(1));
    // Only the 500-RPS rows carry a goal label: under 1.2 times the bare signatures on one thread,
    // under 0.7 on two.
    if (count == 500) {
        state.SetLabel(threads == 1 ? "goal: x_bare_signatures under 1.2" : "goal: x_bare_signatures under 0.7");
    }
    engine::SetSigningThreads(threads);
    TmvlSignerX& signer = Signer();
    const std::string document = Lot(count);
    engine::SigningSettings settings;
    // Every RPS plus the lot itself: 500 RPS means 501 signatures per iteration.
    bench::BareSignatures bare(state, count + 1);
    for (auto _ : state) {
        bare.Measure([&] { benchmark::DoNotOptimize(engine::SignDocumentWithSignerX(document, settings, signer)); });
    }
    // Set back to 0 after the run, so the next benchmark does not start with this run's thread
    // count.
    engine::SetSigningThreads(0);
    // Items are RPS, not lots, so rates compare across lot sizes.
    state.SetItemsProcessed(state.iterations() * count);
}
// ArgsProduct yields four runs: (50,1), (50,2), (500,1) and (500,2). Real time is used because the
// signing can run on more than the benchmark's own thread.
BENCHMARK(BM_SignLot)
    ->ArgNames({"rps", "threads"})
    ->ArgsProduct({{50, 500}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
