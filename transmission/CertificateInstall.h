#pragma once

#include "engine/crypto/CertificateStore.h"

#include <string>
#include <vector>

namespace transmission {

// What the issuer configuration shows of an installed certificate.
struct InstalledCertificate
{
    std::string Holder; // the subject's CN without the CNPJ suffix
    std::string Cnpj;   // 14 digits, empty when the certificate names none
    platform::DateTime ValidTo;
};

// The CNPJ an e-CNPJ certificate carries at the end of its CN ("NAME:12345678000195").
std::string CnpjOfCommonName(const std::string& commonName);

// Installs an A1 file into the store; false with the reason in Portuguese when it cannot.
bool InstallCertificate(engine::CertificateStore& store, const std::string& pfxFile, const std::string& password,
                        std::string& message);
std::vector<InstalledCertificate> InstalledCertificates(const engine::CertificateStore& store);

// The list as ListarCertificados hands it over (see NotaviaNFSeExports.h).
std::string EncodeCertificateList(const std::vector<InstalledCertificate>& certificates);

// How near the signing certificate is to its end, for the program's start.
struct ExpiryWarning
{
    // kExpiryWarningDays, 7 or 1: the announcement reached; -1 when it cannot sign; 0 nothing to say.
    int Step = 0;
    std::string Text;
};

// The certificate the engine of the program folder signs with (nfseConfig.ini's file or names);
// without one configured, the installed certificate that lasts longest, since it is the one the
// office would choose. Nothing to say when neither exists or it cannot be read.
ExpiryWarning SigningCertificateWarning(const std::string& programFolder, const engine::CertificateStore& store);

} // namespace transmission
