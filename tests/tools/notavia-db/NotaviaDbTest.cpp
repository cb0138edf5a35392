/*
 * Runs the notavia-db tool through the shell and checks exit codes and messages for create,
 * version, backup, upgrade, users and grant on database files in the temporary folder. RunTool
 * merges standard error into the captured output, so each expectation looks at one text. Some
 * tests open the database directly through DatabaseSession to set up a state or read a value. Each
 * such session is closed in its own block before the tool runs, except where the test needs the
 * file held open. Exit codes seen here: 0 success, 2 usage, 3 a file that exists or is missing, 4
 * a database or backup failure.
 */
#include "framework/schema/dmVersaoNotavia.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace {

// ExitCode stays -1 when the pipe cannot be opened or when the tool did not exit normally.
struct Result
{
    int ExitCode = -1;
    std::string Output; // stdout and stderr together
};

Result RunTool(const std::string& arguments)
{
    // Under the sanitizers, LeakSanitizer's own tracer can crash in a process that ends right after
    // the embedded engine's service threads; the tool's exit code is what these tests look at.
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 " + tests::ProgramDir() + "notavia-db " + arguments + " 2>&1";
    Result result;
    // popen runs the command through the shell, which is why every path is wrapped by Quoted.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    size_t got = 0;
    // Reads until fread returns 0 at the end of output, appending only the bytes actually read.
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.Output.append(buffer, got);
    }
    const int status = pclose(pipe);
    // pclose gives the wait status; a tool killed by a signal is reported as -1 rather than as an
    // exit code.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces and other shell characters in a path literal; a path that itself holds
// a single quote would end the quoting early.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace

TEST(NotaviaDb, CreateThenVersionPrintsBothScriptSets)
{
    const std::string path = tests::TempDir() + "x.fdb";
    const Result created = RunTool("create " + Quoted(path));
    ASSERT_EQ(0, created.ExitCode) << created.Output;
    EXPECT_THAT(created.Output, ::testing::HasSubstr("Aplicando NOTAVIA-NFSE.SQL - 1.08\n"));

    const Result version = RunTool("version " + Quoted(path));
    EXPECT_EQ(0, version.ExitCode);
    EXPECT_EQ("COMMON.SQL 1.08\nNOTAVIA-NFSE.SQL 1.08\n", version.Output);

    {
        // The scripts run with asynchronous writes; the database handed over writes synchronously.
        tests::DatabaseSession session(path);
        // MON$FORCED_WRITES reads 1 when writes are synchronous. The block ends the session before
        // create runs again, because only one process at a time can open the file.
        EXPECT_EQ("1", session.Value("select MON$FORCED_WRITES from MON$DATABASE"));
    }

    // A second create on the same path exits 3 and leaves the database as it was, which the
    // version run confirms.
    const Result again = RunTool("create " + Quoted(path));
    EXPECT_EQ(3, again.ExitCode);
    EXPECT_THAT(again.Output, ::testing::HasSubstr("já existe; nada foi alterado."));
    EXPECT_EQ(0, RunTool("version " + Quoted(path)).ExitCode) << "the existing database is untouched";
}

TEST(NotaviaDb, BackupWritesAGbkBesideTheDatabase)
{
    // The dated backup's regex below expects this copy to be named notavia.fdb.
    const std::string path = tests::CopySchemaDatabase();
    const Result named = RunTool("backup " + Quoted(path) + " " + Quoted(tests::TempDir() + "copia.gbk"));
    ASSERT_EQ(0, named.ExitCode) << named.Output;
    EXPECT_THAT(named.Output, ::testing::HasSubstr("gbak:"));
    EXPECT_TRUE(std::filesystem::exists(tests::TempDir() + "copia.gbk"));

    // With no target, the backup name is the database file name followed by a four-digit year and
    // four two-digit date and time fields, and its path is printed.
    const Result dated = RunTool("backup " + Quoted(path));
    ASSERT_EQ(0, dated.ExitCode) << dated.Output;
    EXPECT_THAT(
        dated.Output,
        ::testing::ContainsRegex("Backup gravado: .*notavia\\.fdb-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.gbk"));
}

TEST(NotaviaDb, ExitCodesAndMessages)
{
    // Used where the tool opens a real database but finds no versions in it.
    const std::string empty = tests::CreateEmptyDatabase();
    const std::string backup = tests::TempDir() + "existe.gbk";
    // Read back after the loop to show the backup did not overwrite it.
    tests::WriteFile(backup, "não sobrescrever");
    struct Case
    {
        const char* Name;
        std::string Arguments;
        int ExitCode;
        std::string Message;
    };
    // 2 is a usage error, 3 a file that exists or is missing, 4 a failure in the database or
    // backup step.
    const Case cases[] = {
        {"no command", "", 2, "Uso:"},
        {"unknown command", "apagar x.fdb", 2, "Uso:"},
        {"missing database", "version " + Quoted(tests::TempDir() + "nada.fdb"), 3, "não existe"},
        {"database without versions", "version " + Quoted(empty), 4, "Não foi possível ler as versões de"},
        {"backup over an existing file", "backup " + Quoted(empty) + " " + Quoted(backup), 3, "já existe"},
        {"backup into a missing folder", "backup " + Quoted(empty) + " " + Quoted(tests::TempDir() + "a/b.gbk"), 4,
         "O backup de"},
        // The system refuses to look the path up at all (a name longer than any file system
        // allows): the tool reports it and fails like a database error, it does not abort.
        {"unreadable path", "version " + Quoted(tests::TempDir() + std::string(5000, 'x') + ".fdb"), 4, "notavia-db: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Result result = RunTool(c.Arguments);
        EXPECT_EQ(c.ExitCode, result.ExitCode) << result.Output;
        EXPECT_THAT(result.Output, ::testing::HasSubstr(c.Message));
    }
    EXPECT_EQ("não sobrescrever", tests::ReadFile(backup));
}

TEST(NotaviaDb, UpgradeBacksUpThenRunsOnlyTheMissingScripts)
{
    const std::string path = tests::CreateEmptyDatabase("antigo.fdb");
    {
        TdmVersaoNotavia module;
        module.ScriptsCommon().Versions().resize(6); // COMMON.SQL up to 1.05
        // Runs the trimmed COMMON.SQL list, whose six entries end at 1.05, together with
        // NOTAVIA-NFSE.SQL, leaving 1.06, 1.07 and 1.08 for the upgrade. The module is destroyed
        // at the end of the block, before the tool opens the file.
        module.RunAllScripts(path);
    }
    // The regex, anchored at the end with $, requires the backup first, then exactly three
    // COMMON.SQL scripts, then the success line and nothing after it.
    const Result upgraded = RunTool("upgrade " + Quoted(path));
    ASSERT_EQ(0, upgraded.ExitCode) << upgraded.Output;
    EXPECT_THAT(upgraded.Output,
                ::testing::ContainsRegex("Backup gravado: .*antigo\\.fdb-[-0-9]+\\.gbk\n"
                                         "Aplicando COMMON.SQL - 1.06\n"
                                         "Aplicando COMMON.SQL - 1.07\n"
                                         "Aplicando COMMON.SQL - 1.08\n"
                                         "Banco de Dados foi atualizado com sucesso.\n$"));
    EXPECT_EQ("COMMON.SQL 1.08\nNOTAVIA-NFSE.SQL 1.08\n", RunTool("version " + Quoted(path)).Output);

    // Up to date: nothing to back up, nothing to run.
    const Result again = RunTool("upgrade " + Quoted(path));
    EXPECT_EQ(0, again.ExitCode);
    EXPECT_EQ("", again.Output);

    const Result users = RunTool("users " + Quoted(path));
    EXPECT_EQ(0, users.ExitCode);
    EXPECT_EQ("Nenhum outro usuário conectado.\n", users.Output);
}

TEST(NotaviaDb, UpgradeRefusesANewerOrBusyDatabase)
{
    const std::string newer = tests::CopySchemaDatabase("nova.fdb");
    {
        tests::DatabaseSession db(newer);
        // Raising the recorded version above the program's makes the database newer than the tool.
        // The refusal compares the two versions with a CRLF between them and makes no backup
        // first.
        db.Exec("update VERSAO set NUMERO = '1.09' where ID = 1");
        db.Commit();
    }
    const Result refused = RunTool("upgrade " + Quoted(newer));
    EXPECT_EQ(4, refused.ExitCode);
    EXPECT_THAT(refused.Output, ::testing::HasSubstr("Programa: COMMON.SQL-1.08\r\nBanco de Dados: COMMON.SQL-1.09"));
    EXPECT_THAT(refused.Output, ::testing::Not(::testing::HasSubstr("Backup gravado")));

    // The embedded engine lets one process at a time open the file: the tool says why it stops.
    const std::string busy = tests::CopySchemaDatabase("ocupado.fdb");
    // Held open while the tool runs, so the tool cannot open the file and stops with exit 4.
    tests::DatabaseSession holder(busy);
    const Result locked = RunTool("upgrade " + Quoted(busy));
    EXPECT_EQ(4, locked.ExitCode);
    EXPECT_THAT(locked.Output, ::testing::HasSubstr("Não foi possível ler as versões de"));
}

TEST(NotaviaDb, GrantLetsAUserIntoTheProgram)
{
    const std::string database = tests::CopySchemaDatabase();
    const std::string count = "select count(*) from USUARIO_MODULO where USUARIOID = 1 and MODULOID = 13";
    // Granting twice must succeed both times and still leave a single row.
    for (int run = 0; run < 2; ++run) {
        const Result result = RunTool("grant " + Quoted(database) + " ADMIN");
        EXPECT_EQ(0, result.ExitCode) << result.Output;
        EXPECT_THAT(result.Output, ::testing::HasSubstr("Usuário ADMIN liberado"));
    }
    {
        tests::DatabaseSession db(database);
        EXPECT_EQ("1", db.Value(count)) << "a second grant keeps the one row";
    }
    // The double quotes pass through the shell, so the tool receives the name with its single
    // quote; an unknown user exits 4.
    const Result unknown = RunTool("grant " + Quoted(database) + " \"O'Brien\"");
    EXPECT_EQ(4, unknown.ExitCode) << unknown.Output;
    EXPECT_THAT(unknown.Output, ::testing::HasSubstr("O usuário \"O'Brien\" não está cadastrado."));
    // A grant with no user name is a usage error, 2.
    EXPECT_EQ(2, RunTool("grant " + Quoted(database)).ExitCode);
}
