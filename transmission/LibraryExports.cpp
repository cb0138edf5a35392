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

bool8 RunBatch(int32_t idRps, int32_t idUsuario, int32_t qtdeLotes, bool novoEnvio, bool sincrono, bool interativo,
               WindowHandle janela)
{
    CallApplication application;
    QWidget* owner = OwnerWindow(janela);
    transmission::BatchOptions options;
    options.IdRps = idRps;
    options.IdUsuario = idUsuario;
    options.NovoEnvio = novoEnvio;
    options.Sincrono = sincrono;
    TfrmProcessarLoteRPS window(platform::ProgramFolder(), options, qtdeLotes, interativo, owner);
    window.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    try {
        window.Prepare();
    } catch (const transmission::BatchError& error) {
        ShowError(owner, QStringLiteral("Erro Banco de Dados"), QString::fromStdString(error.what()),
                  !interativo || qtdeLotes > 1);
        return 0;
    }
    window.exec();
    return window.Resultado() ? 1 : 0;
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

bool8 NotAvailable(const char* what, WindowHandle janela)
{
    return Guarded(true, janela, [what]() -> bool8 {
        throw std::runtime_error(std::string(what) + " não disponível nesta versão da biblioteca.");
    });
}

} // namespace

NOTAVIA_EXPORT bool8 ProcessarLote(int32_t IdRps, int32_t IdUsuario, int32_t QtdeLotes, bool8 NovoEnvio, bool8 Sincrono,
                                   bool8 Interativo, WindowHandle JanelaChamador)
{
    return Guarded(Interativo == 0 || QtdeLotes > 1, JanelaChamador, [&] {
        return RunBatch(IdRps, IdUsuario, QtdeLotes, NovoEnvio != 0, Sincrono != 0, Interativo != 0, JanelaChamador);
    });
}

NOTAVIA_EXPORT bool8 CancelarNota(int32_t, const char*, int32_t, int32_t, WindowHandle JanelaChamador)
{
    return NotAvailable("Cancelamento de NFS-e", JanelaChamador);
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

NOTAVIA_EXPORT bool8 ConsultaNFSe(const char*, int32_t, int32_t, WindowHandle JanelaChamador)
{
    return NotAvailable("Consulta de NFS-e", JanelaChamador);
}
