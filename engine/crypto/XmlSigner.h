#pragma once

#include "engine/crypto/Certificate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;

namespace engine {

class DirectSignature;

enum class SignatureDigest
{
    Sha1,  // RSA-SHA1 and SHA-1: what most cities verify
    Sha256 // RSA-SHA256 and SHA-256, for the cities that ask for it
};

// Who fills the signatures: our own canonicalisation and RSA call, which leaves to xmlsec any
// skeleton shape it does not take, or xmlsec for every signature. Both write the same bytes;
// xmlsec stays selectable so that a document our path renders wrongly can still be signed.
enum class SignatureEngine
{
    Own,
    XmlSec
};

// The engine of every signer of the process from now on. The initial one is Own, or XmlSec
// when the environment variable NOTAVIA_ASSINADOR is "xmlsec".
void SetSignatureEngine(SignatureEngine engine);
SignatureEngine CurrentSignatureEngine();
// How many signatures xmlsec has filled in this process, whichever the engine: the skeletons
// our own path left to it among them.
size_t XmlSecSignaturesMade();

// Transforms of a Reference in the signatures we build ourselves.
struct SignatureTransforms
{
    bool Enveloped = true;
    bool Canonical = true; // inclusive C14N 1.0
};

// Enveloped XML-DSig with one certificate: the key is read once, then each signature costs
// one RSA operation and a canonicalisation of the signed element only. Works on the
// document it is given, so callers hand it a working copy and keep the original until
// everything has been signed.
class XmlSigner
{
public:
    // The certificate must hold its private key.
    explicit XmlSigner(const Certificate& certificate, SignatureDigest digest = SignatureDigest::Sha1);
    ~XmlSigner();
    XmlSigner(const XmlSigner&) = delete;
    XmlSigner& operator=(const XmlSigner&) = delete;

    SignatureDigest Digest() const { return m_digest; }

    // A signer of the same key and digest with handles of its own, for another thread.
    std::unique_ptr<XmlSigner> Clone() const;

    // Fills the Signature skeleton `signature` (already in `doc`) so that its Reference points
    // at `target` by the value of the target's attribute `idAttribute` ("#" + value); with no
    // attribute the Reference is "" (the whole document). The attribute is registered as an
    // XML Id; another element holding the same Id value fails. Returns the signed Signature
    // element, which may be a new node in place of the skeleton.
    _xmlNode* SignSkeleton(_xmlDoc* doc, _xmlNode* signature, _xmlAttr* idAttribute) const;

    // Builds a signature for `target` and places it right after the element, or as its last
    // child when `inside` (and always for the root element). Returns the Signature element.
    _xmlNode* SignElement(_xmlDoc* doc, _xmlNode* target, _xmlAttr* idAttribute, SignatureTransforms transforms,
                          bool inside, std::string_view signatureId = {}) const;
    // The empty Signature SignElement would fill, placed where SignElement places it.
    _xmlNode* AddSkeleton(_xmlDoc* doc, _xmlNode* target, _xmlAttr* idAttribute, SignatureTransforms transforms,
                          bool inside, std::string_view signatureId = {}) const;

    struct SkeletonJob
    {
        _xmlNode* Signature;
        _xmlAttr* IdAttribute;
    };
    // SignSkeleton for each job, in order, with the same bytes as one call after another.
    // Jobs that each sign inside an element of their own (the RPS of a lot) are signed on
    // SigningThreads() threads, each with its own key handles. Returns the signed Signature
    // elements in the order of the jobs.
    std::vector<_xmlNode*> SignSkeletons(_xmlDoc* doc, const std::vector<SkeletonJob>& jobs) const;

    // job(index, signer) for every index below `count`, on SigningThreads() threads at most,
    // each thread with a signer of its own (this one on the calling thread). The jobs must
    // touch nothing another job touches; the failure of the lowest index is rethrown.
    void ForEachOnThreads(size_t count, const std::function<void(size_t index, const XmlSigner& signer)>& job) const;

private:
    struct Key;
    XmlSigner(std::unique_ptr<Key> key, SignatureDigest digest);
    bool SignsDirectly() const; // with our own canonical form and RSA call, not xmlsec
    std::optional<DirectSignature> PlanDirect(_xmlDoc* doc, _xmlNode* signature, _xmlAttr* idAttribute) const;
    bool ComputeDirect(DirectSignature& plan) const;
    void SignDirect(DirectSignature& plan) const; // the RSA part, once its digest is known
    _xmlNode* SignWithXmlSec(_xmlDoc* doc, _xmlNode* signature, _xmlAttr* idAttribute) const;
    std::vector<_xmlNode*> SignDetached(_xmlDoc* doc, const std::vector<SkeletonJob>& jobs,
                                        const std::vector<_xmlNode*>& works, const std::vector<size_t>& left) const;
    std::unique_ptr<Key> m_key;
    SignatureDigest m_digest;
};

} // namespace engine
