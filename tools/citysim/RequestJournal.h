#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// What a simulated city made of the requests it received, for the tests that drive it: safe to
// read while the server's threads still write. A city class derives from it and records each
// request as it is checked and each note as it is issued.
class RequestJournal
{
public:
    // Each request's findings ("" when every check passed), in arrival order.
    std::vector<std::string> Checks() const;
    // The request documents as received (the business XML, out of its envelope).
    std::vector<std::string> Documents() const;
    // The operation each request named (SOAP action, call or document root).
    std::vector<std::string> Actions() const;
    // Every note issued, as its RPS number and its own number, in the order issued.
    std::vector<std::pair<std::string, std::string>> Issued() const;

    void Record(std::string_view action, std::string check, std::string document);
    void RecordIssued(std::string numeroRps, std::string numero);

protected:
    RequestJournal() = default;
    ~RequestJournal() = default;

private:
    mutable std::mutex m_journalMutex;
    std::vector<std::string> m_checks;
    std::vector<std::string> m_documents;
    std::vector<std::string> m_actions;
    std::vector<std::pair<std::string, std::string>> m_issued;
};

} // namespace tools
