#pragma once

#include "framework/forms/CmForm.h"
#include "platform/DateTime.h"
#include "platform/KeyStore.h"

#include <QColor>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTreeWidget;

namespace app {

struct CertificateEntry
{
    std::string Holder;
    std::string Cnpj;
    platform::DateTime ValidTo;
};

// The lines ListarCertificadosInstalados hands over, read back.
std::vector<CertificateEntry> DecodeCertificateList(const std::string& text);

enum class CertificateExpiry
{
    Valid,
    Expiring, // within 30 days: time to renew
    Expired,
};
CertificateExpiry ExpiryOf(const platform::DateTime& validTo, const platform::DateTime& now);
// The text colour of a row: none for a valid certificate, warning and error colours otherwise.
QColor ExpiryColour(CertificateExpiry expiry);

// What the window asks of the user's certificate store (the transmission library by default).
struct CertificateStoreAccess
{
    std::function<bool(const std::string& pfxFile, const std::string& password, std::string& message)> Install;
    std::function<std::string()> List;
    // The signing certificate's nearness to its end: 30, 7 or 1 the warning reached, -1 it
    // cannot sign, 0 nothing to say; and the user's text.
    std::function<std::pair<int, std::string>()> ExpiryWarning;
};
CertificateStoreAccess LibraryCertificateStore();

// At the program's start: the warning is shown once per announcement (30, 7 and 1 days before)
// and at every start while the certificate cannot sign; the last one shown is kept per user so
// that a daily start does not nag. True when a warning was shown.
bool AnnounceCertificateExpiry(QWidget* parent, const CertificateStoreAccess& access, platform::KeyStore& keys);

} // namespace app

// The user's installed certificates, holder, CNPJ and expiry, and the installation of an A1
// file with its password.
class TfrmCertificados : public TClsForm
{
    Q_OBJECT

public:
    explicit TfrmCertificados(app::CertificateStoreAccess access, QWidget* owner = nullptr);
    const char* ClassName() const override { return "TfrmCertificados"; }

    QTreeWidget* lvCertificados() const { return m_list; }
    QPushButton* bbtInstalar() const { return m_bbtInstalar; }
    QLabel* lblAviso() const { return m_lblAviso; }

    void Reload();
    // Installs the file; the outcome is told in a message box. True when installed.
    bool Install(const QString& pfxFile, const QString& password);

protected:
    QAbstractButton* CancelButton() const override { return m_bbtFechar; }

private:
    void AskAndInstall();

    app::CertificateStoreAccess m_access;
    QTreeWidget* m_list;
    QLabel* m_lblAviso;
    QPushButton* m_bbtInstalar;
    QPushButton* m_bbtFechar;
};
