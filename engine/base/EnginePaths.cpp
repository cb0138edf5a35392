#include "engine/base/EnginePaths.h"

#include "engine/base/mvlExceptions.h"
#include "platform/ProgramFolder.h"

std::string BaseFolderOrProgram(std::string_view baseFolder)
{
    if (baseFolder.empty()) {
        return platform::ProgramFolder();
    }
    return platform::IncludeTrailingSeparator(platform::NativePath(baseFolder));
}

std::string ResolvePath(std::string_view path, std::string_view baseFolder)
{
    const std::string base = BaseFolderOrProgram(baseFolder);
    // "\Log" in the configuration means the program's own Log folder, not the root's.
    const bool insideBase = !path.starts_with('/');
    const std::string native = platform::NativePath(path);
    const std::string candidate = insideBase ? platform::JoinPath(base, native) : native;
    std::string found = platform::FindFileIgnoringCase(candidate);
    const platform::PathKind kind = platform::KindOf(found);
    // Settings are resolved many times per operation: whatever exists inside the base proves
    // the base exists, so only a miss, or a path outside it, asks about the base itself.
    if ((kind == platform::PathKind::Missing || !insideBase) && !platform::DirectoryExists(base)) {
        throw EmvlNFSeFileNotFoundException("Não foi possível encontrar o Diretório Atual: " + base);
    }
    if (kind == platform::PathKind::Folder) {
        found = platform::IncludeTrailingSeparator(found);
    }
    return found;
}
