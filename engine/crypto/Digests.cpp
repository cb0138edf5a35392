/*
 * Computes message digests, converts bytes to Base64 or hex text, and makes and checks RSA-SHA1
 * signatures through OpenSSL. The private Digest helper runs one EVP_Digest call for a chosen
 * algorithm and returns the raw bytes, which Hex or Base64 then render; the public hash functions
 * are just those two steps chained. Signing calls EVP_DigestSign twice, once for the size and once
 * for the bytes. Verification decodes both Base64 inputs, parses the DER certificate and turns any
 * failure into false. OpenSSL's error queue is emptied after failures so that a later caller does
 * not read stale reasons.
 */
#include "engine/crypto/Digests.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/OpenSslHandles.h"
#include "platform/Format.h"

namespace engine {
namespace {

// The result is the raw digest, whose length EVP_Digest reports in size (20 bytes for SHA-1, 16
// for MD5). A failure throws EmvlNFSeException carrying every reason OpenSSL queued.
std::string Digest(const EVP_MD* md, std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr) != 1) {
        throw EmvlNFSeException(platform::Format("Erro ao calcular o resumo: %s", TakeOpenSslErrors()));
    }
    return std::string(reinterpret_cast<char*>(digest), size);
}

// Writes two digits per byte, high nibble first, so the byte 0xA7 becomes "a7". An empty input
// gives an empty string.
std::string Hex(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

} // namespace

std::string Base64(std::string_view bytes)
{
    // Reserves four characters per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For example, 20 bytes give 4*7+1 = 29 characters; 28 remain after
    // the resize, with no line breaks.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Drops the NUL and any unused room, keeping exactly the characters EVP_EncodeBlock reports.
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string Base64Decode(std::string_view text)
{
    // Line breaks, spaces and tabs are removed first, so Base64 wrapped over lines decodes like
    // one unbroken run.
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            clean += c;
        }
    }
    const auto invalid = [] { return EmvlNFSeException("O texto recebido não está em base64."); };
    // EVP_DecodeBlock works only on whole groups of four characters; any other length is refused
    // before decoding.
    if (clean.size() % 4 != 0) {
        throw invalid();
    }
    // Each group of four characters yields three bytes, padding included, so 28 characters get
    // room for 21 bytes.
    std::string bytes(clean.size() / 4 * 3, '\0');
    const int size =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    // A negative count means a character outside the Base64 alphabet.
    if (size < 0) {
        throw invalid();
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t length = static_cast<size_t>(size);
    // Trailing '=' signs are counted from the end of the text. For example, "QQ==" decodes to 3
    // bytes, and the two '=' signs bring the length down to 1.
    for (size_t pad = clean.size(); pad > 0 && clean[pad - 1] == '=' && length > 0; --pad) {
        --length;
    }
    bytes.resize(length);
    return bytes;
}

std::string Sha1Base64(std::string_view text)
{
    return Base64(Digest(EVP_sha1(), text));
}

std::string Md5Hex(std::string_view text)
{
    return Hex(Digest(EVP_md5(), text));
}

std::string Sha1Hex(std::string_view text)
{
    return Hex(Digest(EVP_sha1(), text));
}

// A certificate without a private key is refused with EmvlCertStoreException before OpenSSL is
// touched. The first EVP_DigestSign, given no buffer, only reports the largest possible size.
std::string SignRsaSha1Base64(std::string_view text, const Certificate& certificate)
{
    if (!certificate.HasPrivateKey()) {
        throw EmvlCertStoreException(
            platform::Format("O certificado \"%s\" não possui chave privada.", certificate.SubjectName()));
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, certificate.KeyHandle()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) !=
            1) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeOpenSslErrors()));
    }
    // The second call writes the signature and lowers size to the number of bytes actually
    // written, which the resize below keeps.
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeOpenSslErrors()));
    }
    signature.resize(size);
    return Base64(signature);
}

// An exception from either Base64Decode becomes false, like an unreadable certificate or a
// signature that does not match.
bool VerifyRsaSha1Base64(std::string_view text, std::string_view signatureBase64, std::string_view certificateBase64)
{
    try {
        const std::string der = Base64Decode(certificateBase64);
        const std::string signature = Base64Decode(signatureBase64);
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
        const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (!certificate) {
            TakeOpenSslErrors();
            return false;
        }
        const EvpPkeyPtr key(X509_get_pubkey(certificate.get()));
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        const bool verified = key && ctx &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
        // A mismatch also queues OpenSSL errors. They are taken here, on success and on failure
        // alike, so they are not reported by the next operation on this thread.
        TakeOpenSslErrors();
        return verified;
    } catch (const EmvlNFSeException&) {
        return false;
    }
}

} // namespace engine
