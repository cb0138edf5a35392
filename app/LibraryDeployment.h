#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

// The version the program carries its transmission library at, shown to the user. It does not
// decide deployment: the library is the one of this build or it is replaced.
inline constexpr std::string_view kLibraryVersion = NOTAVIA_LIBRARY_VERSION;
inline constexpr std::string_view kLibraryFileName = "NotaviaNFSe.so";

// The version text in the library's ELF note, read from the file without loading it;
// nothing when the file is not an ELF file or has no such note.
std::optional<std::string> ReadLibraryVersion(const std::string& fileName);
std::optional<std::string> ReadLibraryVersion(std::span<const unsigned char> image);

// "1.0.0.3" as "0001.0000.0000.0003": four parts, a missing or non-numeric part is 0.
std::string VersionKey(std::string_view version);

// The linker's build id of the library (hex), which changes with every build of it; nothing
// when the image carries none.
std::optional<std::string> ReadBuildId(std::span<const unsigned char> image);

// The version and build id, as the program shows which library it carries.
std::string LibraryIdentity(std::span<const unsigned char> image);

enum class DeployResult
{
    Written,  // there was no library
    Replaced, // the library was another build, whatever its version said, or was altered
    Kept      // the library is byte for byte the one this program carries
};

// Puts the embedded library at targetPath unless the file there is already the same bytes.
// A version number cannot prove a file current: releases keep it while the code changes, and a
// file altered in place keeps its note. The new file is written beside the target and renamed
// over it, so a failed write never leaves a truncated library behind. Throws
// std::runtime_error on failure.
DeployResult DeployLibrary(const std::string& targetPath, std::span<const unsigned char> embedded);

// The library embedded in the executable (empty in programs that carry none).
std::span<const unsigned char> EmbeddedLibrary();

} // namespace app
