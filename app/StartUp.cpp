/*
 * Start-up decisions and set-up: reading the import file from the arguments, answering an
 * unreadable one, choosing between import, menu and end, registering the program with the
 * framework, creating the shared data modules and copying the session into the status bar's
 * values.
 */
#include "app/StartUp.h"

#include "app/dtmCidadeIBGE.h"
#include "app/dtmCommon.h"
#include "app/dtmImportacaoTXT.h"
#include "app/dtmSenha.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmLogin.h"
#include "framework/forms/CmFindForm.h"
#include "framework/schema/CmControlVersion.h"
#include "framework/schema/dmVersaoNotavia.h"
#include "platform/ProgramFolder.h"

#include <QApplication>
#include <QLocale>
#include <QToolTip>

#include <cstdio>
#include <stdexcept>

namespace app {

std::optional<std::string> CommandLineImportFile(const std::vector<std::string>& arguments)
{
    // arguments[0] is the program itself; an empty first argument counts as none, so the menu
    // opens.
    if (arguments.size() < 2 || arguments[1].empty()) {
        return std::nullopt;
    }
    return arguments[1];
}

bool ResponderArquivoIlegivel(const std::string& file)
{
    // The contents are discarded: only whether reading succeeds matters here.
    try {
        (void)ArquivoImportacao::Ler(file);
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        try {
            // The reason is printed, then answered to the integrator; if the answer cannot be
            // written either, that is printed too and the file still counts as unreadable.
            ResponderFalha(file, std::string("Processo cancelado.\r") + e.what());
        } catch (const std::exception& answer) {
            std::fprintf(stderr, "%s\n", answer.what());
        }
        return true;
    }
}

StartAction ChooseStartAction(bool opened, const std::vector<std::string>& arguments)
{
    if (!opened) {
        return StartAction::End;
    }
    return CommandLineImportFile(arguments) ? StartAction::Import : StartAction::MainMenu;
}

// Defined here, where the module types are complete, since unique_ptr needs a complete type to
// destroy what it holds.
SharedModules::SharedModules() = default;
SharedModules::SharedModules(SharedModules&&) noexcept = default;
SharedModules& SharedModules::operator=(SharedModules&&) noexcept = default;
SharedModules::~SharedModules() = default;

SharedModules CreateSharedModules(TClsDBDataModule& module)
{
    SharedModules modules;
    modules.Common = std::make_unique<TdmCommon>(module);
    modules.Senha = std::make_unique<TdmSenha>(module);
    modules.CidadeIBGE = std::make_unique<TdmCidadeIBGE>(module.dbMain());
    return modules;
}

std::unique_ptr<framework::VersionModule> CreateVersionModule()
{
    auto module = std::make_unique<TdmVersaoNotavia>();
    module->SetUi(&framework::ControlVersionUi::Instance());
    return module;
}

// Module entries are numbered from 1, so this program's number 13 fills index 12 of ModuleEntries.
void PrepareStartUp()
{
    // Texts the program formats itself use platform::BrazilianFormatSettings(); Qt's own
    // widgets (dates, numbers in spin boxes) follow the same conventions.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    framework::SetProgramModuloID(kProgramModuloID);
    framework::SetVersionModuleClass(&CreateVersionModule);
    framework::SetLoginAtStartup(&::LoginAtStartup);
    // Lookups and data windows find records through these windows.
    framework::InstallFindWindows();
    // This program is the only one of its family built here; the other entries stay empty.
    framework::ModuleEntries()[kProgramModuloID - 1] = {"Notavia NFSe", "Notavia"};
}

SessionStatus SessionStatusOf(TClsDBDataModule& module)
{
    const TCmSQLGlobals& globals = module.CmSQLGlobals();
    SessionStatus status;
    status.Login = QString::fromStdString(globals.Usuario());
    status.FirstName = QString::fromStdString(globals.FirstName());
    status.LastName = QString::fromStdString(globals.LastName());
    status.Module = QString::fromStdString(globals.Modulo());
    status.DatabaseName = QString::fromStdString(module.dbMain().DatabaseName());
    // Copied in the order the globals hold them.
    for (const std::string& moduleId : globals.Modules()) {
        status.Modules.append(QString::fromStdString(moduleId));
    }
    return status;
}

} // namespace app
