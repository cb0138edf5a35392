#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why a write failed (an errno value), in the user's words: a full disk, above all, must be
// named so that the user knows what to free.
std::string WriteErrorText(int error);

// Replaces a file as a whole: the bytes go to a temporary file beside it, which is synced and
// renamed over the target, so readers see the old file or the new one, never a part of it.
// The temporary file has an unpredictable name and is created exclusively, never through a
// link, readable by its owner only until it takes `mode`. `mode` defaults to the old file's
// permissions (0644 for a new file); a file holding a secret or a taker's documents passes
// kPrivateFileMode (platform/PrivateFiles.h). Throws std::runtime_error naming the file; on
// failure the old file is untouched.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes,
                         std::optional<unsigned> mode = std::nullopt);

} // namespace platform
