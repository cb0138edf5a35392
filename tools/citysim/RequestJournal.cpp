/*
 * Every accessor and recorder takes the same mutex, and the accessors return copies, so readers
 * get a consistent snapshot while server threads keep appending.
 */
#include "tools/citysim/RequestJournal.h"

namespace tools {

std::vector<std::string> RequestJournal::Checks() const
{
    std::lock_guard lock(m_journalMutex);
    return m_checks;
}

std::vector<std::string> RequestJournal::Documents() const
{
    std::lock_guard lock(m_journalMutex);
    return m_documents;
}

std::vector<std::string> RequestJournal::Actions() const
{
    std::lock_guard lock(m_journalMutex);
    return m_actions;
}

std::vector<std::pair<std::string, std::string>> RequestJournal::Issued() const
{
    std::lock_guard lock(m_journalMutex);
    return m_issued;
}

void RequestJournal::Record(std::string_view action, std::string check, std::string document)
{
    std::lock_guard lock(m_journalMutex);
    // The three lists grow together under one lock, so one index in Checks, Documents and Actions
    // describes the same request.
    m_actions.emplace_back(action);
    m_checks.push_back(std::move(check));
    m_documents.push_back(std::move(document));
}

void RequestJournal::RecordIssued(std::string numeroRps, std::string numero)
{
    std::lock_guard lock(m_journalMutex);
    m_issued.emplace_back(std::move(numeroRps), std::move(numero));
}

} // namespace tools
