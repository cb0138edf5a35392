#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;
using transmission::BatchRun;

namespace {

transmission::BatchOptions Options(bool novoEnvio)
{
    transmission::BatchOptions options;
    options.IdRps = tests::BatchFixture::kIdRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NovoEnvio = novoEnvio;
    return options;
}

// The row's RPS carries the number of the lot's first RPS, as the program writes both.
void NumberTheRps(tests::BatchFixture& fixture)
{
    fixture.Db->Exec("update NFSE_RPS set RPS_NUMERORPS = '101' where ID = ?",
                     {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
}

// The run the program offers after a fault: a new send when the row kept no protocol, a resume
// when it did. It finishes the lot, and the city has received it once.
void ExpectTheNextRunFinishes(tests::BatchFixture& fixture, const std::string& sendExtras = {})
{
    BatchRun next(fixture.Root, Options(fixture.Row("RET_PROTOCOLO_ASSINCRONO") == "<null>"));
    next.Prepare();
    next.SetParam(transmission::kParamSendExtras, sendExtras);
    EXPECT_TRUE(next.Execute()) << testing::PrintToString(fixture.LogTexts());
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE"), "1");
    EXPECT_EQ(fixture.LotsSent(), 1);
}

// Every table's rows are named, in failures and in test names.
template <class Row>
std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.Name;
}

// What the city does wrong to one request of the batch, after it has done the work.
enum class Break
{
    Drop,  // the connection closes after the headers
    Stall, // the answer comes after the program stopped waiting
};

struct NetworkFault
{
    const char* Name;
    bool Synchronous;
    const char* Action; // the SOAP action whose answer breaks
    Break How;
    bool ProtocolKept; // the city's protocol reached the row before the fault
    const char* Message;
};

void PrintTo(const NetworkFault& row, std::ostream* os)
{
    *os << row.Name;
}

const NetworkFault kNetworkFaults[] = {
    {"LotAcceptedAnswerLost", false, "RecepcionarLoteRps", Break::Drop, false, "foi interrompida"},
    {"NoteIssuedSynchronouslyAnswerLost", true, "RecepcionarLoteRps", Break::Drop, false, "foi interrompida"},
    {"SendStallsPastTheTimeout", false, "RecepcionarLoteRps", Break::Stall, false, "tempo limite de 1 segundos"},
    {"LotConsultationDroppedMidAnswer", false, "ConsultarLoteRps", Break::Drop, true, "foi interrompida"},
    {"LotConsultationStallsPastTheTimeout", false, "ConsultarLoteRps", Break::Stall, true, "tempo limite"},
};

class BatchNetworkFault : public testing::TestWithParam<NetworkFault>
{ };

std::string SendExtras(bool synchronous)
{
    return synchronous ? "EnvioSincrono=true" : "";
}

} // namespace

// Whatever the city did with the lot before its answer broke, the row never claims a note it
// does not hold, keeps every protocol it was given, and the next run finishes the lot without
// the city getting it a second time.
TEST_P(BatchNetworkFault, NothingIsIssuedTwiceLostOrClaimed)
{
    const NetworkFault& fault = GetParam();
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    {
        // A short timeout stands for the usual one against a city that never answers.
        platform::IniFile config(fixture.Root + "nfseConfig.ini");
        config.WriteInteger("NFSE", "TimeOut", 1000);
        config.UpdateFile();
    }
    bool broken = false;
    fixture.Sim.On("/nfse", fault.Action, [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = fixture.City.Answer(request);
        if (!broken) {
            broken = true;
            answer.Drop = fault.How == Break::Drop;
            answer.DelayMs = fault.How == Break::Stall ? 3000 : 0;
        }
        return answer;
    });

    {
        BatchRun first(fixture.Root, Options(true));
        first.Prepare();
        first.SetParam(transmission::kParamSendExtras, SendExtras(fault.Synchronous));
        EXPECT_FALSE(first.Execute());
        EXPECT_FALSE(first.Fase(4));
    }
    ASSERT_TRUE(broken);
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE"), "<null>");
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    if (fault.ProtocolKept) {
        EXPECT_THAT(protocol, StartsWith("PROT"));
    } else {
        EXPECT_EQ(protocol, "<null>");
    }
    const std::vector<std::string> log = fixture.LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(testing::PrintToString(log), HasSubstr(fault.Message));

    ExpectTheNextRunFinishes(fixture, SendExtras(fault.Synchronous));
}

INSTANTIATE_TEST_SUITE_P(BatchFaults, BatchNetworkFault, testing::ValuesIn(kNetworkFaults), RowName<NetworkFault>);

namespace {

struct LockFault
{
    const char* Name;
    const char* Action; // the row is taken when the city gets this request
    int HeldMs;         // 0: until the run ends
    bool FirstRunDone;
    bool ProtocolKept;
    const char* Message;
};

void PrintTo(const LockFault& row, std::ostream* os)
{
    *os << row.Name;
}

const LockFault kLockFaults[] = {
    {"RowHeldBeforeTheSend", "", 0, false, false, "o lote não foi enviado"},
    {"ProtocolWaitsForTheRow", "RecepcionarLoteRps", 1000, true, true, ""},
    {"ProtocolOutlastsTheWait", "RecepcionarLoteRps", 0, false, false, "Protocolo PROT5000: a prefeitura recebeu"},
    {"NoteOutlastsTheWait", "ConsultarLoteRps", 0, false, true, "mas ela não pôde ser gravada"},
};

class BatchLockFault : public testing::TestWithParam<LockFault>
{ };

} // namespace

// Another desktop holds the batch's row (a grid in edit, a long report) while the batch writes
// it: the batch waits a little, and when the row stays taken it keeps what the city gave in
// its account and a later run finishes the lot without sending it again.
TEST_P(BatchLockFault, TheCitysWorkSurvivesARowHeldElsewhere)
{
    const LockFault& fault = GetParam();
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    const auto hold = [&] {
        fixture.Db->Exec("update NFSE_RPS set LOT_NUMEROLOTE = LOT_NUMEROLOTE where ID = ?",
                         {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    };
    std::thread release;
    // The city's handler runs after this block, on the server's thread: what it keeps must live
    // as long as the test.
    bool taken = false;
    if (std::string(fault.Action).empty()) {
        hold();
    } else {
        fixture.Sim.On("/nfse", fault.Action, [&](const tools::RecordedRequest& request) {
            if (!taken) {
                taken = true;
                hold();
                if (fault.HeldMs > 0) {
                    release = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(fault.HeldMs));
                        fixture.Db->Commit();
                    });
                }
            }
            return fixture.City.Answer(request);
        });
    }
    bool done = false;
    {
        BatchRun first(fixture.Root, Options(true));
        first.Prepare();
        done = first.Execute();
    }
    if (release.joinable()) {
        release.join();
    }
    fixture.Db->Commit();
    EXPECT_EQ(done, fault.FirstRunDone);
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    EXPECT_EQ(protocol != "<null>", fault.ProtocolKept) << protocol;
    if (!done) {
        EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
        EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE"), "<null>");
        EXPECT_THAT(testing::PrintToString(fixture.LogTexts()), HasSubstr(fault.Message));
        ExpectTheNextRunFinishes(fixture);
    }
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.LotsSent(), 1);
}

INSTANTIATE_TEST_SUITE_P(BatchFaults, BatchLockFault, testing::ValuesIn(kLockFaults), RowName<LockFault>);

namespace {

struct KillPoint
{
    const char* Name;
    const char* Action; // the program dies while the city answers this request
    bool ProtocolKept;
};

void PrintTo(const KillPoint& row, std::ostream* os)
{
    *os << row.Name;
}

const KillPoint kKillPoints[] = {
    {"BetweenStoringTheProtocolAndReadingTheNotes", "ConsultarLoteRps", true},
    {"WhileTheCityTakesTheLot", "RecepcionarLoteRps", false},
};

class BatchKill : public testing::TestWithParam<KillPoint>
{ };

// The child's status, or the child killed and -1 when it outlives the bound.
int WaitBounded(pid_t child, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

} // namespace

// The program is killed (power cut, the user ends it) in the middle of a batch; the next run
// finishes the lot from what the row kept, and the city never gets it twice.
TEST_P(BatchKill, ANewRunFinishesWhatTheKilledOneLeft)
{
    const KillPoint& point = GetParam();
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    std::atomic<pid_t> child = 0;
    std::atomic<bool> killed = false;
    fixture.Sim.On("/nfse", point.Action, [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = fixture.City.Answer(request);
        if (!killed.exchange(true)) {
            kill(child.load(), SIGKILL);
        }
        return answer;
    });
    // An embedded database opens in one process at a time.
    fixture.Db.reset();
    const std::string idRps = std::to_string(tests::BatchFixture::kIdRps);
    const std::string idUsuario = std::to_string(tests::BatchFixture::kIdUsuario);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(NOTAVIA_BATCH_HOST, NOTAVIA_BATCH_HOST, fixture.Root.c_str(), idRps.c_str(), idUsuario.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    child = pid;
    const int status = WaitBounded(pid, std::chrono::seconds(60));
    fixture.Db = std::make_unique<tests::DatabaseSession>(fixture.DatabasePath);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    EXPECT_EQ(protocol != "<null>", point.ProtocolKept) << protocol;
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE"), "<null>");

    ExpectTheNextRunFinishes(fixture);
}

INSTANTIATE_TEST_SUITE_P(BatchFaults, BatchKill, testing::ValuesIn(kKillPoints), RowName<KillPoint>);

namespace {

struct DiskFault
{
    const char* Name;
    const char* Folder; // under the program folder
    int FreeBytes;
    bool NoteIssued; // the city issued the note before the disk was needed
    int Lots;        // the lots the city got
    const char* Message;
};

void PrintTo(const DiskFault& row, std::ostream* os)
{
    *os << row.Name;
}

const DiskFault kDiskFaults[] = {
    {"PdfFolderFull", "NFSe/Engine/PadraoTx2/Lote12", 0, true, 1, "Não há espaço livre no disco"},
    {"PdfFolderFillsMidFile", "NFSe/Engine/PadraoTx2/Lote12", 4096, true, 1, "Não há espaço livre no disco"},
    // The request is logged before it leaves: a log that cannot be written keeps the lot home.
    {"LogFolderFull", "NFSe/Engine/Log", 0, false, 0, "o disco está cheio"},
};

class BatchDiskFull : public testing::TestWithParam<DiskFault>
{ };

} // namespace

// The disk fills while the batch writes its own files: a note the city issued is still stored,
// a lot whose request could not be logged stays home, no cut PDF is left where the program
// opens it, and the account names the full disk.
TEST_P(BatchDiskFull, AFullDiskLosesNoNoteAndLeavesNoHalfFile)
{
    const DiskFault& fault = GetParam();
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    const std::string folder = fixture.Root + fault.Folder;
    tests::FullDisk disk(folder, fault.FreeBytes);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "sem permissão para montar um disco pequeno";
    }
    bool done = true;
    {
        BatchRun first(fixture.Root, Options(true));
        first.Prepare();
        done = first.Execute();
    }
    EXPECT_FALSE(done);
    EXPECT_THAT(testing::PrintToString(fixture.LogTexts()), HasSubstr(fault.Message));
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO") != "<null>", fault.NoteIssued);
    EXPECT_EQ(fixture.Row("RET_FASE4_RETORNO_NFSE") == "1", fault.NoteIssued);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.Root + "NFSe/Engine/PadraoTx2")) {
        if (entry.path().extension() == ".pdf") {
            EXPECT_GT(tests::PdfPages(entry.path().string()), 0) << entry.path();
        }
    }
    EXPECT_EQ(fixture.LotsSent(), fault.Lots);
}

INSTANTIATE_TEST_SUITE_P(BatchFaults, BatchDiskFull, testing::ValuesIn(kDiskFaults), RowName<DiskFault>);

// A new version of the library is deployed (written beside it and renamed over it) while a
// batch runs in it: the running batch finishes on the old code, and the next call loads the
// new file and works.
TEST(BatchFaults, TheLibraryReplacedWhileABatchRunsInIt)
{
    tests::BatchFixture fixture(1, 2);
    const std::string library = fixture.Root + "NotaviaNFSe.so";
    const std::string host = fixture.Root + "hospedeiro";
    std::filesystem::copy_file(tests::ProgramDir() + "NotaviaNFSe.so", library);
    std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, host);
    std::atomic<bool> replaced = false;
    fixture.Sim.On("/nfse", "RecepcionarLoteRps", [&](const tools::RecordedRequest& request) {
        if (!replaced.exchange(true)) {
            // A newer build: the same code with bytes after the image, which the loader ignores.
            platform::WriteFileAtomically(library, tests::ReadFile(library) + std::string(4096, '\0'));
        }
        return fixture.City.Answer(request);
    });
    fixture.Db.reset();
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"120", host, library});
        return tests::RunProgram("/usr/bin/timeout", args);
    };
    const std::string idRps = std::to_string(tests::BatchFixture::kIdRps);
    const std::string idUsuario = std::to_string(tests::BatchFixture::kIdUsuario);

    const tests::ProgramRun batch = run({"ProcessarLote", idRps, idUsuario, "1", "1", "0", "0"});
    EXPECT_TRUE(replaced);
    EXPECT_EQ(batch.Status, 0) << batch.Errors;
    EXPECT_EQ(batch.Output, "resultado=1\ndescarregada\n");
    const tests::ProgramRun print = run({"ExportaPDF", idRps, idUsuario});
    EXPECT_EQ(print.Status, 0) << print.Errors;
    EXPECT_EQ(print.Output, "resultado=1\ndescarregada\n");

    fixture.Db = std::make_unique<tests::DatabaseSession>(fixture.DatabasePath);
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.LotsSent(), 1);
}

namespace {

struct Doubt
{
    const char* Name;
    bool CityTookTheLot;     // before the connection dropped
    bool QuestionBreaksOnce; // the next run's question about the RPS is dropped too
};

void PrintTo(const Doubt& row, std::ostream* os)
{
    *os << row.Name;
}

const Doubt kDoubts[] = {
    {"TheCityNeverGotTheLot", false, false},
    {"TheCityCannotSayAtFirst", true, true},
};

class BatchUnansweredSend : public testing::TestWithParam<Doubt>
{ };

} // namespace

// After a send that got no answer, a run asks the city about the RPS first: it sends only
// when the city says it has no such RPS, and sends nothing while the city cannot say.
TEST_P(BatchUnansweredSend, TheNextRunSendsOnlyWhatTheCityDoesNotHave)
{
    const Doubt& doubt = GetParam();
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    std::atomic<bool> sendBroken = false;
    fixture.Sim.On("/nfse", "RecepcionarLoteRps", [&](const tools::RecordedRequest& request) {
        if (sendBroken.exchange(true)) {
            return fixture.City.Answer(request);
        }
        tools::CityAnswer answer = doubt.CityTookTheLot ? fixture.City.Answer(request) : tools::CityAnswer {};
        answer.Drop = true;
        return answer;
    });
    std::atomic<bool> questionBroken = !doubt.QuestionBreaksOnce;
    fixture.Sim.On("/nfse", "ConsultarNfsePorRps", [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = fixture.City.Answer(request);
        answer.Drop = !questionBroken.exchange(true);
        return answer;
    });
    const auto runOnce = [&] {
        BatchRun run(fixture.Root, Options(true));
        run.Prepare();
        return run.Execute();
    };

    EXPECT_FALSE(runOnce());
    EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "1");
    if (doubt.QuestionBreaksOnce) {
        EXPECT_FALSE(runOnce());
        EXPECT_THAT(fixture.LogTexts(), testing::Contains(StartsWith("Processo cancelado.\rO envio anterior")));
        EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
        EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "1");
    }
    EXPECT_TRUE(runOnce()) << testing::PrintToString(fixture.LogTexts());
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.LotsSent(), 1);
}

INSTANTIATE_TEST_SUITE_P(BatchFaults, BatchUnansweredSend, testing::ValuesIn(kDoubts), RowName<Doubt>);

// The city accepts the lot with a protocol longer than the row's column (212 characters, where
// the published layouts allow 50): the row keeps its mark instead of the raw database error,
// the account keeps the protocol whole, and the next run finds the note by its RPS instead of
// sending the lot again.
TEST(BatchFaults, AProtocolTooLongForTheRowIsKeptAndTheLotNeverSentAgain)
{
    tests::BatchFixture fixture(1, 2);
    NumberTheRps(fixture);
    const std::string protocol = "PROT" + std::string(200, '7') + "FIMDOPRO";
    fixture.Sim.On("/nfse", "RecepcionarLoteRps", [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = fixture.City.Answer(request);
        answer.Body.replace(answer.Body.find("PROT5000"), 8, protocol);
        return answer;
    });
    {
        BatchRun first(fixture.Root, Options(true));
        first.Prepare();
        EXPECT_FALSE(first.Execute());
    }
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "1");
    std::string kept;
    for (const std::string& text : fixture.LogTexts()) {
        EXPECT_THAT(text, testing::Not(HasSubstr("truncation")));
        if (text.starts_with("Protocolo da prefeitura")) {
            kept += text.substr(text.find(": ") + 2);
        }
    }
    EXPECT_EQ(protocol, kept);
    EXPECT_THAT(
        fixture.LogTexts(),
        testing::Contains(AllOf(HasSubstr("o protocolo com 212 caracteres"), HasSubstr("consultará a prefeitura"))));

    ExpectTheNextRunFinishes(fixture);
}
