/*
 * Tests FindEngineFile, which picks a file by name from several candidate places for a city and a
 * collection and returns its path, throwing a kind-specific error when none exists. Each file's
 * text is its own path, and files are added one at a time so each addition shows which candidate
 * now wins. Further tests check that results remembered for folders that stood still still notice
 * later additions and removals, and that a collection following a reference falls back to the
 * reference's folder.
 */
#include "engine/config/EngineFiles.h"

#include "engine/base/mvlExceptions.h"
#include "engine/config/CollectionReferences.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// A file whose text is its own path: what a lookup found is read off its name.
void PutNamedAfterItself(const std::string& path)
{
    // Parent folders are created first so the file can be written at any depth.
    platform::ForceDirectories(platform::ExtractFilePath(path));
    tests::WriteFile(path, path);
}

} // namespace

TEST(EngineFiles, FindEngineFileTriesItsCandidatesInOrder)
{
    const std::string root = tests::TempDir();
    const std::string templates = root + "Engine.v2/Templates/";
    const std::string schemas = root + "Engine.v2/Esquemas/";
    PutNamedAfterItself(schemas + "Mapping.txt");
    // Only the file at the top of the schemas folder exists, so it is found; each file added after
    // it outranks the ones before.
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkSchema, "Mapping.txt", "ABRASF", root),
              schemas + "Mapping.txt");
    PutNamedAfterItself(schemas + "ABRASF/Mapping.txt");
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkSchema, "Mapping.txt", "ABRASF", root),
              schemas + "ABRASF/Mapping.txt");
    PutNamedAfterItself(schemas + "CURITIBA/Mapping.txt");
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkSchema, "Mapping.txt", "ABRASF", root),
              schemas + "CURITIBA/Mapping.txt");
    // The Custom file beside it wins, even under a folder whose name has a dot.
    PutNamedAfterItself(schemas + "CURITIBA/MappingCustom.txt");
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkSchema, "Mapping.txt", "ABRASF", root),
              schemas + "CURITIBA/MappingCustom.txt");
    // A file named as it stands comes first; the city's folder is matched without case.
    PutNamedAfterItself(root + "Mapping.txt");
    // A name that already exists relative to the program folder beats every engine folder.
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkSchema, "Mapping.txt", "ABRASF", root),
              root + "Mapping.txt");
    PutNamedAfterItself(templates + "Impressao/curitiba/Modelo.rtm");
    // Print templates are sought under Templates/Impressao in the city's folder, here spelt
    // lowercase, with no collection given.
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkPrintTemplate, "Modelo.rtm", "", root),
              templates + "Impressao/curitiba/Modelo.rtm");

    // A blank name yields an empty path instead of an error.
    EXPECT_EQ(FindEngineFile(templates, schemas, "CURITIBA", TEngineFileKind::efkTemplate, "  ", "ABRASF", root), "");
    struct Missing
    {
        TEngineFileKind Kind;
        const char* Message;
    };
    // Only the template kind's message says "template"; schema and print files share the plain
    // message.
    for (const Missing& row : {Missing {TEngineFileKind::efkTemplate, "Arquivo de template não encontrado: \"x.xml\""},
                               Missing {TEngineFileKind::efkSchema, "Arquivo não encontrado: \"x.xml\""},
                               Missing {TEngineFileKind::efkPrintTemplate, "Arquivo não encontrado: \"x.xml\""}}) {
        try {
            (void)FindEngineFile(templates, schemas, "CURITIBA", row.Kind, "x.xml", "ABRASF", root);
            // ADD_FAILURE records the miss but lets the loop try the remaining kinds.
            ADD_FAILURE() << "found";
        } catch (const EmvlNFSeFileNotFoundException& error) {
            EXPECT_STREQ(error.what(), row.Message);
        }
    }
}

// Installed folders stand still for months, so what a lookup found in them is kept; a file or
// folder added there later, in the very second or long after, must still count at once.
TEST(EngineFiles, FindEngineFileSeesFilesAddedToFoldersThatStoodStill)
{
    const std::string root = tests::TempDir();
    const std::string templates = root + "Templates/";
    const std::string schemas = root + "Esquemas/";
    PutNamedAfterItself(schemas + "ABRASF/Mapping.txt");
    PutNamedAfterItself(templates + "ABRASF/Lote.xml");
    platform::ForceDirectories(templates + "curitiba"); // the city's folder, written in another case
    const auto find = [&](TEngineFileKind kind, const char* name) {
        return FindEngineFile(templates, schemas, "CURITIBA", kind, name, "ABRASF", root);
    };
    // Waits just over two seconds so the folders count as having stood still before the lookups
    // whose results are kept.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); };
    settle();
    // The second pass is answered after the first has kept its results, and must agree with it.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(find(TEngineFileKind::efkSchema, "Mapping.txt"), schemas + "ABRASF/Mapping.txt");
        EXPECT_EQ(find(TEngineFileKind::efkTemplate, "Lote.xml"), templates + "ABRASF/Lote.xml");
    }

    // Files added right after those lookups, in folders already seen, must be found at once.
    PutNamedAfterItself(schemas + "CURITIBA/Mapping.txt");
    PutNamedAfterItself(templates + "curitiba/Lote.xml");
    EXPECT_EQ(find(TEngineFileKind::efkSchema, "Mapping.txt"), schemas + "CURITIBA/Mapping.txt");
    EXPECT_EQ(find(TEngineFileKind::efkTemplate, "Lote.xml"), templates + "curitiba/Lote.xml");
    // Removing the city's template sends the lookup back to the collection's copy.
    std::filesystem::remove(templates + "curitiba/Lote.xml");
    PutNamedAfterItself(schemas + "CURITIBA/MappingCustom.txt");
    settle();
    EXPECT_EQ(find(TEngineFileKind::efkSchema, "Mapping.txt"), schemas + "CURITIBA/MappingCustom.txt");
    EXPECT_EQ(find(TEngineFileKind::efkTemplate, "Lote.xml"), templates + "ABRASF/Lote.xml");
    // Removing the whole city folder sends the schema lookup back to the collection's copy too.
    std::filesystem::remove_all(schemas + "CURITIBA");
    EXPECT_EQ(find(TEngineFileKind::efkSchema, "Mapping.txt"), schemas + "ABRASF/Mapping.txt");
}

// A collection that follows a reference ships only the files that differ: the rest is the
// reference's, and the reference never reads the follower's.
TEST(EngineFiles, FindEngineFileFallsBackToTheCollectionsReference)
{
    const std::string root = tests::TempDir();
    const std::string templates = root + "Templates/";
    const std::string schemas = root + "Esquemas/";
    // Registers Seguidora as following Referencia; the lookup by "SEGUIDORA" shows the name is
    // matched without case.
    SetCollectionDataReference("Seguidora", "Referencia");
    EXPECT_EQ(CollectionDataReference("SEGUIDORA"), "Referencia");
    PutNamedAfterItself(templates + "Referencia/Envio.xml");
    PutNamedAfterItself(templates + "Referencia/Consulta.xml");
    PutNamedAfterItself(templates + "Seguidora/Consulta.xml");
    PutNamedAfterItself(templates + "Seguidora/SoDela.xml");
    const auto find = [&](const char* name, const char* collection) {
        return FindEngineFile(templates, schemas, "", TEngineFileKind::efkTemplate, name, collection, root);
    };
    // Envio.xml exists only in the reference, so the follower gets the reference's copy; for
    // Consulta.xml its own copy wins.
    EXPECT_EQ(find("Envio.xml", "seguidora"), templates + "Referencia/Envio.xml");
    EXPECT_EQ(find("Consulta.xml", "Seguidora"), templates + "Seguidora/Consulta.xml");
    EXPECT_EQ(find("Consulta.xml", "Referencia"), templates + "Referencia/Consulta.xml");
    // The reference never reads its follower's files, and a collection with neither folder nor
    // reference finds nothing.
    EXPECT_THROW((void)find("SoDela.xml", "Referencia"), EmvlNFSeFileNotFoundException);
    EXPECT_THROW((void)find("Envio.xml", "Outra"), EmvlNFSeFileNotFoundException);
}
