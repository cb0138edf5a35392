// The network fails between the program and the city after the city has done its work, on the
// roads that send a lot: the batch as the RPS manager runs it, and the library's export as a
// foreign caller (or the import) runs it. A loopback proxy between the engine and the local city
// breaks one request; the road is then run again, as the program offers it, until it finishes.
// Whatever broke, the city holds exactly one note for the RPS, the row holds that note, and
// every protocol that reached the program is in the row, the account or the answers' log.
#include "platform/IniFile.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

using testing::HasSubstr;

namespace {

enum class Road
{
    Batch,   // the RPS manager's batch, in this process
    Library, // ProcessarLote of the library, called by a foreign program, unattended
};

struct SendFault
{
    const char* Name;
    Road Via;
    bool Synchronous;
    const char* Action; // the request that breaks
    tests::ProxyFault Fault;
    bool OnlyOnAKeptConnection = false; // breaks only a request that came on a connection used before
    bool EarlierSendUnanswered = false; // the row comes marked by a send the city never got
};

void PrintTo(const SendFault& row, std::ostream* os)
{
    *os << row.Name;
}

using tests::ProxyFault;

const SendFault kSendFaults[] = {
    {"BatchLotTakenAnswerDropped", Road::Batch, false, "RecepcionarLoteRps", ProxyFault::DropAfterServer},
    {"BatchNotesIssuedAnswerDropped", Road::Batch, true, "RecepcionarLoteRps", ProxyFault::DropAfterServer},
    {"BatchLotTakenAnswerStalls", Road::Batch, false, "RecepcionarLoteRps", ProxyFault::StallAfterServer},
    {"BatchNotesIssuedAnswerStalls", Road::Batch, true, "RecepcionarLoteRps", ProxyFault::StallAfterServer},
    {"BatchLotTakenAnswerCut", Road::Batch, false, "RecepcionarLoteRps", ProxyFault::CutAfterServer},
    {"BatchLotNeverReachedTheCity", Road::Batch, false, "RecepcionarLoteRps", ProxyFault::DropUnsent},
    {"BatchLotConsultationDropped", Road::Batch, false, "ConsultarLoteRps", ProxyFault::DropAfterServer},
    {"BatchSendAfterTheQuestionOnAKeptConnection", Road::Batch, false, "RecepcionarLoteRps",
     ProxyFault::DropAfterServer, true, true},
    {"LibraryLotTakenAnswerDropped", Road::Library, false, "RecepcionarLoteRps", ProxyFault::DropAfterServer},
    {"LibraryNotesIssuedAnswerDropped", Road::Library, true, "RecepcionarLoteRps", ProxyFault::DropAfterServer},
    {"LibraryLotTakenAnswerStalls", Road::Library, false, "RecepcionarLoteRps", ProxyFault::StallAfterServer},
    {"LibraryLotNeverReachedTheCity", Road::Library, false, "RecepcionarLoteRps", ProxyFault::DropUnsent},
    {"LibrarySendAfterTheQuestionOnAKeptConnection", Road::Library, false, "RecepcionarLoteRps",
     ProxyFault::DropAfterServer, true, true},
};

class SendFaults : public testing::TestWithParam<SendFault>
{ };

std::string RowName(const testing::TestParamInfo<SendFault>& info)
{
    return info.param.Name;
}

// The fixture's lot cut to its first RPS (101), which the row is: one RPS, one note.
void OneRpsLot(tests::BatchFixture& fixture)
{
    const std::string file = fixture.Root + "NFSe/Engine/PadraoTx2/Lote12.tx2";
    std::string text = tests::ReadFile(file);
    const size_t second = text.rfind("INCLUIRRPS", text.find("IdRps=R102"));
    const size_t end = text.find('\n', text.find("SALVARRPS", second)) + 1;
    text.erase(second, end - second);
    text.replace(text.find("QuantidadeRps=2"), 15, "QuantidadeRps=1");
    tests::WriteFile(file, text);
    fixture.Db->Exec("update NFSE_RPS set RPS_NUMERORPS = '101' where ID = ?",
                     {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
    fixture.Db->Commit();
}

// One run of the road; true when it finished the lot.
bool RunRoad(tests::BatchFixture& fixture, const SendFault& row)
{
    const bool novoEnvio = fixture.Row("RET_PROTOCOLO_ASSINCRONO") == "<null>";
    if (row.Via == Road::Batch) {
        transmission::BatchOptions options;
        options.IdRps = tests::BatchFixture::kIdRps;
        options.IdUsuario = tests::BatchFixture::kIdUsuario;
        options.NovoEnvio = novoEnvio;
        transmission::BatchRun run(fixture.Root, options);
        run.Prepare();
        run.SetParam(transmission::kParamSendExtras, row.Synchronous ? "EnvioSincrono=true" : "");
        return run.Execute();
    }
    // The library takes its program folder from the program that loaded it; an embedded
    // database opens in one process at a time.
    const std::string host = fixture.Root + "hospedeiro";
    if (!std::filesystem::exists(host)) {
        std::filesystem::copy_file(tests::ProgramDir() + "NotaviaNFSe.so", fixture.Root + "NotaviaNFSe.so");
        std::filesystem::copy_file(NOTAVIA_TRANSMISSION_HOST, host);
    }
    fixture.Db.reset();
    const tests::ProgramRun run =
        tests::RunProgram("/usr/bin/timeout",
                          {"120", host, fixture.Root + "NotaviaNFSe.so", "ProcessarLote",
                           std::to_string(tests::BatchFixture::kIdRps), std::to_string(tests::BatchFixture::kIdUsuario),
                           "1", novoEnvio ? "1" : "0", row.Synchronous ? "1" : "0", "0"});
    fixture.Db = std::make_unique<tests::DatabaseSession>(fixture.DatabasePath);
    EXPECT_EQ(run.Status, 0) << run.Errors;
    return run.Output.starts_with("resultado=1");
}

// Every answer file the engine logged, one text.
std::string AnswerLogs(const std::string& root)
{
    std::string text;
    if (std::filesystem::exists(root + "NFSe/Engine/Log")) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "NFSe/Engine/Log")) {
            if (entry.is_regular_file()) {
                text += tests::ReadFile(entry.path().string());
            }
        }
    }
    return text;
}

} // namespace

TEST_P(SendFaults, TheCityHoldsOneNotePerRpsAndTheRowHoldsIt)
{
    const SendFault& row = GetParam();
    tests::BatchFixture fixture(1, 2);
    OneRpsLot(fixture);
    {
        // A short timeout stands for the usual one against a city that never answers.
        platform::IniFile config(fixture.Root + "nfseConfig.ini");
        config.WriteInteger("NFSE", "TimeOut", 1000);
        config.UpdateFile();
    }
    tests::FaultProxy proxy(fixture.Sim.Port());
    tests::WriteFile(fixture.Root + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + proxy.BaseUrl() + "/nfse\n");
    proxy.FaultOnce(
        [&](const tests::ProxiedRequest& request) {
            return request.SoapAction().find(row.Action) != std::string::npos &&
                (!row.OnlyOnAKeptConnection || request.OnConnection > 1);
        },
        row.Fault);
    if (row.EarlierSendUnanswered) {
        fixture.Db->Exec("update NFSE_RPS set RET_FASE3_XML_ENVIADO = '1' where ID = ?",
                         {framework::SqlValue::Integer(tests::BatchFixture::kIdRps)});
        fixture.Db->Commit();
    }

    // The road as the program offers it: run again until the lot is finished.
    bool done = false;
    int runs = 0;
    while (!done && runs < 3) {
        done = RunRoad(fixture, row);
        ++runs;
        if (!done) {
            EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>") << "a failed run claims no note";
            if (row.Fault != ProxyFault::DropUnsent) {
                EXPECT_EQ(fixture.Row("RET_FASE3_XML_ENVIADO"), "1") << "the city may hold the lot";
            }
        }
    }
    ASSERT_TRUE(done) << testing::PrintToString(fixture.LogTexts());
    if (!row.OnlyOnAKeptConnection) {
        EXPECT_EQ(proxy.FaultsApplied(), 1);
    }
    if (!row.OnlyOnAKeptConnection && std::string(row.Action) == "RecepcionarLoteRps") {
        // A consultation that goes on a kept connection may be repeated by the HTTP layer, which
        // is harmless; a send never is, so its fault always reaches the run.
        EXPECT_GE(runs, 2);
    }

    const auto issued = fixture.City.Issued();
    ASSERT_EQ(issued.size(), 1u) << "one note for the one RPS";
    EXPECT_EQ(issued[0].first, "101");
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), issued[0].second);
    EXPECT_EQ(fixture.LotsSent(), 1);
    for (const tests::ProxiedRequest& request : proxy.Requests()) {
        EXPECT_TRUE(request.Method != "POST" || request.SoapAction().find("RecepcionarLoteRps") == std::string::npos ||
                    request.OnConnection == 1)
            << "a lot goes on a connection of its own";
    }

    // Every protocol an answer brought to the program is kept somewhere the user can find it.
    const std::string kept =
        fixture.Row("RET_PROTOCOLO_ASSINCRONO") + testing::PrintToString(fixture.LogTexts()) + AnswerLogs(fixture.Root);
    const std::vector<tests::ProxiedRequest> requests = proxy.Requests();
    const std::vector<tests::ProxiedAnswer> answers = proxy.Answers();
    for (size_t i = 0; i < answers.size(); ++i) {
        // The local city numbers its protocols "PROT5000", "PROT5001", ...
        std::smatch protocol;
        if (requests[i].Fault != ProxyFault::Pass ||
            requests[i].SoapAction().find("RecepcionarLoteRps") == std::string::npos ||
            !std::regex_search(answers[i].Body, protocol, std::regex("PROT[0-9]+"))) {
            continue;
        }
        EXPECT_THAT(kept, HasSubstr(protocol.str()));
    }
}

INSTANTIATE_TEST_SUITE_P(SendFaultTable, SendFaults, testing::ValuesIn(kSendFaults), RowName);
