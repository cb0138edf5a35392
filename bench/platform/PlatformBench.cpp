/*
 * Times the platform text helpers, each on input built once before its timed loop: a CP1252 round
 * trip of accented text, INI lookups and a large section's listing asked in another case than
 * written, a replace over megabytes of markup, and one float formatted with the Brazilian
 * settings.
 */
#include "platform/Cp1252.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A TX2 batch of a few hundred RPS is some hundred kilobytes of accented text.
void BM_Cp1252RoundTrip(benchmark::State& state)
{
    std::string text;
    // range(0) is a floor in bytes: whole lines are appended until it is reached, so Arg(64) stops
    // after one line, which alone passes 64 bytes, and Arg(256 << 10) gives a little over 256 KiB.
    while (text.size() < static_cast<size_t>(state.range(0))) {
        text += "RazaoSocialTomador=Padaria São João Ltda — Serviços de manutenção\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::Cp1252ToUtf8(platform::Utf8ToCp1252(text)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cp1252RoundTrip)->Arg(64)->Arg(256 << 10);

void BM_IniLookup(benchmark::State& state)
{
    std::string text;
    for (int s = 0; s < 200; ++s) {
        text += "[Cidade" + std::to_string(s) + "]\n";
        for (int k = 0; k < 10; ++k) {
            text += "Chave" + std::to_string(k) + "=valor\n";
        }
    }
    const platform::IniFile ini = platform::IniFile::FromText(text);
    for (auto _ : state) {
        // The last key of the last of 200 sections, asked with a case unlike the text's
        // [Cidade199] and Chave9.
        benchmark::DoNotOptimize(ini.ReadString("CIDADE199", "chave9", ""));
    }
}
BENCHMARK(BM_IniLookup);

// Every key of one large section, as the engine lists a city table.
void BM_IniReadSectionValues(benchmark::State& state)
{
    std::string text = "[LOCAIS]\n";
    for (int64_t k = 0; k < state.range(0); ++k) {
        // Values run from 1000000 upward, so up to the largest Arg every one has seven digits.
        text += "CIDADE" + std::to_string(k) + "=" + std::to_string(1000000 + k) + "\n";
    }
    const platform::IniFile ini = platform::IniFile::FromText(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ini.ReadSectionValues("locais"));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IniReadSectionValues)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One pass, whatever the text holds.
void BM_ReplaceAll(benchmark::State& state)
{
    std::string text;
    // range(0) is in MiB: the 16-byte piece divides 1 MiB exactly, so Arg(1) is 65536 pieces, with
    // one "><" inside each and one at each joint, 131071 matches in all.
    while (text.size() < (static_cast<size_t>(state.range(0)) << 20)) {
        text += "<a>1</a><b>2</b>";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::ReplaceAll(text, "><", ">\n<"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceAll)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_FormatFloat(benchmark::State& state)
{
    const auto& settings = platform::BrazilianFormatSettings();
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::FormatFloat("#,##0.00", 1234567.891, settings));
    }
}
BENCHMARK(BM_FormatFloat);

} // namespace
