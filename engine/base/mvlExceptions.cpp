/*
 * Builds the engine's error classes and appends one line per logged error to nfse_exception.log,
 * in a folder shared by the whole process. One mutex guards both the folder setting and the
 * append. Every logging path catches its own failures, so logging never turns the construction of
 * an error into a different exception.
 */
#include "engine/base/mvlExceptions.h"

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/ProgramFolder.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex s_logMutex;
std::string s_errorLogFolder;

void AppendErrorLogLine(const std::string& line) noexcept
{
    try {
        // ErrorLogFolder takes s_logMutex itself, so it must run before the lock below is held;
        // std::mutex is not recursive.
        std::string folder = EmvlNFSeException::ErrorLogFolder();
        if (!platform::ForceDirectories(folder)) {
            return;
        }
        const std::string fileName = platform::JoinPath(folder, "nfse_exception.log");
        const std::string text = line + "\r\n";
        std::lock_guard lock(s_logMutex);
        // With O_APPEND each write lands at the current end of the file; the 0644 mode applies
        // only when the file is created.
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        // One write call, so lines of two threads never interleave.
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    } catch (...) {
        // The error being built matters more than its log line.
    }
}

} // namespace

EmvlException::EmvlException(std::string message, const char* className, bool writeErrorLog)
    : m_message(std::move(message))
{
    // An error with an empty message leaves no log line.
    if (writeErrorLog && !m_message.empty()) {
        try {
            AppendErrorLogLine(EmvlNFSeException::ErrorLogLine(className, m_message));
        } catch (...) {
        }
    }
}

void EmvlNFSeException::SetErrorLogFolder(std::string_view folder)
{
    std::lock_guard lock(s_logMutex);
    s_errorLogFolder = std::string(folder);
}

std::string EmvlNFSeException::ErrorLogFolder()
{
    std::string folder;
    {
        std::lock_guard lock(s_logMutex);
        folder = s_errorLogFolder;
    }
    // A folder that was set is normalized to native separators with a trailing separator.
    if (folder.empty()) {
        return platform::ProgramFolder();
    }
    return platform::IncludeTrailingSeparator(platform::NativePath(folder));
}

void EmvlNFSeException::WriteErrorLog(std::string_view className, std::string_view message) noexcept
{
    try {
        AppendErrorLogLine(ErrorLogLine(className, message));
    } catch (...) {
    }
}

std::string EmvlNFSeException::ErrorLogLine(std::string_view className, std::string_view message)
{
    const std::string when = platform::FormatDateTime("dd/mm/yyyy hh:nn:ss:zzz", platform::Clock::Now(),
                                                      platform::BrazilianFormatSettings());
    // The kernel's thread id from gettid, the same number the system reports for the thread.
    const long threadId = static_cast<long>(::syscall(SYS_gettid));
    return platform::Format("[%s] %d - %s : %s", when, threadId, className, message);
}

EmvlNFSeUnknownException UnknownError(const std::exception& error)
{
    // The wrapper is an NFS-e class, so wrapping a foreign error also writes its log line.
    return EmvlNFSeUnknownException(platform::Format("Ocorreu um erro inesperado: %s", error.what()));
}
