/*
 * Runs one-RPS batches through transmission::BatchRun against an ABRASF city simulated on
 * loopback, each batch's row stored in a database created for the run. Setup starts the simulator
 * with a handler that adds up the time spent in the city's answers, prepares the data folder,
 * certificate, INI files and a one-RPS TX2, then creates the database, runs the schema scripts and
 * opens a connection. Before each timed pass NewBatch writes a numbered TX2 file and commits its
 * row; afterwards the city time taken under CityMutex is subtracted from the wall time, and this
 * thread's CPU time is read apart.
 */
#include "framework/data/CmDatabase.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/data/SqlStatement.h"
#include "framework/schema/dmVersaoNotavia.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"
#include "transmission/BatchRun.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

// One-RPS batches through the five phases against a city on loopback, in production, with the
// row written in a real database. What is ours is the time outside the city's own handling
// (which validates every request against the schema and verifies its signatures).
namespace {

using Clock = std::chrono::steady_clock;

const std::string kSource = NOTAVIA_SOURCE_DIR;

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    // Replaces only the first occurrence of from.
    text.replace(text.find(from), from.size(), to);
}

struct Setup
{
    tools::Abrasf100City City {kSource + "data/NFSe/Engine/Esquemas/ABRASF/"};
    tools::CitySim Sim;
    std::string Root;
    std::string Tx2;
    // The handler runs on the server's thread while the benchmark reads CityTime on its own, so
    // both go through this lock.
    std::mutex CityMutex;
    Clock::duration CityTime {};
    // Last id handed out; the pre-increment makes the first one 1.
    int NextBatch = 0;
    TCmDatabase Database;
    TCmTransaction Transaction;

    Setup()
    {
        Sim.On("/nfse", std::string(), [this](const tools::RecordedRequest& request) {
            // Only City.Answer is timed; the lock is taken afterwards, so waiting for it is not
            // counted as city time.
            const auto start = Clock::now();
            tools::CityAnswer answer = City.Answer(request);
            std::lock_guard lock(CityMutex);
            CityTime += Clock::now() - start;
            return answer;
        });
        Sim.Start();
        std::string folder = (std::filesystem::temp_directory_path() / "notavia-bench-XXXXXX").string();
        if (!mkdtemp(folder.data())) {
            std::abort();
        }
        Root = folder + "/";
        std::filesystem::copy(kSource + "data/", Root, std::filesystem::copy_options::recursive);
        const tests::TestCertificate certificate = tests::MakeTestCertificate(Root, "bench");
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=PIRACICABA\nAmbiente=1\nTipoCertificado=FILE\nCaminhoCertificado=" +
                             certificate.PfxFile + "\nSenhaCertificado=" + certificate.Password +
                             "\nCNPJ=12345678000195\nInscricaoMunicipal=98765\nValidarEsquema=1\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioXmlImpressao=\\NFSe\\Engine\\XmlImpressao\\\n");
        tests::WriteFile(Root + "nfseLocais.ini", "[PIRACICABA]\nCollectionName=ABRASF\nGerarAssinaturaRps=0\n");
        // Sim was started above, before its BaseUrl goes into the production server list.
        tests::WriteFile(Root + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + Sim.BaseUrl() + "/nfse\n");
        std::filesystem::create_directories(Root + "NFSe/Engine/PadraoTx2");

        // The fixture's lot cut to its first RPS.
        Tx2 = tests::ReadFile(kSource + "tests/data/providers/Abrasf/LoteDoisTomadores.tx2");
        // second is the INCLUIRRPS that opens the block holding IdRps=R102, and end is just past
        // the line of the first SALVARRPS after it, so erasing that range drops the second RPS
        // whole.
        const size_t second = Tx2.rfind("INCLUIRRPS", Tx2.find("IdRps=R102"));
        const size_t end = Tx2.find('\n', Tx2.find("SALVARRPS", second)) + 1;
        Tx2.erase(second, end - second);
        Replace(Tx2, "QuantidadeRps=2", "QuantidadeRps=1");

        const std::string database = Root + "notavia.fdb";
        {
            // The creator lives only in this block, so it is destroyed before the scripts run
            // against the new file.
            TCmDatabase creator;
            creator.SetDatabaseName(database);
            creator.SetParams(framework::NewDatabaseParams());
            creator.CreateDatabase();
        }
        TdmVersaoNotavia module;
        module.RunAllScripts(database);
        tests::WriteFile(Root + "connection.ini", "[CONNECTION]\nDATABASENAME=" + database + "\n");
        Transaction.SetParams(framework::DefaultTransactionParams());
        // The transaction is attached before Open, and NewBatch uses the same pair for its
        // inserts.
        Database.SetDefaultTransaction(&Transaction);
        Database.SetDatabaseName(database);
        Database.SetParams(framework::AdministratorConnectParams());
        Database.Open();
    }

    ~Setup()
    {
        Sim.Stop();
        Database.Close();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    // A new row with its own lot and RPS numbers, and its TX2 file.
    int NewBatch()
    {
        // The first call makes lot L1, NumeroLote 1, NumeroRps 1001 and file Lote1.tx2, with row
        // ID 1.
        const int id = ++NextBatch;
        std::string tx2 = Tx2;
        Replace(tx2, "IdLote=L12", "IdLote=L" + std::to_string(id));
        Replace(tx2, "NumeroLote=12", "NumeroLote=" + std::to_string(id));
        Replace(tx2, "NumeroRps=101", "NumeroRps=" + std::to_string(1000 + id));
        tests::WriteFile(Root + "NFSe/Engine/PadraoTx2/Lote" + std::to_string(id) + ".tx2", tx2);
        framework::SqlStatement insert(&Database, &Transaction);
        insert.SetSQL("insert into NFSE_RPS (ID, LOT_NUMEROLOTE) values (:ID, :LOTE)");
        insert.SetParam("ID", framework::SqlValue::Integer(id));
        insert.SetParam("LOTE", framework::SqlValue::Text(std::to_string(id)));
        insert.ExecQuery();
        // Committed because the run works through its own connection.
        Transaction.Commit();
        return id;
    }

    Clock::duration TakeCityTime()
    {
        std::lock_guard lock(CityMutex);
        // Returns the total and resets it to zero in one step under the lock.
        return std::exchange(CityTime, Clock::duration {});
    }
};

// CPU time of this thread: the batch's own work, while the city answers on the server's thread.
double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// range(0) one-RPS batches in a row, each with its own connection and engine, as the program
// calls the library once per batch. Phase 5 (the PDF) is not part of it.
void BM_BatchesInARow(benchmark::State& state)
{
    Setup setup;
    const int batches = static_cast<int>(state.range(0));
    Clock::duration own {};
    double ownCpuMs = 0;
    int done = 0;
    int returned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<int> ids;
        for (int i = 0; i < batches; ++i) {
            ids.push_back(setup.NewBatch());
        }
        // Discards city time gathered before this pass, so the subtraction below covers only these
        // batches.
        setup.TakeCityTime();
        state.ResumeTiming();
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        for (const int id : ids) {
            transmission::BatchOptions options;
            options.IdRps = id;
            options.IdUsuario = 1;
            transmission::BatchRun run(setup.Root, options);
            run.Prepare();
            run.Execute();
            returned += run.Fase(4) ? 1 : 0;
        }
        // Wall time of the batches minus the time the city spent answering them.
        own += Clock::now() - start - setup.TakeCityTime();
        ownCpuMs += ThreadCpuMs() - cpuStart;
        done += batches;
    }
    // Divided by every batch run, not per iteration: with Iterations(1), Arg(50) divides one
    // pass's total by 50.
    state.counters["own_ms_per_rps"] = std::chrono::duration<double, std::milli>(own).count() / done;
    state.counters["own_cpu_ms_per_rps"] = ownCpuMs / done;
    state.counters["nfse_returned"] = static_cast<double>(returned) / done;
}
// A single iteration: Arg(50) is one pass of 50 batches after one Setup.
BENCHMARK(BM_BatchesInARow)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
