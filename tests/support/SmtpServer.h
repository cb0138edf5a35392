#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tests {

struct SmtpServerOptions
{
    // STARTTLS with this server certificate (PEM files); plain text when empty.
    std::string CertFile;
    std::string KeyFile;
    // A login the server requires ("user:password"), after STARTTLS only.
    std::string Login;
    // Recipients answered with 550.
    std::vector<std::string> Refused;
};

// One message as the server received it and as a mail reader decodes it.
struct ReceivedMail
{
    std::string Raw;     // envelope lines, then the message as sent
    std::string Decoded; // "Subject: …", "Attachment: name size first-bytes", "Body:" and the text
};

// A loopback SMTP server in its own process (Debian's aiosmtpd), for the whole life of the
// object; messages are kept as files in a folder of the test's own.
class SmtpServer
{
public:
    explicit SmtpServer(const SmtpServerOptions& options = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int Port() const { return m_port; }
    std::vector<ReceivedMail> Messages() const;

private:
    std::string m_folder;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_port = 0;
};

// A loopback port where nothing listens, for a server that is down.
int ClosedPort();

} // namespace tests
