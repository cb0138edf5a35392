/*
 * Runs the nfse program's city and xml commands and checks their output line by line. The city
 * tests look a city up by name and state, engine key, alias or IBGE code. They use either the
 * shipped installation or INI files written into the temporary folder and passed with --pasta.
 * They then check the collection, environment, service addresses and where each fact came from.
 * The xml tests validate against a schema folder or a schema file, indent a document and reject
 * files that are not XML. In these tests status 0 is success, 1 a lookup or file failure and 2 a
 * usage mistake.
 */
#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

namespace {

// Like the other nfse helpers, it puts --log and the temporary folder first. No standard input is
// given and the last argument is passed as true; the tests below read failure messages from
// Output.
tests::ProgramRun Nfse(const std::vector<std::string>& args)
{
    std::vector<std::string> all {"--log", tests::TempDir()};
    all.insert(all.end(), args.begin(), args.end());
    return tests::RunProgram(tests::ProgramDir() + "nfse", all, {}, true);
}

// Requires the text to be followed by a newline, so it must end a line of output: "Coleção:
// GINFES" does not match a line "Coleção: GINFES2". It can still match the tail of a longer line.
bool Has(const tests::ProgramRun& result, const std::string& line)
{
    return result.Output.find(line + "\n") != std::string::npos;
}

} // namespace

// The installation as shipped: every city of the desktop program resolves to its engine key,
// its IBGE code and the collection that serves it.
TEST(nfse, ShippedInstallationServesTheDesktopCities)
{
    // Nome and UF are what the user types; Chave, Codigo and Colecao are the expected engine key,
    // IBGE code and collection.
    struct Row
    {
        const char* Nome;
        const char* UF;
        const char* Chave;
        const char* Codigo;
        const char* Colecao;
    };
    const std::vector<Row> rows {
        {"São Paulo", "SP", "SAOPAULO", "3550308", "SaoPaulo"},
        {"Belo Horizonte", "MG", "BELOHORIZONTE", "3106200", "Nacional"},
        {"São Bernardo do Campo", "SP", "SAOBERNARDODOCAMPO", "3548708", "GINFES"},
        {"Botucatu", "SP", "BOTUCATUSP", "3507506", "Nacional"},
        {"Americana", "SP", "AMERICANA", "3501608", "TIPLAN"},
        {"Santo André", "SP", "SANTOANDRE", "3547809", "GINFES"},
        {"Imperatriz", "MA", "IMPERATRIZMA", "2105302", "Nacional"},
        {"Rio de Janeiro", "RJ", "RIODEJANEIRO", "3304557", "Nacional"},
        {"Piracicaba", "SP", "PIRACICABA", "3538709", "Nacional"},
        {"Sorocaba", "SP", "SOROCABA", "3552205", "ABRASF22"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Nome);
        // Only the three lines are checked per row; the status is checked just for Belo Horizonte
        // below.
        const tests::ProgramRun result = Nfse({"city", row.Nome, row.UF});
        EXPECT_TRUE(Has(result, std::string("Cidade: ") + row.Chave)) << result.Output;
        EXPECT_TRUE(Has(result, std::string("Código IBGE: ") + row.Codigo)) << result.Output;
        EXPECT_TRUE(Has(result, std::string("Coleção: ") + row.Colecao)) << result.Output;
    }
    const tests::ProgramRun belo = Nfse({"city", "Belo Horizonte", "MG"});
    EXPECT_EQ(belo.Status, 0) << belo.Output;
    EXPECT_TRUE(Has(belo, "Ambiente: 2 (homologação)")) << belo.Output;
}

TEST(nfse, CityPrintsEveryServiceAddressOrWhyThereIsNone)
{
    const std::string root = tests::TempDir();
    // Ambiente=1 is production, so the addresses below must come from nfseServidoresProd.ini while
    // the homologation file stays empty.
    tests::WriteFile(root + "nfseConfig.ini", "[NFSE]\nAmbiente=1\n");
    tests::WriteFile(root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADEXX=9999999\n[BELOHORIZONTE]\nCollectionName=BeloHorizonte\n");
    tests::WriteFile(root + "nfseServidoresHom.ini", "");
    tests::WriteFile(
        root + "nfseServidoresProd.ini",
        "[BELOHORIZONTE]\nNFSe=http://127.0.0.1:8091/bh\nNFSeCancelarNfse=http://127.0.0.1:8091/cancelar\n");

    // BELOHORIZONTEMG has no section of its own yet resolves to BELOHORIZONTE. The NFSe key
    // supplies the RecepcionarLoteRps address and NFSeCancelarNfse the CancelarNfse one.
    const tests::ProgramRun alias = Nfse({"--pasta", root, "city", "BELOHORIZONTEMG"});
    EXPECT_EQ(alias.Status, 0) << alias.Output;
    EXPECT_TRUE(Has(alias, "Cidade: BELOHORIZONTE")) << alias.Output;
    EXPECT_TRUE(Has(alias, "Ambiente: 1 (produção)")) << alias.Output;
    EXPECT_TRUE(Has(alias, "RecepcionarLoteRps: http://127.0.0.1:8091/bh")) << alias.Output;
    EXPECT_TRUE(Has(alias, "CancelarNfse: http://127.0.0.1:8091/cancelar")) << alias.Output;

    // CIDADEXX has a code but no section with a CollectionName, and the Prod file has no section
    // for it. The status is 1 and the message names the file and the key to add.
    const tests::ProgramRun none = Nfse({"--pasta", root, "city", "CIDADEXX"});
    EXPECT_EQ(none.Status, 1);
    EXPECT_TRUE(Has(none, "Coleção: CIDADEXX")) << none.Output;
    EXPECT_TRUE(Has(none,
                    "ConsultarNfse: Servidor para NFSe não definido no arquivo: " + root +
                        "nfseServidoresProd.ini. Informe o endereço na chave NFSe da seção [CIDADEXX] desse "
                        "arquivo."))
        << none.Output;

    const tests::ProgramRun unknown = Nfse({"--pasta", root, "city", "GOTHAM"});
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_TRUE(Has(unknown, "Valor inválido para Local: GOTHAM")) << unknown.Output;
    // Curitiba is found by name and state but has no layout, unlike GOTHAM, which is not found at
    // all; both give status 1.
    const tests::ProgramRun noLayout = Nfse({"--pasta", root, "city", "Curitiba", "PR"});
    EXPECT_EQ(noLayout.Status, 1);
    EXPECT_TRUE(Has(noLayout, "A cidade \"Curitiba\" do estado \"PR\" não possui layout")) << noLayout.Output;
    // No city given is a usage error, status 2, unlike the failed lookups above.
    EXPECT_EQ(Nfse({"city"}).Status, 2);
}

TEST(nfse, XmlValidateListsEveryErrorAndFormatIndents)
{
    // A folder of schemas copied from the fixtures; the trailing slash lets file names be
    // appended.
    const std::string schemas = tests::CopyFixture("engine/Esquemas") + "/";
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "invalido.xml",
                     "<Lote xmlns=\"http://www.exemplo.gov.br/lote\">\n<Numero>x</Numero>\n"
                     "<Cnpj>1</Cnpj>\n<Valor>1.0</Valor>\n</Lote>\n");
    tests::WriteFile(root + "valido.xml",
                     "<Lote xmlns=\"http://www.exemplo.gov.br/lote\"><Numero>1</Numero>"
                     "<Cnpj>12345678000199</Cnpj><Valor>1.0</Valor></Lote>");

    // Given the folder, the program names the schema it used inside it, Lote.xsd, in the summary
    // line; the valid file is then checked against that file given directly.
    const tests::ProgramRun invalid = Nfse({"xml", "validate", root + "invalido.xml", schemas});
    EXPECT_EQ(invalid.Status, 1) << invalid.Output;
    EXPECT_NE(invalid.Output.find("linha 2: "), std::string::npos) << invalid.Output;
    EXPECT_NE(invalid.Output.find("linha 3: "), std::string::npos) << invalid.Output;
    EXPECT_NE(invalid.Output.find("2 erro(s) segundo " + schemas + "Lote.xsd"), std::string::npos) << invalid.Output;

    const tests::ProgramRun valid = Nfse({"xml", "validate", root + "valido.xml", schemas + "Lote.xsd"});
    EXPECT_EQ(valid.Status, 0) << valid.Output;

    // Two spaces per level, one element per line and a final newline.
    const tests::ProgramRun formatted = Nfse({"xml", "format", root + "valido.xml"});
    EXPECT_EQ(formatted.Status, 0);
    EXPECT_EQ(formatted.Output,
              "<Lote xmlns=\"http://www.exemplo.gov.br/lote\">\n  <Numero>1</Numero>\n"
              "  <Cnpj>12345678000199</Cnpj>\n  <Valor>1.0</Valor>\n</Lote>\n");
    EXPECT_EQ(Nfse({"xml", "validate", root + "ausente.xml", schemas}).Status, 1);
}

// Nothing a user types by mistake passes in silence, and a name typed is found where the
// user stands, as with every other command.
TEST(nfse, MistakesAreErrorsAndNamesAreTakenInTheCurrentFolder)
{
    const std::string root = tests::TempDir();
    tests::WriteFile(root + "texto.xml", "isto não é XML");
    tests::WriteFile(root + "valido.xml", "<Lote><Numero>1</Numero></Lote>");

    // An empty city name is a usage mistake, like no name at all.
    EXPECT_EQ(Nfse({"city", ""}).Status, 2);
    const tests::ProgramRun notXml = Nfse({"xml", "format", root + "texto.xml"});
    EXPECT_EQ(notXml.Status, 1);
    EXPECT_EQ(notXml.Output, "O arquivo " + root + "texto.xml não é um XML bem formado.\n");

    // Runs through the shell so the working directory can change first. $0 is the temporary folder
    // and $1 the program, both quoted, and valido.xml is named relative to that folder. This call
    // bypasses Nfse, so --log is given in the script.
    const tests::ProgramRun relative = tests::RunProgram(
        "/bin/sh",
        {"-c", "cd \"$0\" && exec \"$1\" --log \"$0\" xml format valido.xml", root, tests::ProgramDir() + "nfse"});
    EXPECT_EQ(relative.Status, 0) << relative.Errors;
    EXPECT_EQ(relative.Output, "<Lote>\n  <Numero>1</Numero>\n</Lote>\n");
}

// Any municipality of the installation, and where each fact shown comes from: the city's
// section, the municipality table's source and date, or the office's servers file, which wins.
TEST(nfse, CityShowsTheSourceOfEachFactForAnyMunicipality)
{
    // A subfolder with copies of the shipped tables and server files, plus a config with
    // Ambiente=1, so the Prod servers file is the one read.
    const std::string root = tests::TempDir() + "programa/";
    platform::ForceDirectories(root);
    for (const char* name : {"nfseLocais.ini", "nfseServidoresProd.ini", "nfseServidoresHom.ini", "nfseLayouts.ini",
                             "nfseMunicipios.txt"}) {
        tests::WriteFile(root + name, tests::ReadFile(tests::SourceDir() + "data/" + name));
    }
    tests::WriteFile(root + "nfseConfig.ini", "[NFSE]\nAmbiente=1\n");
    struct Row
    {
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Lines;
    };
    // Each row gives the arguments after city, the expected status and lines that must each
    // appear; other lines are not checked. 3538709 is the code the shipped-installation test lists
    // for Piracicaba, so the code lookup lands on PIRACICABA.
    const std::vector<Row> rows {
        // Keys of the engine's own tables that its list lacked.
        {{"ALFENASMG"},
         1,
         {"Cidade: ALFENASMG", "Município: Alfenas/MG", "Código IBGE: 3101607",
          "Origem da coleção: nenhuma: a tabela de municípios não roteia a cidade"}},
        {{"AMPAROSP"}, 1, {"Cidade: AMPAROSP", "Código IBGE: 3501905"}},
        // By code, a moved city: its section's collection, the table's facts beside it.
        {{"3538709"},
         0,
         {"Cidade: PIRACICABA", "Coleção: Nacional", "Origem da coleção: nfseLocais.ini, seção [PIRACICABA]",
          "Tabela de municípios: Nacional 1.01 (fonte: ACBr 2026 @7be4dac, 2026-06-28)",
          "SefinNacional: https://sefin.nfse.gov.br/SefinNacional",
          "    origem: " + root + "nfseServidoresProd.ini (arquivo do escritório)"}},
        // By name and state, routed and addressed by the table alone.
        {{"Botucatu", "SP"},
         0,
         {"Cidade: BOTUCATUSP", "SefinNacional: https://sefin.nfse.gov.br/sefinnacional",
          "    origem: fonte: ACBr 2026 @7be4dac, 2026-06-28"}},
        {{"São Domingos"}, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Args.front());
        std::vector<std::string> args {"--pasta", root, "city"};
        args.insert(args.end(), row.Args.begin(), row.Args.end());
        const tests::ProgramRun result = Nfse(args);
        EXPECT_EQ(result.Status, row.Status) << result.Output;
        for (const std::string& line : row.Lines) {
            EXPECT_TRUE(Has(result, line)) << line << "\n" << result.Output;
        }
    }
    // São Domingos alone fails with status 1 and asks for the state as well.
    EXPECT_NE(Nfse({"--pasta", root, "city", "São Domingos"}).Output.find("informe também a UF"), std::string::npos);

    // A GINFES city the table routes: the table's address until the office sets its own.
    const tests::ProgramRun routed = Nfse({"--pasta", root, "city", "Guarulhos", "SP"});
    EXPECT_EQ(routed.Status, 0) << routed.Output;
    EXPECT_TRUE(Has(routed, "Coleção: GINFES")) << routed.Output;
    EXPECT_NE(routed.Output.find("Origem da coleção: fonte: "), std::string::npos) << routed.Output;
    EXPECT_TRUE(Has(routed, "RecepcionarLoteRps: https://producao.ginfes.com.br/ServiceGinfesImpl")) << routed.Output;
    // Appends a [GUARULHOS] section to the copied Prod file while keeping its other sections. The
    // office's address then wins, and its origin names that file.
    tests::WriteFile(root + "nfseServidoresProd.ini",
                     tests::ReadFile(root + "nfseServidoresProd.ini") +
                         "\n[GUARULHOS]\nNFSe=http://127.0.0.1:9/escritorio\n");
    const tests::ProgramRun own = Nfse({"--pasta", root, "city", "Guarulhos", "SP"});
    EXPECT_TRUE(Has(own, "RecepcionarLoteRps: http://127.0.0.1:9/escritorio")) << own.Output;
    EXPECT_TRUE(Has(own, "    origem: " + root + "nfseServidoresProd.ini (arquivo do escritório)")) << own.Output;
}
