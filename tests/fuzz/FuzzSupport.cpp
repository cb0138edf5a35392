/*
 * Gives the fuzz targets a data folder fixed at build time and a folder of their own for files.
 * The folder is made by the first ScratchDir call and removed at exit by a static ScratchFolder.
 * WriteScratchFile and SilenceEngineLog both go through ScratchDir, so they may be called in any
 * order.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "engine/base/mvlExceptions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fuzz {

std::string DataDir()
{
    return NOTAVIA_FUZZ_DATA_DIR;
}

namespace {

// Removes its folder when the process ends; a static of this type outlives every use.
struct ScratchFolder
{
    std::string Path;
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

std::string MakeScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, otherwise /tmp; mkdtemp replaces the six Xs in
    // place.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/notavia-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp falhou");
    }
    // The trailing slash lets callers append a file name directly.
    return pattern + "/";
}

} // namespace

const std::string& ScratchDir()
{
    static const ScratchFolder s_folder {MakeScratchFolder()};
    return s_folder.Path;
}

std::string WriteScratchFile(std::string_view name, std::string_view bytes)
{
    const std::string fileName = ScratchDir() + std::string(name);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return fileName;
}

void SilenceEngineLog()
{
    static const bool done = [] {
        const std::string folder = ScratchDir() + "log/";
        std::filesystem::create_directories(folder);
        // The engine's error log becomes a link to /dev/null, so its writes are thrown away. The
        // one-time static matters here, because create_symlink throws when the link already
        // exists.
        std::filesystem::create_symlink("/dev/null", folder + "nfse_exception.log");
        EmvlNFSeException::SetErrorLogFolder(folder);
        return true;
    }();
    (void)done;
}

} // namespace fuzz
