#pragma once

#include <string>
#include <string_view>

namespace platform {

// Files that hold a key, a password or a taker's documents are read by their owner only.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

// The base folder of a per-user store: $<variable>, else $HOME/<underHome>. Only absolute paths
// count. Without either, std::runtime_error says what to set: a shared folder such as /tmp is
// never a fallback, since another user could have made the store there first. `what` names
// what the store keeps ("os certificados instalados").
std::string UserBaseFolder(const char* variable, std::string_view underHome, std::string_view what);

// A store's folder, created 0700 with any missing parent. An existing one must be a folder of
// the user running the program that no one else may write to: anything else was not made by
// this program for this user, and what it holds cannot be trusted nor kept there. One that
// others may only read is closed to them. Failures: std::runtime_error with what to do.
void EnsurePrivateFolder(const std::string& folder);
// The same checks on an existing folder, without creating or changing it; false when it is
// missing.
bool CheckPrivateFolder(const std::string& folder);
// An existing file of a store must be a regular file (never a link) of this user that no one
// else may write to. Nothing when it is missing.
void CheckPrivateFile(const std::string& fileName);

} // namespace platform
