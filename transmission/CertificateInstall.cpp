/*
 * Gives the certificate information the exports hand out. It installs a PFX into the store and
 * lists installed certificates with their holder, CNPJ and end of validity as tab-separated text.
 * It also picks the certificate that signs and says how near its end is.
 */
#include "transmission/CertificateInstall.h"

#include "engine/crypto/CertificateExpiry.h"
#include "engine/mvlNFSe.h"
#include "platform/Clock.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace transmission {

// Only a 14-character document counts; any other length, such as an 11-digit one, gives an empty
// CNPJ.
std::string CnpjOfCommonName(const std::string& commonName)
{
    std::string document = engine::HolderDocument(commonName);
    return document.size() == 14 ? document : std::string();
}

bool InstallCertificate(engine::CertificateStore& store, const std::string& pfxFile, const std::string& password,
                        std::string& message)
{
    try {
        const engine::Certificate installed = store.Import(pfxFile, password);
        message = "Certificado instalado: " + installed.SubjectName() + ".";
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        return false;
    }
}

std::vector<InstalledCertificate> InstalledCertificates(const engine::CertificateStore& store)
{
    std::vector<InstalledCertificate> list;
    for (const engine::Certificate& certificate : store.Certificates()) {
        const std::string name = certificate.SubjectName();
        InstalledCertificate entry;
        entry.Cnpj = CnpjOfCommonName(name);
        // With a CNPJ the holder is the CN up to its last colon, so "NAME:12345678000195" gives
        // "NAME"; without one it is the whole name.
        entry.Holder = entry.Cnpj.empty() ? name : name.substr(0, name.rfind(':'));
        entry.ValidTo = certificate.ValidTo();
        list.push_back(std::move(entry));
    }
    return list;
}

// Each certificate becomes one line "holder<TAB>cnpj<TAB>yyyy-mm-dd hh:mm:ss"; an empty list gives
// an empty string.
std::string EncodeCertificateList(const std::vector<InstalledCertificate>& certificates)
{
    std::string text;
    for (const InstalledCertificate& c : certificates) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", c.ValidTo.Year, c.ValidTo.Month,
                      c.ValidTo.Day, c.ValidTo.Hour, c.ValidTo.Minute, c.ValidTo.Second);
        // Tabs and line breaks inside a name would break the list: a certificate's CN has none,
        // but a hostile file could.
        const std::string holder = platform::ReplaceAll(platform::ReplaceAll(c.Holder, "\t", " "), "\n", " ");
        text += holder + "\t" + c.Cnpj + "\t" + date + "\n";
    }
    return text;
}

// The configured certificate is tried first, and only when nfseConfig.ini exists. Any exception
// gives an empty warning with step 0. Text is filled even for a valid certificate, while Step
// stays 0 then.
ExpiryWarning SigningCertificateWarning(const std::string& programFolder, const engine::CertificateStore& store)
{
    std::optional<engine::Certificate> certificate;
    try {
        if (platform::FileExists(programFolder + "nfseConfig.ini")) {
            TmvlNFSe engine(programFolder);
            engine.LoadConfig();
            certificate = engine.ConfiguredCertificate();
        }
        if (!certificate) {
            for (engine::Certificate& installed : store.Certificates()) {
                // The first certificate is taken and then replaced only by one whose end is
                // strictly later, so on a tie the earlier one stays.
                if (!certificate || installed.ValidTo() > certificate->ValidTo()) {
                    certificate = std::move(installed);
                }
            }
        }
    } catch (const std::exception&) {
        return {}; // signing tells what is wrong with the settings, at the moment it matters
    }
    if (!certificate) {
        return {};
    }
    const platform::DateTime now = platform::Clock::Now();
    const engine::CertificateExpiry expiry = engine::ExpiryOf(*certificate, now);
    ExpiryWarning warning;
    warning.Text = engine::ExpiryNotice(*certificate, now);
    switch (expiry.Validity) {
    case engine::CertificateValidity::Valid:
        break;
    case engine::CertificateValidity::Expiring:
        warning.Step = expiry.WarningStep;
        break;
    case engine::CertificateValidity::Expired:
    case engine::CertificateValidity::NotYetValid:
        warning.Step = -1;
        break;
    }
    return warning;
}

} // namespace transmission
