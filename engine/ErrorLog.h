#pragma once

#include <string_view>

namespace engine {

// A line in "nfse_exception.log" for what went wrong without an error being raised (an
// answer nobody could read), in the format of the error family's own lines.
void AppendToErrorLog(std::string_view source, std::string_view message) noexcept;

} // namespace engine
