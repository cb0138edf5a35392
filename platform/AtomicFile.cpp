#include "platform/AtomicFile.h"

#include "platform/Format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& fileName, int error)
{
    throw std::runtime_error(Format("Não foi possível gravar o arquivo %s: %s.", fileName, WriteErrorText(error)));
}

} // namespace

std::string WriteErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return "o disco está cheio";
    case EDQUOT:
        return "a cota de disco do usuário acabou";
    case EFBIG:
        return "o arquivo passou do tamanho máximo permitido";
    case EACCES:
    case EPERM:
        return "sem permissão de escrita";
    case EROFS:
        return "o disco está protegido contra escrita";
    case EIO:
        return "erro de leitura ou gravação no disco";
    case ENOENT:
        return "a pasta não existe";
    default:
        return std::strerror(error);
    }
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes, std::optional<unsigned> mode)
{
    if (!mode) {
        struct stat previous
        { };
        mode = stat(fileName.c_str(), &previous) == 0 ? (previous.st_mode & 07777) : 0644;
    }
    // A random name, created only if nothing (not even a link) is there yet, and 0600 until the
    // bytes are whole: a file or link planted beside the target by someone else is never
    // opened, so the bytes, a key among them, never land in a file another user holds.
    std::string tempName = fileName + ".XXXXXX";
    const int fd = mkostemp(tempName.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        Fail(fileName, errno);
    }
    int error = fchmod(fd, static_cast<mode_t>(*mode)) == 0 ? 0 : errno;
    size_t written = 0;
    while (error == 0 && written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(tempName.c_str(), fileName.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(tempName.c_str());
        Fail(fileName, error);
    }
}

} // namespace platform
