/*
 * Runs the nfse program's "tx2 xml" command on copies of the XsdDataset fixture and compares what
 * it prints with the stored XML. Each run goes through RunNfse, which splits one argument line at
 * blanks and puts --log with the test's folder in front, so every call logs inside TempDir(). The
 * tests cover a plain conversion and one limited to a section, schemas taken from another folder,
 * the messages and exit statuses of failures, and how an over-long field value is treated.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The arguments as one line split at blanks; the test folders have none in their paths.
tests::ProgramRun RunNfse(const std::string& arguments)
{
    std::vector<std::string> args;
    std::istringstream words(arguments);
    // Splits at any whitespace, so a path containing a blank would become two arguments.
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    // --log goes before the command words.
    args.insert(args.begin(), {"--log", tests::TempDir()});
    return tests::RunProgram(tests::ProgramDir() + "nfse", args);
}

} // namespace

TEST(NfseTx2Xml, ConvertsTheLotFixture)
{
    const std::string folder = tests::CopyFixture("engine/XsdDataset") + "/";
    struct Row
    {
        const char* Arguments;
        const char* Expected;
    };
    // The trailing blank in "--section PREFIXOS " keeps the option apart from the file path that
    // is joined right after it.
    const Row rows[] = {
        {"", "Lote2Rps.xml"},
        {"--section PREFIXOS ", "Lote2RpsPrefixos.xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Expected);
        const tests::ProgramRun run =
            RunNfse("tx2 xml --mapping " + folder + "Lote.txt " + row.Arguments + folder + "Lote2Rps.tx2");
        EXPECT_EQ(run.Status, 0) << run.Errors;
        // The program's output ends with one newline more than the stored file.
        EXPECT_EQ(run.Output, tests::ReadFile(folder + row.Expected) + "\n");
    }
}

TEST(NfseTx2Xml, SchemasFromAnotherFolderAndClearFailures)
{
    const std::string schemas = tests::CopyFixture("engine/XsdDataset") + "/";
    // The mapping and the batch move to a folder without the schema, so the schema can come only
    // from --schema-dir; SemComandos.tx2 holds just two header lines.
    const std::string work = tests::TempDir() + "lote/";
    tests::WriteFile(work + "Lote.txt", tests::ReadFile(schemas + "Lote.txt"));
    tests::WriteFile(work + "Lote.tx2", tests::ReadFile(schemas + "Lote2Rps.tx2"));
    tests::WriteFile(work + "SemComandos.tx2", "formato=tx2\r\npadrao=MarvoliNFSe\r\n");

    const tests::ProgramRun converted =
        RunNfse("tx2 xml --mapping " + work + "Lote.txt --schema-dir " + schemas + " " + work + "Lote.tx2");
    EXPECT_EQ(converted.Status, 0) << converted.Errors;
    EXPECT_EQ(converted.Output, tests::ReadFile(schemas + "Lote2Rps.xml") + "\n");

    const tests::ProgramRun noSchema = RunNfse("tx2 xml --mapping " + work + "Lote.txt " + work + "Lote.tx2");
    // Without --schema-dir the schema is looked for beside the mapping, as Lote.xsd in the work
    // folder, which is absent, so the status is 1.
    EXPECT_EQ(noSchema.Status, 1);
    EXPECT_EQ(noSchema.Errors, "Arquivo não encontrado: \"" + work + "Lote.xsd\"\n");

    const tests::ProgramRun noCommand =
        RunNfse("tx2 xml --mapping " + work + "Lote.txt --schema-dir " + schemas + " " + work + "SemComandos.tx2");
    EXPECT_EQ(noCommand.Status, 1);
    // The second line, padrao=..., is where a command was expected, so the failure names Linha 2
    // and nothing is printed.
    EXPECT_NE(noCommand.Errors.find("Linha 2: esperado um dos comandos INCLUIR"), std::string::npos)
        << noCommand.Errors;
    EXPECT_TRUE(noCommand.Output.empty());

    // Leaving out --mapping is a usage error, status 2.
    EXPECT_EQ(RunNfse("tx2 xml " + work + "Lote.tx2").Status, 2);
}

// The tool shows what the engine would send: a description keeps the engine's size, and a
// value longer than its field is refused, never cut.
TEST(NfseTx2Xml, LongValuesAreKeptWholeOrRefused)
{
    const std::string folder = tests::CopyFixture("engine/XsdDataset") + "/";
    // Writes a batch with one lot and one RPS, using CRLF line ends, whose DiscriminacaoServico
    // carries the given text.
    const auto batch = [&](const std::string& name, const std::string& discriminacao) {
        const std::string file = folder + name;
        tests::WriteFile(file,
                         "INCLUIR\r\nNumeroLote=1\r\nSALVAR\r\nINCLUIRRPS\r\nNumeroRps=1\r\n"
                         "DiscriminacaoServico=" +
                             discriminacao + "\r\nSALVARRPS\r\n");
        return file;
    };
    // 1500 characters are printed whole; 2001 characters pass the 2000 limit that the message
    // names, and the command prints nothing.
    const std::string description(1500, 'd');
    const tests::ProgramRun kept =
        RunNfse("tx2 xml --mapping " + folder + "Lote.txt " + batch("longo.tx2", description));
    EXPECT_EQ(kept.Status, 0) << kept.Errors;
    EXPECT_NE(kept.Output.find("<Discriminacao>" + description + "</Discriminacao>"), std::string::npos);

    const tests::ProgramRun refused =
        RunNfse("tx2 xml --mapping " + folder + "Lote.txt " + batch("demais.tx2", std::string(2001, 'd')));
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Output, "");
    EXPECT_NE(refused.Errors.find("O valor do campo \"DiscriminacaoServico\" passa de 2000 caracteres."),
              std::string::npos)
        << refused.Errors;
}
