/*
 * Locates and checks the per-user folders and files that hold private data, throwing
 * std::runtime_error with messages that tell the user what to do. UserBaseFolder chooses the base
 * from the environment. EnsurePrivateFolder creates or tightens a folder, CheckPrivateFolder only
 * inspects one, and CheckPrivateFile inspects a file without following links. RequireOwnFolder is
 * the common test on type, owner and write bits. errno is copied before Format runs, so the
 * message reports the error of the call that failed.
 */
#include "platform/PrivateFiles.h"

#include "platform/AtomicFile.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace platform {
namespace {

bool IsAbsolute(const char* path)
{
    // An unset variable, an empty one, or a relative one such as ".config" counts as absent.
    return path != nullptr && path[0] == '/';
}

// "a/b/" names a folder only: a file there fails with ENOTDIR instead of being found as what it is.
std::string Bare(const std::string& folder)
{
    std::string bare = folder;
    // A lone "/" is kept so the root is not emptied, and "a/b//" becomes "a/b".
    while (bare.size() > 1 && bare.back() == '/') {
        bare.pop_back();
    }
    return bare;
}

// Checks what stat found for an existing folder; the error names the folder and what to do.
void RequireOwnFolder(const std::string& folder, const struct stat& info)
{
    // stat follows links, so a link to a folder of this user is judged as that folder.
    if (!S_ISDIR(info.st_mode)) {
        throw std::runtime_error(
            Format("%s não é uma pasta: remova ou renomeie o que está nesse lugar e tente de novo.", folder));
    }
    if (info.st_uid != geteuid()) {
        throw std::runtime_error(Format("A pasta %s pertence a outro usuário (uid %u) e não é usada: remova-a ou "
                                        "passe-a para o usuário que executa o programa (uid %u).",
                                        folder, static_cast<unsigned>(info.st_uid), static_cast<unsigned>(geteuid())));
    }
    // Only the write bits for group and others are refused here; read bits are closed by
    // EnsurePrivateFolder alone.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error(Format("A pasta %s pode ser alterada por outros usuários e não é usada: confira o "
                                        "que há nela e feche-a com \"chmod 700 %s\".",
                                        folder, folder));
    }
}

} // namespace

std::string UserBaseFolder(const char* variable, std::string_view underHome, std::string_view what)
{
    const char* own = std::getenv(variable);
    // A relative value falls through to HOME: with XDG_CONFIG_HOME unset and HOME=/home/u,
    // ("XDG_CONFIG_HOME", ".config") gives /home/u/.config.
    if (IsAbsolute(own)) {
        return own;
    }
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) {
        return JoinPath(home, underHome);
    }
    throw std::runtime_error(Format("Não há pasta do usuário para guardar %s: defina a variável de ambiente HOME "
                                    "(ou %s) com a pasta do usuário que executa o programa. Uma pasta compartilhada, "
                                    "como /tmp, não é usada.",
                                    what, variable));
}

void EnsurePrivateFolder(const std::string& folder)
{
    struct stat info
    { };
    // Any failure here, not only ENOENT, leads to an attempt to create the folder. The second stat
    // then fills info for the checks on what was made.
    if (::stat(Bare(folder).c_str(), &info) != 0) {
        if (!ForceDirectories(folder, kPrivateFolderMode) || ::stat(folder.c_str(), &info) != 0) {
            const int error = errno;
            throw std::runtime_error(Format("Não foi possível criar a pasta %s: %s.", folder, WriteErrorText(error)));
        }
    }
    RequireOwnFolder(folder, info);
    // A folder made earlier by hand may be readable by others: what goes in it must not be.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
        const int error = errno;
        throw std::runtime_error(
            Format("Não foi possível fechar a pasta %s aos outros usuários: %s.", folder, WriteErrorText(error)));
    }
}

bool CheckPrivateFolder(const std::string& folder)
{
    struct stat info
    { };
    // Other errors, such as EACCES, or ENOTDIR from a file in the path, throw instead of reporting
    // the folder as missing.
    if (::stat(Bare(folder).c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        const int error = errno;
        throw std::runtime_error(Format("Não foi possível abrir a pasta %s: %s.", folder, WriteErrorText(error)));
    }
    RequireOwnFolder(folder, info);
    return true;
}

void CheckPrivateFile(const std::string& fileName)
{
    struct stat info
    { };
    // lstat examines a symbolic link itself, so S_ISREG below refuses it instead of following it.
    if (::lstat(fileName.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        const int error = errno;
        throw std::runtime_error(Format("Não foi possível abrir o arquivo %s: %s.", fileName, WriteErrorText(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error(Format("%s não é um arquivo comum (é um link ou outro tipo) e não é usado: remova-o "
                                        "e tente de novo.",
                                        fileName));
    }
    if (info.st_uid != geteuid()) {
        throw std::runtime_error(Format("O arquivo %s pertence a outro usuário (uid %u) e não é usado: remova-o ou "
                                        "passe-o para o usuário que executa o programa (uid %u).",
                                        fileName, static_cast<unsigned>(info.st_uid),
                                        static_cast<unsigned>(geteuid())));
    }
    // Read bits are not tested, so a 0644 file of this user passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error(Format("O arquivo %s pode ser alterado por outros usuários e não é usado: confira o "
                                        "seu conteúdo e feche-o com \"chmod 600 %s\".",
                                        fileName, fileName));
    }
}

} // namespace platform
