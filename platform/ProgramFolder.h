#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Folder of the running executable, with a trailing "/". The working directory is never
// used (nor changed) to find the program's files.
std::string ProgramFolder();

// The system's paths are written with backslashes ("NFSe\Engine\PadraoTx2\"); on disk
// they use "/", with names and case kept.
std::string NativePath(std::string_view path);

// folder + relative path, one "/" between them; a leading separator in the relative path
// means "inside the folder", not the root.
std::string JoinPath(std::string_view folder, std::string_view relative);

std::string IncludeTrailingSeparator(std::string_view folder);
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path); // with trailing "/", empty without a folder

// The path itself when it exists; otherwise the same path with each missing component
// matched without case against the folder's entries; the path unchanged when no match.
std::string FindFileIgnoringCase(std::string_view path);
// The path FindFileIgnoringCase finds when it is a regular file; no value otherwise. Engine
// files are looked for many times per operation: this looks at the disk as little as it can.
std::optional<std::string> FindRegularFile(std::string_view path);

bool FileExists(std::string_view path); // a regular file, never a folder
bool DirectoryExists(std::string_view path);
enum class PathKind
{
    Missing,
    File, // anything that is not a folder
    Folder
};
PathKind KindOf(std::string_view path); // one look at the disk

// The names in a folder (no "." or ".."), in no set order; empty when it cannot be read.
std::vector<std::string> FolderEntries(std::string_view folder);
// A file's bytes: Opened false when it cannot be opened, Complete false when reading it
// failed on the way (a folder among them), Bytes holding what was read.
struct FileBytes
{
    bool Opened = false;
    bool Complete = false;
    std::string Bytes;
};
FileBytes ReadWholeFile(std::string_view path);
// The file's bytes as they are; empty when it cannot be read.
std::string ReadFileBytes(std::string_view path);
// The state on disk of a file or folder (device, inode, size, modification time), "-" when
// it is missing: replacing the file, even under the same name, changes it. For caches of
// what was read from it.
std::string FileState(std::string_view path);
// A stamp that changes whenever a file's bytes may have: its state on disk (with the time of
// its last change of any kind) once it has stood unchanged for two seconds, else a hash of its
// bytes, as a change within the same clock tick leaves the times as they were. For caches
// checked on every operation against files that hardly ever change.
std::string FileStamp(std::string_view path);
// For caches of what was, or was not, found in a folder: the stamp of `folder`, or when it is
// missing, of the deepest folder above it that exists, which any creation on the way changes.
// Empty for a relative path, when that deepest folder holds a name differing from the missing
// one only by case (lookups ignoring case would go in there), and while the folder stamped has
// changed in the last two seconds, when its stamp cannot yet be trusted.
std::string SettledFolderStamp(std::string_view folder);
// Creates the folder and its parents; true when it exists afterwards.
bool ForceDirectories(std::string_view path, unsigned mode = 0755);

} // namespace platform
