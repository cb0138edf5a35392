/*
 * Reads a file only after checking, first by path and then on the opened descriptor, that it is a
 * regular file within the size limit, and reports in a BoundedFile why it was not read otherwise.
 * The path is looked at with stat, opened without blocking, checked again with fstat, then read in
 * chunks until end of file or one byte past the limit. The fstat and read failures keep the
 * default Unreadable, with Error filled in.
 */
#include "platform/RegularFile.h"

#include "platform/ScopeGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

BoundedFile ReadRegularFile(std::string_view path, size_t limit)
{
    BoundedFile file;
    const std::string name(path);
    struct stat info
    { };
    // stat follows links, so a link to a regular file is accepted; ENOENT and ENOTDIR both mean
    // some part of the path is absent.
    if (stat(name.c_str(), &info) != 0) {
        file.Error = errno;
        file.Result =
            errno == ENOENT || errno == ENOTDIR ? BoundedFile::Outcome::Missing : BoundedFile::Outcome::Unreadable;
        return file;
    }
    const auto refused = [&file](const struct stat& seen) {
        if (S_ISDIR(seen.st_mode)) {
            file.Result = BoundedFile::Outcome::Folder;
            return true;
        }
        if (!S_ISREG(seen.st_mode)) {
            file.Result = BoundedFile::Outcome::NotRegular;
            return true;
        }
        return false;
    };
    if (refused(info)) {
        return file;
    }
    // Non-blocking in case the name was replaced by a FIFO since the look above.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        file.Error = errno;
        file.Result = errno == ENOENT ? BoundedFile::Outcome::Missing : BoundedFile::Outcome::Unreadable;
        return file;
    }
    // Closes the descriptor on every return below, including the early ones.
    const ScopeExit closeFile([fd] { close(fd); });
    // This second look checks the object actually opened, which may differ from what stat saw if
    // the name was replaced in between.
    if (fstat(fd, &info) != 0) {
        file.Error = errno;
        return file;
    }
    if (refused(info)) {
        return file;
    }
    file.Size = static_cast<unsigned long long>(info.st_size);
    if (file.Size > limit) {
        file.Result = BoundedFile::Outcome::TooLarge;
        return file;
    }
    // Reading stops one byte past the limit: that tells a file that grew since it was looked at.
    file.Bytes.reserve(static_cast<size_t>(file.Size) + 1);
    char chunk[65536];
    // Example: with limit 10 and a file that grew from 8 to 20 bytes, reads stop at 11 bytes and
    // the check below reports TooLarge with Size 11.
    while (file.Bytes.size() <= limit) {
        const ssize_t n = read(fd, chunk, std::min(sizeof(chunk), limit + 1 - file.Bytes.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file.Error = errno;
            file.Bytes.clear();
            return file;
        }
        if (n == 0) {
            break;
        }
        file.Bytes.append(chunk, static_cast<size_t>(n));
    }
    if (file.Bytes.size() > limit) {
        file.Size = file.Bytes.size();
        file.Bytes.clear();
        file.Result = BoundedFile::Outcome::TooLarge;
        return file;
    }
    file.Result = BoundedFile::Outcome::Read;
    return file;
}

} // namespace platform
