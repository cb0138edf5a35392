#include "platform/ProgramFolder.h"

#include "platform/StampedCache.h"
#include "platform/TextRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

struct DirDeleter
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirDeleter>;

class FdHandle
{
public:
    explicit FdHandle(int fd)
        : m_fd(fd)
    { }
    ~FdHandle() { close(m_fd); }
    FdHandle(const FdHandle&) = delete;
    FdHandle& operator=(const FdHandle&) = delete;

private:
    int m_fd;
};

// read(2), again when a signal interrupted it.
ssize_t ReadRetrying(int fd, char* into, size_t size)
{
    ssize_t n = 0;
    do {
        n = read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

using Entries = std::shared_ptr<const std::vector<std::string>>;

Entries ReadEntries(const std::string& folder)
{
    auto entries = std::make_shared<std::vector<std::string>>();
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
        return entries;
    }
    while (const dirent* entry = readdir(dir.get())) {
        entries->emplace_back(entry->d_name);
    }
    return entries;
}

bool Settled(const struct stat& info)
{
    // A change within the same tick of the file system's clock would leave the stamp as it
    // was, so a folder changed in the last seconds is never trusted to its stamp.
    constexpr time_t kSettleSeconds = 2;
    const time_t now = time(nullptr);
    return now - info.st_mtim.tv_sec >= kSettleSeconds && now - info.st_ctim.tv_sec >= kSettleSeconds;
}

// A file's or folder's identity, size and modification time, and with `changeTime` the time of
// its last change of any kind, which no tool can set back. Only ever compared: the fields' own
// bytes, as writing them out in digits costs more than the look at the disk.
std::string StateText(const struct stat& info, bool changeTime)
{
    std::string text;
    const auto add = [&text](const auto& field) { text.append(reinterpret_cast<const char*>(&field), sizeof field); };
    add(info.st_dev);
    add(info.st_ino);
    add(info.st_size);
    add(info.st_mtim.tv_sec);
    add(info.st_mtim.tv_nsec);
    if (changeTime) {
        add(info.st_ctim.tv_sec);
        add(info.st_ctim.tv_nsec);
    }
    return text;
}

// A folder's entry names, read once while the folder stays unchanged: engine files are looked
// up under several names in several folders on every call, most of them absent, and listing a
// folder costs more than the rest of the lookup.
Entries KeptEntries(const std::string& folder)
{
    struct stat info
    { };
    if (!folder.starts_with('/') || stat(folder.c_str(), &info) != 0 || !Settled(info)) {
        return ReadEntries(folder.empty() ? "." : folder);
    }
    static StampedCache<Entries> listings(256);
    return listings.Get(folder, StateText(info, true), [&] { return ReadEntries(folder); });
}

std::string MatchEntry(const std::string& folder, std::string_view name)
{
    const Entries entries = KeptEntries(folder);
    for (const std::string& entry : *entries) {
        if (EqualsIgnoreCase(entry, name)) {
            return entry;
        }
    }
    return {};
}

} // namespace

std::string ProgramFolder()
{
    // Asked on every path resolved against it; where the program started from stays put.
    static const std::string folder = [] {
        std::string buffer(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) {
            return std::string("./");
        }
        buffer.resize(static_cast<size_t>(n));
        return ExtractFilePath(buffer);
    }();
    return folder;
}

std::string NativePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::string IncludeTrailingSeparator(std::string_view folder)
{
    std::string out = NativePath(folder);
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view relative)
{
    std::string tail = NativePath(relative);
    size_t start = 0;
    while (start < tail.size() && tail[start] == '/') {
        ++start;
    }
    return IncludeTrailingSeparator(folder) + tail.substr(start);
}

std::string ExtractFileName(std::string_view path)
{
    const std::string native = NativePath(path);
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

std::string ExtractFilePath(std::string_view path)
{
    const std::string native = NativePath(path);
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
}

PathKind KindOf(std::string_view path)
{
    struct stat info
    { };
    if (stat(std::string(path).c_str(), &info) != 0) {
        return PathKind::Missing;
    }
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
}

bool FileExists(std::string_view path)
{
    struct stat info
    { };
    return stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> FolderEntries(std::string_view folder)
{
    const Entries entries = KeptEntries(std::string(folder));
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const std::string& name : *entries) {
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

FileBytes ReadWholeFile(std::string_view path)
{
    // Plain calls: caches stamp files by their bytes on every use, and a stream costs more to
    // set up than a small file costs to read. One read of the announced size, then whatever a
    // file that grew, or that announces no size, still holds.
    FileBytes file;
    const int fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return file;
    }
    const FdHandle owned(fd);
    file.Opened = true;
    struct stat info
    { };
    const size_t announced = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    file.Bytes.resize(announced);
    size_t got = 0;
    while (got < announced) {
        const ssize_t n = ReadRetrying(fd, file.Bytes.data() + got, announced - got);
        if (n <= 0) {
            file.Bytes.resize(got);
            if (n < 0) {
                return file;
            }
            break;
        }
        got += static_cast<size_t>(n);
    }
    file.Bytes.resize(got);
    char chunk[16384];
    for (;;) {
        const ssize_t n = ReadRetrying(fd, chunk, sizeof(chunk));
        if (n <= 0) {
            file.Complete = n == 0;
            return file;
        }
        file.Bytes.append(chunk, static_cast<size_t>(n));
    }
}

std::string ReadFileBytes(std::string_view path)
{
    return ReadWholeFile(path).Bytes;
}

std::string FileState(std::string_view path)
{
    struct stat info
    { };
    if (stat(std::string(path).c_str(), &info) != 0) {
        return "-";
    }
    return StateText(info, false);
}

std::string FileStamp(std::string_view path)
{
    struct stat info
    { };
    if (stat(std::string(path).c_str(), &info) != 0) {
        return "-";
    }
    if (!Settled(info)) {
        return "h:" + StampOf(ReadFileBytes(path));
    }
    return "s:" + StateText(info, true);
}

std::string SettledFolderStamp(std::string_view folder)
{
    if (!folder.starts_with('/')) {
        return {};
    }
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat info
    { };
    std::string missing;
    while (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.size() <= 1) {
            return {};
        }
        missing = path.substr(slash + 1);
        path.resize(std::max<size_t>(slash, 1));
    }
    if (!Settled(info) || (!missing.empty() && !MatchEntry(path, missing).empty())) {
        return {};
    }
    return path + '\n' + StateText(info, true);
}

bool DirectoryExists(std::string_view path)
{
    struct stat info
    { };
    return stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(std::string_view path, unsigned mode)
{
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    if (native.empty() || DirectoryExists(native)) {
        return !native.empty();
    }
    const std::string parent = ExtractFilePath(native);
    if (!parent.empty() && parent != native + "/" && !ForceDirectories(parent, mode)) {
        return false;
    }
    return mkdir(native.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST ? DirectoryExists(native) : false;
}

namespace {

// FindFileIgnoringCase's work. With `info` given, it is filled for the path returned and the
// result tells whether that path exists; without, the result means nothing.
bool Locate(std::string_view path, std::string& located, struct stat* info)
{
    const std::string native = NativePath(path);
    located = native;
    struct stat own
    { };
    struct stat& state = info != nullptr ? *info : own;
    if (native.empty()) {
        return false;
    }
    if (stat(native.c_str(), &state) == 0) {
        return true;
    }
    // Engine files are looked up in several folders in turn, most of them missing the file:
    // start from the deepest folder that exists as written (every folder above it exists as
    // written too) and match only the components below it, instead of testing each component
    // from the root.
    std::string trimmed = native;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t existing = trimmed.size(); // the length of the deepest existing folder, with its '/'
    for (;;) {
        const size_t slash = trimmed.rfind('/', existing - 1);
        if (slash == std::string::npos) {
            existing = 0;
            break;
        }
        existing = slash + 1;
        if (slash == 0 || stat(trimmed.substr(0, slash).c_str(), &own) == 0) {
            break;
        }
        existing = slash;
    }
    std::string resolved = trimmed.substr(0, existing);
    std::vector<std::string> parts;
    for (size_t pos = existing; pos <= trimmed.size();) {
        const size_t slash = trimmed.find('/', pos);
        const size_t end = slash == std::string::npos ? trimmed.size() : slash;
        if (end > pos) {
            parts.push_back(trimmed.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    // The first component below the deepest folder was just found missing as written (the
    // path itself, or the folder the walk stopped below); a trailing '/' leaves it untested.
    const bool firstTested = native.back() != '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string candidate = resolved + parts[i];
        if ((i == 0 && firstTested) || stat(candidate.c_str(), &own) != 0) {
            const std::string match = MatchEntry(resolved, parts[i]);
            if (match.empty()) {
                return false;
            }
            resolved += match;
        } else {
            resolved = candidate;
        }
        if (i + 1 < parts.size()) {
            resolved += '/';
        }
    }
    if (native.back() == '/') {
        resolved += '/';
    }
    located = std::move(resolved);
    return info != nullptr && stat(located.c_str(), info) == 0;
}

} // namespace

std::string FindFileIgnoringCase(std::string_view path)
{
    std::string located;
    Locate(path, located, nullptr);
    return located;
}

std::optional<std::string> FindRegularFile(std::string_view path)
{
    std::string located;
    struct stat info
    { };
    if (!Locate(path, located, &info) || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return located;
}

} // namespace platform
