#include "providers/CollectionTable.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

// The names the cities' locals files use, in registration order.
const std::vector<std::string> kGolden = {
    "ABRASF",     "ABACO",         "Curitiba",     "RioDeJaneiro", "ABRASF22",    "GovDigital",  "BeloHorizonte",
    "DSF",        "SaoPaulo",      "GINFES",       "TIPLAN",       "BLUMENAU",    "EQUIPLANO",   "BETHA",
    "GOVBR",      "CSM",           "FissLex",      "WebIss",       "SIMPLISS",    "PontaGrossa", "THEMA",
    "PUBLICA",    "Maringa",       "Lexsom",       "SAATRI",       "ISSSIMPLES",  "Saturno",     "MaisISS",
    "SIL",        "GOIANIA",       "INFISC",       "ISSONLINE",    "AUAD",        "Osasco",      "LONDRINA",
    "IPM",        "Fiorilli",      "ISSNETONLINE", "NATAL",        "SIGISS",      "Abrasf21",    "FGMAISS",
    "SIM",        "ISSIntel",      "SEMFAZONLINE", "Prodata",      "ISSWEB",      "METROPOLIS",  "DEVEL",
    "TECSYSTEM",  "EReceita",      "Tinus",        "ISSDIGITAL",   "MAKERPLANET", "Governa",     "INTERSOL",
    "Actcon",     "TecnoSistemas", "El",           "Consist",      "Agili",       "GovBR20",     "Conam",
    "SISTEMAS4R", "Salvador",      "Nacional"};

} // namespace

TEST(CollectionTable, EveryRowIsRegisteredOnceAndCreatedOrRefusedByName)
{
    providers::RegisterCollections();
    providers::RegisterCollections();
    std::vector<std::string> names;
    for (const providers::CollectionRow& row : providers::CollectionRows()) {
        names.emplace_back(row.Name);
    }
    EXPECT_EQ(names, kGolden);

    TmvlCollectionFactory& factory = TmvlCollectionFactory::Instance();
    for (const providers::CollectionRow& row : providers::CollectionRows()) {
        SCOPED_TRACE(row.Name);
        EXPECT_THROW(factory.Registrar(platform::LowerAscii(row.Name), row.Make), EmvlNFSeCollectionException);
        for (const std::string& asked :
             {std::string(row.Name), platform::UpperAscii(row.Name), platform::LowerAscii(row.Name)}) {
            if (row.Make) {
                const auto collection = factory.Criar(asked);
                EXPECT_EQ(collection->Name(), asked);
                EXPECT_GT(collection->Itens().Count(), 0u);
            } else {
                try {
                    (void)factory.Criar(asked);
                    ADD_FAILURE() << "criou " << asked;
                } catch (const EmvlNFSeCollectionException& error) {
                    EXPECT_THAT(error.what(), testing::HasSubstr("\"" + asked + "\""));
                    EXPECT_THAT(error.what(), testing::HasSubstr("ainda não está disponível"));
                }
            }
        }
    }
}

TEST(CollectionTable, AnUnbuiltCollectionFailsBeforeAnythingIsLoggedOrSent)
{
    providers::RegisterCollections();
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nCIDADEGXX=9999990\n[CIDADEGXX]\nCollectionName=salvador\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "[CIDADEGXX]\nNFSe=http://127.0.0.1:9/nfse\n");
    TmvlNFSe engine(root);
    engine.CarregarLocais();
    engine.SetCidade("CIDADEGXX");
    int logs = 0;
    engine.SetOnLog([&](const std::string&, const std::string&, const std::string&) { ++logs; });
    try {
        (void)engine.ExecutarComando("Enviar_ViaProxy");
        FAIL() << "nenhum erro";
    } catch (const EmvlNFSeException& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("\"salvador\""));
    }
    EXPECT_EQ(logs, 0);
    EXPECT_FALSE(platform::DirectoryExists(root + "Log"));
}

// The desktop program lets a city through when the installation gives its collection a layout:
// a row for a collection that is not built would send an office's batch to a certain failure.
TEST(CollectionTable, TheDesktopLayoutsNameOnlyBuiltCollections)
{
    const platform::IniFile layouts(tests::SourceDir() + "data/nfseLayouts.ini");
    const auto rows = layouts.ReadSectionValues("COLECOES");
    ASSERT_FALSE(rows.empty());
    const auto table = providers::CollectionRows();
    for (const auto& [name, layout] : rows) {
        SCOPED_TRACE(name);
        const auto row = std::find_if(table.begin(), table.end(), [&](const providers::CollectionRow& r) {
            return platform::EqualsIgnoreCase(r.Name, name);
        });
        ASSERT_NE(row, table.end());
        EXPECT_NE(row->Make, nullptr);
    }
}
