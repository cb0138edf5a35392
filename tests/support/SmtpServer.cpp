/*
 * Runs the Python SMTP script as a child process, learns its port from the first line the child
 * prints, and reads the stored messages back as file pairs; the destructor closes the child's
 * stdin, waits up to five seconds for it to exit, then kills it.
 */
#include "tests/support/SmtpServer.h"

#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace tests {

namespace {

bool Exited(pid_t pid, int waitMs)
{
    // Checks every 50 ms, so a wait of 5000 ms means up to 101 non-blocking checks before giving
    // up.
    for (int waited = 0; waited <= waitMs; waited += 50) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        usleep(50 * 1000);
    }
    return false;
}

} // namespace

SmtpServer::SmtpServer(const SmtpServerOptions& options)
{
    static int s_count = 0;
    // The counter keeps two servers made in the same test from sharing a folder.
    m_folder = TempDir() + "smtp-" + std::to_string(++s_count) + "/";
    std::filesystem::create_directories(m_folder);
    std::vector<std::string> args = {"/usr/bin/python3", SourceDir() + "tests/support/smtp_server.py", "--folder",
                                     m_folder};
    if (!options.CertFile.empty()) {
        args.insert(args.end(), {"--cert", options.CertFile, "--key", options.KeyFile});
    }
    if (!options.Login.empty()) {
        args.insert(args.end(), {"--login", options.Login});
    }
    for (const std::string& address : options.Refused) {
        args.insert(args.end(), {"--refuse", address});
    }
    // These pointers point into args, which must stay alive until execv.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the child's stdout closes, so the parent reads an empty
        // line, atoi gives port 0 and the constructor throws.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_input = in[1];
    std::string line;
    pollfd ready {out[0], POLLIN, 0};
    char c = 0;
    // Reads the first line byte by byte, each byte waiting at most 15 s; end of file, a timeout or
    // the newline ends it.
    while (poll(&ready, 1, 15000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) {
        throw std::runtime_error("o servidor SMTP de teste não iniciou (python3-aiosmtpd instalado?)");
    }
}

SmtpServer::~SmtpServer()
{
    if (m_input >= 0) {
        close(m_input);
    }
    if (m_pid > 0 && !Exited(m_pid, 5000)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::vector<ReceivedMail> SmtpServer::Messages() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        if (entry.path().extension() == ".eml") {
            names.push_back(entry.path().string());
        }
    }
    // Sorted by path so the order follows the file names; each .eml is paired with the decoded
    // .eml.txt beside it.
    std::sort(names.begin(), names.end());
    std::vector<ReceivedMail> mails;
    for (const std::string& name : names) {
        mails.push_back({ReadFile(name), ReadFile(name + ".txt")});
    }
    return mails;
}

int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace tests
