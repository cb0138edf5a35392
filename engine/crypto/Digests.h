#pragma once

#include "engine/crypto/Certificate.h"

#include <string>
#include <string_view>

namespace engine {

// SHA-1 of the text's bytes, the 20-byte digest in Base64 (passwords of some providers).
std::string Sha1Base64(std::string_view text);
// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string Sha1Hex(std::string_view text);
// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view text);
// PKCS#1 v1.5 RSA-SHA1 signature of the text's bytes with the certificate's key, in Base64.
std::string SignRsaSha1Base64(std::string_view text, const Certificate& certificate);
// Whether the Base64 signature is the RSA-SHA1 signature of the text by the key of the
// certificate given as Base64 DER (as a Signature's X509Certificate carries it); any
// unreadable part is a failed check.
bool VerifyRsaSha1Base64(std::string_view text, std::string_view signatureBase64, std::string_view certificateBase64);

std::string Base64(std::string_view bytes);
// The bytes of a Base64 text (line breaks and blanks ignored); EmvlNFSeException when the
// text is not Base64.
std::string Base64Decode(std::string_view text);

} // namespace engine
