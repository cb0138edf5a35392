#include "app/Application.h"
#include "app/CertificateWindow.h"
#include "app/DataModuleWindows.h"
#include "app/LibraryDeployment.h"
#include "app/MainMenu.h"
#include "app/StartUp.h"
#include "app/dtmCommon.h"
#include "app/dtmImportacaoTXT.h"
#include "app/frmOpcoes.h"
#include "app/frmcadConfNotavia.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/forms/MessageBox.h"
#include "platform/KeyStore.h"
#include "platform/ProgramFolder.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// The deployment's error, empty when the library is in place.
std::string DeployTransmissionLibrary()
{
    const std::string target = platform::JoinPath(platform::ProgramFolder(), app::kLibraryFileName);
    try {
        app::DeployLibrary(target, app::EmbeddedLibrary());
        return {};
    } catch (const std::exception& e) {
        framework::MessageBox::Error(nullptr, QString::fromUtf8(e.what()));
        return e.what();
    }
}

// The settings windows open from their menu items, one at a time each.
void ConnectSettingsWindows(TfrmMainMenu& mainMenu, TClsDBDataModule& module, TdmCommon& common)
{
    auto enable = [&mainMenu](const QString& name, const std::function<void()>& open) {
        if (auto* action = mainMenu.findChild<QAction*>(name)) {
            action->setEnabled(true);
            QObject::connect(action, &QAction::triggered, &mainMenu, open);
        }
    };
    enable(u"ConfiguraoNotavia1"_s, [&mainMenu, &common] {
        auto* form = new TfrmcadConfNotavia(common, &mainMenu);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->SetComeFromWeb(false);
        form->ShowPlaced();
    });
    TfrmcadConfNotavia::SetCertificateWindow([](QWidget* parent) {
        TfrmCertificados form(app::LibraryCertificateStore(), parent);
        form.Reload();
        form.ShowModal();
    });
    enable(u"Opes1"_s, [&mainMenu, &module] {
        TfrmOpcoes form(module, &mainMenu);
        form.ShowModal();
    });
}

} // namespace

int main(int argc, char** argv)
{
    app::Application::BlockTerminationSignals();
    app::Application application(argc, argv);
    application.QuitOnTerminationSignals();
    // Qt adopts the user's locale for the C library; numbers that C code and the XML and
    // database libraries print must keep "." whatever the desktop's language is.
    std::setlocale(LC_NUMERIC, "C");
    app::PrepareStartUp();
    QApplication::setApplicationName(u"Notavia NFSe"_s);
    // Support tells two builds of one version apart by the build id the window shows.
    QApplication::setApplicationVersion(QString::fromStdString(app::LibraryIdentity(app::EmbeddedLibrary())));

    const std::vector<std::string> arguments(argv, argv + argc);
    const std::optional<std::string> importFile = app::CommandLineImportFile(arguments);
    // An integrator that dropped a file waits for its answer, also when the import cannot run.
    const auto refuseImport = [&](const std::string& reason) {
        try {
            if (importFile) {
                app::ResponderFalha(*importFile, "Processo cancelado.\r" + reason);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        return 1;
    };
    // A file that cannot be an RPS is answered with that reason before any login is tried.
    if (importFile && app::ResponderArquivoIlegivel(*importFile)) {
        return 1;
    }

    // The main data module comes first: it finds the database, brings it up to date, connects
    // and logs in, and from here on every exception that reaches the event loop is its to show.
    app::DataModuleWindows windows;
    TClsDBDataModule dataModule(&windows);
    application.SetExceptionHandler([&dataModule](std::exception_ptr error) { dataModule.HandleException(error); });
    bool opened = false;
    try {
        opened = dataModule.AfterConstruction();
    } catch (...) {
        dataModule.HandleException(std::current_exception());
    }
    // The modules every window shares come after the login they need.
    app::SharedModules shared;
    if (opened) {
        try {
            shared = app::CreateSharedModules(dataModule);
        } catch (...) {
            dataModule.HandleException(std::current_exception());
        }
    }

    const std::string deployError = DeployTransmissionLibrary();
    if (!deployError.empty()) {
        return refuseImport(deployError);
    }
    switch (app::ChooseStartAction(opened, arguments)) {
    case app::StartAction::End:
        return refuseImport("Não foi possível conectar ao banco de dados ou efetuar o login; o arquivo não foi "
                            "importado.");
    case app::StartAction::Import: {
        TdmImportacaoTXT importacao(dataModule);
        // The integrator learns from the exit code that no answer could be written.
        return importacao.ImportarArquivo(*importFile) ? 0 : 1;
    }
    case app::StartAction::MainMenu:
        break;
    }

    TfrmMainMenu mainMenu;
    mainMenu.SetSessionStatus(app::SessionStatusOf(dataModule));
    if (shared.Common) {
        ConnectSettingsWindows(mainMenu, dataModule, *shared.Common);
    }
    mainMenu.show();
    // After the window is up: an office learns its certificate is ending before a batch fails.
    QTimer::singleShot(0, &mainMenu, [&mainMenu] {
        try {
            platform::KeyStore keys;
            app::AnnounceCertificateExpiry(&mainMenu, app::LibraryCertificateStore(), keys);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    });
    return QApplication::exec();
}
