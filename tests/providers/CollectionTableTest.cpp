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
#include <filesystem>
#include <map>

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

namespace {

// The entry of `folder` named `name` without regard to case, as the engine finds its files; empty
// when there is none.
std::string EntryIgnoringCase(const std::string& folder, std::string_view name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (platform::EqualsIgnoreCase(entry.path().filename().string(), name)) {
            return entry.path().string();
        }
    }
    return {};
}

// The folders a collection reads its installation data from, nearest first: its own, then its
// references' along the rows.
std::vector<std::string> DataChain(const providers::CollectionRow& row)
{
    std::vector<std::string> chain {row.Name};
    for (const char* reference = row.DataFrom; reference && chain.size() < 5;) {
        chain.emplace_back(reference);
        const providers::CollectionRow* next = providers::FindCollectionRow(reference);
        reference = next ? next->DataFrom : nullptr;
    }
    return chain;
}

// The first folder of the chain under `base` that exists and, when `file` is given, holds it.
std::string FirstFolderOf(const std::string& base, const providers::CollectionRow& row, std::string_view file = {})
{
    for (const std::string& name : DataChain(row)) {
        const std::string folder = EntryIgnoringCase(base, name);
        if (!folder.empty() && std::filesystem::is_directory(folder) &&
            (file.empty() || !EntryIgnoringCase(folder, file).empty())) {
            return folder;
        }
    }
    return {};
}

struct KnownGap
{
    const char* Name;
    const char* Why;
};

// A provider that publishes no schema: its cities run with ValidarEsquema=0.
const KnownGap kWithoutSchemas[] = {
    {"SIGISS", "o provedor não publica esquema"},
};

// A model whose code names the folder it reads, instead of following its row's reference.
struct ReadsFolder
{
    const char* Name;
    const char* Folder;
};
const ReadsFolder kModelFolders[] = {
    {"BLUMENAU", "SaoPaulo"},
};

template <class Rows>
const char* GapOf(const Rows& rows, std::string_view name)
{
    for (const auto& row : rows) {
        if (platform::EqualsIgnoreCase(row.Name, name)) {
            return row.Why;
        }
    }
    return nullptr;
}

} // namespace

// Every registered name is one row, and a class with code of its own makes exactly one row, so a
// base class that asks for its own row gets it and not a sibling's.
TEST(CollectionTable, EveryNameHasOneRowAndEveryOwnClassOneMaker)
{
    providers::RegisterCollections();
    const auto rows = providers::CollectionRows();
    const std::vector<std::string> registered = TmvlCollectionFactory::Instance().Nomes();
    EXPECT_EQ(registered.size(), rows.size());
    for (const std::string& name : registered) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            std::ranges::count_if(
                rows, [&](const providers::CollectionRow& row) { return platform::EqualsIgnoreCase(row.Name, name); }),
            1);
        ASSERT_NE(providers::FindCollectionRow(platform::LowerAscii(name)), nullptr);
        EXPECT_EQ(providers::FindCollectionRow(platform::LowerAscii(name))->Name, name);
    }
    for (const providers::CollectionRow& row : rows) {
        SCOPED_TRACE(row.Name);
        if (!row.Make) {
            EXPECT_EQ(row.ClassName, nullptr);
            EXPECT_EQ(row.Customise, nullptr);
            EXPECT_EQ(row.Layout, 0);
            continue;
        }
        if (row.ClassName) {
            // A collection made of its reference and its row shows the class name of its row.
            EXPECT_STREQ(TmvlCollectionFactory::Instance().Criar(row.Name)->ClassName(), row.ClassName);
        } else {
            EXPECT_EQ(row.Customise, nullptr) << "só uma coleção feita da sua linha recebe substituições";
            EXPECT_EQ(&providers::RowMadeBy(row.Make), &row);
        }
    }
    EXPECT_EQ(providers::FindCollectionRow("SemLinha"), nullptr);
}

// A built collection finds its templates, its schemas and its answer rows in the installation
// data, in its own folder or a reference's along its row. A row added without them fails here,
// naming the collection, before an office's first batch does.
TEST(CollectionTable, EveryBuiltRowHasItsTemplatesSchemasAndAnswerRows)
{
    const std::string engine = tests::SourceDir() + "data/NFSe/Engine/";
    const std::string templates = engine + "Templates";
    const std::string schemas = engine + "Esquemas";
    for (const providers::CollectionRow& row : providers::CollectionRows()) {
        if (!row.Make) {
            continue;
        }
        SCOPED_TRACE(row.Name);
        const char* modelFolder = nullptr;
        for (const ReadsFolder& model : kModelFolders) {
            modelFolder = platform::EqualsIgnoreCase(model.Name, row.Name) ? model.Folder : modelFolder;
        }
        if (modelFolder) {
            EXPECT_TRUE(std::filesystem::is_directory(templates + "/" + modelFolder)) << modelFolder;
            EXPECT_TRUE(std::filesystem::is_directory(schemas + "/" + modelFolder)) << modelFolder;
        } else {
            EXPECT_NE(FirstFolderOf(templates, row), "") << row.Name << " sem pasta de templates";
            if (const char* why = GapOf(kWithoutSchemas, row.Name)) {
                EXPECT_EQ(FirstFolderOf(schemas, row), "")
                    << row.Name << " já tem esquemas: tire-o de kWithoutSchemas (" << why << ")";
            } else {
                EXPECT_NE(FirstFolderOf(schemas, row), "") << row.Name << " sem pasta de esquemas";
            }
        }
        // Every collection that sends reads its answers by rows: a lot must never reach a city whose
        // answer nothing can read.
        EXPECT_NE(FirstFolderOf(templates, row, "Respostas.ini"), "") << row.Name << " sem Respostas.ini";
    }
}

// The installation's nfseLayouts.ini is read by the desktop program, which cannot reach the rows:
// it must say what the rows say, both ways.
TEST(CollectionTable, TheDesktopLayoutsAreTheRowsLayouts)
{
    const platform::IniFile layouts(tests::SourceDir() + "data/nfseLayouts.ini");
    std::map<std::string, std::string> written;
    for (const auto& [name, layout] : layouts.ReadSectionValues("COLECOES")) {
        written[platform::UpperAscii(name)] = layout;
    }
    for (const providers::CollectionRow& row : providers::CollectionRows()) {
        SCOPED_TRACE(row.Name);
        const auto found = written.find(platform::UpperAscii(row.Name));
        if (row.Layout == 0) {
            EXPECT_EQ(found, written.end()) << "nfseLayouts.ini dá layout a " << row.Name << ", a linha não";
            continue;
        }
        ASSERT_NE(found, written.end()) << "falta " << row.Name << " em nfseLayouts.ini";
        EXPECT_EQ(found->second, std::to_string(row.Layout) + (row.Utf8Layout ? ";UTF-8" : ""));
        written.erase(found);
    }
    EXPECT_THAT(written, testing::IsEmpty());
}
