#pragma once

#include "platform/ShippedText.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class IniFile;
}

namespace providers {

// Where RetornaCampoComum finds each common field in the documents of one model: an XPath per
// field, in the order of the field's number, "%d" standing for the index asked. A model adds
// its fields by shipping its rows, not code.
struct FieldRows
{
    static constexpr size_t kFieldCount = 9;
    std::array<std::string, kFieldCount> XPaths;

    // Every field needs its row: a missing one fails with EmvlNFSeException naming it, so a
    // model's file that lost a line is told apart from a document without the field.
    static FieldRows FromIni(const platform::IniFile& ini);
    // The rows shipped in the model's template folder, read once.
    static const FieldRows& Of(std::string_view model);
};

// The file name of the rows beside a model's other templates.
inline constexpr std::string_view kFieldRowsFile = "CamposComuns.ini";

// The shipped rows files, by model, as the build read them.
std::span<const platform::ShippedText> ShippedFieldRowsTexts();

} // namespace providers
