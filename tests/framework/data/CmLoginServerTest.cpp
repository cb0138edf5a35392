/*
 * Tests the login-server and create-database dialogs over a TClsDBDataModule. The module's prompts
 * go to AnsweringUi, which records messages and questions and answers every question with a preset
 * value. Registration installs or clears the version-module factory for the length of one test.
 * The login form is expected to show its create-database button only while a factory is
 * registered.
 */
#include "framework/data/CmLoginServer.h"

#include "framework/data/CmDBDataModule.h"
#include "framework/data/VersionModule.h"
#include "tests/support/SilentDataModuleUi.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

class AnsweringUi : public tests::SilentDataModuleUi
{
public:
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool Question(const std::string& text) override
    {
        Questions.push_back(text);
        return Answer;
    }

    // Returned by every Question. Tests change it between clicks to choose what happens after a
    // failed attempt.
    bool Answer = false;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
};

class AcceptingVersionModule : public framework::VersionModule
{
public:
    // Accepts everything without touching the database, so creating a database needs no upgrade
    // scripts.
    bool CheckAndUpgrade(const std::string&) override { return true; }
    bool RunAllScripts(const std::string&) override { return true; }
    static std::unique_ptr<framework::VersionModule> Create() { return std::make_unique<AcceptingVersionModule>(); }
};

struct Registration
{
    // With false, no factory is registered. The destructor always clears the factory, so one
    // test's registration cannot reach the next.
    explicit Registration(bool versionModule)
    {
        framework::SetVersionModuleClass(versionModule ? &AcceptingVersionModule::Create : nullptr);
    }
    ~Registration() { framework::SetVersionModuleClass(nullptr); }
};

} // namespace

TEST(TClsLoginServer, AFailedConnectionKeepsTheSessionOnItsDatabase)
{
    Registration registration(true);
    const std::string folder = tests::TempDir();
    const std::string database = tests::CopySchemaDatabase();
    AnsweringUi ui;
    TClsDBDataModule module(&ui, folder);
    // Connecting first gives the form an existing database to show and to fall back on.
    ASSERT_TRUE(module.ConnectDatabase(database));

    TClsLoginServer form(module);
    form.show();
    EXPECT_EQ(u"Servidor: "_s + QString::fromStdString(database), form.findChild<QLabel*>(u"lblServidor"_s)->text());
    auto* edit = form.findChild<QLineEdit*>(u"edtServidor"_s);
    EXPECT_EQ(QString::fromStdString(database), edit->text());
    EXPECT_FALSE(form.findChild<QPushButton*>(u"btnCriarBanco"_s)->isHidden());

    // "Yes" keeps the form open for another try, "No" closes it; the session keeps its database.
    edit->setText(QString::fromStdString(tests::TempDir() + "nao-existe.fdb"));
    // Connecting to a file that does not exist fails and asks a question. Answering yes keeps the
    // form open for another try.
    ui.Answer = true;
    form.findChild<QPushButton*>(u"btnConectar"_s)->click();
    EXPECT_TRUE(form.isVisible());
    ui.Answer = false;
    form.findChild<QPushButton*>(u"btnConectar"_s)->click();
    EXPECT_FALSE(form.isVisible());
    // Answering no closes the form with a rejected result.
    EXPECT_EQ(QDialog::Rejected, form.result());
    // One question per failed attempt, so two in all.
    EXPECT_EQ(2u, ui.Questions.size());
    EXPECT_TRUE(module.dbMain().Connected());
    EXPECT_EQ(database, module.dbMain().DatabaseName());
}

TEST(TClsCreateDataBase, OnlyTheFileIsRequiredAndNoServerMeansEmbedded)
{
    Registration registration(true);
    AnsweringUi ui;
    TClsDBDataModule module(&ui, tests::TempDir());
    TClsCreateDataBase form(module);
    form.show();
    // With the file name empty, clicking Criar only shows the prompt and creates nothing.
    form.findChild<QPushButton*>(u"btnCriar"_s)->click();
    EXPECT_EQ(std::vector<std::string> {"Digite o nome do arquivo (*.gdb)"}, ui.Messages);
    EXPECT_FALSE(form.Created());

    const std::string path = tests::TempDir() + "novo.fdb";
    form.findChild<QLineEdit*>(u"edtArquivo"_s)->setText(QString::fromStdString(path));
    form.findChild<QPushButton*>(u"btnCriar"_s)->click();
    EXPECT_TRUE(form.Created());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Without a server, the database name is just the path.
    EXPECT_EQ(path, form.DatabaseName());
    EXPECT_EQ("Banco de Dados criado com sucesso.", ui.Messages.back());

    form.findChild<QLineEdit*>(u"edtServidor"_s)->setText(u"servidor"_s);
    // With a server, the name becomes server, colon, path, for example "servidor:" followed by the
    // file path.
    EXPECT_EQ("servidor:" + path, form.DatabaseName());
}

TEST(TClsLoginServer, CreatingADatabaseNeedsARegisteredVersionModule)
{
    Registration registration(false);
    AnsweringUi ui;
    TClsDBDataModule module(&ui, tests::TempDir());
    TClsLoginServer form(module);
    form.show();
    // Without a factory the button stays hidden. With no database connected, the label shows only
    // its prefix.
    EXPECT_TRUE(form.findChild<QPushButton*>(u"btnCriarBanco"_s)->isHidden());
    EXPECT_EQ(u"Servidor: "_s, form.findChild<QLabel*>(u"lblServidor"_s)->text());
}
