/*
 * Loopback HTTP proxy that tests place between the program and a server port to observe traffic
 * and inject faults. An acceptor thread takes connections and gives each its own Serve thread.
 * Serve reads a request by its head and Content-Length, asks the installed decision which fault to
 * apply, and uses a replayer's answer when one is given. Otherwise it forwards the request over a
 * fresh connection and lets the rewriter change the answer. Requests, answers and the fault count
 * are recorded under m_mutex. A byte written to the wake pipe makes every blocking wait return so
 * all threads end.
 */
#include "tests/support/FaultProxy.h"

#include "platform/TextRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace tests {

namespace {

// The value of a header in a head of CR LF lines; empty when absent.
std::string HeaderOf(const std::string& head, const std::string& name)
{
    // Matches case-insensitively on the name followed by a colon, starting after the first CR LF
    // so the request or status line is never taken for a header. For example "Content-Length: 12"
    // gives "12". Leading spaces and tabs are stripped, trailing ones are kept.
    const std::string wanted = platform::LowerAscii(name) + ":";
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (platform::LowerAscii(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
        at = end;
    }
    return {};
}

// The head without the headers named, ending in one CR LF (not the blank line).
std::string WithoutHeaders(const std::string& head, std::initializer_list<const char*> names)
{
    // The first line is the start line and is never dropped even if it matches a name. Empty lines
    // are skipped, so the blank line ending a head is removed.
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            end = head.size();
        }
        const std::string line = head.substr(start, end - start);
        // When the last line had no CR LF, end equals the size and start moves past it, ending the
        // loop.
        start = end + 2;
        if (line.empty()) {
            continue;
        }
        bool drop = false;
        for (const char* name : names) {
            const std::string wanted = platform::LowerAscii(name) + ":";
            drop = drop || (!first && platform::LowerAscii(line.substr(0, wanted.size())) == wanted);
        }
        first = false;
        if (!drop) {
            out += line + "\r\n";
        }
    }
    return out;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; partial sends
        // continue from where they stopped.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Waits until `fd` can be read or the proxy stops; false when it stops.
bool WaitReadable(int fd, int wake)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // Waits with no timeout, retrying while poll fails. Nothing ever reads the wake pipe, so once
    // the destructor writes its byte, every later wait returns false; a readable pipe wins even
    // when fd is readable too.
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
}

// Reads into `buffer` until it holds `until` (a head) or `size` bytes; false at the end.
bool ReadUntil(int fd, int wake, std::string& buffer, const std::string& until, size_t size)
{
    char chunk[16384];
    // With `until` given, reading stops once it appears; with it empty, once the buffer holds
    // `size` bytes, so a size of zero returns at once. Bytes past that point stay in `buffer` for
    // the next request on the connection.
    while (until.empty() ? buffer.size() < size : buffer.find(until) == std::string::npos) {
        if (!WaitReadable(fd, wake)) {
            return false;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

std::string Dechunk(const std::string& body)
{
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find("\r\n", at);
        if (end == std::string::npos) {
            break;
        }
        // Each chunk starts with a hexadecimal length line, e.g. "1a" is 26 bytes. The next chunk
        // starts after the data and its CR LF; the zero chunk ends decoding and any trailers are
        // ignored.
        const size_t length = std::stoul(body.substr(at, end - at), nullptr, 16);
        if (length == 0) {
            break;
        }
        out += body.substr(end + 2, length);
        at = end + 2 + length + 2;
    }
    return out;
}

void CloseSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

std::string ProxiedRequest::Header(const std::string& name) const
{
    return HeaderOf(Head, name);
}

std::string ProxiedRequest::SoapAction() const
{
    std::string action = Header("SOAPAction");
    // Quotes are removed, so "\"urn:x/GerarNfse\"" compares as urn:x/GerarNfse.
    action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
    return action;
}

FaultProxy::FaultProxy(int serverPort)
    : m_serverPort(serverPort)
{
    // The wake pipe must exist before any thread starts, since every wait polls its read end.
    if (::pipe(m_wake) != 0) {
        throw std::runtime_error("FaultProxy: pipe");
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The zero-initialised address asks for port 0, so the system picks a free loopback port, read
    // back by getsockname into m_port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("FaultProxy: cannot listen on the loopback interface");
    }
    m_port = ntohs(address.sin_port);
    // The acceptor starts only after m_port is known, so BaseUrl is valid as soon as the
    // constructor returns.
    m_acceptor = std::thread([this] { Accept(); });
}

FaultProxy::~FaultProxy()
{
    (void)!::write(m_wake[1], "x", 1);
    m_acceptor.join();
    {
        // A connection waiting for the program to close it is woken by the pipe as well.
        std::lock_guard lock(m_mutex);
        // Shutting down each client wakes any connection thread blocked on it; the joins then
        // happen outside the lock because Serve takes m_mutex on its way out.
        for (int client : m_clients) {
            ::shutdown(client, SHUT_RDWR);
        }
    }
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string FaultProxy::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FaultProxy::Decide(Decision decision)
{
    std::lock_guard lock(m_mutex);
    m_decide = std::move(decision);
}

void FaultProxy::Rewrite(Rewriter rewriter)
{
    std::lock_guard lock(m_mutex);
    m_rewrite = std::move(rewriter);
}

void FaultProxy::Replay(Replayer replayer)
{
    std::lock_guard lock(m_mutex);
    m_replay = std::move(replayer);
}

void FaultProxy::FaultOnce(std::function<bool(const ProxiedRequest&)> which, ProxyFault fault)
{
    // The flag is shared by every copy of the decision; since Serve copies it for each request,
    // exchange lets only the first matching request get the fault, even across concurrent
    // connections.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Decide([which = std::move(which), fault, done](const ProxiedRequest& request) {
        if (!which(request) || done->exchange(true)) {
            return ProxyFault::Pass;
        }
        return fault;
    });
}

std::vector<ProxiedRequest> FaultProxy::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ProxiedAnswer> FaultProxy::Answers() const
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

int FaultProxy::ForwardedWith(const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    // Counts only requests that reached the server whose body or SOAP action contains the text;
    // replayed or DropUnsent requests are not counted.
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(), [&](const ProxiedRequest& request) {
        return request.ForwardedToServer &&
            (request.Body.find(text) != std::string::npos || request.SoapAction().find(text) != std::string::npos);
    }));
}

int FaultProxy::FaultsApplied() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

void FaultProxy::Accept()
{
    for (;;) {
        if (!WaitReadable(m_listener, m_wake[0])) {
            return;
        }
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) {
            // A failed accept is skipped and the loop waits again.
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_clients.push_back(client);
        // Connections are numbered from 1 in accept order, and ProxiedRequest carries the number.
        const int connection = ++m_connections;
        m_threads.emplace_back([this, client, connection] { Serve(client, connection); });
    }
}

void FaultProxy::Serve(int client, int connection)
{
    std::string buffer;
    // onConnection numbers the requests on this connection from 1.
    for (int onConnection = 1;; ++onConnection) {
        if (!ReadUntil(client, m_wake[0], buffer, "\r\n\r\n", 0)) {
            break;
        }
        ProxiedRequest request;
        const size_t headEnd = buffer.find("\r\n\r\n") + 4;
        request.Head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd);
        const std::string length = request.Header("Content-Length");
        // A request without Content-Length is taken to have no body.
        const size_t bodySize = length.empty() ? 0 : std::stoul(length);
        if (!ReadUntil(client, m_wake[0], buffer, {}, bodySize)) {
            break;
        }
        request.Body = buffer.substr(0, bodySize);
        buffer.erase(0, bodySize);
        const size_t space = request.Head.find(' ');
        request.Method = request.Head.substr(0, space);
        // The path lies between the first two spaces of the request line, e.g. "POST /nfse
        // HTTP/1.1" gives "/nfse".
        request.Path = request.Head.substr(space + 1, request.Head.find(' ', space + 1) - space - 1);
        request.Connection = connection;
        request.OnConnection = onConnection;

        // The callbacks are copied under the lock and run outside it, so a callback may itself
        // call Decide, Rewrite or Replay without deadlocking on m_mutex.
        Decision decide;
        Rewriter rewrite;
        Replayer replay;
        {
            std::lock_guard lock(m_mutex);
            decide = m_decide;
            rewrite = m_rewrite;
            replay = m_replay;
        }
        const ProxyFault fault = decide ? decide(request) : ProxyFault::Pass;
        request.Fault = fault;
        // A replayed answer replaces forwarding whatever the fault, and is neither rewritten nor
        // marked ForwardedToServer; DropUnsent without one leaves the answer empty.
        std::unique_ptr<ProxiedAnswer> replayed = replay ? replay(request) : nullptr;
        ProxiedAnswer answer;
        if (replayed) {
            answer = *replayed;
        } else if (fault != ProxyFault::DropUnsent) {
            request.ForwardedToServer = true;
            answer = Forward(request);
            if (rewrite) {
                rewrite(request, answer);
            }
        }
        // Framing headers are dropped and Content-Length recomputed from the body, which may have
        // been dechunked or rewritten; an empty head becomes just "Content-Length: 0" and the
        // blank line.
        answer.Head = WithoutHeaders(answer.Head, {"Content-Length", "Transfer-Encoding", "Connection"}) +
            "Content-Length: " + std::to_string(answer.Body.size()) + "\r\n\r\n";
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_answers.push_back(answer);
            // Every request is recorded, including faulted ones; only non-Pass faults are counted.
            m_faults += fault == ProxyFault::Pass ? 0 : 1;
        }
        bool keep = true;
        switch (fault) {
        case ProxyFault::Pass:
            keep = SendAll(client, answer.Head + answer.Body);
            break;
        case ProxyFault::DropUnsent:
        case ProxyFault::DropAfterServer:
            keep = false;
            break;
        case ProxyFault::StallAfterServer: {
            // Held until the program stops waiting and closes its end (or the proxy stops).
            std::string rest;
            // Asking for one more byte than held keeps reading until the program closes its end or
            // the proxy stops.
            while (ReadUntil(client, m_wake[0], rest, {}, rest.size() + 1)) {
            }
            keep = false;
            break;
        }
        case ProxyFault::CutAfterServer:
            // Half the body is sent under a Content-Length for the whole body, so the program sees
            // a truncated answer.
            SendAll(client, answer.Head + answer.Body.substr(0, answer.Body.size() / 2));
            keep = false;
            break;
        }
        if (!keep) {
            break;
        }
    }
    std::lock_guard lock(m_mutex);
    // The descriptor leaves m_clients before close, so the destructor never shuts down a number
    // that close has released.
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    CloseSocket(client);
}

ProxiedAnswer FaultProxy::Forward(const ProxiedRequest& request)
{
    ProxiedAnswer answer;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_serverPort));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0) {
            ::close(server);
        }
        // A failed connect is reported as a 502 head with an empty body rather than an exception.
        answer.Head = "HTTP/1.1 502 Bad Gateway\r\n";
        return answer;
    }
    // One connection per request towards the server: what the program's connections do is
    // the proxy's to decide.
    SendAll(server, WithoutHeaders(request.Head, {"Connection"}) + "Connection: close\r\n\r\n" + request.Body);
    std::string bytes;
    char chunk[16384];
    for (;;) {
        if (!WaitReadable(server, m_wake[0])) {
            break;
        }
        const ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    CloseSocket(server);
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        answer.Head = "HTTP/1.1 502 Bad Gateway\r\n";
        return answer;
    }
    // The head keeps the CR LF ending its last header line, the same form WithoutHeaders produces.
    answer.Head = bytes.substr(0, headEnd + 2);
    answer.Body = bytes.substr(headEnd + 4);
    // Chunked bodies are decoded here so Serve can send them with a plain Content-Length.
    if (platform::LowerAscii(HeaderOf(answer.Head, "Transfer-Encoding")).find("chunked") != std::string::npos) {
        answer.Body = Dechunk(answer.Body);
    }
    return answer;
}

} // namespace tests
