/*
 * Lists the user's installed signing certificates with their expiry, installs an A1 certificate
 * file, and warns at start when the signing certificate nears its end. DecodeCertificateList
 * parses the store's tab-separated lines, and ExpiryOf and ExpiryColour turn a date into a state
 * and a row colour. LibraryCertificateStore binds the three store operations to exports of the
 * library, loading it again on every call; any other CertificateStoreAccess can be passed to the
 * window instead. TfrmCertificados builds its widgets in the constructor and fills them only in
 * Reload, which also runs after each install attempt.
 */
#include "app/CertificateWindow.h"

#include "app/NotaviaLibrary.h"
#include "framework/forms/MessageBox.h"
#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "transmission/NotaviaNFSeExports.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace app {

// Each line is holder, tab, CNPJ, tab, then "Y-M-D h:m:s". A line with fewer than two tabs, or
// whose date does not scan to all six numbers, is dropped without any report.
std::vector<CertificateEntry> DecodeCertificateList(const std::string& text)
{
    std::vector<CertificateEntry> list;
    for (const std::string& line : platform::SplitLines(text)) {
        const size_t first = line.find('\t');
        // The second search starts after the first tab, so the CNPJ is exactly the text between
        // the two tabs; text after the sixth number is ignored by sscanf.
        const size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        CertificateEntry entry;
        entry.Holder = line.substr(0, first);
        entry.Cnpj = line.substr(first + 1, second - first - 1);
        platform::DateTime& to = entry.ValidTo;
        if (std::sscanf(line.c_str() + second + 1, "%d-%d-%d %d:%d:%d", &to.Year, &to.Month, &to.Day, &to.Hour,
                        &to.Minute, &to.Second) != 6) {
            continue;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

CertificateExpiry ExpiryOf(const platform::DateTime& validTo, const platform::DateTime& now)
{
    // Only a date strictly before now is expired, and only one strictly before now plus 30 days is
    // expiring; a date exactly 30 days ahead is Valid.
    if (validTo < now) {
        return CertificateExpiry::Expired;
    }
    return validTo < platform::AddDays(now, 30) ? CertificateExpiry::Expiring : CertificateExpiry::Valid;
}

// Valid yields a default QColor, for which isValid() is false; Reload uses that to leave the row
// uncoloured and without a tooltip.
QColor ExpiryColour(CertificateExpiry expiry)
{
    switch (expiry) {
    case CertificateExpiry::Expiring:
        return QColor(0xB3, 0x6B, 0x00);
    case CertificateExpiry::Expired:
        return QColor(0xC0, 0x00, 0x00);
    case CertificateExpiry::Valid:
        break;
    }
    return {};
}

CertificateStoreAccess LibraryCertificateStore()
{
    // The store belongs to the engine: the program reaches it through the library it loads
    // for every call, as it does for sending.
    CertificateStoreAccess access;
    // The library object lives only for this call. The engine's message lands in a 1024-byte
    // buffer, and c_str() cuts the copy at its first NUL. A nonzero return means installed.
    access.Install = [](const std::string& pfxFile, const std::string& password, std::string& message) {
        const NotaviaLibrary library(platform::ProgramFolder());
        const auto install =
            library.Export<transmission::InstalarCertificadoFunction>(transmission::kInstalarCertificado);
        std::string buffer(1024, '\0');
        const bool installed =
            install(pfxFile.c_str(), password.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())) != 0;
        message = buffer.c_str();
        return installed;
    };
    access.List = [] {
        const NotaviaLibrary library(platform::ProgramFolder());
        const auto list = library.Export<transmission::ListarCertificadosInstaladosFunction>(
            transmission::kListarCertificadosInstalados);
        // The first call, with no buffer, returns the count that sizes the buffer for the second;
        // the minimum of 1 keeps the buffer valid when that count is 0 or negative.
        std::string buffer(static_cast<size_t>(std::max(list(nullptr, 0), 1)), '\0');
        list(buffer.data(), static_cast<int32_t>(buffer.size()));
        return std::string(buffer.c_str());
    };
    access.ExpiryWarning = [] {
        const NotaviaLibrary library(platform::ProgramFolder());
        const auto warning =
            library.Export<transmission::AvisoValidadeCertificadoFunction>(transmission::kAvisoValidadeCertificado);
        std::string buffer(2048, '\0');
        // The returned int is the step the header describes (30, 7, 1, -1 or 0), passed on with
        // the text.
        const int step = warning(buffer.data(), static_cast<int32_t>(buffer.size()));
        return std::pair<int, std::string>(step, buffer.c_str());
    };
    return access;
}

bool AnnounceCertificateExpiry(QWidget* parent, const CertificateStoreAccess& access, platform::KeyStore& keys)
{
    // The last step shown is kept under this key in the user's key store, and reads as 0 when
    // never written.
    static constexpr const char* kKey = "Software\\Brevant\\Notavia\\Certificado";
    static constexpr const char* kValue = "UltimoAviso";
    if (!access.ExpiryWarning) {
        return false;
    }
    const auto [step, text] = access.ExpiryWarning();
    const long long shown = keys.ReadInteger(kKey, kValue, 0);
    // The step is stored before deciding whether to show it, so a return to 0 clears the memory
    // and a later 30 warns again. For example, with 30 stored and 7 now, 7 is written and shown;
    // on the next start 7 equals shown and nothing appears.
    if (step != shown) {
        keys.WriteInteger(kKey, kValue, step);
    }
    // Only positive repeats are silenced, so -1 warns at every start.
    if (step == 0 || (step > 0 && step == shown)) {
        return false;
    }
    framework::MessageBox::Warning(parent, QString::fromStdString(text), u"Certificado digital"_s);
    return true;
}

} // namespace app

// The list stays empty after construction; the caller has to call Reload to fill it.
TfrmCertificados::TfrmCertificados(app::CertificateStoreAccess access, QWidget* owner)
    : TClsForm(owner)
    , m_access(std::move(access))
{
    setObjectName(u"frmCertificados"_s);
    setWindowTitle(u"Certificados instalados"_s);
    m_list = new QTreeWidget(ClientArea());
    m_list->setObjectName(u"lvCertificados"_s);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({u"Titular"_s, u"CNPJ"_s, u"Validade"_s});
    m_list->header()->resizeSection(0, 300);
    m_bbtInstalar = new QPushButton(u"Instalar certificado…"_s, ClientArea());
    m_bbtInstalar->setObjectName(u"bbtInstalar"_s);
    // The signing certificate's warning, where the office installs the next one.
    m_lblAviso = new QLabel(ClientArea());
    m_lblAviso->setObjectName(u"lblAviso"_s);
    m_lblAviso->setWordWrap(true);
    m_lblAviso->setVisible(false);
    m_bbtFechar = new QPushButton(u"&Fechar"_s, ClientArea());
    m_bbtFechar->setObjectName(u"bbtFechar"_s);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_bbtInstalar);
    buttons->addStretch();
    buttons->addWidget(m_bbtFechar);
    auto* layout = new QVBoxLayout(ClientArea());
    layout->addWidget(m_list, 1);
    layout->addWidget(m_lblAviso);
    layout->addLayout(buttons);
    resize(560, 300);
    connect(m_bbtInstalar, &QPushButton::clicked, this, &TfrmCertificados::AskAndInstall);
    // Closing sets the same cancel result that the CancelButton override points to.
    connect(m_bbtFechar, &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
}

void TfrmCertificados::Reload()
{
    // A List failure is shown and leaves the text empty, so no rows appear, but the warning part
    // below still runs.
    m_list->clear();
    std::string text;
    try {
        text = m_access.List ? m_access.List() : std::string();
    } catch (const std::exception& e) {
        framework::MessageBox::Error(this, QString::fromUtf8(e.what()));
    }
    std::pair<int, std::string> warning;
    try {
        // If ExpiryWarning throws or is missing, the pair stays {0, ""} and the label is hidden.
        warning = m_access.ExpiryWarning ? m_access.ExpiryWarning() : warning;
    } catch (const std::exception&) {
        // The list above still shows each certificate's expiry in its colour.
    }
    m_lblAviso->setText(QString::fromStdString(warning.second));
    // A negative step (cannot sign) is red and any other step amber, the same colours ExpiryColour
    // uses for rows.
    m_lblAviso->setStyleSheet(warning.first < 0 ? u"color: #c00000"_s : u"color: #b36b00"_s);
    m_lblAviso->setVisible(warning.first != 0);
    // Now is read once, so every row is compared against the same instant.
    const platform::DateTime now = platform::Clock::Now();
    for (const app::CertificateEntry& entry : app::DecodeCertificateList(text)) {
        const QString validTo = QString::fromStdString(
            platform::FormatDateTime("dd/mm/yyyy", entry.ValidTo, platform::BrazilianFormatSettings()));
        auto* item = new QTreeWidgetItem(
            m_list, {QString::fromStdString(entry.Holder), QString::fromStdString(entry.Cnpj), validTo});
        const QColor colour = app::ExpiryColour(app::ExpiryOf(entry.ValidTo, now));
        if (colour.isValid()) {
            for (int column = 0; column < 3; ++column) {
                item->setForeground(column, colour);
            }
            // Only coloured rows reach this point, and only Expiring or Expired are coloured, so
            // the tooltip picks between those two.
            item->setToolTip(2,
                             app::ExpiryOf(entry.ValidTo, now) == app::CertificateExpiry::Expired
                                 ? u"Certificado vencido"_s
                                 : u"Certificado vence em menos de 30 dias"_s);
        }
    }
}

bool TfrmCertificados::Install(const QString& pfxFile, const QString& password)
{
    std::string message;
    bool installed = false;
    try {
        // A missing Install function counts as not installed and shows an empty error box; a
        // thrown exception's text becomes the message.
        installed = m_access.Install && m_access.Install(pfxFile.toStdString(), password.toStdString(), message);
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (installed) {
        framework::MessageBox::Information(this, QString::fromStdString(message));
    } else {
        framework::MessageBox::Error(this, QString::fromStdString(message));
    }
    // Reloads after success and failure alike, so the list and warning show the store as it now
    // is.
    Reload();
    return installed;
}

void TfrmCertificados::AskAndInstall()
{
    // Cancelling either dialog installs nothing; an empty password confirmed with OK is still
    // passed on.
    const QString file =
        QFileDialog::getOpenFileName(this, u"Instalar certificado"_s, QString(), u"Certificados A1 (*.pfx *.p12)"_s);
    if (file.isEmpty()) {
        return;
    }
    bool ok = false;
    const QString password = QInputDialog::getText(this, u"Instalar certificado"_s, u"Senha do certificado:"_s,
                                                   QLineEdit::Password, QString(), &ok);
    if (ok) {
        Install(file, password);
    }
}
