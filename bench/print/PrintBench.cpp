// How fast notes become PDFs on disk: one-page notes one after another (the batch's fifth phase,
// ExportaPDF), and a register of 50 notes in one file. The target is 20 one-page PDFs a second
// on one core.

#include "print/PrintJob.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Creates a QGuiApplication only when no application object exists yet, so the second benchmark
// reuses the first one's; setenv's final 0 keeps a QT_QPA_PLATFORM already set in the environment,
// and only otherwise selects offscreen.
void EnsureApplication()
{
    // Static so the application lives to the end of the process, across every benchmark.
    static std::unique_ptr<QGuiApplication> application;
    if (QCoreApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // argc and argv are static because Qt requires them to stay valid for as long as the
        // application object lives.
        static int argc = 1;
        static char name[] = "bench_print";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
}

std::string Note(int number)
{
    // Each note gets its own number, so a register of 50 holds 50 distinct notes; every other
    // field is the same in all of them.
    const std::string n = std::to_string(2026000000 + number);
    return "<Registro><Numero>" + n +
        "</Numero><CodigoVerificacao>K7Q-2X9</CodigoVerificacao><DataEmissao>2026-12-13T10:11:12</DataEmissao>"
        "<PrestadorRazaoSocial>Oficina Boa Vista Ltda</PrestadorRazaoSocial><PrestadorCnpj>12345678000195"
        "</PrestadorCnpj><TomadorRazaoSocial>Padaria Pão e Cia</TomadorRazaoSocial><TomadorCnpj>11222333000181"
        "</TomadorCnpj><Discriminacao>Manutenção mensal dos equipamentos de refrigeração, com troca de filtros "
        "e revisão elétrica.|Atendimento em horário comercial.</Discriminacao><ItemListaServico>14.01"
        "</ItemListaServico><ValorServicos>1234.50</ValorServicos><BaseCalculo>1234.50</BaseCalculo><Aliquota>"
        "0.05</Aliquota><ValorIss>61.73</ValorIss><ValorLiquidoNfse>1234.50</ValorLiquidoNfse>"
        "<MunicipioPrestacao>3538709</MunicipioPrestacao></Registro>";
}

QByteArray PrintData(int notes)
{
    // Notes go inside DadosNFSe in order, followed by one Config record, all under Impressao.
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><Impressao><DadosNFSe>)";
    for (int n = 1; n <= notes; ++n) {
        xml += Note(n);
    }
    xml += "</DadosNFSe><Config><Registro><NomeCidade>PIRACICABA</NomeCidade><SubtituloNFSe>NOTA FISCAL DE SERVIÇOS "
           "ELETRÔNICA - NFS-e</SubtituloNFSe></Registro></Config></Impressao>";
    return QByteArray::fromStdString(xml);
}

print::PrintParams Params(const std::string& target)
{
    const std::string templates = std::string(NOTAVIA_SOURCE_DIR) + "data/NFSe/Engine/Templates/Impressao/";
    // Parameters are key=value lines ended by CRLF; the templates are read straight from the
    // source tree, and SalvarComo names the file whose size is read after the timed loop.
    return print::PrintParams::Parse(
        QString::fromStdString("ArquivoRtm=" + templates + "ModeloImpressao.rtm\r\nArquivoMunicipios=" + templates +
                               "municipios.txt\r\nFormatoExportacao=1\r\nSalvarComo=" + target + "\r\n"));
}

void Export(benchmark::State& state, int notes)
{
    EnsureApplication();
    // One fixed path serves every iteration; the file found there after the loop is measured and
    // then deleted.
    const std::string target = (std::filesystem::temp_directory_path() / "notavia-bench-nota.pdf").string();
    const print::PrintParams params = Params(target);
    const QByteArray data = PrintData(notes);
    for (auto _ : state) {
        print::ExportDocument(params, data);
    }
    // kIsRate divides the iteration count by the elapsed seconds, so the counter reads as PDFs per
    // second.
    state.counters["PDFs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(target));
    std::filesystem::remove(target);
}

void BM_OnePageNotePdf(benchmark::State& state)
{
    Export(state, 1);
}
BENCHMARK(BM_OnePageNotePdf)->Unit(benchmark::kMillisecond);

void BM_RegisterOf50NotesPdf(benchmark::State& state)
{
    Export(state, 50);
}
BENCHMARK(BM_RegisterOf50NotesPdf)->Unit(benchmark::kMillisecond);

} // namespace
