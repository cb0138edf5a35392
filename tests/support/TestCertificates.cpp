/*
 * Makes self-signed RSA certificates for tests and writes each as a PKCS#12 file plus a PEM copy,
 * all with one RSA-2048 key generated once per process. The same key drives a bare signing loop
 * and a one-off measure of signatures per CPU second.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace tests {
namespace {

// One deleter for every OpenSSL type used here: Owned<T> picks the matching overload by pointer
// type.
struct Free
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(FILE* p) const { std::fclose(p); }
};

template <class T>
using Owned = std::unique_ptr<T, Free>;

// One key for every test certificate: RSA key generation is the slow part.
EVP_PKEY* SharedKey()
{
    // Generated on the first call only; if generation throws, the static stays uninitialized and
    // the next call tries again.
    static Owned<EVP_PKEY> key = [] {
        Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &made) != 1) {
            throw std::runtime_error("RSA key generation failed");
        }
        return Owned<EVP_PKEY>(made);
    }();
    return key.get();
}

Owned<FILE> Open(const std::string& name)
{
    Owned<FILE> file(std::fopen(name.c_str(), "wb"));
    if (!file) {
        throw std::runtime_error("cannot write " + name);
    }
    return file;
}

} // namespace

TestCertificate MakeTestCertificate(const std::string& folder, const std::string& baseName,
                                    const TestCertificateOptions& options)
{
    // Held for the life of the test program, where LeakSanitizer can see them.
    static OSSL_PROVIDER* const s_default = OSSL_PROVIDER_load(nullptr, "default");
    // In OpenSSL 3 the RC2-40 and old PBE schemes live in the legacy provider, and loading a
    // provider explicitly stops the default one from loading by itself, so both are loaded.
    static OSSL_PROVIDER* const s_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)s_default;
    (void)s_legacy;

    EVP_PKEY* key = SharedKey();
    Owned<X509> cert(X509_new());
    // Zero-based: 2 means an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), options.Serial);
    // Days become seconds in long; with ValidFromDays -1 the certificate became valid a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.ValidFromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.ValidToDays) * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ICP-Brasil"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(options.CommonName.c_str()), -1, -1, 0);
    // Issuer equals subject and the signing key is the certificate's own key, which makes the
    // certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }

    const int keyPbe = options.Legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certPbe = options.Legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    // 2048 iterations for the key encryption and for the MAC; the friendly name is the common
    // name.
    Owned<PKCS12> p12(PKCS12_create(options.Password.c_str(), options.CommonName.c_str(), key, cert.get(), nullptr,
                                    keyPbe, certPbe, 2048, 2048, 0));
    if (!p12) {
        throw std::runtime_error("PKCS12_create failed");
    }
    // The MAC stays the one computed with 2048 iterations, so a reader that honours the declared
    // count hashes that many times and, unless the count is 2048, finds the MAC does not match.
    if (options.DeclaredMacIterations != 0) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
        ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iterations), options.DeclaredMacIterations);
    }
    TestCertificate made;
    made.PfxFile = folder + baseName + ".pfx";
    made.CertificatePemFile = folder + baseName + ".pem";
    made.Password = options.Password;
    {
        Owned<FILE> file = Open(made.PfxFile);
        i2d_PKCS12_fp(file.get(), p12.get());
    }
    {
        Owned<FILE> file = Open(made.CertificatePemFile);
        PEM_write_X509(file.get(), cert.get());
    }
    return made;
}

void SignBare(int count)
{
    // Built once: PKCS#1 v1.5 padding with SHA-1 as the declared digest, so the input must be a
    // 20-byte digest.
    static const Owned<EVP_PKEY_CTX> ctx = [] {
        Owned<EVP_PKEY_CTX> made(EVP_PKEY_CTX_new(SharedKey(), nullptr));
        if (!made || EVP_PKEY_sign_init(made.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(made.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(made.get(), EVP_sha1()) != 1) {
            throw std::runtime_error("RSA signing set-up failed");
        }
        return made;
    }();
    const unsigned char digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // 512 bytes exceeds the 256 bytes of a 2048-bit signature; size is reset each turn because the
    // call writes the signature length into it.
    unsigned char signature[512];
    for (int i = 0; i < count; ++i) {
        size_t size = sizeof(signature);
        if (EVP_PKEY_sign(ctx.get(), signature, &size, digest, sizeof(digest)) != 1) {
            throw std::runtime_error("RSA signing failed");
        }
    }
}

double Rsa2048SignsPerSecond()
{
    static const double rate = [] {
        // CPU time of this thread, as `openssl speed` divides by CPU time: other programs
        // sharing the machine do not lower the figure.
        const auto cpuSeconds = [] {
            timespec now {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        };
        const double start = cpuSeconds();
        double elapsed = 0;
        long count = 0;
        // Signs at least once and keeps going until one CPU second has passed: 1500 signatures in
        // 1.002 s give about 1497 per second.
        do {
            SignBare(1);
            ++count;
            elapsed = cpuSeconds() - start;
        } while (elapsed < 1.0);
        return static_cast<double>(count) / elapsed;
    }();
    return rate;
}

} // namespace tests
