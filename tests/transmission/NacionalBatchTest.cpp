#include "transmission/NacionalBatch.h"

#include "engine/answers/IbsCbsValues.h"
#include "engine/answers/mvlLavantoX.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/IniFile.h"
#include "providers/CollectionTable.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"
#include "transmission/BatchRun.h"
#include "transmission/BatchStore.h"
#include "transmission/dtmImpressaoNFSe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

using testing::HasSubstr;

namespace {

constexpr int kIdRps = 7;

// Belo Horizonte, as shipped (the national collection), in production against the national
// service of this machine; the program's database with one RPS row of lot 12, whose TX2 holds
// two RPS.
struct NacionalBatch
{
    tools::NacionalCity City {tests::SourceDir() + "data/NFSe/Engine/Esquemas/Nacional/dps.xsd"};
    tools::CitySim Sim;
    std::string Root;
    std::string Database;
    tests::TestCertificate Certificate;
    std::unique_ptr<tests::DatabaseSession> Db;

    explicit NacionalBatch(const std::string& tx2 = "providers/Nacional/DuasDps.tx2")
    {
        City.Install(Sim);
        Sim.Start();
        Root = tests::TempDir() + "programa/";
        std::filesystem::create_directories(Root);
        std::filesystem::copy(tests::SourceDir() + "data/", Root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Root + "Grafivo.so");
        std::filesystem::create_symlink(tests::ProgramDir() + "Grafivo.so", Root + "Grafivo.so");
        Certificate = tests::MakeTestCertificate(tests::TempDir(), "empresa");
        tests::WriteFile(Root + "nfseConfig.ini",
                         "[NFSE]\nCIDADE=BELOHORIZONTE\nAmbiente=1\nTipoCertificado=FILE\nCaminhoCertificado=" +
                             Certificate.PfxFile + "\nSenhaCertificado=" + Certificate.Password +
                             "\nCNPJ=11222333000181\nInscricaoMunicipal=0123456\n"
                             "DiretorioEsquemas=\\NFSe\\Engine\\Esquemas\\\n"
                             "DiretorioTemplates=\\NFSe\\Engine\\Templates\\\n"
                             "DiretorioLog=\\NFSe\\Engine\\Log\\\n"
                             "DiretorioLogErro=\\NFSe\\Engine\\Log\\\n");
        // The shipped section of the city, with the series the desktop's letters cannot give.
        platform::IniFile locais(Root + "nfseLocais.ini");
        locais.WriteString("BELOHORIZONTE", "SerieDPS", "1");
        locais.UpdateFile();
        platform::IniFile servers(Root + "nfseServidoresProd.ini");
        servers.WriteString("BELOHORIZONTE", "SefinNacional", Sim.BaseUrl() + "/SefinNacional");
        servers.UpdateFile();
        std::filesystem::create_directories(Root + "NFSe/Engine/PadraoTx2");
        std::filesystem::copy_file(tests::SourceDir() + "tests/data/" + tx2, Root + "NFSe/Engine/PadraoTx2/Lote12.tx2");

        Database = tests::CopySchemaDatabase();
        tests::WriteFile(Root + "connection.ini", "[CONNECTION]\nDATABASENAME=" + Database + "\n");
        Db = std::make_unique<tests::DatabaseSession>(Database);
        Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE) values (?, '12')", {framework::SqlValue::Integer(kIdRps)});
        Db->Commit();
    }

    bool Run(transmission::BatchView* view = nullptr)
    {
        transmission::BatchOptions options;
        options.IdRps = kIdRps;
        options.IdUsuario = 1;
        transmission::BatchRun run(Root, options);
        run.SetView(view);
        run.Prepare();
        return run.Execute();
    }

    // The cancel of the row's note, as the desktop's cancel calls it.
    transmission::NacionalCancellation Cancel()
    {
        providers::RegisterCollections();
        TmvlNFSe engine(Root);
        engine.LoadConfig();
        TmvlProxyNFSe proxy(&engine);
        TmvlLavantoX answers(&engine);
        transmission::BatchStore store(Database);
        return transmission::CancelNacional(store, proxy, answers, kIdRps, "Motivo=Serviço não prestado");
    }

    std::string Row(const std::string& column)
    {
        Db->Commit();
        return Db->Value("select " + column + " from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(kIdRps)});
    }

    std::string Pdf(const std::string& number) const
    {
        return Root + "NFSe/Engine/PadraoTx2/Lote12/NFSe_" + number + ".pdf";
    }
};

} // namespace

TEST(NacionalBatch, SplitsKeysAndVerificationCodes)
{
    const std::string d(transmission::kDpsDelimiter);
    EXPECT_EQ(transmission::SplitDps(d + "<DPS>1</DPS>" + d + "\n<DPS>2</DPS>\n"),
              (std::vector<std::string> {"<DPS>1</DPS>", "<DPS>2</DPS>"}));
    EXPECT_EQ(transmission::SplitDps("<DPS>só uma</DPS>"), std::vector<std::string> {"<DPS>só uma</DPS>"});

    const std::string key = "31062001112223330001810000000000012612123456789"
                            "0"
                            "12";
    ASSERT_EQ(key.size(), 50u);
    EXPECT_EQ(transmission::AccessKey(R"(<NFSe xmlns="x"><infNFSe Id="NFS)" + key + R"("><nNFSe>1</nNFSe>)"), key);
    EXPECT_EQ(transmission::AccessKey(R"(<ns:infNFSe versao="1" Id='NFS)" + key + "'>"), key);
    EXPECT_EQ(transmission::AccessKey("<infDPS Id=\"DPS" + key + "\">"), "");
    EXPECT_EQ(transmission::AccessKey("<infNFSe Id=\"NFS123\">"), "");
    EXPECT_EQ(transmission::VerificationCodeOfKey(key), key.substr(40, 9));
    EXPECT_EQ(transmission::VerificationCodeOfKey("123"), "");
}

TEST(NacionalBatch, EachRpsBecomesItsNoteStoredWithItsKeyAndPrintedAsTheDanfse)
{
    NacionalBatch batch;
    ASSERT_TRUE(batch.Run());

    EXPECT_EQ(batch.City.NoteCount(), 2u);
    for (const std::string& check : batch.City.Checks()) {
        EXPECT_EQ(check, "");
    }
    // One row holds the batch's last note, as for any city.
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
    const std::string xml = batch.Row("RET_NFSE_XML");
    const std::string key = transmission::AccessKey(xml);
    ASSERT_EQ(key.size(), 50u) << xml;
    EXPECT_EQ(batch.Row("RET_NFSE_CODIGO_VERI"), key.substr(40, 9));
    EXPECT_EQ(batch.Row("RET_FASE4_RETORNO_NFSE"), "1");
    EXPECT_THAT(xml, testing::StartsWith("<NFSe"));

    for (const std::string number : {"1", "2"}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(std::filesystem::exists(batch.Pdf(number)));
    }
    // The national layout is one page, whatever the note holds.
    EXPECT_EQ(tests::PdfPages(batch.Pdf("2")), 1);
    const std::string text = tests::PdfText(batch.Pdf("2"));
    EXPECT_THAT(text, HasSubstr("DANFSe v2.0"));
    EXPECT_THAT(text, HasSubstr(key));
    EXPECT_THAT(text, HasSubstr("TRIBUTAÇÃO IBS / CBS"));
    EXPECT_THAT(text, testing::Not(HasSubstr("CANCELADA")));
}

// The published example: R$ 40,00 of services with 3 % ISSQN declared with CST 000 and
// cClassTrib 000001 leaves the office, is computed by the service, kept with the note and printed
// as the portal prints it.
TEST(NacionalBatch, TheWorkedExampleIsStoredAndPrintedWithItsIbsAndCbs)
{
    NacionalBatch batch("providers/Nacional/ExemploIbsCbs.tx2");
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.City.Checks(), std::vector<std::string> {""});
    const engine::IbsCbsValues stored = engine::ReadIbsCbsValues(batch.Row("RET_NFSE_XML"));
    EXPECT_TRUE(stored.Present);
    EXPECT_EQ(stored.BaseCalculo, "38.80");
    EXPECT_EQ(stored.ValorIbsTotal, "0.04");
    EXPECT_EQ(stored.ValorCbs, "0.35");

    const std::string text = tests::PdfText(batch.Pdf("1"));
    EXPECT_EQ(tests::PdfPages(batch.Pdf("1")), 1);
    for (const char* printed : {"000 / 000001", "100301 / 3106200", "Exclusões e Reduções", "1,20", "38,80",
                                "0,10 % / 0,00 %", "0,90 %", "0,04", "0,35", "Total do IBS/CBS", "0,39", "40,00"}) {
        SCOPED_TRACE(printed);
        EXPECT_THAT(text, HasSubstr(printed));
    }
    // Rates are written in percent: none may print a hundred times too large.
    EXPECT_THAT(text, testing::Not(HasSubstr("90,00 %")));
    EXPECT_THAT(text, testing::Not(HasSubstr("10,00 %")));
}

// A code the tax tables refuse stops the batch before anything is signed or sent, and the
// account of the run says which field, not only that the conversion failed.
TEST(NacionalBatch, ARefusedDeclarationStopsTheBatchWithItsReason)
{
    NacionalBatch batch("providers/Nacional/ExemploIbsCbs.tx2");
    const std::string lot = batch.Root + "NFSe/Engine/PadraoTx2/Lote12.tx2";
    std::string tx2 = tests::ReadFile(lot);
    const size_t at = tx2.find("CClassTrib=000001");
    ASSERT_NE(at, std::string::npos);
    tx2.replace(at, 17, "CClassTrib=999999");
    tests::WriteFile(lot, tx2);
    EXPECT_FALSE(batch.Run());
    EXPECT_EQ(batch.City.NoteCount(), 0u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "<null>");
    std::string account;
    for (const auto& row : batch.Db->Rows("select LOG from USUARIO_LOG")) {
        account += row.at(0) + "\n";
    }
    EXPECT_THAT(account, HasSubstr("Não foi possível transformar o arquivo tx2 em xml.\r"));
    EXPECT_THAT(account, HasSubstr("999999"));
}

// A view that has the service refuse everything once the first note is shown.
class RefuseAfterFirstNote : public transmission::BatchView
{
public:
    explicit RefuseAfterFirstNote(tools::NacionalCity& city)
        : m_city(city)
    { }
    void ShowDocument(const std::string& raw, const std::string&) override
    {
        if (raw.find("<NFSe") != std::string::npos) {
            m_city.SetRefuseCertificate(true);
        }
    }

private:
    tools::NacionalCity& m_city;
};

// A DPS refused after an earlier one became a note: that note is stored and printed all the
// same, and the run reports the failure.
TEST(NacionalBatch, ANoteIssuedBeforeALaterDpsFailsIsStoredAndTheRunFails)
{
    NacionalBatch batch;
    RefuseAfterFirstNote view(batch.City);
    EXPECT_FALSE(batch.Run(&view));
    EXPECT_EQ(batch.City.NoteCount(), 1u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "1");
    EXPECT_EQ(transmission::AccessKey(batch.Row("RET_NFSE_XML")).size(), 50u);
    EXPECT_TRUE(std::filesystem::exists(batch.Pdf("1")));

    batch.City.SetRefuseCertificate(false);
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.City.NoteCount(), 2u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
}

// The batch the desktop program writes for an RPS file of Belo Horizonte (Windows-1252, the
// company's letters as series) becomes its note.
TEST(NacionalBatch, TheDesktopsBatchForBeloHorizonteBecomesItsNote)
{
    NacionalBatch batch("app/tx2/normal_bh.tx2");
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.City.NoteCount(), 1u);
    EXPECT_EQ(batch.City.Checks(), std::vector<std::string> {""});
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "1");
    const std::string xml = batch.Row("RET_NFSE_XML");
    EXPECT_THAT(xml, HasSubstr("<xDescServ>Suporte técnico</xDescServ>"));
    const std::string text = tests::PdfText(batch.Pdf("1"));
    EXPECT_THAT(text, HasSubstr(transmission::AccessKey(xml)));
    EXPECT_THAT(text, HasSubstr("Suporte técnico"));
}

// The worked example of the tax reform: R$ 40,00 of service 11.02 with 3 % ISSQN. The values the
// service computed are kept with the note; a later note without the group clears them.
TEST(NacionalBatch, TheComputedIbsAndCbsAreKeptWithTheNote)
{
    NacionalBatch batch("providers/Nacional/ExemploIbsCbs.tx2");
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.City.Checks(), std::vector<std::string> {""});
    const std::vector<std::pair<const char*, const char*>> expected {
        {"RET_IBSCBS_VBC", "38.8"},     {"RET_IBSCBS_PIBSUF", "0.1"},
        {"RET_IBSCBS_PIBSMUN", "0"},    {"RET_IBSCBS_PCBS", "0.9"},
        {"RET_IBSCBS_VIBSUF", "0.04"},  {"RET_IBSCBS_VIBSMUN", "0"},
        {"RET_IBSCBS_VIBSTOT", "0.04"}, {"RET_IBSCBS_VCBS", "0.35"},
        {"RET_IBSCBS_VTOTNF", "40"},    {"RET_IBSCBS_CLOCALIDADE", "3106200"},
    };
    for (const auto& [column, value] : expected) {
        EXPECT_EQ(batch.Row(column), value) << column;
    }

    batch.Db->Exec("update NFSE_RPS set RET_NFSE_NUMERO = null, RET_FASE3_XML_ENVIADO = null, "
                   "RET_FASE4_RETORNO_NFSE = null where ID = ?",
                   {framework::SqlValue::Integer(kIdRps)});
    batch.Db->Commit();
    std::filesystem::copy_file(tests::SourceDir() + "tests/data/app/tx2/normal_bh.tx2",
                               batch.Root + "NFSe/Engine/PadraoTx2/Lote12.tx2",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
    EXPECT_EQ(batch.Row("RET_IBSCBS_VCBS"), "<null>");
    EXPECT_EQ(batch.Row("RET_IBSCBS_VBC"), "<null>");
}

TEST(NacionalBatch, ARunAfterALostAnswerRecoversTheNoteInsteadOfIssuingItAgain)
{
    NacionalBatch batch;
    batch.City.LoseNextAnswer();
    EXPECT_FALSE(batch.Run());
    EXPECT_EQ(batch.City.NoteCount(), 1u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "<null>");

    ASSERT_TRUE(batch.Run());
    // The first DPS came back as the note it had become; only the second was issued.
    EXPECT_EQ(batch.City.NoteCount(), 2u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
    EXPECT_TRUE(std::filesystem::exists(batch.Pdf("1")));
    EXPECT_TRUE(std::filesystem::exists(batch.Pdf("2")));
}

TEST(NacionalBatch, CancelFindsTheKeyInTheStoredNoteKeepsTheEventAndPrintsTheNoteCancelled)
{
    NacionalBatch batch;
    EXPECT_THAT([&] { batch.Cancel(); },
                testing::ThrowsMessage<transmission::BatchError>(HasSubstr("não tem NFS-e nacional gravada")));
    ASSERT_TRUE(batch.Run());
    const std::string key = transmission::AccessKey(batch.Row("RET_NFSE_XML"));

    const transmission::NacionalCancellation cancelled = batch.Cancel();
    EXPECT_EQ(cancelled.AccessKey, key);
    EXPECT_THAT(batch.Row("RET_NFSE_XML_EVENTO"), HasSubstr("<chNFSe>" + key + "</chNFSe>"));
    EXPECT_EQ(batch.Row("RET_NFSE_CHAVE_CANCELAMENTO"), "PRE" + key + "101101");
    EXPECT_EQ(batch.Row("RET_NFSE_DATA_CANCELAMENTO"), cancelled.CancelDate.substr(0, 10));
    // The note the row keeps is still the NFS-e as issued: the event sits beside it.
    EXPECT_EQ(transmission::AccessKey(batch.Row("RET_NFSE_XML")), key);

    // The service refuses a second cancel; the row keeps the first.
    const std::string event = batch.Row("RET_NFSE_XML_EVENTO");
    EXPECT_THAT([&] { batch.Cancel(); }, testing::ThrowsMessage<std::exception>(HasSubstr("já cancelada")));
    EXPECT_EQ(batch.Row("RET_NFSE_XML_EVENTO"), event);

    batch.Db.reset();
    TdmImpressaoNFSe module(batch.Root);
    ASSERT_TRUE(module.ExportarPDF(kIdRps)) << module.Erro();
    const std::string text = tests::PdfText(batch.Pdf("2"));
    EXPECT_THAT(text, HasSubstr("CANCELADA"));
    EXPECT_THAT(text, HasSubstr(key));
    EXPECT_EQ(tests::PdfPages(batch.Pdf("2")), 1);
}

// A note another one replaced prints with that fate drawn across it, even though the row holds
// none of the service's events for it; a note not replaced prints without it.
TEST(NacionalBatch, AReplacedNotePrintsAsSubstitutedFromItsRow)
{
    NacionalBatch batch;
    ASSERT_TRUE(batch.Run());
    batch.Db->Commit();
    std::string text;
    {
        TdmImpressaoNFSe module(batch.Root);
        ASSERT_TRUE(module.ExportarPDF(kIdRps)) << module.Erro();
        text = tests::PdfText(batch.Pdf("2"));
    }
    EXPECT_THAT(text, testing::Not(HasSubstr("SUBSTITUÍDA")));

    batch.Db->Exec("insert into NFSE_RPS (ID, LOT_NUMEROLOTE) values (?, '13')",
                   {framework::SqlValue::Integer(kIdRps + 1)});
    batch.Db->Exec("update NFSE_RPS set SUB_ID_RPS_SUBSTITUTO = ? where ID = ?",
                   {framework::SqlValue::Integer(kIdRps + 1), framework::SqlValue::Integer(kIdRps)});
    batch.Db->Commit();
    batch.Db.reset();
    TdmImpressaoNFSe module(batch.Root);
    ASSERT_TRUE(module.ExportarPDF(kIdRps)) << module.Erro();
    EXPECT_THAT(tests::PdfText(batch.Pdf("2")), HasSubstr("SUBSTITUÍDA"));
}

// The desktop's cancel (the batch window in its cancel mode, as CancelarNota and the manager run
// it) names the note by its number; for a national city the key comes from the stored note.
TEST(NacionalBatch, TheDesktopsCancelOfANationalNoteRegistersItsEvent)
{
    NacionalBatch batch;
    ASSERT_TRUE(batch.Run());
    const std::string key = transmission::AccessKey(batch.Row("RET_NFSE_XML"));
    const std::string number = batch.Row("RET_NFSE_NUMERO");

    transmission::BatchOptions options;
    options.IdRps = kIdRps;
    options.IdUsuario = 1;
    options.NumeroNFSe = number;
    options.CodigoMunicipio = 3106200;
    {
        transmission::BatchRun cancel(batch.Root, options);
        cancel.Prepare();
        EXPECT_TRUE(cancel.Execute());
    }
    EXPECT_EQ(batch.Row("RET_NFSE_CHAVE_CANCELAMENTO"), "PRE" + key + "101101");
    EXPECT_THAT(batch.Row("RET_NFSE_XML_EVENTO"), HasSubstr("<chNFSe>" + key + "</chNFSe>"));
    EXPECT_NE(batch.Row("RET_NFSE_DATA_CANCELAMENTO"), "<null>");

    // A second cancel is refused by the service and the window says so; the row keeps the first.
    const std::string event = batch.Row("RET_NFSE_XML_EVENTO");
    transmission::BatchRun again(batch.Root, options);
    again.Prepare();
    EXPECT_FALSE(again.Execute());
    EXPECT_EQ(batch.Row("RET_NFSE_XML_EVENTO"), event);
}

namespace {

struct NacionalFault
{
    const char* Name;
    const char* Method;
    const char* Path; // the start of the route that breaks, under /SefinNacional
    tests::ProxyFault Fault;
    bool OnlyOnAKeptConnection = false;
};

void PrintTo(const NacionalFault& row, std::ostream* os)
{
    *os << row.Name;
}

const NacionalFault kNacionalFaults[] = {
    {"IssuedAnswerDropped", "POST", "/nfse", tests::ProxyFault::DropAfterServer},
    {"IssuedAnswerStalls", "POST", "/nfse", tests::ProxyFault::StallAfterServer},
    {"IssuedAnswerCut", "POST", "/nfse", tests::ProxyFault::CutAfterServer},
    {"DpsNeverReachedTheService", "POST", "/nfse", tests::ProxyFault::DropUnsent},
    {"QuestionAboutTheDpsDropped", "GET", "/dps/", tests::ProxyFault::DropAfterServer},
    {"SendAfterTheQuestionOnAKeptConnection", "POST", "/nfse", tests::ProxyFault::DropAfterServer, true},
};

class NacionalSendFault : public testing::TestWithParam<NacionalFault>
{ };

std::string NacionalFaultName(const testing::TestParamInfo<NacionalFault>& info)
{
    return info.param.Name;
}

// A view that keeps what the run shows as failures.
class FailureView : public transmission::BatchView
{
public:
    void ShowFailure(const std::string& text) override { Failures += text; }
    std::string Failures;
};

std::set<std::string> DpsIds(const std::string& text)
{
    std::set<std::string> ids;
    static const std::regex id("DPS[0-9A-Z]{42}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it) {
        ids.insert(it->str());
    }
    return ids;
}

} // namespace

// The network breaks between the batch and the national service once the service has done its
// work (or before it got the DPS): the batch is run again until it finishes, and the service
// holds one note per DPS, the last of which the row keeps. A DPS goes on a connection of its own,
// so the HTTP layer never repeats one by itself.
TEST_P(NacionalSendFault, EveryDpsBecomesOneNote)
{
    const NacionalFault& row = GetParam();
    NacionalBatch batch;
    tests::FaultProxy proxy(batch.Sim.Port());
    {
        platform::IniFile servers(batch.Root + "nfseServidoresProd.ini");
        servers.WriteString("BELOHORIZONTE", "SefinNacional", proxy.BaseUrl() + "/SefinNacional");
        servers.UpdateFile();
        platform::IniFile config(batch.Root + "nfseConfig.ini");
        config.WriteInteger("NFSE", "TimeOut", 1000);
        config.UpdateFile();
    }
    const std::string route = std::string("/SefinNacional") + row.Path;
    proxy.FaultOnce(
        [&](const tests::ProxiedRequest& request) {
            return request.Method == row.Method && request.Path.starts_with(route) &&
                (!row.OnlyOnAKeptConnection || request.OnConnection > 1);
        },
        row.Fault);

    bool done = false;
    int runs = 0;
    while (!done && runs < 3) {
        done = batch.Run();
        ++runs;
    }
    ASSERT_TRUE(done);
    if (!row.OnlyOnAKeptConnection) {
        EXPECT_EQ(proxy.FaultsApplied(), 1);
        EXPECT_GE(runs, 2);
    }
    EXPECT_EQ(batch.City.NoteCount(), 2u) << "one note for each of the two DPS";
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
    EXPECT_TRUE(std::filesystem::exists(batch.Pdf("1")));
    int posts = 0;
    for (const tests::ProxiedRequest& request : proxy.Requests()) {
        if (request.Method == "POST") {
            posts += request.ForwardedToServer ? 1 : 0;
            EXPECT_EQ(request.OnConnection, 1) << "a DPS goes on a connection of its own";
        }
    }
    EXPECT_EQ(posts, 2) << "each DPS reached the service once";
}

INSTANTIATE_TEST_SUITE_P(SendFaultTable, NacionalSendFault, testing::ValuesIn(kNacionalFaults), NacionalFaultName);
// The service answers the second DPS with the first one's note, as an answer replayed by a broken
// front end would: its idDps, its key and the note's DPS reference all name the first DPS. That
// note is not stored for the second DPS; the run fails naming both, and the next run recovers the
// second DPS's own note from the service instead of issuing it again.
TEST(NacionalBatch, AnAnswerCarryingAnotherDpssNoteIsNotStoredForTheDpsSent)
{
    NacionalBatch batch;
    std::mutex mutex;
    std::optional<tools::CityAnswer> first;
    batch.Sim.On("/SefinNacional/nfse", "", [&](const tools::RecordedRequest& request) {
        tools::CityAnswer answer = batch.City.Answer(request);
        std::lock_guard lock(mutex);
        if (!first) {
            first = answer;
            return answer;
        }
        return *first;
    });
    FailureView view;
    EXPECT_FALSE(batch.Run(&view));
    EXPECT_EQ(batch.City.NoteCount(), 2u);
    // The first DPS's own note is the one kept; the second's answer named the first DPS.
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "1");
    EXPECT_THAT(view.Failures, HasSubstr("não devolveu a NFS-e da DPS enviada"));
    EXPECT_EQ(DpsIds(view.Failures).size(), 2u) << view.Failures;

    batch.Sim.On("/SefinNacional/nfse", "",
                 [&](const tools::RecordedRequest& request) { return batch.City.Answer(request); });
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.City.NoteCount(), 2u);
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "2");
}

namespace {

// A fault of the national service, as the batch meets it.
struct ServiceFault
{
    const char* Name;
    std::function<void(NacionalBatch&)> Fault;
    // What the account's first line says, in the engine's words.
    const char* Sentence;
    // The service issued the note before the fault.
    bool Issued;
};

void PrintTo(const ServiceFault& fault, std::ostream* out)
{
    *out << fault.Name;
}

const ServiceFault kServiceFaults[] = {
    {"RefusedCertificate", [](NacionalBatch& batch) { batch.City.SetRefuseCertificate(true); }, "HTTP 403", false},
    {"ServiceDown",
     [](NacionalBatch& batch) {
         tools::CityAnswer down;
         down.Status = 503;
         down.ContentType = "text/html";
         down.Body = "<html><body>Service Unavailable</body></html>";
         batch.Sim.On("/SefinNacional/dps/*", "", down);
     },
     "HTTP 503", false},
    {"NoteNotGzip",
     [](NacionalBatch& batch) {
         batch.Sim.On("/SefinNacional/nfse", "", [&batch](const tools::RecordedRequest& request) {
             tools::CityAnswer answer = batch.City.Answer(request);
             answer.Body =
                 std::regex_replace(answer.Body, std::regex("(\"nfseXmlGZipB64\"\\s*:\\s*\")[^\"]*"), "$01QUJD");
             return answer;
         });
     },
     "não é um gzip", true},
};

class NacionalServiceFault : public testing::TestWithParam<ServiceFault>
{ };

} // namespace

// What the service refuses reaches the account (and so the import's answer file) in the engine's
// own words, and an answer that cannot be decoded is logged before anything else is done with it,
// so that the key the service gave is kept; a note the service issued is recovered, not issued
// again.
TEST_P(NacionalServiceFault, IsToldInTheEnginesWordsWithTheAnswerLoggedFirst)
{
    const ServiceFault& row = GetParam();
    NacionalBatch batch;
    row.Fault(batch);
    FailureView view;
    EXPECT_FALSE(batch.Run(&view));
    EXPECT_EQ(batch.Row("RET_NFSE_NUMERO"), "<null>");
    batch.Db->Commit();
    const auto account = batch.Db->Rows("select LOG from USUARIO_LOG order by ID");
    ASSERT_FALSE(account.empty());
    EXPECT_THAT(account.front().at(0), HasSubstr(row.Sentence));
    // The answer's log is named, and holds what the service said.
    const size_t at = view.Failures.find("gravada ");
    ASSERT_NE(at, std::string::npos) << view.Failures;
    const size_t path = view.Failures.find('/', at);
    ASSERT_NE(path, std::string::npos) << view.Failures;
    EXPECT_THAT(tests::ReadFile(view.Failures.substr(path)), HasSubstr(row.Issued ? "chaveAcesso" : "HTTP"));
    EXPECT_EQ(batch.City.NoteCount(), row.Issued ? 1u : 0u);
    if (row.Issued) {
        batch.Sim.On("/SefinNacional/nfse", "",
                     [&batch](const tools::RecordedRequest& request) { return batch.City.Answer(request); });
        ASSERT_TRUE(batch.Run());
        EXPECT_EQ(batch.City.NoteCount(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, NacionalServiceFault, testing::ValuesIn(kServiceFaults),
                         [](const testing::TestParamInfo<ServiceFault>& info) { return info.param.Name; });
