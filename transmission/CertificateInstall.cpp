#include "transmission/CertificateInstall.h"

#include "engine/crypto/CertificateExpiry.h"
#include "platform/TextRules.h"

#include <cstdio>
#include <exception>

namespace transmission {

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
        entry.Holder = entry.Cnpj.empty() ? name : name.substr(0, name.rfind(':'));
        entry.ValidTo = certificate.ValidTo();
        list.push_back(std::move(entry));
    }
    return list;
}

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

} // namespace transmission
