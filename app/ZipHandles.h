#pragma once

#include <zip.h>

#include <memory>

// The one place libzip handles are freed. An archive that was closed (written) is released
// from its pointer; one still held when it goes is discarded, leaving nothing on disk.
namespace app {

struct ZipDeleter
{
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipSourceDeleter
{
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceDeleter>;

} // namespace app
