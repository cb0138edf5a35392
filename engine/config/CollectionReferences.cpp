/*
 * Keeps one process-wide map from a collection name to its reference collection. Names are
 * upper-cased in ASCII, so lookups ignore letter case, and a mutex guards every read and write.
 */
#include "engine/config/CollectionReferences.h"

#include "platform/TextRules.h"

#include <map>
#include <mutex>

namespace {

struct DataReferences
{
    std::mutex Mutex;
    std::map<std::string, std::string> ByFoldedName;
};

DataReferences& References()
{
    // A function-local static, so the map exists at the first call whatever the order of static
    // initialization.
    static DataReferences references;
    return references;
}

} // namespace

void SetCollectionDataReference(std::string_view collection, std::string_view reference)
{
    DataReferences& references = References();
    const std::lock_guard lock(references.Mutex);
    // Registering the same name again replaces its reference.
    references.ByFoldedName[platform::UpperAscii(collection)] = std::string(reference);
}

std::string CollectionDataReference(std::string_view collection)
{
    DataReferences& references = References();
    const std::lock_guard lock(references.Mutex);
    const auto found = references.ByFoldedName.find(platform::UpperAscii(collection));
    return found == references.ByFoldedName.end() ? std::string() : found->second;
}
