#pragma once

#include <string>
#include <string_view>

// The file with "Custom" before its extension when that file exists, else the name.
std::string CustomVariant(std::string_view fileName);

enum class TEngineFileKind
{
    efkSchema = 0,
    efkTemplate = 1,
    efkPrintTemplate = 2
};

// The first existing of: the name itself, base/<city>/name, base/<collection>/name,
// base/<the collection's reference>/name, base/name (each preferring its Custom variant); base
// is the schemas folder, the templates folder or its "Impressao" subfolder by kind. A relative
// name is taken in baseFolder (empty: the program folder). Empty name: empty result. None:
// EmvlNFSeFileNotFoundException. The references come from engine/config/CollectionReferences.h.
std::string FindEngineFile(std::string_view templatesDir, std::string_view schemasDir, std::string_view city,
                           TEngineFileKind kind, std::string_view fileName, std::string_view collectionName,
                           std::string_view baseFolder = {});
