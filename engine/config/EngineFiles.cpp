/*
 * Finds an engine data file by walking an ordered list of candidate paths, trying each path's
 * Custom variant before the path itself. The answer is kept in one shared cache keyed by the whole
 * candidate list. A cached answer is reused only while the stamps of the folders searched stay the
 * same; when any folder has no stamp, the search runs uncached. Collection references can add up
 * to four ancestor folders to the list.
 */
#include "engine/config/EngineFiles.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/CollectionReferences.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/StampedCache.h"
#include "platform/TextRules.h"

#include <optional>
#include <vector>

namespace {

// The stamps of the folders that hold the candidates, empty when one cannot be trusted.
std::string SearchedFoldersStamp(const std::vector<std::string>& candidates)
{
    // Only adjacent candidates in the same folder are stamped once. A folder that appears again
    // later is stamped again. One folder without a stamp voids the whole result, so the caller
    // searches without the cache.
    std::string stamps;
    std::string previous;
    for (const std::string& candidate : candidates) {
        const std::string folder = platform::ExtractFilePath(candidate);
        if (folder == previous) {
            continue;
        }
        const std::string stamp = platform::SettledFolderStamp(folder);
        if (stamp.empty()) {
            return {};
        }
        stamps += stamp + '\n';
        previous = folder;
    }
    return stamps;
}

// found is filled only when the file exists and is left as it was otherwise.
bool ExistingFile(const std::string& path, std::string& found)
{
    std::optional<std::string> file = platform::FindRegularFile(path);
    if (file) {
        found = std::move(*file);
    }
    return file.has_value();
}

} // namespace

std::string CustomVariant(std::string_view fileName)
{
    const std::string native = platform::NativePath(fileName);
    const size_t slash = native.rfind('/');
    const size_t dot = native.rfind('.');
    std::string candidate;
    // A dot before the last slash belongs to a folder name, so the file has no extension. For
    // example, "a.d/file" gives "a.d/fileCustom" and "dir/map.txt" gives "dir/mapCustom.txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        candidate = native + "Custom";
    } else {
        candidate = native.substr(0, dot) + "Custom" + native.substr(dot);
    }
    std::string found;
    if (ExistingFile(candidate, found)) {
        return found;
    }
    // With no Custom file the caller's own name comes back unchanged, so callers compare the
    // result with their input to tell the two cases apart.
    return std::string(fileName);
}

std::string FindEngineFile(std::string_view templatesDir, std::string_view schemasDir, std::string_view city,
                           TEngineFileKind kind, std::string_view fileName, std::string_view collectionName,
                           std::string_view baseFolder)
{
    const std::string name = platform::NativePath(platform::Trim(fileName));
    if (name.empty()) {
        return {};
    }
    std::string base;
    switch (kind) {
    case TEngineFileKind::efkSchema:
        base = platform::IncludeTrailingSeparator(platform::NativePath(schemasDir));
        break;
    case TEngineFileKind::efkTemplate:
        base = platform::IncludeTrailingSeparator(platform::NativePath(templatesDir));
        break;
    case TEngineFileKind::efkPrintTemplate:
        // The print kind joins Impressao/ onto the templates folder; the other kinds only gain a
        // trailing separator.
        base = platform::JoinPath(platform::NativePath(templatesDir), "Impressao/");
        break;
    }
    const std::string self = name.starts_with('/') ? name : platform::JoinPath(BaseFolderOrProgram(baseFolder), name);
    // The order of the list is the search order: the name itself first, then the city, the
    // collection and its references, and the bare base folder last.
    std::vector<std::string> candidates {self};
    if (!platform::Trim(city).empty()) {
        candidates.push_back(platform::JoinPath(base, std::string(city) + "/" + name));
    }
    if (!platform::Trim(collectionName).empty()) {
        candidates.push_back(platform::JoinPath(base, std::string(collectionName) + "/" + name));
        // A collection may follow another that follows a reference: each level ships only what it
        // changes. The bound stops a table that names a collection as its own ancestor.
        std::string reference = CollectionDataReference(collectionName);
        // For example, collection A referring to B, which refers to C, adds base/B/name and then
        // base/C/name. A chain is cut after its fourth reference.
        for (int level = 0; level < 4 && !reference.empty(); ++level) {
            candidates.push_back(platform::JoinPath(base, reference + "/" + name));
            reference = CollectionDataReference(reference);
        }
    }
    candidates.push_back(platform::JoinPath(base, name));
    // A search that finds nothing throws, with its own message for efkTemplate.
    const auto search = [&] {
        for (const std::string& candidate : candidates) {
            std::string found;
            const std::string custom = CustomVariant(candidate);
            // custom equals candidate when no Custom file exists, which skips looking up the same
            // path twice.
            if (custom != candidate && ExistingFile(custom, found)) {
                return found;
            }
            if (ExistingFile(candidate, found)) {
                return found;
            }
        }
        if (kind == TEngineFileKind::efkTemplate) {
            throw EmvlNFSeFileNotFoundException(
                platform::Format("Arquivo de template não encontrado: \"%s\"", fileName));
        }
        throw EmvlNFSeFileNotFoundException(platform::Format("Arquivo não encontrado: \"%s\"", fileName));
    };
    // Every operation looks for its templates and mappings in up to a dozen places, most of
    // them empty. The answer holds while none of the folders searched changes.
    const std::string stamp = SearchedFoldersStamp(candidates);
    if (stamp.empty()) {
        return search();
    }
    // A single function-level cache shared by every call and created on first use.
    static platform::StampedCache<std::string> kept(128);
    std::string key;
    // The key is the full candidate list, so the same name looked up for another city, collection
    // or base folder gets a separate entry.
    for (const std::string& candidate : candidates) {
        key += candidate + '\n';
    }
    return kept.Get(key, stamp, search);
}
