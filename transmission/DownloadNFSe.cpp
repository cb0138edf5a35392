/*
 * Downloads a document over HTTP into memory, checks it and writes it to the target path, showing
 * a progress dialog the whole time. Baixar resets the dialog's state, shows it and hands Progresso
 * to the transport as the byte callback. Progresso moves the bar and pumps events, so the
 * "&Cancela" button, wired to Cancelar, can set the flag that Progresso then returns as false.
 * After the fetch, m_erro holds the first failure found: a transport exception, an HTTP status of
 * 400 or more, a body that is not a PDF, or a write error. An empty m_erro is success.
 */
#include "transmission/DownloadNFSe.h"

#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// How long the full bar stays on screen after a successful download before the window hides.
constexpr int kCloseDelayMs = 500;

} // namespace

TfrmDownloadNFSe::TfrmDownloadNFSe(std::string target, transmission::DownloadSettings settings, QWidget* parent)
    : QDialog(parent)
    , m_target(std::move(target))
    , m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("frmDownloadNFSe"));
    setWindowTitle(QStringLiteral("Download NFSe"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(platform::ExtractFileName(m_target)), this));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbDownload"));
    // The 0 to 100 range matches the percentages Progresso computes and the limit Cancelar checks.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_cancela = new QPushButton(QStringLiteral("&Cancela"), this);
    m_cancela->setObjectName(QStringLiteral("btnCancela"));
    layout->addWidget(m_cancela);
    connect(m_cancela, &QPushButton::clicked, this, &TfrmDownloadNFSe::Cancelar);
}

void TfrmDownloadNFSe::Cancelar()
{
    // Once the bar reads 100, because every expected byte has arrived or the closing pause is
    // running, a click no longer cancels.
    if (m_progress->value() < 100) {
        m_cancelado = true;
    }
}

bool TfrmDownloadNFSe::Progresso(long long received, long long expected)
{
    // An unknown length (expected 0 or less) leaves the bar where it was. For example, 250 of 1000
    // bytes gives 25, and more bytes than announced are capped at 100.
    if (expected > 0) {
        m_progress->setValue(static_cast<int>(std::min<long long>(100, received * 100 / expected)));
    }
    // The transfer runs on this thread: the window answers (and "&Cancela" acts) between chunks.
    QCoreApplication::processEvents();
    // This is read after processEvents, so a click handled just above already stops this chunk.
    return !m_cancelado;
}

bool TfrmDownloadNFSe::Baixar(const std::string& url)
{
    // The error, the flag and the bar are reset so that a second call on the same window starts
    // clean.
    m_erro.clear();
    m_cancelado = false;
    m_progress->setValue(0);
    show();
    // The note is kept in memory until it is whole and known to be a PDF, then written at once,
    // readable by its owner only: it shows the taker's documents.
    engine::HttpAnswer answer;
    try {
        engine::HttpTransport transport;
        transport.Settings() = m_settings.Http;
        engine::FetchOptions options;
        options.Headers = {"Accept: text/html, */*"};
        options.User = m_settings.User;
        options.Password = m_settings.Password;
        // The lambda captures this, which stays valid because Fetch runs synchronously inside this
        // call.
        options.OnBytes = [this](long long received, long long expected) { return Progresso(received, expected); };
        answer = transport.Fetch(url, options);
    } catch (const engine::TransportError& error) {
        m_erro = error.what();
    }
    // Only the first failure is recorded: each branch runs only when every earlier one found
    // nothing.
    if (!m_erro.empty()) {
        // Already said.
    } else if (answer.Status >= 400) {
        // A city's error page must not become the note's PDF.
        m_erro = "O servidor respondeu com o erro HTTP " + std::to_string(answer.Status) + ".";
    } else if (!answer.Body.starts_with("%PDF")) {
        m_erro = "O endereço não devolveu um arquivo PDF.";
    } else {
        try {
            platform::WriteFileAtomically(m_target, answer.Body, platform::kPrivateFileMode);
        } catch (const std::runtime_error& error) {
            m_erro = error.what();
        }
    }
    if (m_erro.empty()) {
        m_progress->setValue(100);
        // A local event loop, ended by the timer, keeps the window painted and responsive during
        // the pause; the loop is the timer's context, so the timer goes with it.
        QEventLoop pause;
        QTimer::singleShot(kCloseDelayMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    hide();
    // The caller reads the reason through Erro().
    return m_erro.empty();
}
