#include "platform/Cp1252.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "transmission/Exports.h"
#include "transmission/NotaviaNFSeExports.h"
#include "transmission/dtmImpressaoNFSe.h"
#include "transmission/frmProcessarLoteRPS.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

using transmission::bool8;
using transmission::WindowHandle;

namespace {

// Calls never overlap: the caller's thread is blocked in the window of the call in progress,
// and a second call from that window's event loop is refused.
std::atomic<bool> g_callInProgress {false};

class CallGuard
{
public:
    CallGuard()
        : m_owns(!g_callInProgress.exchange(true))
    { }
    ~CallGuard()
    {
        if (m_owns) {
            g_callInProgress = false;
        }
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool Owns() const { return m_owns; }

private:
    bool m_owns;
};

// A foreign caller may have no QApplication: one lives for the length of the call.
class CallApplication
{
public:
    CallApplication()
    {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "NotaviaNFSe";
            static char* argv[] = {name, nullptr};
            m_own = std::make_unique<QApplication>(argc, argv);
        }
    }

private:
    std::unique_ptr<QApplication> m_own;
};

QWidget* OwnerWindow(WindowHandle handle)
{
    return handle == 0 ? nullptr : QWidget::find(static_cast<WId>(handle));
}

// A message the caller's window owns; an unattended call does not wait for a reader for ever.
void ShowError(QWidget* owner, const QString& caption, const QString& text, bool unattended)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    if (owner == nullptr) {
        box.setWindowModality(Qt::ApplicationModal);
    }
    if (unattended) {
        QTimer::singleShot(5000, &box, &QMessageBox::accept);
    }
    box.exec();
}

// A cancel or a consult asked without a window, in an office that sends without anyone
// pressing "Enviar" (the import's own setting), has no reader: its window closes once the
// city's answer is shown and stored, so scripts and services do not wait for ever.
bool Unattended(WindowHandle janela) noexcept
{
    try {
        return janela == 0 &&
            platform::IniFile(platform::ProgramFolder() + "connection.ini")
                .ReadBool("AUTOLOGIN", "ENVIOAUTOMATICO", false);
    } catch (...) {
        // An unreadable file leaves the call attended: the window then waits, as it always did.
        return false;
    }
}

// Runs the batch window in the mode its options choose; the result flag of the run.
bool8 RunWindow(const transmission::BatchOptions& options, int32_t qtdeLotes, bool interativo, WindowHandle janela,
                bool fechamentoAutomatico = false)
{
    CallApplication application;
    QWidget* owner = OwnerWindow(janela);
    TfrmProcessarLoteRPS window(platform::ProgramFolder(), options, qtdeLotes, interativo, owner);
    window.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    window.SetFechamentoAutomatico(fechamentoAutomatico);
    try {
        window.Prepare();
    } catch (const transmission::BatchError& error) {
        ShowError(owner, QStringLiteral("Erro Banco de Dados"), QString::fromStdString(error.what()),
                  !interativo || qtdeLotes > 1 || fechamentoAutomatico);
        return 0;
    }
    window.exec();
    return window.Resultado() ? 1 : 0;
}

bool8 RunBatch(int32_t idRps, int32_t idUsuario, int32_t qtdeLotes, bool novoEnvio, bool sincrono, bool interativo,
               WindowHandle janela)
{
    transmission::BatchOptions options;
    options.IdRps = idRps;
    options.IdUsuario = idUsuario;
    options.NovoEnvio = novoEnvio;
    options.Sincrono = sincrono;
    return RunWindow(options, qtdeLotes, interativo, janela);
}

// A string argument in the caller's code page, copied before use.
std::string ArgumentText(const char* text)
{
    return text == nullptr ? std::string() : platform::Cp1252ToUtf8Lossy(text);
}

// Nothing may leave an export: an exception crossing into the caller is undefined behaviour.
template <class Call>
bool8 Guarded(bool unattended, WindowHandle janela, Call&& call)
{
    CallGuard guard;
    if (!guard.Owns()) {
        return 0;
    }
    try {
        return call();
    } catch (const std::exception& error) {
        try {
            CallApplication application;
            ShowError(OwnerWindow(janela), QStringLiteral("NotaviaNFSe"), QString::fromStdString(error.what()),
                      unattended);
        } catch (...) {
        }
    } catch (...) {
    }
    return 0;
}

} // namespace

NOTAVIA_EXPORT bool8 ProcessarLote(int32_t IdRps, int32_t IdUsuario, int32_t QtdeLotes, bool8 NovoEnvio, bool8 Sincrono,
                                   bool8 Interativo, WindowHandle JanelaChamador)
{
    return Guarded(Interativo == 0 || QtdeLotes > 1, JanelaChamador, [&] {
        return RunBatch(IdRps, IdUsuario, QtdeLotes, NovoEnvio != 0, Sincrono != 0, Interativo != 0, JanelaChamador);
    });
}

// True even when the city refuses: the caller reads the row, which only a cancel accepted changes.
NOTAVIA_EXPORT bool8 CancelarNota(int32_t IdRps, const char* NumeroNFSe, int32_t CodigoMunicipio, int32_t IdUsuario,
                                  WindowHandle JanelaChamador)
{
    const bool unattended = Unattended(JanelaChamador);
    return Guarded(unattended, JanelaChamador, [&]() -> bool8 {
        transmission::BatchOptions options;
        options.IdRps = IdRps;
        options.IdUsuario = IdUsuario;
        options.NumeroNFSe = ArgumentText(NumeroNFSe);
        options.CodigoMunicipio = CodigoMunicipio;
        if (options.NumeroNFSe.empty()) {
            throw std::runtime_error("Número da NFS-e a cancelar não informado.");
        }
        (void)RunWindow(options, 1, false, JanelaChamador, unattended);
        return 1;
    });
}

NOTAVIA_EXPORT bool8 ExportaPDF(int32_t IdRps, int32_t IdUsuario, WindowHandle JanelaChamador)
{
    return Guarded(true, JanelaChamador, [&]() -> bool8 {
        CallApplication application;
        TdmImpressaoNFSe module(platform::ProgramFolder(), OwnerWindow(JanelaChamador));
        module.SetIdUsuario(IdUsuario);
        return module.ExportarPDF(IdRps) ? 1 : 0;
    });
}

// The lot number does not take part: the city is asked by the RPS number alone.
NOTAVIA_EXPORT bool8 ConsultaNFSe(const char* NumeroRps, int32_t, int32_t IdUsuario, WindowHandle JanelaChamador)
{
    const bool unattended = Unattended(JanelaChamador);
    return Guarded(unattended, JanelaChamador, [&]() -> bool8 {
        transmission::BatchOptions options;
        options.IdUsuario = IdUsuario;
        options.NumeroRps = ArgumentText(NumeroRps);
        if (options.NumeroRps.empty()) {
            throw std::runtime_error("Número do RPS a consultar não informado.");
        }
        (void)RunWindow(options, 1, false, JanelaChamador, unattended);
        return 1;
    });
}
