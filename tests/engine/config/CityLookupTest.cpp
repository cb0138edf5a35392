#include "engine/config/CityLookup.h"

#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(CityLookup, DisplayNameAndStateFindTheEngineCity)
{
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nSAOPAULO=3550308\nBOTUCATUSP=3507506\n[BOTUCATUSP]\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "[botucatusp]\nNFSe=http://127.0.0.1/\n");
    platform::ForceDirectories(root + "NFSe/Engine/Esquemas/SAOPAULO");
    tests::WriteFile(root + "NFSe/Engine/Esquemas/SAOPAULO/MappingEnvioSincrono.txt", "");

    struct Row
    {
        const char* Nome;
        const char* UF;
        const char* CidadeEngine; // empty: no layout
        bool Homologacao;
        bool Sincrono;
    };
    const std::vector<Row> rows {
        {"São Paulo", "SP", "SAOPAULO", false, true}, {"Sao  Paulo", "SP", "SAOPAULO", false, true},
        {"São Paulo", "sp", "", false, false},        {"Botucatu", "SP", "BOTUCATUSP", true, false},
        {"Sorocaba", "SP", "", false, false}, // in the table, not in the locals file
        {"Curitiba", "PR", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Nome) + "/" + row.UF);
        const engine::TCidadeEngine city = engine::LocalizarCidade(row.Nome, row.UF, root);
        EXPECT_EQ(city.CidadeEngine, row.CidadeEngine);
        EXPECT_EQ(city.TipoLayout != 0, *row.CidadeEngine != '\0');
        EXPECT_EQ(city.ServidorHomologacao, row.Homologacao);
        EXPECT_EQ(city.MappingSincrono, row.Sincrono);
    }
}

// Beyond its own table the program serves what the installation says: a city of the locality
// list whose collection has a layout row, by its key with or without the state, never a city of
// the same name in another state, never one whose collection has no row.
TEST(CityLookup, ACityOutsideTheTableIsServedOnlyWithALayoutForItsCollection)
{
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "nfseLocais.ini",
                     "[LOCAIS]\nITAJUBAMG=3132404\n"
                     "[CAMPINAS]\nCollectionName=ABRASF22\n"
                     "[BELEM]\nCollectionName=ABRASF\n"
                     "[ITAJUBAMG]\nCollectionName=ABRASF\n"
                     "[CANOAS]\nCollectionName=IPM\n"
                     "[CUIABA]\nCollectionName=abrasf\n");
    tests::WriteFile(root + "nfseLayouts.ini",
                     "[COLECOES]\nABRASF=1\nABRASF22=2\n[CIDADES]\nITAJUBAMG=3;UTF-8\nCUIABA=x\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "[CAMPINAS]\nNFSe=http://127.0.0.1/\n");

    struct Row
    {
        const char* Nome;
        const char* UF;
        const char* CidadeEngine; // empty: no layout
        const char* CodigoIBGE;
        int TipoLayout;
        bool Utf8;
    };
    const std::vector<Row> rows {
        // Built-in alias with the state ("CAMPINASSP") names the engine's key.
        {"Campinas", "SP", "CAMPINAS", "3509502", 2, false},
        {"Belém", "PA", "BELEM", "1501402", 1, false},
        // The file's own line, and the city's row over its collection's.
        {"Itajubá", "MG", "ITAJUBAMG", "3132404", 3, true},
        {"Belém", "PB", "", "", 0, false},    // same name, another state
        {"Canoas", "RS", "", "", 0, false},   // a collection not built for the desktop
        {"Cuiabá", "MT", "", "", 0, false},   // a city row that says nothing readable
        {"Campinas", "sp", "", "", 0, false}, // the state as the table wants it
        {"Nenhures", "SP", "", "", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Nome) + "/" + row.UF);
        const engine::TCidadeEngine city = engine::LocalizarCidade(row.Nome, row.UF, root);
        EXPECT_EQ(city.CidadeEngine, row.CidadeEngine);
        EXPECT_EQ(city.CodigoIBGE, row.CodigoIBGE);
        EXPECT_EQ(city.TipoLayout, row.TipoLayout);
        EXPECT_EQ(city.Utf8, row.Utf8);
    }
    EXPECT_TRUE(engine::LocalizarCidade("Campinas", "SP", root).ServidorHomologacao);
}

// The two cities of the table whose layouts read the batch as UTF-8, and no other.
TEST(CityLookup, TheTableMarksItsUtf8Cities)
{
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nAMERICANA=3501608\nRIODEJANEIRO=3304557\nSOROCABA=3552205\n");
    EXPECT_TRUE(engine::LocalizarCidade("Americana", "SP", root).Utf8);
    EXPECT_TRUE(engine::LocalizarCidade("Rio de Janeiro", "RJ", root).Utf8);
    EXPECT_FALSE(engine::LocalizarCidade("Sorocaba", "SP", root).Utf8);
}

// The desktop finds any municipality by its name and state through the shipped files: served as
// the municipality table routes it, a moved city of the program's table writing the batch of
// the collection the issuer's route picks, and the table's test server counting as one.
TEST(CityLookup, ShippedFilesServeWhatTheMunicipalityTableRoutes)
{
    const std::string root = tests::TempDir() + "instalacao/";
    platform::ForceDirectories(root);
    for (const char* name : {"nfseLocais.ini", "nfseServidoresProd.ini", "nfseServidoresHom.ini", "nfseLayouts.ini",
                             "nfseMunicipios.txt"}) {
        tests::WriteFile(root + name, tests::ReadFile(tests::SourceDir() + "data/" + name));
    }
    struct Row
    {
        const char* Nome;
        const char* UF;
        bool RotaMunicipal;
        const char* CidadeEngine; // empty: no layout
        const char* CodigoIBGE;
        int TipoLayout;
        bool Homologacao;
    };
    const std::vector<Row> rows {
        {"Guarulhos", "SP", false, "GUARULHOS", "3518800", 1, true}, // a key of the engine's list
        {"Taubaté", "SP", false, "TAUBATESP", "3554102", 1, true},   // a city the list lacked
        {"Botucatu", "SP", false, "BOTUCATUSP", "3507506", 1, true}, // moved: the national batch
        {"Botucatu", "SP", true, "BOTUCATUSP", "3507506", 5, false}, // the former provider's
        {"Imperatriz", "MA", true, "IMPERATRIZMA", "2105302", 1, false},
        {"Alfenas", "MG", false, "", "", 0, false},      // the table routes it nowhere
        {"São Domingos", "SP", false, "", "", 0, false}, // no city of that name there
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Nome) + "/" + row.UF + (row.RotaMunicipal ? " M" : ""));
        const engine::TCidadeEngine city = engine::LocalizarCidade(row.Nome, row.UF, root, row.RotaMunicipal);
        EXPECT_EQ(city.CidadeEngine, row.CidadeEngine);
        EXPECT_EQ(city.CodigoIBGE, row.CodigoIBGE);
        EXPECT_EQ(city.TipoLayout, row.TipoLayout);
        EXPECT_EQ(city.ServidorHomologacao, row.Homologacao);
    }
}
