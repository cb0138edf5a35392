/*
 * Tests the program's start-up, from the command line to the main menu. CommandLineImportFile
 * takes the first argument as the file to import. ResponderArquivoIlegivel answers an unusable
 * input with a Windows-1252 .RET beside it. ChooseStartAction picks import, menu or end from the
 * opening's result. One case opens a fresh database through a scripted login and upgrade; another
 * runs the built executable as a child process under several connection.ini variants. Registration
 * must exist around any in-process opening: it runs PrepareStartUp and resets the login hook,
 * version module class and module ID afterwards.
 */
#include "app/StartUp.h"

#include "app/DataModuleWindows.h"
#include "app/dtmCidadeIBGE.h"
#include "app/dtmSenha.h"
#include "framework/data/BackupService.h"
#include "framework/data/ClsLogin.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmLogin.h"
#include "framework/data/VersionModule.h"
#include "framework/forms/MessageBox.h"
#include "framework/schema/dmVersaoNotavia.h"
#include "platform/Clock.h"
#include "platform/Cp1252.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace Qt::StringLiterals;

// An integrator waits for the answer of whatever path it gave: every first argument is a file to
// import, and one that is no readable RPS is answered before any login.
TEST(StartUp, AnyFirstArgumentMeansImport)
{
    const std::string file = tests::TempDir() + "RPS_0001.txt";
    tests::WriteFile(file, "RPS");
    // Arguments after the first are ignored.
    EXPECT_EQ(app::CommandLineImportFile({"Notavia", file}), file);
    EXPECT_EQ(app::CommandLineImportFile({"Notavia", file, "ignored"}), file);
    // A path that does not exist is still returned, so the caller answers it with a .RET instead
    // of opening the menu.
    EXPECT_EQ(app::CommandLineImportFile({"Notavia", tests::TempDir() + "RPS_0001.tx"}),
              tests::TempDir() + "RPS_0001.tx")
        << "a misspelt path is answered, not taken for the menu";
    // A folder is returned as well; whether it is readable is judged later by
    // ResponderArquivoIlegivel.
    EXPECT_EQ(app::CommandLineImportFile({"Notavia", tests::TempDir()}), tests::TempDir());
    // An empty first argument gives no file, even when a real file follows it.
    EXPECT_EQ(app::CommandLineImportFile({"Notavia", "", file}), std::nullopt) << "only the first argument counts";
    EXPECT_EQ(app::CommandLineImportFile({"Notavia"}), std::nullopt);
}

TEST(StartUp, AnInputThatIsNoRpsIsAnsweredWithItsReason)
{
    const std::string folder = tests::TempDir() + "entradas/";
    std::filesystem::create_directories(folder + "pasta");
    // A FIFO and a symlink to /dev/zero are not regular files: opening the FIFO would block, and
    // reading /dev/zero never ends.
    ASSERT_EQ(0, mkfifo((folder + "fifo.txt").c_str(), 0600));
    std::filesystem::create_symlink("/dev/zero", folder + "zero.txt");
    tests::WriteFile(folder + "RPS.txt", "NumeroRps=7\r\n");
    struct Case
    {
        const char* Name;
        std::string Input;
        std::string Ret;
        std::string Piece;
    };
    // The answer's name is the input's with its extension replaced by .RET; "pasta" has no
    // extension, so its answer is "pasta.RET".
    const Case cases[] = {
        {"missing", folder + "ausente.txt", folder + "ausente.RET", "não existe"},
        {"a folder", folder + "pasta", folder + "pasta.RET", "é uma pasta"},
        {"a FIFO", folder + "fifo.txt", folder + "fifo.RET", "não é um arquivo comum"},
        {"a link to /dev/zero", folder + "zero.txt", folder + "zero.RET", "não é um arquivo comum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(app::ResponderArquivoIlegivel(c.Input));
        // The .RET is written in Windows-1252, so it is converted before comparing with UTF-8
        // literals.
        const std::string answer = platform::Cp1252ToUtf8(tests::ReadFile(c.Ret));
        EXPECT_TRUE(answer.starts_with(
            "NumeroRps=0\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=Processo cancelado. "))
            << answer;
        EXPECT_NE(std::string::npos, answer.find(c.Input + " " + c.Piece)) << answer;
        // The refusal comes before any login, so it must not mention one.
        EXPECT_EQ(std::string::npos, answer.find("login")) << answer;
    }
    // A readable RPS returns false and leaves no .RET, letting the import go on.
    EXPECT_FALSE(app::ResponderArquivoIlegivel(folder + "RPS.txt")) << "a readable file goes on to the import";
    EXPECT_FALSE(std::filesystem::exists(folder + "RPS.RET"));
}

TEST(StartUp, AFailedOpeningNeverImports)
{
    const std::string file = tests::TempDir() + "RPS_0001.txt";
    tests::WriteFile(file, "RPS");
    const std::string misspelt = tests::TempDir() + "RPS_OOO1.txt";
    struct Case
    {
        const char* Name;
        bool Opened;
        std::vector<std::string> Arguments;
        app::StartAction Action;
    };
    // An opened database with any first argument, even a misspelt one, imports; an opened one with
    // no argument goes to the menu; a failed opening always ends.
    const Case cases[] = {
        {"existing file", true, {"Notavia", file}, app::StartAction::Import},
        {"misspelt path", true, {"Notavia", misspelt}, app::StartAction::Import},
        {"no argument", true, {"Notavia"}, app::StartAction::MainMenu},
        {"existing file, opening failed", false, {"Notavia", file}, app::StartAction::End},
        {"no argument, opening failed", false, {"Notavia"}, app::StartAction::End},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Action, app::ChooseStartAction(c.Opened, c.Arguments));
    }
}

namespace {

// Keeps the backup box checked and approves the update, as a user at the desk would.
class ApproveUpgrade
{
public:
    // Every 10 ms it looks at the active modal dialog: the backup dialog gets Continue, and the
    // version dialog gets Update once that button is enabled. Any other modal is left alone. The
    // timer is a member, so it stops when this object is destroyed.
    ApproveUpgrade()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                return;
            }
            if (modal->objectName() == u"ClsBackupAuth"_s) {
                modal->findChild<QPushButton*>(u"btnContinuar"_s)->click();
            } else if (modal->objectName() == u"ClsControlVersion"_s) {
                auto* atualizar = modal->findChild<QPushButton*>(u"btnAtualizar"_s);
                if (atualizar->isEnabled()) {
                    atualizar->click();
                }
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

struct Registration
{
    // PrepareStartUp registers the start-up hooks; the destructor clears the login hook and
    // version module class and sets the module ID back to 0, so later tests start without them.
    Registration() { app::PrepareStartUp(); }
    ~Registration()
    {
        framework::SetLoginAtStartup(nullptr);
        framework::SetVersionModuleClass(nullptr);
        framework::SetProgramModuloID(0);
    }
};

// The desktop's windows, with a user at the desk who logs in as ADMIN through the dialog and
// chooses a first password.
class LoginAsAdmin : public app::DataModuleWindows
{
public:
    // Builds the real login dialog for the program's module ID, answers the first-password prompt
    // with "segredo", types ADMIN and logs in; the opening goes on only if the dialog was
    // accepted.
    bool ShowLogin(TClsDBDataModule& module) override
    {
        TClsLogin login(module);
        login.SetModuloID(framework::ProgramModuloID());
        login.ConfirmPassword = [](const std::string&) { return std::optional<std::string>("segredo"); };
        login.show();
        login.findChild<QLineEdit*>(u"edtUsuario"_s)->setText(u"ADMIN"_s);
        login.Login();
        return login.result() == QDialog::Accepted;
    }
};

void GrantNotavia(const std::string& database)
{
    tests::DatabaseSession db(database);
    // Grants user 1 module 13 in the given database.
    db.Exec("insert into USUARIO_MODULO (USUARIOID, MODULOID) values (1, 13)");
    db.Commit();
}

} // namespace

TEST(StartUp, OpensTheMenuOnANewDatabaseAndUpgradesAnOldOneFirst)
{
    Registration registration;
    // Pins the clock, so the backup's default file name and the session's date are predictable;
    // the day is checked as 11 below.
    const platform::ScopedClockPin pin(platform::DateTime {2026, 12, 11, 15, 20, 0});
    std::string oldDatabase = tests::CreateEmptyDatabase("antigo.fdb");
    {
        TdmVersaoNotavia module;
        // Keeps only the first six COMMON versions, so this database stops short of the current
        // schema and must be upgraded when opened.
        module.ScriptsCommon().Versions().resize(6);
        module.RunAllScripts(oldDatabase);
    }
    struct Case
    {
        const char* Name;
        std::string Database;
        bool Upgraded;
    };
    const Case cases[] = {
        {"new database", tests::CopySchemaDatabase(), false},
        {"database at COMMON.SQL 1.05", oldDatabase, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GrantNotavia(c.Database);
        // A separate folder per case, so each opening reads its own connection.ini.
        const std::string folder = tests::TempDir() + (c.Upgraded ? "antigo/" : "novo/");
        std::filesystem::create_directories(folder);
        tests::WriteFile(folder + "connection.ini", "[CONNECTION]\r\nDATABASENAME=" + c.Database + "\r\n");
        framework::MessageBox::TakeShownTexts();
        ApproveUpgrade answers;
        LoginAsAdmin windows;
        TClsDBDataModule module(&windows, folder);
        // AfterConstruction runs the whole opening: version check, backup and upgrade when needed,
        // then the login.
        ASSERT_TRUE(module.AfterConstruction());
        EXPECT_FALSE(windows.Terminated());
        // The dated backup file exists only for the database that had to be upgraded.
        EXPECT_EQ(
            c.Upgraded,
            std::filesystem::exists(framework::BackupService::DefaultFileName(c.Database, platform::Clock::Now())));
        EXPECT_EQ(c.Upgraded ? QStringList {u"Banco de Dados foi atualizado com sucesso."_s} : QStringList {},
                  framework::MessageBox::TakeShownTexts());
        tests::DatabaseSession db(c.Database);
        // Both databases end at version 1.08.
        EXPECT_EQ("1.08", db.Value("select NUMERO from VERSAO where ID = 1"));

        TfrmMainMenu menu;
        menu.SetSessionStatus(app::SessionStatusOf(module));
        menu.show();
        EXPECT_EQ(u"Base de Dados: "_s + QString::fromStdString(c.Database),
                  menu.findChild<QLabel*>(u"StatusPanel2"_s)->text());
        EXPECT_EQ(u"Usuário: ADMIN (Administrador Sistema)"_s, menu.findChild<QLabel*>(u"StatusPanel0"_s)->text());
        EXPECT_EQ(u"Módulo: NOTAVIA NFSE"_s, menu.findChild<QLabel*>(u"StatusPanel1"_s)->text());
        EXPECT_EQ(11, module.CmSQLGlobals().DataAtual().Dia());
        // The shared modules: the users list follows the login's grant rule.
        db.Exec("insert into USUARIO (ID, USUARIO, SUPERVISORID, DESATIVADO) values (71, 'JOSE', 1, 'F')");
        db.Exec("insert into USUARIO (ID, USUARIO, SUPERVISORID, DESATIVADO) values (72, 'ANA', 1, 'T')");
        db.Exec("insert into USUARIO (ID, USUARIO, SUPERVISORID) values (73, 'RUI', 1)");
        db.Exec("insert into USUARIO (ID, USUARIO, SUPERVISORID) values (74, 'LIA', 73)");
        // JOSE is active and granted, so he is listed. ANA is deactivated, RUI is not granted, and
        // LIA is granted but supervised by RUI; none of the three is listed.
        for (const int granted : {71, 72, 74}) {
            db.Exec("insert into USUARIO_MODULO (USUARIOID, MODULOID) values (" + std::to_string(granted) + ", 13)");
        }
        db.Commit();
        const app::SharedModules shared = app::CreateSharedModules(module);
        TCmDataSet& users = shared.Senha->USUARIO_LKP();
        users.Open();
        std::vector<std::string> listed;
        for (users.First(); !users.Eof(); users.Next()) {
            listed.push_back(users.FieldByName("USUARIO").AsString());
        }
        EXPECT_EQ((std::vector<std::string> {"ADMIN", "JOSE"}), listed);
        EXPECT_FALSE(users.FieldByName("ID").Visible());
        EXPECT_EQ("3550308", shared.CidadeIBGE->LocalizarCodigoIBGE("São Paulo", "SP"));
        if (!c.Upgraded) {
            // The picture of the program after its first start, kept in the build tree.
            const std::string shots = tests::ProgramDir() + "../screenshots/";
            std::filesystem::create_directories(shots);
            EXPECT_TRUE(menu.grab().save(QString::fromStdString(shots + "MainMenu.png")));
        }
    }
}

TEST(StartUp, TheProgramImportsOnlyAfterASuccessfulOpening)
{
    const std::string file = tests::TempDir() + "RPS_0001.txt";
    const std::string answer = tests::TempDir() + "RPS_0001.RET";
    tests::WriteFile(file, "RPS");
    // The expected refusal is kept as raw Windows-1252 bytes, because the .RET is compared without
    // conversion.
    const std::string refused = "NumeroRps=0\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=Processo "
                                "cancelado. N\xE3o foi poss\xEDvel conectar ao banco de dados ou efetuar o login; o "
                                "arquivo n\xE3o foi importado.\r\n";
    struct Case
    {
        const char* Name;
        bool WithDatabase;
        std::string AutoLogin; // the AUTOLOGIN section of connection.ini
        int Status;
        std::string Answer; // the .RET beside the file, Windows-1252
    };
    const Case cases[] = {
        // The import ran: the file holds no amount, so nothing was sent.
        {"database and the unattended user", true, "[AUTOLOGIN]\r\nUSER=" + ScrambleUserName("ADMIN") + "\r\n", 0,
         "NumeroRps=0\r\nNumeroNFSe=\r\nCodigoVerificacao=\r\nResultado=2\r\nErro=O arquivo n\xE3o traz "
         "ValorServicos, e a nota sairia com valor 0,00: escreva o valor no arquivo (0 s\xF3 se for mesmo zero).\r\n"},
        {"user not scrambled", true, "[AUTOLOGIN]\r\nUSER=ADMIN\r\n", 1, refused},
        {"no AUTOLOGIN section", true, "", 1, refused},
        {"no connection.ini", false, "", 1, refused},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the previous case's answer, so each comparison reads only what this run wrote.
        std::filesystem::remove(answer);
        // A program folder of its own: the program reads connection.ini and writes its library
        // beside its executable.
        const std::string folder = tests::TempDir() + std::to_string(++run) + "/";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(tests::ProgramDir() + "Notavia", folder + "Notavia");
        if (c.WithDatabase) {
            const std::string database = tests::CopySchemaDatabase(std::to_string(run) + "/x.fdb");
            GrantNotavia(database);
            tests::WriteFile(folder + "connection.ini",
                             "[CONNECTION]\r\nDATABASENAME=" + database + "\r\n" + c.AutoLogin);
        }
        const tests::ProgramRun result = tests::RunProgram(folder + "Notavia", {file});
        EXPECT_EQ(c.Status, result.Status) << result.Errors;
        EXPECT_EQ(c.Answer, tests::ReadFile(answer)) << result.Errors;
        EXPECT_TRUE(std::filesystem::exists(folder + "NotaviaNFSe.so"));
    }
}
