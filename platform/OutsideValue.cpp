/*
 * Screens and renders values received from outside before they reach names or messages.
 */
#include "platform/OutsideValue.h"

#include "platform/TextRules.h"

#include <algorithm>

namespace platform {

bool IsPlainName(std::string_view text)
{
    const auto plain = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
            c == '.';
    };
    // The ".." search also refuses names such as "a..b", which the character test alone would let
    // through.
    return !text.empty() && text.front() != '.' && std::all_of(text.begin(), text.end(), plain) &&
        text.find("..") == std::string_view::npos;
}

std::string QuotedValue(std::string_view value)
{
    constexpr size_t kMaxQuoted = 60;
    const std::string_view head = Utf8Left(value, kMaxQuoted);
    std::string shown;
    for (const char c : head) {
        // Bytes from 0x80 up are kept, so multi-byte UTF-8 passes unchanged.
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return head.size() < value.size() ? shown + "…" : shown;
}

} // namespace platform
