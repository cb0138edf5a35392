#pragma once

#include "app/MainMenu.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TClsDBDataModule;
class TdmCidadeIBGE;
class TdmCommon;
class TdmSenha;
namespace framework {
class VersionModule;
}

namespace app {

// The program's module number in its maker's family of programs.
inline constexpr int kProgramModuloID = 13;

// The file the program was started with, when its first argument names an existing file:
// the program then imports it and ends. Any other first argument starts the interactive program.
std::optional<std::string> CommandLineImportFile(const std::vector<std::string>& arguments);

enum class StartAction
{
    End,    // the opening sequence failed: nothing to import into, no menu
    Import, // the first argument is an existing file
    MainMenu,
};

// What the program does once its data modules are up. A failed opening ends the program even
// when a file was given, so an import never runs without a database or a user.
StartAction ChooseStartAction(bool opened, const std::vector<std::string>& arguments);

// Regional conventions and the program's registration with the framework (module number and
// schema-version module), before any data module exists.
void PrepareStartUp();

// The program's schema-version module, answering its questions with the upgrade dialogs.
std::unique_ptr<framework::VersionModule> CreateVersionModule();

// The data modules every window shares, owned by the application once the user is in.
struct SharedModules
{
    SharedModules();
    SharedModules(SharedModules&&) noexcept;
    SharedModules& operator=(SharedModules&&) noexcept;
    ~SharedModules();
    std::unique_ptr<TdmCommon> Common;
    std::unique_ptr<TdmSenha> Senha;
    std::unique_ptr<TdmCidadeIBGE> CidadeIBGE;
};

// Creates them in the order they lean on each other: the customers, the users, the city codes.
SharedModules CreateSharedModules(TClsDBDataModule& module);

// What the main menu's status bar shows for the session of `module`.
SessionStatus SessionStatusOf(TClsDBDataModule& module);

} // namespace app
