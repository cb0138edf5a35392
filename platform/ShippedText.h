#pragma once

#include <string_view>

namespace platform {

// A file of the installation data as the build read it (notavia_ship_texts): the rows the
// program must find even where no installation folder is at hand, and that never drift from
// the files shipped beside them.
struct ShippedText
{
    std::string_view Name;
    std::string_view Text;
};

} // namespace platform
