#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether a value that came from outside (a city's note number, protocol or code) may stand as
// it is inside a file name, a zip entry or a path: not empty, ASCII letters, digits, '-', '_'
// and '.' only, neither a leading '.' nor "..". It then names no folder, reaches no parent and
// holds no control character.
bool IsPlainName(std::string_view text);

// A value from outside as a message may quote it: control characters shown as "?", and a long
// value cut after 60 characters with "…", so that a hostile answer can neither add a line to a
// file that quotes it nor fill it.
std::string QuotedValue(std::string_view value);

} // namespace platform
