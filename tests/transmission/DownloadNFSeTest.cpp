#include "transmission/DownloadNFSe.h"

#include "tests/support/TestSupport.h"

#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using testing::HasSubstr;

namespace {

constexpr const char* kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// A provider's print site on the loopback: a PDF, an error, an HTML page where the PDF should
// be, a redirect, and a PDF that trickles in until the client gives up.
class PrintSite
{
public:
    PrintSite()
    {
        m_server.Get("/nota.pdf",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content(kPdf, "application/pdf"); });
        m_server.Get("/sumiu.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(kPdf, "application/pdf");
        });
        m_server.Get("/sessao.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Sessão expirada</body></html>", "text/html");
        });
        m_server.Get("/link", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/nota.pdf"); });
        m_server.Get("/lenta.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000000, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
                const std::string chunk = offset == 0 ? std::string("%PDF") : std::string(100, 'x');
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Larger than any answer the engine takes: refused whole, never cut to a "PDF".
        m_server.Get("/enorme.pdf", [](const httplib::Request&, httplib::Response& res) {
            constexpr size_t kMiB = 1024 * 1024;
            res.set_content_provider(65 * kMiB, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
                std::string chunk(kMiB, 'x');
                if (offset == 0) {
                    chunk.replace(0, 4, "%PDF");
                }
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Never answers until the test is over.
        m_server.Get("/parada.pdf", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [this] { return m_done; });
            res.set_content(kPdf, "application/pdf");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Bound and listening already: a request made before the loop starts waits in the queue.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PrintSite()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_released.notify_all();
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::Server m_server;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_done = false;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

// Only a whole PDF becomes the note's file: an HTTP error, a page that is not a PDF or a
// cancelled transfer leave no file (and no part of one) behind.
TEST(TfrmDownloadNFSe, OnlyAWholePdfBecomesTheFile)
{
    PrintSite site;
    const struct
    {
        const char* Path;
        bool Saved;
        const char* Reason;
    } rows[] = {
        {"/nota.pdf", true, ""},
        {"/link", true, ""},
        {"/sumiu.pdf", false, "erro HTTP 404"},
        {"/sessao.pdf", false, "não devolveu um arquivo PDF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        const std::string target = tests::TempDir() + "NFSe_1.pdf";
        std::filesystem::remove(target);
        TfrmDownloadNFSe window(target, {});
        EXPECT_EQ(window.Baixar(site.Url(row.Path)), row.Saved);
        EXPECT_THAT(window.Erro(), HasSubstr(row.Reason));
        EXPECT_EQ(std::filesystem::exists(target), row.Saved);
        if (row.Saved) {
            EXPECT_EQ(tests::ReadFile(target), kPdf);
            EXPECT_EQ(std::filesystem::status(target).permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    }
}

TEST(TfrmDownloadNFSe, CancelStopsTheTransferAndKeepsNoFile)
{
    PrintSite site;
    const std::string target = tests::TempDir() + "NFSe_1.pdf";
    TfrmDownloadNFSe window(target, {});
    QTimer::singleShot(300, &window, [&] { window.findChild<QPushButton*>(QStringLiteral("btnCancela"))->click(); });
    EXPECT_FALSE(window.Baixar(site.Url("/lenta.pdf")));
    EXPECT_EQ(window.Erro(), "Download cancelado.");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

// The fetch goes through the engine's transport: its answer cap and timeout hold here too.
TEST(TfrmDownloadNFSe, TheEngineLimitsHold)
{
    PrintSite site;
    const struct
    {
        const char* Path;
        const char* Reason;
    } rows[] = {
        {"/enorme.pdf", "passou do limite de 64 MB"},
        {"/parada.pdf", "tempo limite de 1 segundos"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        const std::string target = tests::TempDir() + "NFSe_1.pdf";
        transmission::DownloadSettings settings;
        settings.Http.TimeoutMs = 1000;
        TfrmDownloadNFSe window(target, settings);
        EXPECT_FALSE(window.Baixar(site.Url(row.Path)));
        EXPECT_THAT(window.Erro(), HasSubstr(row.Reason));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}
