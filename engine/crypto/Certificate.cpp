/*
 * Loads an X.509 certificate, and its private key when there is one, from PKCS#12 bytes or PEM
 * text through OpenSSL. It then answers questions about the certificate: its names, serial number,
 * SHA-1 thumbprint, validity dates, whether it can sign now, and whether a user's selector names
 * it. Both loaders fill a Handles struct and pass it to the private constructor, and every
 * accessor reads through m_handles, so a moved-from Certificate must not be queried. The PKCS#12
 * path parses the container and refuses oversized iteration counts before any hashing. It verifies
 * the MAC, telling a wrong password from a damaged file, then checks the counts inside the opened
 * parts and extracts the key and certificate.
 */
#include "engine/crypto/Certificate.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/OpenSslHandles.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/TextRules.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

namespace engine {

// Owns the certificate and key through OpenSSL-freeing smart pointers, so destroying a Certificate
// frees both; Key stays null when no private key was loaded.
struct Certificate::Handles
{
    X509Ptr Cert;
    EvpPkeyPtr Key;
};

namespace {

// Each byte becomes two upper-case digits, high nibble first: {0x0A, 0xFF} gives "0AFF"; size 0
// gives an empty string.
std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Hexadecimal written any way a user copies it from a certificate viewer.
std::string NormalHex(std::string_view text)
{
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (c != ' ' && c != ':') {
            // Any other character means the text is not hexadecimal, and the empty result makes
            // Matches skip the hex comparison: "ab:cd 01" gives "ABCD01", "ab-cd" gives "", and
            // text of only blanks and colons also gives "".
            return {};
        }
    }
    return hex;
}

std::string NameText(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing ASN1_STRFLGS_ESC_MSB keeps bytes above 0x7F as they are instead of escaping them,
    // so names with accented UTF-8 letters stay readable.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return BioText(bio.get());
}

platform::DateTime ToDateTime(const ASN1_TIME* time)
{
    std::tm utc {};
    // A missing or unparsable time yields a default-constructed DateTime rather than an error.
    if (!time || ASN1_TIME_to_tm(time, &utc) != 1) {
        return {};
    }
    // timegm reads the broken-down time as UTC; the instant is then shown in local time.
    return platform::ToLocal(std::chrono::system_clock::from_time_t(timegm(&utc)));
}

std::string DateText(const platform::DateTime& value)
{
    return platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", value, platform::BrazilianFormatSettings());
}

// A PKCS#12 file says how many times its password is hashed, for its MAC and for each encrypted
// part. Real files ask for a few thousand; one asking for billions would hold the program for
// hours before failing, so it is refused before any hashing.
constexpr long kMaxPkcs12Iterations = 1000000;

bool TooManyIterations(long iterations)
{
    // ASN1_INTEGER_get gives -1 for a count too large for a long.
    return iterations < 0 || iterations > kMaxPkcs12Iterations;
}

// Decodes the SEQUENCE held in an algorithm's parameters into the given OpenSSL type; the returned
// pointer owns the result and is null when decoding fails.
template <class Params>
std::unique_ptr<Params, OpenSslDeleter> Unpack(const void* sequence, const ASN1_ITEM* item)
{
    return std::unique_ptr<Params, OpenSslDeleter>(
        static_cast<Params*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(sequence), item)));
}

// The iteration count of a password-based encryption (the PKCS#12 schemes or PBES2 with
// PBKDF2); 0 when the parameters say none.
long PbeIterations(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    // Parameters that are not a SEQUENCE cannot carry a count, and the 0 returned passes the cap.
    if (type != V_ASN1_SEQUENCE || value == nullptr) {
        return 0;
    }
    // Any algorithm other than PBES2 is read as the PKCS#12 PBE parameters, which hold the salt
    // and the iteration count.
    if (OBJ_obj2nid(oid) != NID_pbes2) {
        const PbeParamPtr pbe = Unpack<PBEPARAM>(value, ASN1_ITEM_rptr(PBEPARAM));
        return pbe ? ASN1_INTEGER_get(pbe->iter) : 0;
    }
    const Pbe2ParamPtr pbes2 = Unpack<PBE2PARAM>(value, ASN1_ITEM_rptr(PBE2PARAM));
    if (!pbes2 || pbes2->keyfunc == nullptr) {
        return 0;
    }
    // PBES2 keeps its count one level down, in the key derivation function's parameters, and only
    // PBKDF2 is understood there.
    X509_ALGOR_get0(&oid, &type, &value, pbes2->keyfunc);
    if (OBJ_obj2nid(oid) != NID_id_pbkdf2 || type != V_ASN1_SEQUENCE || value == nullptr) {
        return 0;
    }
    const Pbkdf2ParamPtr kdf = Unpack<PBKDF2PARAM>(value, ASN1_ITEM_rptr(PBKDF2PARAM));
    return kdf ? ASN1_INTEGER_get(kdf->iter) : 0;
}

// Only shrouded key bags carry their own password-based encryption, so other bag kinds are
// skipped; a null stack, for a part left unopened, yields false.
bool ShroudedKeyAsksTooMuch(const STACK_OF(PKCS12_SAFEBAG) * bags)
{
    for (int b = 0; bags != nullptr && b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, b);
        if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) {
            continue;
        }
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
        if (algorithm != nullptr && TooManyIterations(PbeIterations(algorithm))) {
            return true;
        }
    }
    return false;
}

// Whether the MAC or any part asks for more hashing than a real file. The bags inside an
// encrypted part are seen only by opening it, so they are checked when a password is given,
// once that part's own count passed.
bool AsksTooMuchHashing(PKCS12* p12, const char* pass, int length, bool openParts)
{
    const ASN1_INTEGER* macIterations = nullptr;
    // The MAC's iteration count is read without hashing anything, so it is tested before
    // PKCS12_verify_mac runs.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
    if (macIterations != nullptr && TooManyIterations(ASN1_INTEGER_get(macIterations))) {
        return true;
    }
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int kind = OBJ_obj2nid(safe->type);
        SafeBagStackPtr bags;
        if (kind == NID_pkcs7_encrypted) {
            const PKCS7_ENCRYPT* encrypted = safe->d.encrypted;
            if (encrypted == nullptr || encrypted->enc_data == nullptr || encrypted->enc_data->algorithm == nullptr) {
                continue;
            }
            // An encrypted part's own count sits in its algorithm, readable without the password.
            if (TooManyIterations(PbeIterations(encrypted->enc_data->algorithm))) {
                return true;
            }
            // Decrypting a part hashes with its count, so it happens only after that count passed;
            // the first call passes false so nothing is decrypted before the MAC is verified.
            if (openParts) {
                bags.reset(PKCS12_unpack_p7encdata(safe, pass, length));
            }
        } else if (kind == NID_pkcs7_data) {
            // A plain data part unpacks without a password, so its shrouded key bags are checked
            // on both calls; parts of any other kind leave bags empty.
            bags.reset(PKCS12_unpack_p7data(safe));
        }
        if (ShroudedKeyAsksTooMuch(bags.get())) {
            return true;
        }
    }
    return false;
}

// A MAC that does not match means a wrong password or a damaged file. With the right password
// the encrypted parts of a damaged file still open; with a wrong one none does.
bool AnyPartOpensWith(PKCS12* p12, const char* pass, int length)
{
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int kind = OBJ_obj2nid(safe->type);
        if (kind == NID_pkcs7_encrypted) {
            // A part that decrypts proves the password right, so the failed MAC comes from damage.
            if (SafeBagStackPtr(PKCS12_unpack_p7encdata(safe, pass, length))) {
                return true;
            }
            continue;
        }
        // A file whose key sits in a plain part can still prove the password through that shrouded
        // key; a file with nothing to decrypt returns false and is reported as a wrong password.
        const SafeBagStackPtr bags(kind == NID_pkcs7_data ? PKCS12_unpack_p7data(safe) : nullptr);
        for (int b = 0; bags && b < sk_PKCS12_SAFEBAG_num(bags.get()); ++b) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), b);
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag &&
                Pkcs8KeyPtr(PKCS12_decrypt_skey(bag, pass, length))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

Certificate::Certificate(std::unique_ptr<Handles> handles)
    : m_handles(std::move(handles))
{ }

// Defined here rather than in the header because std::unique_ptr<Handles> needs the complete
// Handles type to destroy it.
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

Certificate Certificate::FromPkcs12File(const std::string& fileName, std::string_view password)
{
    // The whole file is read into memory and handed to FromPkcs12, with the path as the name in
    // messages.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        throw EmvlCertStoreException(platform::Format("Arquivo do certificado não encontrado: %s", fileName));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return FromPkcs12(bytes.str(), password, fileName);
}

Certificate Certificate::FromPkcs12(std::string_view bytes, std::string_view password, std::string_view name)
{
    EnsureOpenSsl();
    // Clearing the queue first makes TakeOpenSslErrors report only errors raised by this load.
    ERR_clear_error();
    BioPtr bio = MemoryBio(bytes);
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) {
        // Draining the queue keeps parse errors out of later messages.
        TakeOpenSslErrors();
        throw EmvlCertStoreException(
            platform::Format("O arquivo \"%s\" não é um certificado digital PKCS#12 (.pfx) válido.", name));
    }
    // Shared by both iteration checks; it clears errors left by the checking calls and builds the
    // exception to throw.
    const auto refuseHashing = [&] {
        ERR_clear_error();
        return EmvlCertStoreException(platform::Format(
            "Certificado \"%s\": o arquivo pede um número de repetições da senha fora do comum e foi recusado.", name));
    };
    if (AsksTooMuchHashing(p12.get(), nullptr, 0, false)) {
        throw refuseHashing();
    }
    // An empty password may have been stored as "no password" or as an empty one.
    const std::string pass(password);
    const char* passArg = pass.c_str();
    // With an empty password, the given one fails when the file was made with no password, so a
    // null password is tried next and then used for the rest of the load.
    if (!PKCS12_verify_mac(p12.get(), passArg, static_cast<int>(pass.size()))) {
        if (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0)) {
            passArg = nullptr;
        } else {
            // Reached only when every password form fails the MAC; the parts decide between a
            // damaged file and a wrong password.
            const bool damaged = AnyPartOpensWith(p12.get(), passArg, static_cast<int>(pass.size()));
            TakeOpenSslErrors();
            if (damaged) {
                throw EmvlCertStoreException(platform::Format(
                    "Certificado \"%s\": arquivo corrompido (a verificação de integridade falhou).", name));
            }
            throw EmvlCertStoreException(platform::Format("Senha do certificado incorreta: \"%s\".", name));
        }
    }
    // The password now verifies, so the encrypted parts can be opened to check the shrouded key
    // bags inside them.
    if (AsksTooMuchHashing(p12.get(), passArg, static_cast<int>(pass.size()), true)) {
        throw refuseHashing();
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (!PKCS12_parse(p12.get(), passArg, &key, &cert, &chain)) {
        const std::string reason = TakeOpenSslErrors();
        throw EmvlCertStoreException(platform::Format("Não foi possível abrir o certificado \"%s\": %s", name, reason));
    }
    // The chain is not kept; chainOwner frees it when this function returns.
    X509StackPtr chainOwner(chain);
    auto handles = std::make_unique<Handles>();
    // Both are adopted before the certificate check so that the throw below still frees the key.
    handles->Key.reset(key);
    handles->Cert.reset(cert);
    // A file may hold only a key, in which case PKCS12_parse succeeds with a null certificate.
    if (!handles->Cert) {
        throw EmvlCertStoreException(platform::Format("O arquivo \"%s\" não contém certificado.", name));
    }
    return Certificate(std::move(handles));
}

Certificate Certificate::FromPem(std::string_view pem, std::string_view name)
{
    EnsureOpenSsl();
    ERR_clear_error();
    auto handles = std::make_unique<Handles>();
    {
        BioPtr bio = MemoryBio(pem);
        // Reads the first certificate in the text; the inner scope frees that BIO right away.
        handles->Cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!handles->Cert) {
        TakeOpenSslErrors();
        throw EmvlCertStoreException(platform::Format("O arquivo \"%s\" não contém certificado.", name));
    }
    if (pem.find("PRIVATE KEY-----") != std::string_view::npos) {
        // A fresh BIO reads the text from the start again, and the PEM reader skips blocks that
        // are not a key, so the certificate may come before or after it.
        BioPtr bio = MemoryBio(pem);
        // An empty passphrase: a key of the store is never encrypted, and no prompt may appear.
        handles->Key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
        if (!handles->Key) {
            const std::string reason = TakeOpenSslErrors();
            throw EmvlCertStoreException(
                platform::Format("Não foi possível ler a chave privada do certificado \"%s\": %s", name, reason));
        }
    }
    return Certificate(std::move(handles));
}

std::string Certificate::SubjectName() const
{
    const X509_NAME* subject = X509_get_subject_name(m_handles->Cert.get());
    // Takes the first CN entry; a subject with none, or one that fails to convert to UTF-8, falls
    // back to the whole one-line subject.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return Subject();
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, data);
    if (size < 0) {
        return Subject();
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
    // ASN1_STRING_to_UTF8 allocates the buffer, so it is freed once copied.
    OPENSSL_free(utf8);
    return text;
}

std::string Certificate::Subject() const
{
    return NameText(X509_get_subject_name(m_handles->Cert.get()));
}

std::string Certificate::Issuer() const
{
    return NameText(X509_get_issuer_name(m_handles->Cert.get()));
}

std::string Certificate::SerialNumber() const
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_handles->Cert.get());
    // The serial's content bytes as stored, leading zeros kept: a serial 0x01F4 gives "01F4".
    return Hex(serial->data, static_cast<size_t>(serial->length));
}

std::string Certificate::Thumbprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-1 over the DER encoding: 20 bytes, so 40 hexadecimal digits.
    X509_digest(m_handles->Cert.get(), EVP_sha1(), digest, &size);
    return Hex(digest, size);
}

platform::DateTime Certificate::ValidFrom() const
{
    return ToDateTime(X509_get0_notBefore(m_handles->Cert.get()));
}

platform::DateTime Certificate::ValidTo() const
{
    return ToDateTime(X509_get0_notAfter(m_handles->Cert.get()));
}

bool Certificate::HasPrivateKey() const
{
    return m_handles->Key != nullptr;
}

bool Certificate::IsValidAt(const platform::DateTime& now) const
{
    // Both ends are inclusive, so a moment equal to ValidTo still counts as valid.
    return ValidFrom() <= now && now <= ValidTo();
}

void Certificate::CheckUsable(const platform::DateTime& now) const
{
    // Checked before every operation: the name is only looked up for a refusal.
    if (now > ValidTo()) {
        // Conditions are tested in this order and only the first failure is thrown: expired, then
        // not yet valid, then no key.
        throw EmvlCertStoreException(
            platform::Format("O certificado \"%s\" está vencido desde %s.", SubjectName(), DateText(ValidTo())));
    }
    if (now < ValidFrom()) {
        throw EmvlCertStoreException(
            platform::Format("O certificado \"%s\" só é válido a partir de %s.", SubjectName(), DateText(ValidFrom())));
    }
    if (!HasPrivateKey()) {
        throw EmvlCertStoreException(platform::Format("O certificado \"%s\" não possui chave privada.", SubjectName()));
    }
}

bool Certificate::Matches(std::string_view selector) const
{
    // Blank selectors never match; otherwise the CN is compared first, ignoring case.
    const std::string_view wanted = platform::Trim(selector);
    if (wanted.empty()) {
        return false;
    }
    if (platform::EqualsIgnoreCase(wanted, SubjectName())) {
        return true;
    }
    const std::string hex = NormalHex(wanted);
    // The selector is normalized once and compared with both the thumbprint and the serial: "
    // aa:bb " becomes "AABB".
    return !hex.empty() && (hex == Thumbprint() || hex == SerialNumber());
}

std::string Certificate::CertificatePem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Writes the certificate alone, without the key.
    PEM_write_bio_X509(bio.get(), m_handles->Cert.get());
    return BioText(bio.get());
}

std::string Certificate::ToPem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), m_handles->Cert.get());
    if (m_handles->Key) {
        // The key follows the certificate unencrypted, with no cipher and no passphrase, so
        // FromPem with its empty passphrase reads both back.
        PEM_write_bio_PrivateKey(bio.get(), m_handles->Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    }
    return BioText(bio.get());
}

x509_st* Certificate::X509Handle() const
{
    // The Certificate keeps ownership; the pointer is valid only while this object lives and is
    // not moved from.
    return m_handles->Cert.get();
}

evp_pkey_st* Certificate::KeyHandle() const
{
    return m_handles->Key.get();
}

} // namespace engine
