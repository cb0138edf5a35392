// The whole desktop road against a local city, in the demonstration office that `make run`
// prepares (scripts/demo.sh): the real transmission library, the real embedded database, a real
// city service and real windows on a private X server.
//
// The library takes its program folder from the program that loaded it, so this test program
// is built into an office folder of its own (escritorio/) and prepares the office around itself.
#include "app/dtmLoteRPS.h"
#include "app/frmGerenciadorRPS.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmLogin.h"
#include "framework/data/CmTransaction.h"
#include "framework/forms/MessageBox.h"
#include "platform/IniFile.h"
#include "platform/KeyStore.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tests/support/SilentDataModuleUi.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/GinfesDialect.h"
#include "tools/citysim/NacionalCity.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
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
#include <map>

using namespace Qt::StringLiterals;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Prepares the demonstration office in `folder` as `make run` does, starting from nothing.
void PrepareOffice(const std::string& folder)
{
    for (const char* entry : {".escritorio-demonstracao", "connection.ini", "notavia.fdb", "config", "dados",
                              "certificado", "Log", "NFSe", "nfseConfig.ini", "nfseServidoresProd.ini"}) {
        fs::remove_all(folder + entry);
    }
    const auto run = tests::RunProgram(
        "/bin/bash", {tests::SourceDir() + "scripts/demo.sh", "preparar", tests::ProgramDir(), folder}, {}, true);
    ASSERT_EQ(0, run.Status) << run.Output;
}

// The office's own stores, for this process and the programs it starts.
void UseOfficeStores(const std::string& folder)
{
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "dados").c_str(), 1);
}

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

// What a person sees of a window, kept with the tests' other screenshots.
void Photograph(QWidget& window, const QString& name)
{
    const QString folder = QString::fromStdString(tests::ProgramDir() + "../screenshots/");
    QDir().mkpath(folder);
    window.screen()->grabWindow(window.winId()).toImage().save(folder + name);
}

// A person at the batch window: presses "Enviar" when it waits for it and "Fechar" once the run
// is over; a message box of the library is read (recorded) and closed.
class BatchWindowPresser
{
public:
    BatchWindowPresser()
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Press(); });
        m_timer.start();
    }

    QStringList Boxes;
    // What the window showed when it was closed: a failure's reason is read there.
    QStringList Panes;

private:
    void Press()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                Boxes << box->text();
                box->accept();
                continue;
            }
            if (widget->objectName() != u"frmProcessarLoteRPS"_s) {
                continue;
            }
            auto* enviar = widget->findChild<QPushButton*>(u"btnExecutar"_s);
            auto* fechar = widget->findChild<QPushButton*>(u"btnFechar"_s);
            if (enviar != nullptr && enviar->isEnabled()) {
                enviar->click();
            } else if (fechar != nullptr && fechar->isEnabled()) {
                for (const auto* pane : widget->findChildren<QPlainTextEdit*>()) {
                    Panes << pane->toPlainText();
                }
                if (!m_photographed) {
                    m_photographed = true;
                    Photograph(*widget, u"DemoProcessarLote.png"_s);
                }
                fechar->click();
            }
        }
    }

    QTimer m_timer;
    bool m_photographed = false;
};

// The office's database as the program at the desk opens it: user 1, in this program's module.
struct DeskSession
{
    tests::SilentDataModuleUi Ui;
    TClsDBDataModule Module;

    explicit DeskSession(const std::string& folder)
        : Module(&Ui, folder)
    { }

    bool Open(const std::string& database)
    {
        if (!Module.ConnectDatabase(database)) {
            return false;
        }
        Module.CmSQLGlobals().SetUsuarioID(1);
        Module.CmSQLGlobals().SetModuloID(13);
        framework::MessageBox::ClearAnswers();
        return true;
    }
};

std::string RowOf(const std::string& database, const std::string& column, int id)
{
    tests::DatabaseSession db(database);
    return db.Value("select " + column + " from NFSE_RPS where ID = ?", {framework::SqlValue::Integer(id)});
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
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.chkCancelados()->setChecked(true);
    window.AplicarFiltro();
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

std::map<std::string, std::string> ReadRet(const std::string& file)
{
    std::map<std::string, std::string> values;
    for (std::string line : platform::SplitLines(tests::ReadFile(file))) {
        if (const size_t equals = line.find('='); equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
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
    // The office mails each issued note to its taker, as while `make run` has it open.
    tests::SmtpServer mail;
    const auto mailing = tests::RunProgram(folder + "notavia-demo",
                                           {"correio", folder + "notavia.fdb", std::to_string(mail.Port())}, {}, true);
    ASSERT_EQ(0, mailing.Status) << mailing.Output;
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

// The access key of a stored national note: its infNFSe Id without the "NFS" in front.
std::string KeyOf(const std::string& nfseXml)
{
    const std::string mark = "Id=\"NFS";
    const size_t at = nfseXml.find(mark);
    return at == std::string::npos ? std::string() : nfseXml.substr(at + mark.size(), 50);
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
    city.Install(sim);
    sim.Start();
    {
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
    }
    const std::string input = tests::TempDir() + "RPS-bh.txt";
    std::string file = tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt");
    file = platform::ReplaceAll(file, "CidadeTomador=Piracicaba", "CidadeTomador=Belo Horizonte");
    file = platform::ReplaceAll(file, "UfTomador=SP", "UfTomador=MG");
    tests::WriteFile(input, file);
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
    TClsDBDataModule& module = desk.Module;
    TfrmGerenciadorRPS window(module);
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.chkCancelados()->setChecked(true);
    window.AplicarFiltro();
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(std::stoi(id))}, 0));
    EXPECT_EQ(app::RpsStatus::Emitido, window.StatusAtual());

    BatchWindowPresser presser;
    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    window.CancelarNFSe();
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(std::stoi(id))}, 0));
    EXPECT_TRUE(window.CanceladoAtual()) << presser.Panes.join(u"\n"_s).toStdString();
    EXPECT_TRUE(presser.Boxes.isEmpty()) << presser.Boxes.join(u"\n"_s).toStdString();
    window.close();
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

// An office in São Bernardo do Campo, as shipped, on its provider's service: the integrator's file
// is issued through the provider's calls (the consults signed), answered in the .RET and printed,
// and the note is cancelled from the manager.
TEST(DemoOffice, ASaoBernardoOfficeIssuesAndCancelsThroughItsProvider)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs a real X server (xvfb-run)";
    const std::string folder = platform::ProgramFolder();
    ASSERT_NO_FATAL_FAILURE(PrepareOffice(folder));
    UseOfficeStores(folder);
    tools::Abrasf100City ledger(folder + "NFSe/Engine/Esquemas/ABRASF/");
    tools::DialectCity city(tools::GinfesDialect(ledger, tests::SourceDir() + "../shared/standards/ginfes-v03/"));
    tools::CitySim sim;
    city.Install(sim, "/ServiceGinfesImpl");
    sim.Start();
    {
        platform::IniFile config(folder + "nfseConfig.ini");
        config.WriteString("NFSE", "CIDADE", "SAOBERNARDODOCAMPO");
        config.UpdateFile();
        platform::IniFile servers(folder + "nfseServidoresProd.ini");
        servers.WriteString("SAOBERNARDODOCAMPO", "NFSe", sim.BaseUrl() + "/ServiceGinfesImpl");
        servers.UpdateFile();
        tests::DatabaseSession db(folder + "notavia.fdb");
        db.Exec("update CLIENTE set CIDADE = 'São Bernardo do Campo', UF = 'SP'");
        db.Commit();
    }
    const std::string input = tests::TempDir() + "RPS-sbc.txt";
    tests::WriteFile(input, tests::ReadFile(tests::SourceDir() + "demo/RPS-exemplo.txt"));
    const auto run = tests::RunProgram("/usr/bin/timeout", {"120", folder + "Notavia", input}, {}, true);
    EXPECT_EQ(0, run.Status) << run.Output;
    auto answer = ReadRet(tests::TempDir() + "RPS-sbc.RET");
    EXPECT_EQ("1", answer["Resultado"]) << answer["Erro"];
    const std::string numero = answer["NumeroNFSe"];
    ASSERT_FALSE(numero.empty());

    const std::string database = folder + "notavia.fdb";
    std::string id;
    {
        tests::DatabaseSession db(database);
        id = db.Value("select ID from NFSE_RPS where RET_NFSE_NUMERO = ?", {framework::SqlValue::Text(numero)});
    }
    EXPECT_THAT(tests::PdfText(folder + "NFSe/Engine/PadraoTx2/Lote100/NFSe_" + numero + ".pdf"), HasSubstr(numero));

    DeskSession desk(folder);
    ASSERT_TRUE(desk.Open(database));
    TfrmGerenciadorRPS window(desk.Module);
    window.ShowPlaced();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.chkEmitidos()->setChecked(true);
    window.chkCancelados()->setChecked(true);
    window.AplicarFiltro();
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(std::stoi(id))}, 0));
    BatchWindowPresser presser;
    framework::MessageBox::SetNextAnswer(QMessageBox::Yes);
    window.CancelarNFSe();
    ASSERT_TRUE(window.NFSE_RPS().Locate("ID", {framework::SqlValue::Integer(std::stoi(id))}, 0));
    EXPECT_TRUE(window.CanceladoAtual()) << presser.Panes.join(u"\n"_s).toStdString();
    window.close();
    EXPECT_NE("<null>", RowOf(database, "RET_NFSE_DATA_CANCELAMENTO", std::stoi(id)));
    EXPECT_THAT(city.Actions(), testing::Contains("ConsultarLoteRpsV3"));
    EXPECT_THAT(city.Actions(), testing::Contains("CancelarNfse"));
    for (const std::string& check : city.Checks()) {
        EXPECT_EQ("", check);
    }
}

} // namespace
