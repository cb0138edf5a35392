#pragma once

#include "engine/transport/HttpTransport.h"

#include <QDialog>

#include <string>

class QProgressBar;
class QPushButton;

namespace transmission {

struct DownloadSettings
{
    // The engine's timeout, proxy and trust settings (TmvlCustomNFSe::ConfiguracoesHttp).
    engine::HttpSettings Http;
    std::string User; // basic authentication when not empty
    std::string Password;
};

} // namespace transmission

// The window that fetches a PDF a provider publishes at a print link. The file appears whole or
// not at all: the body goes to a temporary file beside the target, HTTP errors fail, and only a
// body that is a PDF ("%PDF") replaces the target; a broken or cancelled transfer leaves no file.
class TfrmDownloadNFSe : public QDialog
{
public:
    TfrmDownloadNFSe(std::string target, transmission::DownloadSettings settings, QWidget* parent = nullptr);

    // Shows the window, fetches the address into the target, closes; true when the target holds
    // the PDF.
    bool Baixar(const std::string& url);
    // Why the last download failed; empty after a success.
    const std::string& Erro() const { return m_erro; }
    // What "&Cancela" does: ends the transfer while it runs.
    void Cancelar();
    // The transfer's progress, 0 to 100; false asks it to stop.
    bool Progresso(long long received, long long expected);

private:
    std::string m_target;
    transmission::DownloadSettings m_settings;
    std::string m_erro;
    bool m_cancelado = false;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancela = nullptr;
};
