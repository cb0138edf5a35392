#include "engine/base/ShippedRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// What a city or provider asks beyond its model, and the provider folder a city's folder borrows,
// are found by the city's key or the mapping's path, in any letter case, and nothing is found for a name without rows:
// a misspelt section or a file left out of the build would silently drop a city's rule.
TEST(ShippedRules, CitiesAndProvidersFindTheirRowsByName)
{
    struct Row
    {
        const char* Name;
        std::function<std::string()> Rule;
        std::string Expected;
    };
    const Row rows[] = {
        {"IssuerCpfInTheCnpj", [] { return engine::CityRule("fortaleza", "CpfNoCnpj"); }, "1"},
        {"CancelCodeOfAnotherCity", [] { return engine::CityRule("PRIMAVERADOLESTE", "CodigoIBGECancelamento"); },
         "5107040"},
        {"CancelCodeAndClassicMethods", [] { return engine::CityRule("Canoas", "MetodosClassicos"); }, "1"},
        {"CityWithoutRows", [] { return engine::CityRule("SAOPAULO", "MetodosClassicos"); }, ""},
        {"NoCity", [] { return engine::CityRule("", "CpfNoCnpj"); }, ""},
        {"ProviderNamedByTheMappingsPath",
         [] { return engine::ProviderRule("/opt/NFSe/Engine/Esquemas/ginfes/Mapping.txt", "CpfDoEmissorNoCnpj"); },
         "1"},
        {"ProviderWithoutRows",
         [] { return engine::ProviderRule("/opt/NFSe/Engine/Esquemas/ABRASF/Mapping.txt", "CpfDoEmissorNoCnpj"); }, ""},
        // The provider's folder is used as written: on a case-sensitive file system "MaisIss" and
        // "MAISISS" are two folders.
        {"CityFolderInAnyCase", [] { return engine::ProviderFolderOfCity("mandaguaripr"); }, "MaisIss"},
        {"ProviderFolderAsWritten", [] { return engine::ProviderFolderOfCity("SaoMateusES"); }, "EL"},
        {"CityFolderWithoutProvider", [] { return engine::ProviderFolderOfCity("NENHUMA"); }, ""},
        {"NoCityFolder", [] { return engine::ProviderFolderOfCity(""); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Rule(), row.Expected);
    }
}

} // namespace
