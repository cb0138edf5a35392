#pragma once

#include <string>

namespace tests {

// A self-signed RSA-2048 signing certificate written as a PKCS#12 file, made at test time.
struct TestCertificateOptions
{
    std::string CommonName = "EMPRESA TESTE LTDA:12345678000195";
    std::string Password = "senha123";
    int ValidFromDays = -1; // relative to now
    int ValidToDays = 365;
    bool Legacy = false; // RC2-40 + 3DES, as old Windows exports are; else AES-256
    long Serial = 4242;
    // Written over the MAC's iteration count without recomputing the MAC, as a hostile file
    // would ask for hours of hashing (0: the count the file was made with).
    long DeclaredMacIterations = 0;
};

// The default options with another validity, in days relative to now.
inline TestCertificateOptions ValidityDays(int validFromDays, int validToDays)
{
    TestCertificateOptions options;
    options.ValidFromDays = validFromDays;
    options.ValidToDays = validToDays;
    return options;
}

struct TestCertificate
{
    std::string PfxFile;
    std::string CertificatePemFile; // the certificate alone, for verifiers to trust
    std::string Password;
};

// Writes <folder>/<baseName>.pfx and <baseName>.pem.
TestCertificate MakeTestCertificate(const std::string& folder, const std::string& baseName,
                                    const TestCertificateOptions& options = {});

// `count` RSA-2048 signatures of a fixed digest, with the test certificates' key, padding and
// digest of our signatures and nothing else: what benchmarks compare signing documents with.
void SignBare(int count);

// RSA-2048 signatures per second on one core of this machine (what `openssl speed rsa2048`
// reports as sign/s), with the test certificates' key, padding and digest of our signatures;
// measured once per process, for benchmarks to print beside their figures.
double Rsa2048SignsPerSecond();

} // namespace tests
