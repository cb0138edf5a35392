#include "tools/citysim/DialectCatalog.h"

#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/FollowerDialects.h"
#include "tools/citysim/ProviderDialects.h"

#include <filesystem>
#include <stdexcept>

namespace tools {
namespace {

const std::string& Required(const std::string& value, const char* option)
{
    if (value.empty()) {
        throw std::invalid_argument(std::string("este dialeto precisa de ") + option);
    }
    return value;
}

// The schema folder as an absolute path: the validator joins a schema's folder with its name.
std::string Root(const std::string& schemaRoot)
{
    return platform::IncludeTrailingSeparator(std::filesystem::absolute(Required(schemaRoot, "--esquemas")).string());
}

} // namespace

std::string DialectSettings::Abrasf100Folder() const
{
    return Root(SchemaRoot) + "ABRASF/";
}

std::string DialectSettings::ProviderFolder(std::string_view collection) const
{
    return Root(SchemaRoot) + std::string(collection) + "/";
}

std::string DialectSettings::Abrasf2Schema() const
{
    return Root(SchemaRoot) + "ABRASF22/nfse.xsd";
}

const std::vector<DialectChoice>& KnownDialects()
{
    static const std::vector<DialectChoice> dialects = {
        {"CSM", "--ns-servico URI --ns-esquema URI",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return CsmDialect(city, settings.Abrasf100Folder(), Required(settings.ServiceNamespace, "--ns-servico"),
                               Required(settings.SchemaNamespace, "--ns-esquema"));
         }},
        {"METROPOLIS", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return MetropolisDialect(city, settings.Abrasf100Folder(), settings.Abrasf2Schema());
         }},
        {"TECSYSTEM", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return TecSystemDialect(city, settings.Abrasf100Folder(), settings.Abrasf2Schema());
         }},
        {"EReceita", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return EReceitaDialect(city, settings.Abrasf2Schema());
         }},
        {"Actcon", "--ns-cidade URI",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return ActconDialect(city, settings.Abrasf2Schema(), Required(settings.CityNamespace, "--ns-cidade"));
         }},
        {"TecnoSistemas", "--esquema-faixa ESQUEMA.xsd",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return TecnoSistemasDialect(city, settings.Abrasf2Schema(),
                                         Required(settings.RangeSchema, "--esquema-faixa"));
         }},
        {"Consist", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return ConsistDialect(city, settings.Abrasf2Schema());
         }},
        {"GovBR20", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return GovBr20Dialect(city, settings.Abrasf2Schema());
         }},
        {"ISSNETONLINE", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return IssNetOnlineDialect(city, settings.Abrasf100Folder(),
                                        settings.ProviderFolder("ISSNETONLINE") + "servico_enviar_lote_rps_envio.xsd");
         }},
        {"SIM", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return SimDialect(city, settings.Abrasf2Schema());
         }},
        {"ISSWEB", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return IssWebDialect(city, settings.Abrasf2Schema());
         }},
        // The city expects the production flag: a simulator stands in for a production service.
        {"ISSDIGITAL", "",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return IssDigitalDialect(city, settings.Abrasf2Schema(), true);
         }},
        {"SISTEMAS4R", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return Sistemas4RDialect(city, settings.Abrasf100Folder());
         }},
        {"MAKERPLANET", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return MakerPlanetDialect(city, settings.Abrasf100Folder());
         }},
        {"ABACO", "",
         [](Abrasf100City& city, Abrasf2City&, const DialectSettings& settings) {
             return AbacoDialect(city, settings.Abrasf100Folder());
         }},
        {"Maringa", "--esquema-faixa ESQUEMA.xsd",
         [](Abrasf100City&, Abrasf2City& city, const DialectSettings& settings) {
             return MaringaDialect(city, settings.Abrasf2Schema(), Required(settings.RangeSchema, "--esquema-faixa"));
         }},
    };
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
