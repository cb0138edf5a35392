#include "engine/config/Municipalities.h"

#include "engine/base/mvlExceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string InstalledTable()
{
    return tests::SourceDir() + "data/" + std::string(engine::kArquivoMunicipios);
}

constexpr const char* kHeader = "# teste\nversao\tteste\n"
                                "colunas\tibge\tuf\tnome\tchave\tcolecao\tversao\tfonte\tdata\tproducao\thomologacao\t"
                                "fonte_enderecos\tdata_enderecos\tnota\n";

} // namespace

// The installed table names each of the 5,570 municipalities once, and each is found again by
// its code, by its name and state, by its key with the state, and by its name alone unless
// another state has a city of that name, which then asks for the state.
TEST(MunicipalityTable, EveryInstalledMunicipalityResolves)
{
    const auto table = engine::MunicipalityTable::Load(InstalledTable());
    ASSERT_EQ(table->Rows().size(), 5570u);
    std::set<std::string> codes;
    for (const engine::Municipality& city : table->Rows()) {
        SCOPED_TRACE(city.Code + " " + city.Name + "/" + city.State);
        EXPECT_TRUE(codes.insert(city.Code).second);
        EXPECT_EQ(engine::MunicipalityKey(city.Name), city.Key);
        EXPECT_EQ(table->Find(city.Code).City, &city);
        EXPECT_EQ(table->ByNameAndState(city.Name, city.State), &city);
        // Two cities only this form cannot tell apart: Aracatu/BA's key with its state is the
        // key of Araçatuba (SP), whose own name wins.
        const engine::MunicipalityTable::Found byKey = table->Find(city.Key + city.State);
        if (city.Code == "2902005" || city.Code == "2915106") {
            EXPECT_EQ(byKey.City->Key, city.Key + city.State);
        } else {
            EXPECT_EQ(byKey.City, &city);
        }
        const engine::MunicipalityTable::Found byName = table->Find(city.Name);
        if (byName.City == nullptr) {
            EXPECT_GT(byName.States.size(), 1u);
            EXPECT_NE(std::find(byName.States.begin(), byName.States.end(), city.State), byName.States.end());
        } else {
            EXPECT_EQ(byName.City, &city);
        }
        // A route names its source and date; an unrouted city says why and has no address.
        if (city.Collection.empty()) {
            EXPECT_FALSE(city.Note.empty());
            EXPECT_TRUE(city.Production.empty());
            EXPECT_TRUE(city.Homologation.empty());
        } else {
            EXPECT_FALSE(city.Source.empty());
            EXPECT_EQ(city.Date.size(), 10u);
        }
        if (!city.Production.empty()) {
            EXPECT_FALSE(city.AddressSource.empty());
            // The national service's one address comes from its documentation, which is undated.
            if (city.Collection == "Nacional") {
                EXPECT_EQ(city.Production, "https://sefin.nfse.gov.br/SefinNacional");
                EXPECT_EQ(city.AddressDate, "");
            } else {
                EXPECT_EQ(city.AddressDate.size(), 10u);
            }
        }
    }
}

// The disagreements as the installed table settles them.
TEST(MunicipalityTable, InstalledRoutesFollowTheNewestDatedSource)
{
    const auto table = engine::MunicipalityTable::Load(InstalledTable());
    struct Row
    {
        const char* Name;
        const char* Code;
        const char* Collection; // empty: not routed
        const char* Production;
        const char* NoteHas;
    };
    const Row rows[] = {
        // Moved to the national service by the 2026 list; the 2024 provider stays as a note.
        {"MovedCity", "3507506", "Nacional", "https://sefin.nfse.gov.br/sefinnacional", "Fiorilli"},
        {"MovedCityTwo", "3538709", "Nacional", "https://sefin.nfse.gov.br/sefinnacional", "SimplISS"},
        // Two sources: a 2026 list names an unbuilt provider over the 2024 GINFES entry.
        {"TwoSources", "3547809", "", "", "giss"},
        // A mapping that is only similar routes nothing.
        {"OnlySimilar", "3501608", "", "", "coleção só semelhante"},
        // A hand-checked row wins with its own address.
        {"HandChecked", "3552205", "ABRASF22", "https://notafiscal.sorocaba.sp.gov.br/", "DSF"},
        // A collection other than the national one, routed with the source's address.
        {"Ginfes", "3548708", "GINFES", "https://producao.ginfes.com.br/ServiceGinfesImpl", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const engine::Municipality* city = table->ByCode(row.Code);
        ASSERT_NE(city, nullptr);
        EXPECT_EQ(city->Collection, row.Collection);
        EXPECT_TRUE(city->Production.starts_with(row.Production)) << city->Production;
        EXPECT_NE(city->Note.find(row.NoteHas), std::string::npos) << city->Note;
    }
    // A city no source names a provider for.
    size_t unnamed = 0;
    for (const engine::Municipality& city : table->Rows()) {
        unnamed += city.Note.find("não nomeia o provedor") != std::string::npos ||
            city.Note.find("nenhuma fonte nomeia") != std::string::npos;
    }
    EXPECT_GT(unnamed, 0u);
}

TEST(MunicipalityTable, FindsByCodeNameKeyAndAsksForTheStateOfASharedName)
{
    const std::string file = tests::TempDir() + "nfseMunicipios.txt";
    tests::WriteFile(file,
                     std::string(kHeader) +
                         "3550308\tSP\tSão Paulo\tSAOPAULO\tSaoPaulo\t1\tf\t2026-01-01\thttp://a/\t\tf\t2026-"
                         "01-01\t\n"
                         "5219001\tGO\tSão Domingos\tSAODOMINGOS\t\t\t\t\t\t\t\t\tnão roteada\n"
                         "2929701\tBA\tSão Domingos\tSAODOMINGOS\t\t\t\t\t\t\t\t\tnão roteada\n"
                         "1100015\tRO\tAlta Floresta D'Oeste\tALTAFLORESTADOESTE\t\t\t\t\t\t\t\t\tx\n");
    const auto table = engine::MunicipalityTable::Load(file);
    struct Row
    {
        const char* Text;
        const char* Code; // empty: none
        std::vector<std::string> States;
    };
    const Row rows[] = {
        {"3550308", "3550308", {}},
        {" São Paulo ", "3550308", {}},
        {"sao  paulo", "3550308", {}},
        {"SAOPAULOSP", "3550308", {}},
        {"SAOPAULORJ", "", {}},
        {"São Domingos", "", {"BA", "GO"}},
        {"SAODOMINGOSGO", "5219001", {}},
        {"Alta Floresta D'Oeste", "1100015", {}},
        {"ALTAFLORESTADOESTERO", "1100015", {}},
        {"9999999", "", {}},
        {"Nenhures", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        const engine::MunicipalityTable::Found found = table->Find(row.Text);
        EXPECT_EQ(found.City == nullptr ? std::string() : found.City->Code, row.Code);
        EXPECT_EQ(found.States, row.States);
    }
    EXPECT_EQ(table->ByNameAndState("Sao Domingos", "BA")->Code, "2929701");
    EXPECT_EQ(table->ByNameAndState("São Domingos", "SP"), nullptr);
}

TEST(MunicipalityTable, AMissingFileIsAnEmptyTableAndABrokenOneIsRefused)
{
    EXPECT_TRUE(engine::MunicipalityTable::Load(tests::TempDir() + "nenhum.txt")->Rows().empty());
    const std::string broken = tests::TempDir() + "quebrada.txt";
    tests::WriteFile(broken, std::string(kHeader) + "3550308\tSP\tSão Paulo\n");
    try {
        (void)engine::MunicipalityTable::Load(broken);
        FAIL() << "a broken table was read";
    } catch (const EmvlNFSeLocaisIniException& error) {
        EXPECT_NE(std::string(error.what()).find("linha 4"), std::string::npos) << error.what();
    }
}

TEST(MunicipalityTable, InstalledTableIsTheGeneratorOutput)
{
    if (!tests::HaveStandards()) {
        return;
    }
    const std::string out = tests::TempDir() + "nfseMunicipios.txt";
    const tests::ProgramRun run =
        tests::RunProgram("/usr/bin/python3",
                          {tests::SourceDir() + "scripts/city-tables.py", tests::StandardsDir() + "cidades",
                           tests::SourceDir() + "data/NFSe/Engine/Templates/Impressao/municipios.txt", out});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_TRUE(tests::ReadFile(out) == tests::ReadFile(InstalledTable()))
        << "data/nfseMunicipios.txt difere da saída de scripts/city-tables.py: gere de novo";
}
