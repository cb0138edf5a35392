// The whole desktop road against a local city, in the demonstration office that `make run`
// prepares (scripts/demo.sh): the real transmission library, the real embedded database, a real
// city service and real windows on a private X server.
//
// The library takes its program folder from the program that loaded it, so this test program
// is built into an office folder of its own (escritorio/) and prepares the office around itself.
#include "app/dtmLoteRPS.h"
#include "app/frmGerenciadorRPS.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmLogin.h"
#include "framework/data/CmTransaction.h"
#include "framework/forms/MessageBox.h"
#include "platform/IniFile.h"
#include "platform/KeyStore.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/app/e2e/OfficeSupport.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/SilentDataModuleUi.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/NacionalCity.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// The office's city, here in the test, so the test can count what it received.
struct LocalCity
{
    tools::Abrasf100City City;
    tools::CitySim Sim;

    explicit LocalCity(const std::string& folder)
        : City(folder + "NFSe/Engine/Esquemas/ABRASF/")
    {
        City.Install(Sim, "/nfse");
        Sim.Start();
        tests::WriteFile(folder + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + Sim.BaseUrl() + "/nfse\n");
    }

    int LotsReceived() const
    {
        int lots = 0;
        for (const std::string& document : City.Documents()) {
            lots += document.find("EnviarLoteRpsEnvio") != std::string::npos ? 1 : 0;
        }
        return lots;
    }
};

// The office mails each issued note to its taker, as while `make run` has it open.
void MailTakers(const std::string& folder, const tests::SmtpServer& mail)
{
    const auto mailing = tests::RunProgram(folder + "notavia-demo",
                                           {"correio", folder + "notavia.fdb", std::to_string(mail.Port())}, {}, true);
    ASSERT_EQ(0, mailing.Status) << mailing.Output;
}

// From the manager: send a pending RPS, it turns "issued" with its PDF; cancel it after the
// confirmation, it turns "cancelled" and the city answers for the note as cancelled.
TEST(DemoOffice, TheManagerSendsViewsAndCancelsANoteAgainstTheCity)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    LocalCity city(folder);
    const std::string database = folder + "notavia.fdb";

    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    TClsDBDataModule& module = desk.Module;
    {
        // The login shows the office's user, who gets in with the password make run prints.
        EXPECT_EQ("ADMIN", platform::KeyStore().ReadString(framework::kRememberedUserKey, "USER"));
        TCmTransaction transaction("login");
        transaction.SetDefaultDatabase(&module.dbMain());
        transaction.StartTransaction();
        const auto user = framework::FindModuleUser(module.dbMain(), transaction, "ADMIN", 13);
        transaction.Commit();
        EXPECT_EQ(framework::LoginDecision::Accepted, framework::DecideLogin(user, "demo"));
    }

    TfrmGerenciadorRPS window(module);
    ASSERT_NO_FATAL_FAILURE(MostrarMes(window));
    ASSERT_EQ(3, window.NFSE_RPS().RecordCount()) << "the office's three RPS of the month";
    window.NFSE_RPS().First();
    const int id = static_cast<int>(window.NFSE_RPS().FieldByName("ID").AsInteger());

    BatchWindowPresser presser;
    window.EnviarLote();
    EXPECT_EQ(app::RpsStatus::Emitido, window.StatusAtual());
    const std::string numero = window.NFSE_RPS().FieldByName("RET_NFSE_NUMERO").AsString();
    ASSERT_FALSE(numero.empty());
    EXPECT_EQ(1, city.LotsReceived());
    {
        TdmLoteRPS lote(module);
        const std::string pdf = lote.ObterPDF(1, id, numero, false);
        EXPECT_THAT(tests::PdfText(pdf), HasSubstr(numero));
    }
    QTest::qWait(100);
    Photograph(window, u"DemoGerenciadorRPS.png"_s);

    // The demonstration's city has no substitution: the manager says so and copies nothing.
    window.SubstituirNFSe();
    ASSERT_FALSE(presser.Boxes.isEmpty());
    EXPECT_EQ(u"Esta cidade não aceita substituição: cancele e emita uma nova nota"_s, presser.Boxes.takeLast());
    (void)framework::MessageBox::TakeShownTexts();
    EXPECT_EQ(1, city.LotsReceived());
    EXPECT_EQ("3", tests::DatabaseSession(database).Value("select count(*) from NFSE_RPS"));

    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    window.CancelarNFSe();
    const QStringList asked = framework::MessageBox::TakeShownTexts();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.first().contains(QString::fromStdString(numero))) << asked.first().toStdString();
    EXPECT_TRUE(window.CanceladoAtual());
    EXPECT_NE("<null>", RowOf(database, "RET_NFSE_DATA_CANCELAMENTO", id));
    EXPECT_TRUE(presser.Boxes.isEmpty()) << presser.Boxes.join(u"\n"_s).toStdString();
    window.close();

    // The city's own word: its answer for the note carries the cancellation.
    const auto consult =
        tests::RunProgram(folder + "nfse", {"--pasta", folder, "consult", "--city", "PIRACICABA", "nfse", numero});
    EXPECT_EQ(0, consult.Status) << consult.Errors;
    EXPECT_THAT(consult.Output, HasSubstr("NfseCancelamento"));
}

// An integrator's file, imported by the program as another system drops it: one note issued,
// answered in the .RET and printed; the same file again is answered with the same note and
// sends nothing. Preparing the office again keeps it as it was.
TEST(DemoOffice, TheSampleFileIssuesOneNoteHoweverOftenItIsImported)
{
    const std::string folder = tests::TempDir() + "escritorio/";
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    LocalCity city(folder);
    tests::SmtpServer mail;
    ASSERT_NO_FATAL_FAILURE(MailTakers(folder, mail));
    const std::string input = tests::TempDir() + "RPS-exemplo.txt";
    fs::copy_file(tests::SourceDir() + "demo/RPS-exemplo.txt", input);

    std::string numero;
    for (const char* ret : {"RPS-exemplo.RET", "RPS-exemplo.RET2"}) {
        SCOPED_TRACE(ret);
        const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
        ASSERT_EQ(0, run.Status) << run.Output;
        auto answer = ReadRet(tests::TempDir() + ret);
        EXPECT_EQ("1", answer["Resultado"]) << answer["Erro"];
        EXPECT_FALSE(answer["CodigoVerificacao"].empty());
        ASSERT_FALSE(answer["NumeroNFSe"].empty());
        numero = numero.empty() ? answer["NumeroNFSe"] : numero;
        EXPECT_EQ(numero, answer["NumeroNFSe"]);
    }
    EXPECT_EQ(1, city.LotsReceived()) << "a note is never sent twice";
    const std::string pdf = folder + "NFSe/Engine/PadraoTx2/Lote100/NFSe_" + numero + ".pdf";
    EXPECT_THAT(tests::PdfText(pdf), HasSubstr(numero));
    const auto mails = mail.Messages();
    ASSERT_EQ(1u, mails.size()) << "the taker gets the note once, however often the file comes";
    EXPECT_THAT(mails[0].Decoded, HasSubstr("To: compras@example.com.br\n"));
    EXPECT_THAT(mails[0].Decoded, HasSubstr("Attachment: NFSe_" + numero + ".pdf "));
    EXPECT_THAT(mails[0].Decoded, HasSubstr("Attachment: NFSe_" + numero + ".xml "));

    const std::string before = platform::FileState(folder + "notavia.fdb");
    const auto again = tests::RunProgram(
        "/bin/bash", {tests::SourceDir() + "scripts/demo.sh", "preparar", tests::ProgramDir(), folder}, {}, true);
    EXPECT_EQ(0, again.Status) << again.Output;
    EXPECT_EQ(before, platform::FileState(folder + "notavia.fdb"));
    tests::DatabaseSession db(folder + "notavia.fdb");
    EXPECT_EQ("4", db.Value("select count(*) from NFSE_RPS")) << "the imported RPS is still there";

    // A folder holding someone's own office is never made a demonstration over it.
    const std::string own = tests::TempDir() + "proprio/";
    fs::create_directories(own);
    tests::WriteFile(own + "connection.ini", "[CONNECTION]\nDATABASENAME=/dados/notavia.fdb\n");
    const auto refused = tests::RunProgram(
        "/bin/bash", {tests::SourceDir() + "scripts/demo.sh", "preparar", tests::ProgramDir(), own}, {}, true);
    EXPECT_NE(0, refused.Status);
    EXPECT_EQ("[CONNECTION]\nDATABASENAME=/dados/notavia.fdb\n", tests::ReadFile(own + "connection.ini"));
    EXPECT_FALSE(fs::exists(own + "notavia.fdb"));
}

// What the import table needs of the office's city: where it listens, what it received and the
// notes it issued, as RPS number and note number.
struct ImportedCity
{
    int Port = 0;
    std::function<std::vector<std::string>()> Documents;
    std::function<std::vector<std::pair<std::string, std::string>>()> Issued;
};

// The network breaks between the office and its city on the unattended import, after the city
// has done its work (or before it got the lot): the same file imported again, as the integrator
// does, finishes the RPS with the note the city issued for it, and the city never issues a second.
// Requests are told apart by the root of the document they carry.
void ImportThroughFaults(const std::string& folder, const ImportedCity& city, bool lotConsultation)
{
    tests::FaultProxy proxy(city.Port);
    tests::WriteFile(folder + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + proxy.BaseUrl() + "/nfse\n");
    {
        // A short timeout stands for the usual one against a city that never answers.
        platform::IniFile config(folder + "nfseConfig.ini");
        config.WriteInteger("NFSE", "TimeOut", 1000);
        config.UpdateFile();
    }
    const auto lots = [&] {
        const std::vector<std::string> documents = city.Documents();
        return std::count_if(documents.begin(), documents.end(), [](const std::string& document) {
            return document.find("EnviarLoteRps") != std::string::npos ||
                document.find("GerarNfseEnvio") != std::string::npos;
        });
    };
    const auto sends = [](const tests::ProxiedRequest& request) {
        return request.Body.find("EnviarLoteRps") != std::string::npos ||
            request.Body.find("GerarNfseEnvio") != std::string::npos;
    };
    struct Row
    {
        const char* Name;
        const char* Request; // the root of the document that breaks; empty: the send
        tests::ProxyFault Fault;
    };
    std::vector<Row> rows = {
        {"lote_aceito_resposta_perdida", "", tests::ProxyFault::DropAfterServer},
        {"lote_aceito_resposta_parada", "", tests::ProxyFault::StallAfterServer},
        {"lote_aceito_resposta_cortada", "", tests::ProxyFault::CutAfterServer},
        {"lote_nunca_chegou", "", tests::ProxyFault::DropUnsent},
        {"consulta_do_rps_perdida", "ConsultarNfseRpsEnvio", tests::ProxyFault::DropAfterServer},
    };
    if (lotConsultation) {
        rows.push_back({"consulta_do_lote_perdida", "ConsultarLoteRpsEnvio", tests::ProxyFault::DropAfterServer});
    }
    int numero = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string rps = std::to_string(++numero);
        const std::string input = tests::TempDir() + "rps-" + rps + ".txt";
        std::string file = tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt");
        file = platform::ReplaceAll(file, "NumeroLote=100", "NumeroLote=" + rps);
        file = platform::ReplaceAll(file, "NumeroRps=100", "NumeroRps=" + rps);
        tests::WriteFile(input, file);
        const auto lotsBefore = lots();
        const std::string request = row.Request;
        // The question about the RPS is asked only after a send that got no answer: that row
        // breaks the send's answer first, then the question.
        bool sendBroken = request != "ConsultarNfseRpsEnvio";
        bool broken = false;
        proxy.Decide([&](const tests::ProxiedRequest& proxied) {
            if (!sendBroken && sends(proxied)) {
                sendBroken = true;
                return tests::ProxyFault::DropAfterServer;
            }
            const bool named = request.empty() ? sends(proxied) : proxied.Body.find(request) != std::string::npos;
            if (broken || !named) {
                return tests::ProxyFault::Pass;
            }
            broken = true;
            return row.Fault;
        });
        std::map<std::string, std::string> answer;
        int imports = 0;
        while (answer["Resultado"] != "1" && imports < 4) {
            const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
            ASSERT_EQ(0, run.Status) << run.Output;
            answer = ReadRet(tests::TempDir() + "rps-" + rps + ".RET");
            ++imports;
            if (answer["Resultado"] != "1") {
                EXPECT_TRUE(answer["NumeroNFSe"].empty()) << "a broken run answers no note";
                EXPECT_FALSE(answer["Erro"].empty());
            }
        }
        EXPECT_TRUE(broken);
        if (request != "ConsultarLoteRpsEnvio") {
            // The lot consultation goes on the send's kept connection, and the HTTP layer may
            // repeat a consultation by itself (it creates nothing); every other fault reaches
            // the import.
            EXPECT_GE(imports, 2) << "the fault broke the first import";
        }
        ASSERT_EQ("1", answer["Resultado"]) << answer["Erro"];
        std::vector<std::string> notes;
        for (const auto& [numeroRps, numeroNota] : city.Issued()) {
            if (numeroRps == rps) {
                notes.push_back(numeroNota);
            }
        }
        ASSERT_EQ(1u, notes.size()) << "the city issued one note for the RPS";
        EXPECT_EQ(notes[0], answer["NumeroNFSe"]);
        EXPECT_EQ(lotsBefore + 1, lots());
        tests::DatabaseSession db(folder + "notavia.fdb");
        EXPECT_EQ("1",
                  db.Value("select count(*) from NFSE_RPS where RPS_NUMERORPS = ?", {framework::SqlValue::Text(rps)}));
        EXPECT_EQ(
            notes[0],
            db.Value("select RET_NFSE_NUMERO from NFSE_RPS where RPS_NUMERORPS = ?", {framework::SqlValue::Text(rps)}));
    }
}

// The demonstration's city as prepared: ABRASF 1.00, lots sent asynchronously.
TEST(DemoOffice, AnImportWhoseAnswerBrokeNeverIssuesASecondNote)
{
    const std::string folder = tests::TempDir() + "escritorio/";
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    LocalCity city(folder);
    ImportThroughFaults(
        folder, {city.Sim.Port(), [&] { return city.City.Documents(); }, [&] { return city.City.Issued(); }}, true);
}

void ChooseModel(const std::string& folder, const std::string& model);

// The demonstration's city as an ABRASF 2.x city.
TEST(DemoOffice, AnAbrasf2ImportWhoseAnswerBrokeNeverIssuesASecondNote)
{
    const std::string folder = tests::TempDir() + "escritorio/";
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    ASSERT_NO_FATAL_FAILURE(ChooseModel(folder, "abrasf2"));
    tools::Abrasf2City city(folder + "NFSe/Engine/Esquemas/Abrasf21/nfse.xsd");
    tools::CitySim sim;
    city.Install(sim, "/nfse");
    sim.Start();
    ImportThroughFaults(folder, {sim.Port(), [&] { return city.Documents(); }, [&] { return city.Issued(); }}, false);
}

// Markup in an integrator's description is text: the city receives it, the row keeps it and the
// note's PDF prints it, each as the file wrote it.
TEST(DemoOffice, MarkupInTheDescriptionIsSentStoredAndPrintedAsWritten)
{
    const std::string folder = tests::TempDir() + "escritorio/";
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    LocalCity city(folder);
    const std::string description = "</Discriminacao>Suporte; <![CDATA[x]]>&lt; & cia";
    const std::string input = tests::TempDir() + "RPS-marcacao.txt";
    tests::WriteFile(input,
                     platform::ReplaceAll(tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt"),
                                          "DiscriminacaoServico=Suporte técnico mensal ao sistema de vendas",
                                          "DiscriminacaoServico=" + description));

    const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
    auto answer = ReadRet(tests::TempDir() + "RPS-marcacao.RET");
    EXPECT_EQ("1", answer["Resultado"]) << answer["Erro"];
    const std::string numero = answer["NumeroNFSe"];
    ASSERT_FALSE(numero.empty());

    ASSERT_EQ(1, city.LotsReceived());
    for (const std::string& document : city.City.Documents()) {
        std::string sent;
        if (document.find("EnviarLoteRpsEnvio") != std::string::npos) {
            ASSERT_TRUE(SelectNodeText(document, R"(//*[local-name()="Discriminacao"])", sent)) << document;
            EXPECT_EQ(description, sent);
        }
    }
    tests::DatabaseSession db(folder + "notavia.fdb");
    EXPECT_EQ(description,
              db.Value("select RPS_DISCRIMINACAOSERVICO from NFSE_RPS where RET_NFSE_NUMERO = ?",
                       {framework::SqlValue::Text(numero)}));
    const std::string pdf = folder + "NFSe/Engine/PadraoTx2/Lote100/NFSe_" + numero + ".pdf";
    const std::string printed = tests::PdfText(pdf);
    EXPECT_THAT(printed, HasSubstr(numero));
    for (const char* piece : {"</Discriminacao>Suporte;", "<![CDATA[x]]>&lt; & cia"}) {
        EXPECT_THAT(printed, HasSubstr(piece));
    }
}

// The access key of a stored national note: its infNFSe Id without the "NFS" in front.
std::string KeyOf(const std::string& nfseXml)
{
    const std::string mark = "Id=\"NFS";
    const size_t at = nfseXml.find(mark);
    return at == std::string::npos ? std::string() : nfseXml.substr(at + mark.size(), 50);
}

// The office moved to Belo Horizonte, which issues only through the national service, here
// `city`. Answers the path of the sample RPS file made a Belo Horizonte one.
std::string MoveOfficeToBeloHorizonte(const std::string& folder, tools::NacionalCity& city, tools::CitySim& sim)
{
    city.Install(sim);
    sim.Start();
    platform::IniFile config(folder + "nfseConfig.ini");
    config.WriteString("NFSE", "CIDADE", "BELOHORIZONTE");
    config.UpdateFile();
    // The shipped section of the city, with the DPS series the desktop's letters cannot give.
    platform::IniFile locais(folder + "nfseLocais.ini");
    locais.WriteString("BELOHORIZONTE", "SerieDPS", "1");
    locais.UpdateFile();
    platform::IniFile servers(folder + "nfseServidoresProd.ini");
    servers.WriteString("BELOHORIZONTE", "SefinNacional", sim.BaseUrl() + "/SefinNacional");
    servers.UpdateFile();
    tests::DatabaseSession db(folder + "notavia.fdb");
    db.Exec("update CLIENTE set CIDADE = 'Belo Horizonte', UF = 'MG'");
    db.Commit();
    const std::string input = tests::TempDir() + "RPS-bh.txt";
    std::string file = tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt");
    file = platform::ReplaceAll(file, "CidadeTomador=Piracicaba", "CidadeTomador=Belo Horizonte");
    file = platform::ReplaceAll(file, "UfTomador=SP", "UfTomador=MG");
    tests::WriteFile(input, file);
    return input;
}

// An office in Belo Horizonte, which issues only through the national service: its file is
// imported, the service's answer is lost once and the next import finds the note instead of
// issuing another; the manager then cancels it through its key and keeps the service's event.
TEST(DemoOffice, ABeloHorizonteOfficeIssuesAndCancelsThroughTheNationalService)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    // The manager cancels through the library of this program's own office.
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    tools::NacionalCity city(folder + "NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    const std::string input = MoveOfficeToBeloHorizonte(folder, city, sim);
    // The newest answer is always the .RET; an older one is moved aside to .RET2, .RET3, ...
    const auto import = [&] {
        const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
        EXPECT_EQ(0, run.Status) << run.Output;
        return ReadRet(tests::TempDir() + "RPS-bh.RET");
    };

    city.LoseNextAnswer();
    auto lost = import();
    EXPECT_NE("1", lost["Resultado"]) << "an answer that never came is not a note";
    EXPECT_EQ(1u, city.NoteCount());
    auto found = import();
    EXPECT_EQ("1", found["Resultado"]) << found["Erro"];
    EXPECT_EQ(1u, city.NoteCount()) << "the second import found the note instead of issuing another";
    const std::string numero = found["NumeroNFSe"];
    ASSERT_FALSE(numero.empty());

    const std::string database = folder + "notavia.fdb";
    std::string id;
    std::string key;
    {
        tests::DatabaseSession db(database);
        id = db.Value("select ID from NFSE_RPS where RET_NFSE_NUMERO = ?", {framework::SqlValue::Text(numero)});
        key = KeyOf(db.Value("select RET_NFSE_XML from NFSE_RPS where ID = " + id));
    }
    ASSERT_EQ(50u, key.size());
    const std::string text = tests::PdfText(folder + "NFSe/Engine/PadraoTx2/Lote100/NFSe_" + numero + ".pdf");
    EXPECT_THAT(text, HasSubstr(numero));
    EXPECT_THAT(text, HasSubstr(key));

    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    CancelarNoGerenciador(desk.Module, std::stoi(id));
    EXPECT_NE("<null>", RowOf(database, "RET_NFSE_DATA_CANCELAMENTO", std::stoi(id)));
    EXPECT_THAT(RowOf(database, "RET_NFSE_XML_EVENTO", std::stoi(id)), HasSubstr(key));
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ("", check);
    }
}

// An issuer bound to the national service (the route set in its configuration) imports an RPS
// file that declares IBS and CBS, in its own city, whose system is another: the note comes from
// the national service, with the worked example's values (R$ 40,00 with 3 % ISSQN gives
// CBS R$ 0,35 and IBS UF R$ 0,04) kept in the row. A wrong code never leaves the office.
TEST(DemoOffice, ANationallyRoutedOfficeDeclaresIbsCbsAndKeepsWhatTheServiceComputed)
{
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    tools::NacionalCity city(folder + "NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    city.Install(sim);
    sim.Start();
    const std::string database = folder + "notavia.fdb";
    {
        platform::IniFile locais(folder + "nfseLocais.ini");
        locais.WriteString("PIRACICABA", "SerieDPS", "1");
        locais.UpdateFile();
        platform::IniFile servers(folder + "nfseServidoresProd.ini");
        servers.WriteString("PIRACICABA", "SefinNacional", sim.BaseUrl() + "/SefinNacional");
        servers.UpdateFile();
        tests::DatabaseSession db(database);
        db.Exec("update CLIENTE set NOTAVIA_ROTA_NACIONAL = 'S'");
        db.Commit();
    }
    const std::string input = tests::TempDir() + "RPS-ibscbs.txt";
    const auto import = [&](const std::string& extra) {
        std::string file = tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt");
        file = platform::ReplaceAll(file, "ValorServicos=1500.00", "ValorServicos=40.00");
        file = platform::ReplaceAll(file, "AliquotaISS=2", "AliquotaISS=3");
        file = platform::ReplaceAll(file, "CodigoItemListaServico=1.07", "CodigoItemListaServico=11.02");
        tests::WriteFile(input, file + "CIndOp=100301\r\nCstIbsCbs=000\r\nCodigoNBS=118029000\r\n" + extra);
        const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
        EXPECT_EQ(0, run.Status) << run.Output;
        return ReadRet(tests::TempDir() + "RPS-ibscbs.RET");
    };

    auto refused = import("CClassTrib=000002\r\n");
    EXPECT_EQ("2", refused["Resultado"]);
    EXPECT_THAT(refused["Erro"], HasSubstr("000002"));
    EXPECT_EQ(0u, city.NoteCount());
    EXPECT_EQ("0", tests::DatabaseSession(database).Value("select count(*) from NFSE_RPS where RPS_NUMERORPS = '100'"));

    auto issued = import("CClassTrib=000001\r\n");
    ASSERT_EQ("1", issued["Resultado"]) << issued["Erro"];
    EXPECT_EQ(1u, city.NoteCount());
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ("", check);
    }
    tests::DatabaseSession db(database);
    const std::string id = db.Value("select ID from NFSE_RPS where RET_NFSE_NUMERO = ?",
                                    {framework::SqlValue::Text(issued["NumeroNFSe"])});
    EXPECT_EQ("000001", RowOf(database, "RPS_CCLASSTRIB", std::stoi(id)));
    EXPECT_EQ("38.8", RowOf(database, "RET_IBSCBS_VBC", std::stoi(id)));
    EXPECT_EQ("0.35", RowOf(database, "RET_IBSCBS_VCBS", std::stoi(id)));
    EXPECT_EQ("0.04", RowOf(database, "RET_IBSCBS_VIBSUF", std::stoi(id)));
}

// A person at the "Substituir NFS-e" window: corrects the taker's name on the copy, chooses the
// reason (with its text where the city asks for one) and presses "Substituir".
class SubstitutionFiller
{
public:
    SubstitutionFiller(QString taker, QString reason)
        : m_taker(std::move(taker))
        , m_reason(std::move(reason))
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Fill(); });
        m_timer.start();
    }

    bool Filled = false;

private:
    void Fill()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != u"frmSubstituirNFSe"_s) {
            return;
        }
        auto* taker = dialog->findChild<QLineEdit*>(u"edtRazaoSocialTomador"_s);
        auto* reason = dialog->findChild<QComboBox*>(u"cbMotivo"_s);
        auto* text = dialog->findChild<QLineEdit*>(u"edtMotivo"_s);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(u"bbtSubstituir"_s);
        if (taker == nullptr || reason == nullptr || text == nullptr || buttons == nullptr ||
            reason->findData(m_reason) < 0) {
            dialog->reject(); // the test then fails on Filled, instead of waiting forever
            return;
        }
        taker->setText(m_taker);
        reason->setCurrentIndex(reason->findData(m_reason));
        if (text->isEnabled()) {
            text->setText(u"Tomador informado errado na nota"_s);
        }
        Filled = true;
        Photograph(*dialog, u"DemoSubstituirNFSe.png"_s);
        buttons->button(QDialogButtonBox::Ok)->click();
    }

    QString m_taker;
    QString m_reason;
    QTimer m_timer;
};

const std::string kTomadorCorrigido = "Tomador Corrigido Servicos Ltda";

// From the manager, on the issued row `id`: "Substituir NFS-e..." with the copy's taker corrected
// and `reason` chosen. Then what the office sees: both rows naming each other, the replaced one
// "SUBSTITUÍDA" in the grid and printed as such, the new one issued with its PDF and mailed to
// the taker as any note.
void SubstituteFromTheManager(TClsDBDataModule& module, const std::string& database, int id, const QString& reason,
                              const tests::SmtpServer& mail)
{
    TfrmGerenciadorRPS window(module);
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.chkCancelados()->setChecked(true);
    window.AplicarFiltro();
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(id)}, 0));
    ASSERT_EQ(app::RpsStatus::Emitido, window.StatusAtual());
    const std::string numero = window.NFSE_RPS().FieldByName("RET_NFSE_NUMERO").AsString();

    BatchWindowPresser presser;
    SubstitutionFiller filler(QString::fromStdString(kTomadorCorrigido), reason);
    window.SubstituirNFSe();
    ASSERT_TRUE(filler.Filled) << "the substitution window was not offered";
    EXPECT_TRUE(presser.Boxes.isEmpty()) << presser.Boxes.join(u"\n"_s).toStdString();

    const std::string novo = tests::DatabaseSession(database).Value(
        "select ID from NFSE_RPS where SUB_ID_RPS_SUBSTITUIDO = ?", {framework::SqlValue::Integer(id)});
    ASSERT_NE("<null>", novo);
    const int idNovo = std::stoi(novo);
    const std::string numeroNovo = RowOf(database, "RET_NFSE_NUMERO", idNovo);
    ASSERT_NE("<null>", numeroNovo) << presser.Panes.join(u"\n"_s).toStdString();
    EXPECT_NE(numero, numeroNovo);
    EXPECT_EQ(numero, RowOf(database, "SUB_NFSE_SUBSTITUIDA", idNovo));
    EXPECT_EQ(novo, RowOf(database, "SUB_ID_RPS_SUBSTITUTO", id));
    EXPECT_EQ(numeroNovo, RowOf(database, "SUB_NFSE_SUBSTITUTA", id));
    EXPECT_EQ(kTomadorCorrigido, RowOf(database, "TOM_RAZAOSOCIALTOMADOR", idNovo));

    // The manager's list, read again after the send, shows the replaced note as such.
    EXPECT_EQ(id, window.NFSE_RPS().FieldByName("ID").AsInteger());
    EXPECT_EQ("SUBSTITUÍDA", window.NFSE_RPS().FieldByName("SITUACAO").AsString());
    EXPECT_TRUE(window.CanceladoAtual());
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(idNovo)}, 0));
    EXPECT_EQ(app::RpsStatus::Emitido, window.StatusAtual());
    EXPECT_EQ("Substitui a NFS-e " + numero, window.NFSE_RPS().FieldByName("SITUACAO").AsString());
    QTest::qWait(100);
    Photograph(window, u"DemoSubstituicao.png"_s);
    window.close();

    TdmLoteRPS lote(module);
    const auto pdf = [&](int row, const std::string& number) {
        return tests::PdfText(lote.ObterPDF(std::stoi(RowOf(database, "LOT_NUMEROLOTE", row)), row, number, false));
    };
    EXPECT_THAT(pdf(idNovo, numeroNovo), HasSubstr(numeroNovo));
    EXPECT_THAT(pdf(id, numero), HasSubstr("SUBSTITUÍDA"));

    const std::string taker = RowOf(database, "TOM_EMAILTOMADOR", idNovo);
    int mailed = 0;
    for (const auto& message : mail.Messages()) {
        if (message.Decoded.find("Attachment: NFSe_" + numeroNovo + ".pdf ") != std::string::npos) {
            ++mailed;
            EXPECT_THAT(message.Decoded, HasSubstr("To: " + taker + "\n"));
        }
    }
    EXPECT_EQ(1, mailed) << "the substitute goes to the taker as any note";
}

// The office's city switched to another model as `demo.sh modelo` does it for `make run`.
void ChooseModel(const std::string& folder, const std::string& model)
{
    const auto run =
        tests::RunProgram("/bin/bash", {tests::SourceDir() + "scripts/demo.sh", "modelo", folder, model}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
}

// The first RPS of the demonstration sent from the manager, as a person does; answers its id.
int IssueFromTheManager(TClsDBDataModule& module)
{
    TfrmGerenciadorRPS window(module);
    window.ShowPlaced();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.AplicarFiltro();
    if (window.NFSE_RPS().RecordCount() == 0) {
        ADD_FAILURE() << "the office has no RPS";
        return 0;
    }
    window.NFSE_RPS().First();
    const int id = static_cast<int>(window.NFSE_RPS().FieldByName("ID").AsInteger());
    BatchWindowPresser presser;
    window.EnviarLote();
    EXPECT_EQ(app::RpsStatus::Emitido, window.StatusAtual()) << presser.Panes.join(u"\n"_s).toStdString();
    return window.StatusAtual() == app::RpsStatus::Emitido ? id : 0;
}

// The demonstration office switched to `model`, with its city started by `startCity` (which
// routes the office to it): the first RPS issued from the manager, then replaced from it.
void IssueAndSubstituteIn(const std::string& model, const std::function<void(const std::string&)>& startCity,
                          const QString& reason)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    ASSERT_NO_FATAL_FAILURE(ChooseModel(folder, model));
    startCity(folder);
    tests::SmtpServer mail;
    ASSERT_NO_FATAL_FAILURE(MailTakers(folder, mail));
    const std::string database = folder + "notavia.fdb";

    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    const int id = IssueFromTheManager(desk.Module);
    ASSERT_NE(0, id);
    ASSERT_NO_FATAL_FAILURE(SubstituteFromTheManager(desk.Module, database, id, reason, mail));
}

// The demonstration's city as an ABRASF 2.x city, the model with substitution: the note is
// replaced once, by the city's own substitution request.
TEST(DemoOffice, AnAbrasf2OfficeSubstitutesANoteFromTheManager)
{
    std::optional<tools::Abrasf2City> city;
    tools::CitySim sim;
    ASSERT_NO_FATAL_FAILURE(IssueAndSubstituteIn(
        "abrasf2",
        [&](const std::string& folder) {
            city.emplace(folder + "NFSe/Engine/Esquemas/Abrasf21/nfse.xsd");
            city->Install(sim, "/nfse");
            sim.Start();
            tests::WriteFile(folder + "nfseServidoresProd.ini", "[PIRACICABA]\nNFSe=" + sim.BaseUrl() + "/nfse\n");
        },
        u"1"_s));
    const std::vector<std::string> actions = city->Actions();
    EXPECT_EQ(1, std::count(actions.begin(), actions.end(), "SubstituirNfse"));
    for (const std::string& check : city->Checks()) {
        EXPECT_EQ("", check);
    }
}

// The demonstration's provider bound to the national service, as `demo.sh modelo nacional`
// leaves it: its own RPS issued and replaced as DPSs.
TEST(DemoOffice, ANationallyRoutedOfficeSubstitutesANoteFromTheManager)
{
    std::optional<tools::NacionalCity> city;
    tools::CitySim sim;
    ASSERT_NO_FATAL_FAILURE(IssueAndSubstituteIn(
        "nacional",
        [&](const std::string& folder) {
            city.emplace(folder + "NFSe/Engine/Esquemas/Nacional/dps.xsd");
            city->Install(sim);
            sim.Start();
            tests::WriteFile(folder + "nfseServidoresProd.ini",
                             "[PIRACICABA]\nSefinNacional=" + sim.BaseUrl() + "/SefinNacional\n");
        },
        u"01"_s));
    EXPECT_EQ(2u, city->NoteCount());
    for (const std::string& check : city->Checks()) {
        EXPECT_EQ("", check);
    }
}

// In Belo Horizonte the note imported from the sample file is replaced from the manager by a DPS
// naming its key and the national reason; the service then holds the old note as replaced.
TEST(DemoOffice, ABeloHorizonteOfficeSubstitutesANoteFromTheManager)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    tools::NacionalCity city(folder + "NFSe/Engine/Esquemas/Nacional/dps.xsd");
    tools::CitySim sim;
    const std::string input = MoveOfficeToBeloHorizonte(folder, city, sim);
    tests::SmtpServer mail;
    ASSERT_NO_FATAL_FAILURE(MailTakers(folder, mail));
    const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
    auto issued = ReadRet(tests::TempDir() + "RPS-bh.RET");
    ASSERT_EQ("1", issued["Resultado"]) << issued["Erro"];

    const std::string database = folder + "notavia.fdb";
    const int id = std::stoi(tests::DatabaseSession(database).Value("select ID from NFSE_RPS where RET_NFSE_NUMERO = ?",
                                                                    {framework::SqlValue::Text(issued["NumeroNFSe"])}));
    const std::string key = KeyOf(RowOf(database, "RET_NFSE_XML", id));
    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    ASSERT_NO_FATAL_FAILURE(SubstituteFromTheManager(desk.Module, database, id, u"99"_s, mail));

    EXPECT_EQ(2u, city.NoteCount());
    const std::string novo = tests::DatabaseSession(database).Value(
        "select RET_NFSE_XML from NFSE_RPS where SUB_ID_RPS_SUBSTITUIDO = ?", {framework::SqlValue::Integer(id)});
    EXPECT_THAT(novo, HasSubstr("<chSubstda>" + key + "</chSubstda><cMotivo>99</cMotivo>"));
    EXPECT_EQ(KeyOf(novo), city.ReplacedBy(key));
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ("", check);
    }
}

} // namespace
