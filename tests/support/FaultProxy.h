#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tests {

// What the proxy does with one request.
enum class ProxyFault
{
    Pass,             // forwards it and passes the answer on
    DropUnsent,       // closes the program's connection without forwarding: the server never sees it
    DropAfterServer,  // forwards it, lets the server finish its work, and closes without a byte of answer
    StallAfterServer, // forwards it and holds the answer until the program gives up and closes
    CutAfterServer,   // forwards it and passes on the headers and half the body, then closes
};

// One request as the proxy read it from the program, and where it came from.
struct ProxiedRequest
{
    std::string Method;
    std::string Path;
    std::string Head; // the request line and headers, as sent
    std::string Body;
    int Connection = 0;   // the program's connection it came on, numbered from 1
    int OnConnection = 0; // 1 for the first request of its connection, 2 for the next, ...
    bool ForwardedToServer = false;
    ProxyFault Fault = ProxyFault::Pass; // what the proxy did with it

    // First header of that name, compared without case; empty when absent.
    std::string Header(const std::string& name) const;
    // The SOAPAction header without its quotes.
    std::string SoapAction() const;
};

// The server's answer as the proxy will pass it on: status line and headers, body.
struct ProxiedAnswer
{
    std::string Head;
    std::string Body;
};

// A loopback HTTP/1.1 proxy between the program and a test server (citysim, usually), for the
// faults a real network makes once the server has done its work. The program is pointed at
// BaseUrl() in place of the server's address; every request is read whole, forwarded on a
// connection of its own, and the answer read whole before the fault is applied. The program's
// connections are kept alive between requests, as a web server does, so a second request may
// arrive on a reused connection.
//
// Decide() picks the fault of each request; Rewrite() may change an answer before it goes back
// (status line, headers and body; the length is set again), and Replay() may answer a request
// with an earlier answer without forwarding it.
class FaultProxy
{
public:
    // The server at 127.0.0.1:port.
    explicit FaultProxy(int serverPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "http://127.0.0.1:port", without a trailing "/".
    std::string BaseUrl() const;

    using Decision = std::function<ProxyFault(const ProxiedRequest&)>;
    using Rewriter = std::function<void(const ProxiedRequest&, ProxiedAnswer&)>;
    // An answer to give instead of forwarding the request; nothing forwards it.
    using Replayer = std::function<std::unique_ptr<ProxiedAnswer>(const ProxiedRequest&)>;
    void Decide(Decision decision);
    void Rewrite(Rewriter rewriter);
    void Replay(Replayer replayer);
    // The first request the test names gets the fault; every other request passes.
    void FaultOnce(std::function<bool(const ProxiedRequest&)> which, ProxyFault fault);

    // Every request read so far, in the order they arrived.
    std::vector<ProxiedRequest> Requests() const;
    // Every answer passed on so far (or held back by a fault), by request.
    std::vector<ProxiedAnswer> Answers() const;
    // How many requests the server got whose body or SOAP action holds `text`.
    int ForwardedWith(const std::string& text) const;
    // How many of the faults the decision asked for were applied.
    int FaultsApplied() const;

private:
    void Accept();
    void Serve(int client, int connection);
    // The server's answer to the request; empty head when it could not be reached.
    ProxiedAnswer Forward(const ProxiedRequest& request);

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    Decision m_decide;
    Rewriter m_rewrite;
    Replayer m_replay;
    std::vector<ProxiedRequest> m_requests;
    std::vector<ProxiedAnswer> m_answers;
    int m_connections = 0;
    int m_faults = 0;
    std::vector<std::thread> m_threads;
    std::vector<int> m_clients;
    std::thread m_acceptor;
};

} // namespace tests
