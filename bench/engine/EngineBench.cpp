#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A lot consultation answer with n notes, in a SOAP envelope with prefixes on every level.
std::string Answer(int notes)
{
    std::string xml = R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
                      R"(<ns2:ConsultarLoteRpsResposta xmlns:ns2="http://www.abrasf.org.br/nfse.xsd"><ns2:ListaNfse>)";
    for (int i = 1; i <= notes; ++i) {
        const std::string n = std::to_string(i);
        xml += "<ns2:CompNfse><ns2:Nfse><ns2:InfNfse Id=\"nfse" + n + "\"><ns2:Numero>" + n +
            "</ns2:Numero><ns2:CodigoVerificacao>ABC" + n +
            "</ns2:CodigoVerificacao><ns2:Servico><ns2:Discriminacao>Manutenção de equipamentos, mês " + n +
            "</ns2:Discriminacao></ns2:Servico></ns2:InfNfse></ns2:Nfse></ns2:CompNfse>";
    }
    return xml + "</ns2:ListaNfse></ns2:ConsultarLoteRpsResposta></soap:Body></soap:Envelope>";
}

// What a consult does with an answer: load it, then read each note by local name and
// write it out on its own.
void BM_ReadNotesOfAnAnswer(benchmark::State& state)
{
    const std::string xml = Answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TmvlXPath doc;
        doc.LoadXML(xml);
        doc.SelectNodes("//*[local-name()='CompNfse']");
        size_t bytes = 0;
        for (const engine::XmlNode& note : doc.CurrentNodeList()) {
            bytes += doc.SelectText("./*[local-name()='Nfse']/*[local-name()='InfNfse']/*[local-name()='Numero']", note)
                         .size();
            bytes += note.Xml().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ReadNotesOfAnAnswer)->Arg(1)->Arg(500);

void BM_StripNamespaces(benchmark::State& state)
{
    const std::string xml = Answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(StripNamespaces(xml));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_StripNamespaces)->Arg(500);

// An answer of about `megabytes` MB: the notes of Answer repeated.
std::string AnswerOfSize(int64_t megabytes)
{
    const size_t wanted = static_cast<size_t>(megabytes) << 20;
    const std::string one = Answer(1);
    return Answer(static_cast<int>(wanted / one.size()));
}

// Formatting and escaping walk the text once: 16 MB must cost about 16 times 1 MB.
void BM_FormatXml(benchmark::State& state)
{
    const std::string xml = AnswerOfSize(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatXml(xml));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_FormatXml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// An answer sent as escaped text, as some cities wrap theirs, read back to XML.
void BM_EscapeAndUnescapeXml(benchmark::State& state)
{
    const std::string xml = AnswerOfSize(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(UnescapeXml(EscapeXml(xml)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_EscapeAndUnescapeXml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// An escaped answer found inside its wrapper, unescaped and made the answer.
void BM_ExtractEscapedAnswer(benchmark::State& state)
{
    const std::string wrapped = "<Retorno>" + EscapeXml(AnswerOfSize(state.range(0))) + "</Retorno>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ExtractEmbeddedXml(wrapped));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wrapped.size()));
}
BENCHMARK(BM_ExtractEscapedAnswer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Every operation starts by resolving the city; the last alias of the table is the worst case.
void BM_CidadeByAlias(benchmark::State& state)
{
    TmvlNFSe engine;
    for (auto _ : state) {
        engine.SetCidade("VITORIADACONQUISTABA");
        benchmark::DoNotOptimize(engine.CodigoIBGECidade());
    }
}
BENCHMARK(BM_CidadeByAlias);

void BM_EngineCreation(benchmark::State& state)
{
    for (auto _ : state) {
        TmvlNFSe engine;
        benchmark::DoNotOptimize(engine.Locais().Lines().size());
    }
}
BENCHMARK(BM_EngineCreation);

} // namespace
