/*
 * Reads a whole file and returns its bytes as UTF-8 text. A leading byte-order mark is dropped,
 * bytes that already form valid UTF-8 are kept unchanged, and anything else goes through the
 * Windows-1252 conversion.
 */
#include "engine/base/TextFile.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"

namespace engine {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

} // namespace

std::string ReadTextFile(const std::string& fileName)
{
    const platform::FileBytes file = platform::ReadWholeFile(fileName);
    if (!file.Opened) {
        throw EmvlNFSeFileNotFoundException(platform::Format("Não foi possível abrir o arquivo %s.", fileName));
    }
    if (!file.Complete) {
        throw EmvlNFSeException(platform::Format("Não foi possível ler o arquivo %s.", fileName));
    }
    return DecodeText(file.Bytes);
}

std::string DecodeText(std::string_view bytes)
{
    // The mark is removed before the UTF-8 test, so if the rest is not UTF-8 it is converted from
    // Windows-1252 without the mark.
    if (bytes.starts_with(kBom)) {
        bytes.remove_prefix(kBom.size());
    }
    if (platform::IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return platform::Cp1252ToUtf8(bytes);
}

} // namespace engine
