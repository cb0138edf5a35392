#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the fuzz targets share. A target is one LLVMFuzzerTestOneInput over one parser; the same
// function runs under libFuzzer in the fuzzing build and under the corpus replay in the tests.
namespace fuzz {

inline std::string_view Text(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The installation data of the source tree (schemas, mappings, answer rows).
std::string DataDir();

// A folder of this process alone, made on first use and removed at exit.
const std::string& ScratchDir();
// The bytes as a file of the scratch folder, for parsers that read only files.
std::string WriteScratchFile(std::string_view name, std::string_view bytes);

// Every refused input raises an engine error, and each would add a line to the error log.
void SilenceEngineLog();

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
