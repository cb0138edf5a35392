/*
 * Implements the deleters behind the OpenSSL owner types, plus a few helpers shared by the crypto
 * code: a once-per-process provider load, draining of the per-thread error queue, and wrapping and
 * reading memory BIOs.
 */
#include "engine/crypto/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace engine {

void OpenSslDeleter::operator()(BIO* bio) const noexcept
{
    // BIO_free_all frees every BIO chained to this one, not only the first.
    BIO_free_all(bio);
}

void OpenSslDeleter::operator()(EVP_PKEY* key) const noexcept
{
    EVP_PKEY_free(key);
}

void OpenSslDeleter::operator()(EVP_MD_CTX* ctx) const noexcept
{
    EVP_MD_CTX_free(ctx);
}

void OpenSslDeleter::operator()(EVP_PKEY_CTX* ctx) const noexcept
{
    EVP_PKEY_CTX_free(ctx);
}

void OpenSslDeleter::operator()(X509* cert) const noexcept
{
    X509_free(cert);
}

void OpenSslDeleter::operator()(STACK_OF(X509) * certs) const noexcept
{
    // pop_free releases each certificate first and then the stack itself.
    sk_X509_pop_free(certs, X509_free);
}

void OpenSslDeleter::operator()(PKCS12* p12) const noexcept
{
    PKCS12_free(p12);
}
void OpenSslDeleter::operator()(STACK_OF(PKCS7) * safes) const noexcept
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}
void OpenSslDeleter::operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const noexcept
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
void OpenSslDeleter::operator()(PKCS8_PRIV_KEY_INFO* key) const noexcept
{
    PKCS8_PRIV_KEY_INFO_free(key);
}

void OpenSslDeleter::operator()(ASN1_TIME* time) const noexcept
{
    ASN1_TIME_free(time);
}
void OpenSslDeleter::operator()(PBEPARAM* params) const noexcept
{
    PBEPARAM_free(params);
}
void OpenSslDeleter::operator()(PBE2PARAM* params) const noexcept
{
    PBE2PARAM_free(params);
}
void OpenSslDeleter::operator()(PBKDF2PARAM* params) const noexcept
{
    PBKDF2PARAM_free(params);
}

void OpenSslDeleter::operator()(char* text) const noexcept
{
    OPENSSL_free(text);
}

// call_once ensures that threads arriving together load the providers only once, and that later
// calls return at once.
void EnsureOpenSsl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider by hand stops OpenSSL from loading the default one by itself,
        // so both are named. The providers stay loaded for the life of the process; holding
        // them here is what says so to a leak checker.
        static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* const legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        (void)defaultProvider;
        (void)legacyProvider;
        // Whatever errors the loads queued are dropped here, so they never appear in the next
        // TakeOpenSslErrors.
        ERR_clear_error();
    });
}

// Each reason is cut to fit its 256-byte buffer. An empty queue gives an empty string.
std::string TakeOpenSslErrors()
{
    std::string text;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        if (!text.empty()) {
            text += "; ";
        }
        text += reason;
    }
    return text;
}

BioPtr MemoryBio(std::string_view bytes)
{
    // The size is cast to int, the length type BIO_new_mem_buf takes.
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // A size of zero or less gives an empty string rather than reading through data.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

} // namespace engine
