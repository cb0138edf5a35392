/*
 * Turns the embedded dialect files into the command line's choices, and the command-line settings
 * into the values those files expand. KnownDialects builds its list once, keeping each file whose
 * head LinhaDeComando is "1" or unset. Each choice's Rows loads and builds the operations only
 * when it is called with ledgers and settings. FindDialect searches that cached list, so the
 * pointers it returns stay valid.
 */
#include "tools/citysim/DialectCatalog.h"

#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <filesystem>

namespace tools {

// An empty setting still goes in, and RawValue treats it as absent and falls back to a [Valores]
// row.
DialectValues DialectSettings::Values() const
{
    DialectValues values = {{"ns-servico", ServiceNamespace},
                            {"ns-esquema", SchemaNamespace},
                            {"ns-cidade", CityNamespace},
                            {"esquema-faixa", RangeSchema}};
    // An absolute folder: the validator joins a schema's folder with its name.
    if (!SchemaRoot.empty()) {
        values["esquemas"] = platform::IncludeTrailingSeparator(std::filesystem::absolute(SchemaRoot).string());
    }
    return values;
}

std::string DialectSettings::Abrasf100Folder() const
{
    // Expanded like any file value, so it may refer to other values; throws std::invalid_argument
    // when neither the settings nor any file give it.
    return DialectValue("esquemas100", Values());
}

std::string DialectSettings::Abrasf2Schema() const
{
    return DialectValue("esquema2", Values());
}

const std::vector<DialectChoice>& KnownDialects()
{
    static const std::vector<DialectChoice> dialects = [] {
        std::vector<DialectChoice> choices;
        for (const DialectFile& file : DialectFiles()) {
            const std::string name(file.Name);
            if (DialectSetting(name, "LinhaDeComando", "1") != "1") {
                continue;
            }
            choices.push_back(
                {.Name = name,
                 .Needs = DialectSetting(name, "Ajuda", ""),
                 .Rows = [name](Abrasf100City& ledger100, Abrasf2City& ledger2, const DialectSettings& settings) {
                     return DialectRows(name, {.Abrasf100 = &ledger100, .Abrasf2 = &ledger2}, settings.Values());
                 }});
        }
        return choices;
    }();
    return dialects;
}

const DialectChoice* FindDialect(std::string_view name)
{
    for (const DialectChoice& dialect : KnownDialects()) {
        if (platform::EqualsIgnoreCase(dialect.Name, name)) {
            return &dialect;
        }
    }
    return nullptr;
}

} // namespace tools
