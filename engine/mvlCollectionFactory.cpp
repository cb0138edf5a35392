/*
 * One registry of collection makers per process, guarded by a mutex. Registrar adds a trimmed,
 * non-empty name once. Criar looks the name up without regard to case, calls the maker outside the
 * lock, names the new collection, and has it register its items. A name registered with a null
 * maker is known to Existe and Nomes, but Criar reports it as unavailable.
 */
#include "engine/mvlCollectionFactory.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

TmvlCollectionFactory& TmvlCollectionFactory::Instance()
{
    // A function-local static, built on the first call; C++11 makes that construction thread-safe.
    static TmvlCollectionFactory factory;
    return factory;
}

// Takes no lock itself: every caller here holds m_mutex around it.
const TmvlCollectionFactory::Entry* TmvlCollectionFactory::Find(std::string_view name) const
{
    const std::string_view wanted = platform::Trim(name);
    for (const Entry& entry : m_entries) {
        if (platform::EqualsIgnoreCase(entry.Name, wanted)) {
            return &entry;
        }
    }
    return nullptr;
}

void TmvlCollectionFactory::Registrar(std::string_view name, TMaker maker)
{
    const std::string trimmed(platform::Trim(name));
    if (trimmed.empty()) {
        throw EmvlNFSeCollectionException("Nome da coleção está vazio");
    }
    std::lock_guard lock(m_mutex);
    // Lookup and insert happen under one lock, so two threads cannot both add a name; names
    // differing only in case clash.
    if (Find(trimmed)) {
        throw EmvlNFSeCollectionException(platform::Format("Coleção \"%s\" já foi registrada.", trimmed));
    }
    m_entries.push_back({trimmed, maker});
}

std::unique_ptr<TmvlNFSeCollection> TmvlCollectionFactory::Criar(std::string_view name) const
{
    TMaker maker = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const Entry* entry = Find(name);
        if (!entry) {
            throw EmvlNFSeCollectionException(platform::Format("Coleção \"%s\" não foi encontrada.", name));
        }
        // Only the maker is copied out, so the maker runs after the lock is released and does not
        // block other callers.
        maker = entry->Maker;
    }
    if (!maker) {
        throw EmvlNFSeCollectionException(platform::Format(
            "A coleção \"%s\" é conhecida, mas ainda não está disponível nesta versão do emissor.", name));
    }
    std::unique_ptr<TmvlNFSeCollection> collection = maker();
    // The collection gets the name as the caller wrote it, untrimmed and in its own case, not the
    // registered spelling.
    collection->SetName(name);
    collection->RegistrarItens();
    return collection;
}

bool TmvlCollectionFactory::Existe(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    return Find(name) != nullptr;
}

std::vector<std::string> TmvlCollectionFactory::Nomes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const Entry& entry : m_entries) {
        names.push_back(entry.Name);
    }
    return names;
}
