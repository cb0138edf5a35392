#include "transmission/CertificateInstall.h"

#include "platform/TextRules.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace transmission {

std::string CnpjOfCommonName(const std::string& commonName)
{
    const size_t colon = commonName.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    const std::string tail(platform::Trim(std::string_view(commonName).substr(colon + 1)));
    if (tail.size() != 14) {
        return {};
    }
    for (const char c : tail) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return {};
        }
    }
    return tail;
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
