// The network fails between the program and the city after the city has done its work, on the
// roads that send a lot: the batch as the RPS manager runs it, and the library's export as a
// foreign caller (or the import) runs it. A loopback proxy between the engine and the local city
// breaks one request; the road is then run again, as the program offers it, until it finishes.
// Whatever broke, the city holds exactly one note for the RPS, the row holds that note, and
// every protocol that reached the program is in the row, the account or the answers' log. An
// answer the proxy changed or gave again, about another RPS, is stored nowhere.
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/TestSupport.h"
#include "tests/transmission/BatchFixture.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/DialectFiles.h"
#include "tools/citysim/SaoPauloCity.h"
#include "transmission/BatchRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

using framework::SqlValue;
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

namespace {

// The models whose cities the batch reaches through a provider's or a model's own calls.
enum class Model
{
    Abrasf100, // the fixture's city of the 1.00 model, its lots sent asynchronously
    Ginfes,    // São Bernardo do Campo, through its provider's version 3
    SaoPaulo,  // the city's own model: a lot issues its notes at once, with no protocol
    Abrasf21,  // a city of the ABRASF 2.01 collection, its lots sent asynchronously
    Abrasf22,  // a city of the ABRASF 2.02 collection, its lots sent synchronously
};

struct CitySendFault
{
    const char* Name;
    Model City;
    ProxyFault Fault;
    bool Synchronous = false;
};

void PrintTo(const CitySendFault& row, std::ostream* os)
{
    *os << row.Name;
}

const CitySendFault kCitySendFaults[] = {
    {"GinfesLotTakenAnswerDropped", Model::Ginfes, ProxyFault::DropAfterServer},
    {"GinfesLotNeverReachedTheCity", Model::Ginfes, ProxyFault::DropUnsent},
    {"GinfesLotTakenAnswerCut", Model::Ginfes, ProxyFault::CutAfterServer},
    {"SaoPauloNotesIssuedAnswerDropped", Model::SaoPaulo, ProxyFault::DropAfterServer},
    {"SaoPauloLotNeverReachedTheCity", Model::SaoPaulo, ProxyFault::DropUnsent},
    {"SaoPauloNotesIssuedAnswerCut", Model::SaoPaulo, ProxyFault::CutAfterServer},
    {"Abrasf21LotTakenAnswerDropped", Model::Abrasf21, ProxyFault::DropAfterServer},
    {"Abrasf21LotNeverReachedTheCity", Model::Abrasf21, ProxyFault::DropUnsent},
    {"Abrasf21LotTakenAnswerCut", Model::Abrasf21, ProxyFault::CutAfterServer},
    {"Abrasf22NotesIssuedAnswerDropped", Model::Abrasf22, ProxyFault::DropAfterServer, true},
    {"Abrasf22LotNeverReachedTheCity", Model::Abrasf22, ProxyFault::DropUnsent, true},
};

std::string CityRowName(const testing::TestParamInfo<CitySendFault>& info)
{
    return info.param.Name;
}

// The operation a SOAP action names: its last part after "/", "#" or ":".
std::string Operation(const std::string& action)
{
    const size_t at = action.find_last_of("/#:");
    return platform::FoldCase(at == std::string::npos ? action : action.substr(at + 1));
}

// Whether a request of that operation may create a note.
bool Sends(const std::string& action)
{
    static const std::set<std::string> kSends = {
        "recepcionarloterps", "recepcionarloterpsv3", "recepcionarloterpssincrono",
        "gerarnfse",          "envioloterps",         "enviorps"};
    return kSends.contains(Operation(action));
}

// Whether the city of `model` holds what it receives to the published layouts beside the checkout.
bool ReadsStandards(Model model)
{
    return model == Model::Ginfes || model == Model::SaoPaulo;
}

// The fixture's office moved to a city of `model`, whose service stands behind the proxy on a
// local server of its own; the row is one RPS.
class CityOffice
{
public:
    explicit CityOffice(Model model)
        : Fixture(1, 2)
    {
        OneRpsLot(Fixture);
        const std::string shippedPlaces = tests::ReadFile(tests::SourceDir() + "data/nfseLocais.ini");
        std::string config = tests::ReadFile(Fixture.Root + "nfseConfig.ini");
        switch (model) {
        case Model::Abrasf100:
            Fixture.City.Install(m_sim, "/nfse");
            m_section = "PIRACICABA";
            m_path = "/nfse";
            break;
        case Model::Ginfes:
            m_ginfes = std::make_unique<tools::DialectCity>(
                tools::DialectRows("GINFES", {.Abrasf100 = &Fixture.City},
                                   {{"esquemas-provedor", tests::StandardsDir() + "ginfes-v03/"}}));
            m_ginfes->Install(m_sim, "/ServiceGinfesImpl");
            config = platform::ReplaceAll(config, "CIDADE=PIRACICABA", "CIDADE=SAOBERNARDODOCAMPO");
            tests::WriteFile(Fixture.Root + "nfseLocais.ini", shippedPlaces);
            m_section = "SAOBERNARDODOCAMPO";
            m_path = "/ServiceGinfesImpl";
            break;
        case Model::SaoPaulo: {
            m_saoPaulo = std::make_unique<tools::SaoPauloCity>(tests::StandardsDir() + "saopaulo-v01/");
            m_saoPaulo->Install(m_sim, "/lotenfe.asmx");
            config = platform::ReplaceAll(config, "CIDADE=PIRACICABA", "CIDADE=SAOPAULO");
            config = platform::ReplaceAll(config, "CNPJ=12345678000195\nInscricaoMunicipal=98765",
                                          "CNPJ=11222333000181\nInscricaoMunicipal=0123456");
            tests::WriteFile(Fixture.Root + "nfseLocais.ini", shippedPlaces);
            // The batch the desktop program writes for a São Paulo row: one RPS, 345, whose
            // service code has the city's five digits.
            std::string tx2 = tests::ReadFile(tests::SourceDir() + "tests/data/app/tx2/rate0_saopaulo.tx2");
            tx2 = platform::ReplaceAll(tx2, "CodigoTributacaoMunicipio=010701188", "CodigoTributacaoMunicipio=02917");
            tests::WriteFile(Fixture.Root + "NFSe/Engine/PadraoTx2/Lote12.tx2", tx2);
            Fixture.Db->Exec("update NFSE_RPS set RPS_NUMERORPS = '345' where ID = ?",
                             {SqlValue::Integer(tests::BatchFixture::kIdRps)});
            Fixture.Db->Commit();
            Rps = "345";
            m_section = "SAOPAULO";
            m_path = "/lotenfe.asmx";
            break;
        }
        case Model::Abrasf21:
        case Model::Abrasf22: {
            const std::string collection = model == Model::Abrasf21 ? "Abrasf21" : "ABRASF22";
            m_abrasf2 = std::make_unique<tools::Abrasf2City>(tests::SourceDir() + "data/NFSe/Engine/Esquemas/" +
                                                             collection + "/nfse.xsd");
            m_abrasf2->Install(m_sim, "/nfse");
            tests::WriteFile(Fixture.Root + "nfseLocais.ini", "[PIRACICABA]\nCollectionName=" + collection + "\n");
            m_section = "PIRACICABA";
            m_path = "/nfse";
            break;
        }
        }
        tests::WriteFile(Fixture.Root + "nfseConfig.ini", config);
        m_sim.Start();
    }

    // Points the office at `baseUrl` in place of the city's server.
    void Through(const std::string& baseUrl)
    {
        tests::WriteFile(Fixture.Root + "nfseServidoresProd.ini",
                         "[" + m_section + "]\nNFSe=" + baseUrl + m_path + "\n");
    }

    int Port() const { return m_sim.Port(); }

    // Every note the city issued, as its RPS number and its own number.
    std::vector<std::pair<std::string, std::string>> Issued() const
    {
        if (m_saoPaulo) {
            return m_saoPaulo->Issued();
        }
        return m_abrasf2 ? m_abrasf2->Issued() : Fixture.City.Issued();
    }

    // How many requests that may create a note the city received.
    int Sent() const
    {
        if (!m_saoPaulo && !m_abrasf2 && !m_ginfes) {
            return Fixture.LotsSent();
        }
        const std::vector<std::string> actions =
            m_saoPaulo ? m_saoPaulo->Actions() : (m_abrasf2 ? m_abrasf2->Actions() : m_ginfes->Actions());
        return static_cast<int>(std::count_if(actions.begin(), actions.end(), Sends));
    }

    // What the city found wrong in each request ("" for a sound one).
    std::vector<std::string> Checks() const
    {
        if (!m_saoPaulo && !m_abrasf2 && !m_ginfes) {
            return {};
        }
        return m_saoPaulo ? m_saoPaulo->Checks() : (m_abrasf2 ? m_abrasf2->Checks() : m_ginfes->Checks());
    }

    // One run of the manager's batch for the row; true when it finished the lot.
    bool Run(bool synchronous)
    {
        transmission::BatchOptions options;
        options.IdRps = tests::BatchFixture::kIdRps;
        options.IdUsuario = tests::BatchFixture::kIdUsuario;
        options.NovoEnvio = Fixture.Row("RET_PROTOCOLO_ASSINCRONO") == "<null>";
        // Both the conversion and the send then take the synchronous road.
        options.Sincrono = synchronous;
        transmission::BatchRun run(Fixture.Root, options);
        run.Prepare();
        return run.Execute();
    }

    tests::BatchFixture Fixture;
    std::string Rps = "101";

private:
    std::unique_ptr<tools::DialectCity> m_ginfes;
    std::unique_ptr<tools::SaoPauloCity> m_saoPaulo;
    std::unique_ptr<tools::Abrasf2City> m_abrasf2;
    // Declared after the cities: the server stops before the city it answers for goes.
    tools::CitySim m_sim;
    std::string m_section;
    std::string m_path;
};

class CitySendFaults : public testing::TestWithParam<CitySendFault>
{
protected:
    void SetUp() override
    {
        if (ReadsStandards(GetParam().City)) {
            tests::HaveStandards();
        }
    }
};

} // namespace

// The same promise on the cities whose calls are not the 1.00 model's: the send of the lot breaks
// once, the manager runs the batch again until it finishes, and the city has issued one note.
TEST_P(CitySendFaults, TheCityHoldsOneNotePerRpsAndTheRowHoldsIt)
{
    const CitySendFault& row = GetParam();
    CityOffice office(row.City);
    tests::FaultProxy proxy(office.Port());
    office.Through(proxy.BaseUrl());
    proxy.FaultOnce([](const tests::ProxiedRequest& request) { return Sends(request.SoapAction()); }, row.Fault);

    bool done = false;
    int runs = 0;
    while (!done && runs < 3) {
        done = office.Run(row.Synchronous);
        ++runs;
        if (!done) {
            EXPECT_EQ(office.Fixture.Row("RET_NFSE_NUMERO"), "<null>") << "a failed run claims no note";
            if (row.Fault != ProxyFault::DropUnsent) {
                EXPECT_EQ(office.Fixture.Row("RET_FASE3_XML_ENVIADO"), "1") << "the city may hold the lot";
            }
        }
    }
    ASSERT_TRUE(done) << testing::PrintToString(office.Fixture.LogTexts());
    EXPECT_EQ(proxy.FaultsApplied(), 1);
    EXPECT_GE(runs, 2) << "the broken send reached the run";

    const auto issued = office.Issued();
    ASSERT_EQ(issued.size(), 1u) << "one note for the one RPS";
    EXPECT_EQ(issued[0].first, office.Rps);
    EXPECT_EQ(office.Fixture.Row("RET_NFSE_NUMERO"), issued[0].second);
    EXPECT_EQ(office.Sent(), 1) << "the lot reached the city once";
    for (const std::string& check : office.Checks()) {
        EXPECT_EQ(check, "");
    }

    // Every protocol an answer brought to the program is kept somewhere the user can find it.
    const std::string kept = office.Fixture.Row("RET_PROTOCOLO_ASSINCRONO") +
        testing::PrintToString(office.Fixture.LogTexts()) + AnswerLogs(office.Fixture.Root);
    const std::vector<tests::ProxiedRequest> requests = proxy.Requests();
    const std::vector<tests::ProxiedAnswer> answers = proxy.Answers();
    for (size_t i = 0; i < answers.size(); ++i) {
        std::smatch protocol;
        if (requests[i].Fault == ProxyFault::Pass && Sends(requests[i].SoapAction()) &&
            std::regex_search(answers[i].Body, protocol, std::regex("PROT[0-9]+"))) {
            EXPECT_THAT(kept, HasSubstr(protocol.str()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SendFaultTable, CitySendFaults, testing::ValuesIn(kCitySendFaults), CityRowName);

namespace {

// The lot consultation of the ABRASF 1.00 city, as the proxy reads it.
bool ConsultsTheLot(const tests::ProxiedRequest& request)
{
    return request.SoapAction().find("ConsultarLoteRps") != std::string::npos;
}

// The account of the batch, one text.
std::string Account(tests::BatchFixture& fixture)
{
    return testing::PrintToString(fixture.LogTexts());
}

// The run of the manager's batch for one row of the fixture.
bool RunRow(tests::BatchFixture& fixture, int idRps)
{
    transmission::BatchOptions options;
    options.IdRps = idRps;
    options.IdUsuario = tests::BatchFixture::kIdUsuario;
    options.NovoEnvio = fixture.Db
                            ->Value("select coalesce(RET_PROTOCOLO_ASSINCRONO, '') from NFSE_RPS where ID = ?",
                                    {SqlValue::Integer(idRps)})
                            .empty();
    transmission::BatchRun run(fixture.Root, options);
    run.Prepare();
    return run.Execute();
}

// After an answer about another RPS was refused, the clean run finishes the row's lot by its
// protocol: one note for RPS 101, in the row, and the lot sent once.
void ExpectTheCleanRunFinishes(tests::BatchFixture& fixture, const std::string& protocol)
{
    fixture.Db->Commit();
    ASSERT_TRUE(RunRow(fixture, tests::BatchFixture::kIdRps)) << Account(fixture);
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), protocol);
    int notesFor101 = 0;
    for (const auto& [rps, numero] : fixture.City.Issued()) {
        if (rps == "101") {
            ++notesFor101;
            EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), numero);
        }
    }
    EXPECT_EQ(notesFor101, 1);
}

struct RewrittenAnswer
{
    const char* Name;
    Model City;
};

void PrintTo(const RewrittenAnswer& row, std::ostream* os)
{
    *os << row.Name;
}

const RewrittenAnswer kRewrittenAnswers[] = {
    {"Abrasf100", Model::Abrasf100},
    {"Ginfes", Model::Ginfes},
    {"Abrasf21", Model::Abrasf21},
};

class RewrittenLotAnswers : public testing::TestWithParam<RewrittenAnswer>
{
protected:
    void SetUp() override
    {
        if (ReadsStandards(GetParam().City)) {
            tests::HaveStandards();
        }
    }
};

std::string RewrittenName(const testing::TestParamInfo<RewrittenAnswer>& info)
{
    return info.param.Name;
}

} // namespace

// The lot consultation's answer is changed on the way to name RPS 999999 where the city named
// the lot's RPS 101: nothing is stored, the account names both, and the next run finishes by the
// protocol it kept, without sending the lot again.
TEST_P(RewrittenLotAnswers, AConsultationNamingAnotherRpsStoresNothing)
{
    CityOffice office(GetParam().City);
    tests::BatchFixture& fixture = office.Fixture;
    tests::FaultProxy proxy(office.Port());
    office.Through(proxy.BaseUrl());
    // The answer travels escaped inside its SOAP result.
    const std::regex rps101("(&lt;IdentificacaoRps(?:(?!&gt;).)*&gt;\\s*&lt;Numero&gt;)101(&lt;/Numero&gt;)");
    int rewritten = 0;
    proxy.Rewrite([&](const tests::ProxiedRequest& request, tests::ProxiedAnswer& answer) {
        if (ConsultsTheLot(request)) {
            const std::string body = std::regex_replace(answer.Body, rps101, "$01999999$2");
            rewritten += body != answer.Body ? 1 : 0;
            answer.Body = body;
        }
    });

    EXPECT_FALSE(office.Run(false));
    ASSERT_GE(rewritten, 1);
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_NFSE_XML"), "<null>");
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    EXPECT_THAT(protocol, testing::StartsWith("PROT"));
    for (const char* named : {"RPS 999999", "RPS 101", "nada foi gravado"}) {
        EXPECT_THAT(Account(fixture), HasSubstr(named));
    }

    proxy.Rewrite({});
    ASSERT_TRUE(office.Run(false)) << Account(fixture);
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), protocol);
    const auto issued = office.Issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].first, "101");
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), issued[0].second);
    EXPECT_EQ(office.Sent(), 1);
}

INSTANTIATE_TEST_SUITE_P(SendFaultTable, RewrittenLotAnswers, testing::ValuesIn(kRewrittenAnswers), RewrittenName);

// The shapes the reader takes only by its tolerance: the send's answer and the consultation's
// without their wrapper elements, as some services answer. The protocol is still read from the
// unwrapped send; the unwrapped consultation that names RPS 999999 where the city named 101 still
// stores nothing; the next run finishes by the kept protocol, the lot sent once.
TEST(ProxiedLotAnswer, AnUnwrappedAnswerNamingAnotherRpsStoresNothing)
{
    CityOffice office(Model::Abrasf100);
    tests::BatchFixture& fixture = office.Fixture;
    tests::FaultProxy proxy(office.Port());
    office.Through(proxy.BaseUrl());
    // The result's escaped document becomes its elements, placed straight in the result.
    const auto unwrap = [](const std::string& body, const std::string& result, const std::string& element) {
        const size_t open = body.find("<" + result + ">");
        const size_t close = body.find("</" + result + ">");
        if (open == std::string::npos || close == std::string::npos) {
            return body;
        }
        const size_t from = open + result.size() + 2;
        std::string inner = UnescapeXml(body.substr(from, close - from));
        inner = std::regex_replace(inner, std::regex("<\\?xml[^>]*\\?>|</?" + element + "[^>]*>"), "");
        return body.substr(0, from) + inner + body.substr(close);
    };
    const std::regex rps101("(<IdentificacaoRps[^>]*>\\s*<Numero>)101(</Numero>)");
    int unwrappedSends = 0;
    int rewritten = 0;
    proxy.Rewrite([&](const tests::ProxiedRequest& request, tests::ProxiedAnswer& answer) {
        if (request.SoapAction().find("RecepcionarLoteRps") != std::string::npos) {
            const std::string body = unwrap(answer.Body, "RecepcionarLoteRpsResult", "EnviarLoteRpsResposta");
            unwrappedSends += body != answer.Body ? 1 : 0;
            answer.Body = body;
        } else if (ConsultsTheLot(request)) {
            const std::string body = std::regex_replace(
                unwrap(answer.Body, "ConsultarLoteRpsResult", "ConsultarLoteRpsResposta"), rps101, "$01999999$2");
            rewritten += body.find("999999") != std::string::npos ? 1 : 0;
            answer.Body = body;
        }
    });

    EXPECT_FALSE(office.Run(false));
    ASSERT_EQ(unwrappedSends, 1);
    ASSERT_GE(rewritten, 1) << Account(fixture);
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_NFSE_XML"), "<null>");
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    EXPECT_THAT(protocol, testing::StartsWith("PROT")) << "read from the send without its wrapper";
    for (const char* named : {"RPS 999999", "RPS 101", "nada foi gravado"}) {
        EXPECT_THAT(Account(fixture), HasSubstr(named));
    }

    proxy.Rewrite({});
    ASSERT_TRUE(office.Run(false)) << Account(fixture);
    EXPECT_EQ(fixture.Row("RET_PROTOCOLO_ASSINCRONO"), protocol);
    const auto issued = office.Issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].first, "101");
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), issued[0].second);
    EXPECT_EQ(office.Sent(), 1);
}

// An earlier answer given again: the consultation of another lot (RPS 102, row 8), recorded as
// it passed, answers the consultation of the row's lot. It is the city's own text, whole and
// well formed, yet about another RPS: nothing is stored for 101, the other row keeps its note,
// and the next run finishes.
TEST(ProxiedLotAnswer, AReplayedAnswerOfAnotherLotStoresNothing)
{
    tests::BatchFixture fixture(1, 2);
    // Lot 13 is the fixture's second RPS alone, in row 8; lot 12 keeps the first, in row 7.
    std::string lot13 = tests::ReadFile(fixture.Root + "NFSe/Engine/PadraoTx2/Lote12.tx2");
    const size_t first = lot13.find("INCLUIRRPS");
    lot13.erase(first, lot13.find("INCLUIRRPS", first + 1) - first);
    lot13 = platform::ReplaceAll(lot13, "IdLote=L12\nNumeroLote=12", "IdLote=L13\nNumeroLote=13");
    lot13 = platform::ReplaceAll(lot13, "QuantidadeRps=2", "QuantidadeRps=1");
    tests::WriteFile(fixture.Root + "NFSe/Engine/PadraoTx2/Lote13.tx2", lot13);
    OneRpsLot(fixture);
    constexpr int kOther = 8;
    fixture.Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE, RPS_NUMERORPS) values (?, '13', '102')",
                     {SqlValue::Integer(kOther)});
    fixture.Db->Commit();
    tests::FaultProxy proxy(fixture.Sim.Port());
    tests::WriteFile(fixture.Root + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + proxy.BaseUrl() + "/nfse\n");

    ASSERT_TRUE(RunRow(fixture, kOther)) << Account(fixture);
    const std::string otherNote =
        fixture.Db->Value("select RET_NFSE_NUMERO from NFSE_RPS where ID = ?", {SqlValue::Integer(kOther)});
    std::unique_ptr<tests::ProxiedAnswer> recorded;
    const std::vector<tests::ProxiedRequest> requests = proxy.Requests();
    const std::vector<tests::ProxiedAnswer> answers = proxy.Answers();
    for (size_t i = 0; i < answers.size(); ++i) {
        if (ConsultsTheLot(requests[i]) && answers[i].Body.find(otherNote) != std::string::npos) {
            recorded = std::make_unique<tests::ProxiedAnswer>(answers[i]);
        }
    }
    ASSERT_TRUE(recorded) << "the other lot's consultation, with its note";
    int replayed = 0;
    proxy.Replay([&](const tests::ProxiedRequest& request) -> std::unique_ptr<tests::ProxiedAnswer> {
        if (!ConsultsTheLot(request)) {
            return nullptr;
        }
        ++replayed;
        return std::make_unique<tests::ProxiedAnswer>(*recorded);
    });

    EXPECT_FALSE(RunRow(fixture, tests::BatchFixture::kIdRps));
    ASSERT_GE(replayed, 1);
    EXPECT_EQ(fixture.Row("RET_NFSE_NUMERO"), "<null>");
    EXPECT_EQ(fixture.Row("RET_NFSE_XML"), "<null>");
    const std::string protocol = fixture.Row("RET_PROTOCOLO_ASSINCRONO");
    EXPECT_THAT(protocol, testing::StartsWith("PROT"));
    for (const char* named : {"RPS 102", "RPS 101", "nada foi gravado"}) {
        EXPECT_THAT(Account(fixture), HasSubstr(named));
    }
    EXPECT_EQ(fixture.Db->Value("select RET_NFSE_NUMERO from NFSE_RPS where ID = ?", {SqlValue::Integer(kOther)}),
              otherNote);

    proxy.Replay({});
    ExpectTheCleanRunFinishes(fixture, protocol);
    EXPECT_NE(fixture.Row("RET_NFSE_NUMERO"), otherNote);
    EXPECT_EQ(fixture.City.Issued().size(), 2u) << "one note per RPS, each lot sent once";
    EXPECT_EQ(fixture.LotsSent(), 2);
}
