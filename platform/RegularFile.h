#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// A file handed in from outside (an integrator's drop), read only when it is a regular file (a
// link is followed) no larger than `limit`: a FIFO, a device or a folder is never opened for
// reading, so none of them can block the reader or feed it without end.
struct BoundedFile
{
    enum class Outcome
    {
        Read,
        Missing,
        Folder,
        NotRegular, // a FIFO, a device, a socket
        TooLarge,
        Unreadable, // Error holds the errno value
    };
    Outcome Result = Outcome::Unreadable;
    int Error = 0;
    unsigned long long Size = 0; // as announced, or what was read past the limit
    std::string Bytes;
};
BoundedFile ReadRegularFile(std::string_view path, size_t limit);

} // namespace platform
