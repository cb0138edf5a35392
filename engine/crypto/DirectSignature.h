#pragma once

#include "engine/crypto/XmlSigner.h"
#include "engine/xml/Canonicalizer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

namespace engine {

// A Signature skeleton filled by our own canonicalisation, digest and RSA call instead of
// xmlsec's transform chain, with the bytes xmlsec writes. Only the shapes our templates have
// are taken: one Reference to an element or to the whole document, an optional
// enveloped-signature transform followed by an optional inclusive or exclusive C14N (without
// comments or prefix lists), RSA-SHA1/SHA-256 and SHA-1/SHA-256, and a KeyInfo that is absent
// or one X509Data for the certificate. Anything else is left to xmlsec.
//
// The steps are split so that many signatures of one document can be made side by side:
// ComputeDigest and SignWith only read the document, Write changes it and runs on one thread.
class DirectSignature
{
public:
    // Null when the skeleton asks for something only xmlsec does. `target` is the element the
    // Reference names (null: the whole document).
    static std::optional<DirectSignature> Plan(_xmlDoc* doc, _xmlNode* signature, const _xmlNode* target);

    // The digest of the signed element, false when its canonical form is left to xmlsec; then
    // the signature value `sign` gives for the canonical SignedInfo holding that digest
    // (sign(bytes, algorithm) returns Base64). Two steps, so that the signatures of many can
    // follow their digests in one run, as the RSA calls run faster one after another than
    // between canonical forms.
    [[nodiscard]] bool ComputeDigest();
    template <class Sign>
    void SignWith(const Sign& sign)
    {
        m_signatureValue = sign(CanonicalSignedInfo(), m_signatureDigest);
    }
    // How the signed element's canonical form may share its work out among threads (see
    // CanonicalOptions::ForEach). Only a signature computed alone should: the RPS signed side
    // by side already keep every thread busy.
    void ShareOut(std::function<void(size_t count, const std::function<void(size_t index)>& job)> forEach)
    {
        m_forEach = std::move(forEach);
    }
    // Writes what ComputeDigest and SignWith found, and the certificate.
    void Write(std::string_view certificateBase64) const;

private:
    DirectSignature() = default;
    std::string CanonicalSignedInfo() const;

    _xmlDoc* m_doc = nullptr;
    _xmlNode* m_signature = nullptr;
    const _xmlNode* m_target = nullptr;
    _xmlNode* m_signedInfo = nullptr;
    _xmlNode* m_digestValue = nullptr;
    _xmlNode* m_signatureValueNode = nullptr;
    _xmlNode* m_x509Data = nullptr; // null: no certificate is written
    CanonicalForm m_signedInfoForm = CanonicalForm::Inclusive;
    CanonicalForm m_referenceForm = CanonicalForm::Inclusive;
    bool m_enveloped = false;
    SignatureDigest m_referenceDigest = SignatureDigest::Sha1;
    SignatureDigest m_signatureDigest = SignatureDigest::Sha1;
    std::string m_signedInfoBytes;         // canonical, with an empty DigestValue
    size_t m_digestAt = std::string::npos; // where the DigestValue's text goes in them
    std::string m_digest;                  // Base64
    std::string m_signatureValue;          // Base64
    std::function<void(size_t, const std::function<void(size_t)>&)> m_forEach;
};

} // namespace engine
