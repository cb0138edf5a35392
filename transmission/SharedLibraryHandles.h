#pragma once

#include <memory>

namespace transmission {

// A library opened with dlopen; closed only by this deleter.
struct SharedLibraryCloser
{
    void operator()(void* handle) const;
};
using SharedLibraryHandle = std::unique_ptr<void, SharedLibraryCloser>;

} // namespace transmission
