// The Windows-1252 codec: every file, database value and library argument crosses it.

#include "platform/Cp1252.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = fuzz::Text(data, size);

    // Read as Windows-1252: what the strict reader accepts comes back byte for byte.
    try {
        const std::string utf8 = platform::Cp1252ToUtf8(bytes);
        Check(platform::IsValidUtf8(utf8));
        Check(platform::Utf8ToCp1252(utf8) == bytes);
    } catch (const platform::EncodingError&) {
    }
    Check(platform::IsValidUtf8(platform::Cp1252ToUtf8Lossy(bytes)));

    // Read as UTF-8: the strict writer refuses broken sequences, and what it writes reads back.
    const bool valid = platform::IsValidUtf8(bytes);
    try {
        const std::string cp1252 = platform::Utf8ToCp1252(bytes);
        Check(valid);
        Check(platform::Cp1252ToUtf8(cp1252) == bytes);
    } catch (const platform::EncodingError&) {
    }
    const std::string lossy = platform::Utf8ToCp1252Lossy(bytes);
    Check(platform::IsValidUtf8(platform::Cp1252ToUtf8Lossy(lossy)));
    return 0;
}
