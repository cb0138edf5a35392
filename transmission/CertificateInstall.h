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

} // namespace transmission
