#include "transmission/DownloadNFSe.h"

#include "engine/transport/CurlHandles.h"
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

constexpr long kMaxRedirects = 10;
constexpr int kCloseDelayMs = 500;

struct Transfer
{
    TfrmDownloadNFSe* Window = nullptr;
    std::string* Body = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) noexcept
{
    try {
        static_cast<Transfer*>(user)->Body->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

int TransferProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) noexcept
{
    try {
        return static_cast<Transfer*>(user)->Window->Progresso(received, expected) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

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
    if (m_progress->value() < 100) {
        m_cancelado = true;
    }
}

bool TfrmDownloadNFSe::Progresso(long long received, long long expected)
{
    if (expected > 0) {
        m_progress->setValue(static_cast<int>(std::min<long long>(100, received * 100 / expected)));
    }
    // The transfer runs on this thread: the window answers (and "&Cancela" acts) between chunks.
    QCoreApplication::processEvents();
    return !m_cancelado;
}

bool TfrmDownloadNFSe::Baixar(const std::string& url)
{
    m_erro.clear();
    m_cancelado = false;
    m_progress->setValue(0);
    show();
    // The note is kept in memory until it is whole and known to be a PDF, then written at once,
    // readable by its owner only: it shows the taker's documents.
    std::string body;
    CURLcode code = CURLE_OK;
    long status = 0;
    {
        engine::EnsureCurlInitialised();
        const engine::CurlEasyPtr curl(curl_easy_init());
        const engine::CurlSlistPtr headers(curl_slist_append(nullptr, "Accept: text/html, */*"));
        Transfer transfer {this, &body};
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A city's error page must not become the note's PDF.
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, m_settings.VerifyTls ? 1L : 0L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, m_settings.VerifyTls ? 2L : 0L);
        if (!m_settings.CaBundle.empty()) {
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO, m_settings.CaBundle.c_str());
        }
        if (!m_settings.User.empty()) {
            curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl.get(), CURLOPT_USERNAME, m_settings.User.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, m_settings.Password.c_str());
        }
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &TransferProgress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
        code = curl_easy_perform(curl.get());
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    }
    const bool isPdf = body.starts_with("%PDF");
    std::string notWritten;
    if (code == CURLE_OK && isPdf) {
        try {
            platform::WriteFileAtomically(m_target, body, platform::kPrivateFileMode);
        } catch (const std::runtime_error& error) {
            notWritten = error.what();
        }
    }
    if (code != CURLE_OK) {
        m_erro = m_cancelado                    ? std::string("Download cancelado.")
            : code == CURLE_HTTP_RETURNED_ERROR ? "O servidor respondeu com o erro HTTP " + std::to_string(status) + "."
                                                : std::string(curl_easy_strerror(code));
    } else if (!isPdf) {
        m_erro = "O endereço não devolveu um arquivo PDF.";
    } else if (!notWritten.empty()) {
        m_erro = notWritten;
    } else {
        m_progress->setValue(100);
        QEventLoop pause;
        QTimer::singleShot(kCloseDelayMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    hide();
    return m_erro.empty();
}
