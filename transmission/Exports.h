#pragma once

// The library's entry points: plain C names, visible outside a library built with hidden
// visibility, never letting an exception cross into the caller.
#define NOTAVIA_EXPORT extern "C" __attribute__((visibility("default")))

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace transmission {

// Copies as much of the text as fits in the caller's buffer, always NUL-terminated; answers the
// size the whole needs.
inline int32_t CopyOut(const std::string& text, char* buffer, int32_t size)
{
    if (buffer && size > 0) {
        const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int32_t>(text.size() + 1);
}

} // namespace transmission
