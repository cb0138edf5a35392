/*
 * Releases a library handle opened with dlopen when its owning pointer is destroyed.
 */
#include "transmission/SharedLibraryHandles.h"

#include <dlfcn.h>

namespace transmission {

void SharedLibraryCloser::operator()(void* handle) const
{
    dlclose(handle);
}

} // namespace transmission
