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

// The file the program was started with, when it was given a first argument (Qt's own options
// are taken out before): the program then imports it, or answers why it cannot, and ends. A
// path that names no readable file is answered too: an integrator waits for the answer.
std::optional<std::string> CommandLineImportFile(const std::vector<std::string>& arguments);

// When the file given to import cannot be an RPS (missing, a folder, a FIFO, a device, larger
// than an RPS can be), answers it beside the file with that reason and returns true: the program
// then ends with a failure code, without trying a login the file could never use.
bool ResponderArquivoIlegivel(const std::string& file);

enum class StartAction
{
    End,    // the opening sequence failed: nothing to import into, no menu
    Import, // a first argument was given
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
