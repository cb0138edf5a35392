#include "engine/crypto/XmlSigner.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Digests.h"
#include "engine/crypto/DirectSignature.h"
#include "engine/crypto/OpenSslHandles.h"
#include "engine/crypto/SigningThreads.h"
#include "engine/crypto/XmlSecHandles.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"

#include <openssl/rsa.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace engine {

struct XmlSigner::Key
{
    XmlSecKeyPtr Value;
    // What the xmlsec key was made of, kept so that a clone for another thread can get
    // handles of its own.
    EvpPkeyPtr PrivateKey;
    X509Ptr Cert;
    std::string CertificateBase64; // as KeyInfo carries it
    // Signers of this key for helper threads, kept between lots: a copy of the key costs a
    // thread as much as several RPS would. Each is lent to one thread at a time.
    std::mutex HelpersMutex;
    std::vector<std::unique_ptr<XmlSigner>> IdleHelpers;
    // RSA contexts set up once per digest: a fresh one per signature costs more than the
    // canonical form of an RPS. A thread that finds them taken makes its own.
    std::mutex ContextsMutex;
    EvpPkeyCtxPtr Contexts[2];
};

namespace {

std::atomic<SignatureEngine> s_engine {[] {
    const char* chosen = std::getenv("NOTAVIA_ASSINADOR");
    return chosen != nullptr && std::string_view(chosen) == "xmlsec" ? SignatureEngine::XmlSec : SignatureEngine::Own;
}()};

std::atomic<size_t> s_xmlSecSignatures {0};

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

std::string AttributeValue(xmlAttr* attribute)
{
    XmlCharPtr value(xmlNodeListGetString(attribute->doc, attribute->children, 1));
    return ToString(value.get());
}

// xmlsec finds the element of "#Id" through the document's Id table: the attribute must be in
// it, and no other element may hold the same value.
void RegisterId(xmlDoc* doc, xmlAttr* attribute)
{
    const std::string value = AttributeValue(attribute);
    if (value.empty()) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: o atributo %s do nó %s está vazio.",
                                                          ToString(attribute->name),
                                                          ToString(attribute->parent->name)));
    }
    xmlAttr* known = xmlGetID(doc, ToXmlChar(value));
    if (known == attribute) {
        return;
    }
    if (known != nullptr || xmlAddID(nullptr, doc, ToXmlChar(value), attribute) == nullptr) {
        throw EmvlNFSeSignatureException(platform::Format(
            "Foram encontrados mais de um nó com o atributo %s igual a %s", ToString(attribute->name), value));
    }
}

xmlNode* FindDsigChild(xmlNode* parent, const char* name)
{
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, X(name)) && child->ns &&
            xmlStrEqual(child->ns->href, xmlSecDSigNs)) {
            return child;
        }
    }
    return nullptr;
}

void SetReferenceUri(xmlNode* signature, const std::string& uri)
{
    xmlNode* reference = FindDsigChild(FindDsigChild(signature, "SignedInfo"), "Reference");
    if (reference == nullptr) {
        throw EmvlNFSeSignatureException(
            "Erro na assinatura: nó de assinatura está incompleto (falta o atributo //Reference/@URI)");
    }
    xmlSetProp(reference, X("URI"), ToXmlChar(uri));
}

void PrepareReference(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute)
{
    if (idAttribute != nullptr) {
        RegisterId(doc, idAttribute);
        SetReferenceUri(signature, "#" + AttributeValue(idAttribute));
    } else {
        SetReferenceUri(signature, "");
    }
}

void SignPrepared(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute, const xmlSecKey* key)
{
    PrepareReference(doc, signature, idAttribute);
    ++s_xmlSecSignatures;
    XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) {
        throw std::bad_alloc();
    }
    // The context only reads the key; lending it saves copying the key and its certificate
    // for every signature. It is taken back before the context is destroyed.
    struct LentKey
    {
        xmlSecDSigCtx* Ctx;
        ~LentKey() { Ctx->signKey = nullptr; }
    } lent {ctx.get()};
    ctx->signKey = const_cast<xmlSecKey*>(key);
    TakeXmlSecError();
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
        std::string reason = TakeXmlSecError();
        throw EmvlNFSeSignatureException(
            platform::Format("Erro na assinatura: %s", reason.empty() ? std::string("falha do xmlsec") : reason));
    }
}

std::vector<xmlNode*> SelfAndAncestors(xmlNode* node)
{
    std::vector<xmlNode*> chain;
    for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
        chain.push_back(node);
    }
    return chain;
}

xmlNode* CommonAncestor(xmlNode* a, xmlNode* b)
{
    const std::vector<xmlNode*> chain = SelfAndAncestors(a);
    for (; b != nullptr && b->type == XML_ELEMENT_NODE; b = b->parent) {
        for (xmlNode* node : chain) {
            if (node == b) {
                return b;
            }
        }
    }
    return nullptr;
}

// Child positions from `top` down to `node`, so the same node can be found in a copy of `top`.
std::vector<size_t> PathFrom(xmlNode* top, xmlNode* node)
{
    std::vector<size_t> path;
    for (; node != top; node = node->parent) {
        size_t index = 0;
        for (xmlNode* sibling = node->prev; sibling; sibling = sibling->prev) {
            ++index;
        }
        path.insert(path.begin(), index);
    }
    return path;
}

xmlNode* Follow(xmlNode* top, const std::vector<size_t>& path)
{
    xmlNode* node = top;
    for (size_t index : path) {
        node = node->children;
        for (size_t i = 0; i < index; ++i) {
            node = node->next;
        }
    }
    return node;
}

// A copy of `element` as the root of its own document that canonicalises exactly as the
// original does inside its document: inclusive C14N renders every namespace in scope and the
// xml:* attributes inherited from ancestors, so both are given to the copy's root.
XmlDocPtr StandaloneCopy(xmlNode* element)
{
    XmlDocPtr scratch(xmlNewDoc(X("1.0")));
    xmlNode* copy = xmlDocCopyNode(element, scratch.get(), 1);
    if (!scratch || !copy) {
        throw std::bad_alloc();
    }
    xmlDocSetRootElement(scratch.get(), copy);
    if (xmlNs** inScope = xmlGetNsList(element->doc, element)) {
        for (xmlNs** ns = inScope; *ns != nullptr; ++ns) {
            bool declared = false;
            for (xmlNs* own = copy->nsDef; own != nullptr && !declared; own = own->next) {
                declared = xmlStrEqual(own->prefix, (*ns)->prefix);
            }
            if (!declared) {
                xmlNewNs(copy, (*ns)->href, (*ns)->prefix);
            }
        }
        XmlCharPtr list(reinterpret_cast<xmlChar*>(inScope));
    }
    for (xmlNode* ancestor = element->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
         ancestor = ancestor->parent) {
        for (xmlAttr* attribute = ancestor->properties; attribute; attribute = attribute->next) {
            if (attribute->ns && xmlStrEqual(attribute->ns->href, XML_XML_NAMESPACE) &&
                !xmlHasNsProp(copy, attribute->name, XML_XML_NAMESPACE)) {
                xmlNs* xmlNamespace = xmlSearchNsByHref(scratch.get(), copy, XML_XML_NAMESPACE);
                xmlSetNsProp(copy, xmlNamespace, attribute->name, ToXmlChar(AttributeValue(attribute)));
            }
        }
    }
    return scratch;
}

// The element whose standalone copy is signed in place of the document: the smallest holding
// both the signed element and its signature. Null when that is the whole document.
xmlNode* WorkElement(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute)
{
    xmlNode* work = idAttribute ? CommonAncestor(signature->parent, idAttribute->parent) : nullptr;
    return work == xmlDocGetRootElement(doc) ? nullptr : work;
}

// Canonicalisation visits the whole document for every reference; for an RPS inside a lot
// that makes signing quadratic. The same bytes come out of a standalone copy of the work
// element, signed there and copied back.
struct Detached
{
    xmlNode* Signature; // the skeleton, in the document
    XmlDocPtr Scratch;
    xmlNode* SignatureCopy;
    xmlAttr* IdCopy;
};

Detached Detach(xmlDoc* doc, xmlNode* work, xmlNode* signature, xmlAttr* idAttribute)
{
    RegisterId(doc, idAttribute);
    Detached detached {signature, StandaloneCopy(work), nullptr, nullptr};
    xmlNode* copy = xmlDocGetRootElement(detached.Scratch.get());
    detached.SignatureCopy = Follow(copy, PathFrom(work, signature));
    xmlNode* targetCopy = Follow(copy, PathFrom(work, idAttribute->parent));
    detached.IdCopy = xmlHasNsProp(targetCopy, idAttribute->name, idAttribute->ns ? idAttribute->ns->href : nullptr);
    return detached;
}

xmlNode* Attach(xmlDoc* doc, Detached& detached)
{
    xmlNode* signedNode = xmlDocCopyNode(detached.SignatureCopy, doc, 1);
    if (signedNode == nullptr) {
        throw std::bad_alloc();
    }
    xmlReplaceNode(detached.Signature, signedNode);
    XmlNodePtr skeleton(detached.Signature);
    return signedNode;
}

// Signatures may be made side by side only when no work element lies inside another: then
// none of them can change what another one signs.
bool Disjoint(const std::vector<xmlNode*>& works)
{
    const std::set<xmlNode*> distinct(works.begin(), works.end());
    if (distinct.size() != works.size() || distinct.contains(nullptr)) {
        return false;
    }
    for (xmlNode* work : works) {
        for (xmlNode* ancestor = work->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
             ancestor = ancestor->parent) {
            if (distinct.contains(ancestor)) {
                return false;
            }
        }
    }
    return true;
}

const EVP_MD* DigestAlgorithm(SignatureDigest digest)
{
    return digest == SignatureDigest::Sha256 ? EVP_sha256() : EVP_sha1();
}

EvpPkeyCtxPtr RsaContext(EVP_PKEY* key, SignatureDigest digest)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), DigestAlgorithm(digest)) != 1) {
        throw EmvlNFSeSignatureException("Erro na assinatura: " + TakeOpenSslErrors());
    }
    return ctx;
}

// PKCS#1 v1.5 over the digest of `bytes`, as every verifier of ours expects, in Base64.
std::string RsaSignatureBase64(EVP_PKEY_CTX* ctx, std::string_view bytes, SignatureDigest digest)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashSize = 0;
    size_t size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), hash, &hashSize, DigestAlgorithm(digest), nullptr) != 1 ||
        EVP_PKEY_sign(ctx, nullptr, &size, hash, hashSize) != 1) {
        throw EmvlNFSeSignatureException("Erro na assinatura: " + TakeOpenSslErrors());
    }
    std::string signature(size, '\0');
    if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size, hash, hashSize) != 1) {
        throw EmvlNFSeSignatureException("Erro na assinatura: " + TakeOpenSslErrors());
    }
    signature.resize(size);
    return Base64(signature);
}

std::string CertificateBase64(X509* certificate)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0) {
        throw EmvlNFSeSignatureException("Erro na assinatura: " + TakeOpenSslErrors());
    }
    const OpenSslTextPtr owned(reinterpret_cast<char*>(der));
    return Base64(std::string_view(owned.get(), static_cast<size_t>(size)));
}

// An xmlsec key over the private key (shared, reference counted) whose KeyInfo carries the
// signer's certificate, and only it.
XmlSecKeyPtr MakeXmlSecKey(EVP_PKEY* privateKey, X509* certificate)
{
    EvpPkeyPtr keyRef(privateKey);
    EVP_PKEY_up_ref(keyRef.get());
    XmlSecKeyDataPtr keyValue(xmlSecOpenSSLEvpKeyAdopt(keyRef.get()));
    if (!keyValue) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    keyRef.release(); // the key data owns it now

    XmlSecKeyPtr key(xmlSecKeyCreate());
    if (!key || xmlSecKeySetValue(key.get(), keyValue.get()) < 0) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    keyValue.release();

    XmlSecKeyDataPtr x509(xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataX509Id));
    X509Ptr keyCert(X509_dup(certificate));
    X509Ptr listedCert(X509_dup(certificate));
    if (!x509 || !keyCert || !listedCert || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509.get(), keyCert.get()) < 0) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    keyCert.release();
    if (xmlSecOpenSSLKeyDataX509AdoptCert(x509.get(), listedCert.get()) < 0) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    listedCert.release();
    if (xmlSecKeyAdoptData(key.get(), x509.get()) < 0) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    x509.release();
    return key;
}

} // namespace

XmlSigner::XmlSigner(const Certificate& certificate, SignatureDigest digest)
    : m_digest(digest)
{
    EnsureXmlSec();
    if (!certificate.HasPrivateKey()) {
        throw EmvlCertStoreException(
            platform::Format("O certificado \"%s\" não possui chave privada.", certificate.SubjectName()));
    }
    auto key = std::make_unique<Key>();
    key->PrivateKey.reset(certificate.KeyHandle());
    EVP_PKEY_up_ref(key->PrivateKey.get());
    key->Cert.reset(X509_dup(certificate.X509Handle()));
    if (!key->Cert) {
        throw std::bad_alloc();
    }
    key->Value = MakeXmlSecKey(key->PrivateKey.get(), key->Cert.get());
    key->CertificateBase64 = CertificateBase64(key->Cert.get());
    m_key = std::move(key);
}

XmlSigner::XmlSigner(std::unique_ptr<Key> key, SignatureDigest digest)
    : m_key(std::move(key))
    , m_digest(digest)
{ }

std::unique_ptr<XmlSigner> XmlSigner::Clone() const
{
    auto key = std::make_unique<Key>();
    key->PrivateKey.reset(EVP_PKEY_dup(m_key->PrivateKey.get()));
    key->Cert.reset(X509_dup(m_key->Cert.get()));
    if (!key->PrivateKey || !key->Cert) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeOpenSslErrors()));
    }
    key->Value = MakeXmlSecKey(key->PrivateKey.get(), key->Cert.get());
    key->CertificateBase64 = m_key->CertificateBase64;
    return std::unique_ptr<XmlSigner>(new XmlSigner(std::move(key), m_digest));
}

XmlSigner::~XmlSigner() = default;

void SetSignatureEngine(SignatureEngine engine)
{
    s_engine = engine;
}

SignatureEngine CurrentSignatureEngine()
{
    return s_engine;
}

size_t XmlSecSignaturesMade()
{
    return s_xmlSecSignatures;
}

bool XmlSigner::SignsDirectly() const
{
    return CurrentSignatureEngine() == SignatureEngine::Own &&
        EVP_PKEY_get_base_id(m_key->PrivateKey.get()) == EVP_PKEY_RSA;
}

std::optional<DirectSignature> XmlSigner::PlanDirect(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute) const
{
    if (!SignsDirectly()) {
        return std::nullopt;
    }
    PrepareReference(doc, signature, idAttribute);
    return DirectSignature::Plan(doc, signature, idAttribute != nullptr ? idAttribute->parent : nullptr);
}

bool XmlSigner::ComputeDirect(DirectSignature& plan) const
{
    if (!plan.ComputeDigest()) {
        return false;
    }
    SignDirect(plan);
    return true;
}

void XmlSigner::SignDirect(DirectSignature& plan) const
{
    plan.SignWith([this](std::string_view bytes, SignatureDigest digest) {
        std::unique_lock kept(m_key->ContextsMutex, std::try_to_lock);
        if (!kept.owns_lock()) {
            return RsaSignatureBase64(RsaContext(m_key->PrivateKey.get(), digest).get(), bytes, digest);
        }
        EvpPkeyCtxPtr& ctx = m_key->Contexts[digest == SignatureDigest::Sha256 ? 1 : 0];
        if (!ctx) {
            ctx = RsaContext(m_key->PrivateKey.get(), digest);
        }
        return RsaSignatureBase64(ctx.get(), bytes, digest);
    });
}

xmlNode* XmlSigner::SignSkeleton(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute) const
{
    EnsureXmlSec();
    std::optional<DirectSignature> plan = PlanDirect(doc, signature, idAttribute);
    if (plan) {
        // A lot's own signature comes after its RPS, alone: the canonical form of the whole
        // lot is then the longest serial step, and its RPS render apart.
        plan->ShareOut([](size_t count, const std::function<void(size_t index)>& job) {
            RunOnWorkers(count, SigningThreads(), [&job](size_t index, unsigned) { job(index); });
        });
    }
    if (plan && ComputeDirect(*plan)) {
        plan->Write(m_key->CertificateBase64);
        return signature;
    }
    return SignWithXmlSec(doc, signature, idAttribute);
}

xmlNode* XmlSigner::SignWithXmlSec(xmlDoc* doc, xmlNode* signature, xmlAttr* idAttribute) const
{
    xmlNode* work = WorkElement(doc, signature, idAttribute);
    if (work == nullptr) {
        SignPrepared(doc, signature, idAttribute, m_key->Value.get());
        return signature;
    }
    Detached detached = Detach(doc, work, signature, idAttribute);
    SignPrepared(detached.Scratch.get(), detached.SignatureCopy, detached.IdCopy, m_key->Value.get());
    return Attach(doc, detached);
}

std::vector<xmlNode*> XmlSigner::SignSkeletons(xmlDoc* doc, const std::vector<SkeletonJob>& jobs) const
{
    EnsureXmlSec();
    std::vector<xmlNode*> works;
    works.reserve(jobs.size());
    for (const SkeletonJob& job : jobs) {
        works.push_back(WorkElement(doc, job.Signature, job.IdAttribute));
    }
    std::vector<xmlNode*> signatures;
    signatures.reserve(jobs.size());
    if (!Disjoint(works)) {
        for (const SkeletonJob& job : jobs) {
            signatures.push_back(SignSkeleton(doc, job.Signature, job.IdAttribute));
        }
        return signatures;
    }
    // No signature lies inside what another signs: every one can be planned and computed from
    // the document as it stands. The threads only read it; it is changed here, on the calling
    // thread, before and after them.
    const bool direct = SignsDirectly();
    if (direct) {
        for (const SkeletonJob& job : jobs) {
            PrepareReference(doc, job.Signature, job.IdAttribute);
        }
    }
    std::vector<std::optional<DirectSignature>> plans(jobs.size());
    std::vector<char> computed(jobs.size(), 0);
    ForEachOnThreads(jobs.size(), [&](size_t index, const XmlSigner&) {
        if (direct) {
            const SkeletonJob& job = jobs[index];
            plans[index] =
                DirectSignature::Plan(doc, job.Signature, job.IdAttribute ? job.IdAttribute->parent : nullptr);
        }
        computed[index] = plans[index] && plans[index]->ComputeDigest();
    });
    // Every RSA call after every canonical form: one after another they keep their tables in
    // the cache, and the lot costs what its signatures cost alone.
    ForEachOnThreads(jobs.size(), [&](size_t index, const XmlSigner& signer) {
        if (computed[index]) {
            signer.SignDirect(*plans[index]);
        }
    });
    std::vector<size_t> left; // the jobs xmlsec signs
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (computed[i]) {
            plans[i]->Write(m_key->CertificateBase64);
        } else {
            left.push_back(i);
        }
    }
    signatures = SignDetached(doc, jobs, works, left);
    return signatures;
}

std::vector<xmlNode*> XmlSigner::SignDetached(xmlDoc* doc, const std::vector<SkeletonJob>& jobs,
                                              const std::vector<xmlNode*>& works, const std::vector<size_t>& left) const
{
    std::vector<xmlNode*> signatures;
    for (const SkeletonJob& job : jobs) {
        signatures.push_back(job.Signature);
    }
    if (left.empty()) {
        return signatures;
    }
    // The threads sign standalone copies, each with key handles of its own.
    std::vector<Detached> detached;
    detached.reserve(left.size());
    for (size_t i : left) {
        detached.push_back(Detach(doc, works[i], jobs[i].Signature, jobs[i].IdAttribute));
    }
    ForEachOnThreads(detached.size(), [&](size_t index, const XmlSigner& signer) {
        SignPrepared(detached[index].Scratch.get(), detached[index].SignatureCopy, detached[index].IdCopy,
                     signer.m_key->Value.get());
    });
    for (size_t i = 0; i < left.size(); ++i) {
        signatures[left[i]] = Attach(doc, detached[i]);
    }
    return signatures;
}

void XmlSigner::ForEachOnThreads(size_t count,
                                 const std::function<void(size_t index, const XmlSigner& signer)>& job) const
{
    const unsigned threads = static_cast<unsigned>(std::min<size_t>(SigningThreads(), count));
    std::vector<std::unique_ptr<XmlSigner>> helpers;
    {
        std::lock_guard lock(m_key->HelpersMutex);
        while (helpers.size() + 1 < threads && !m_key->IdleHelpers.empty()) {
            helpers.push_back(std::move(m_key->IdleHelpers.back()));
            m_key->IdleHelpers.pop_back();
        }
    }
    while (helpers.size() + 1 < threads) {
        helpers.push_back(Clone());
    }
    RunOnWorkers(count, threads,
                 [&](size_t index, unsigned worker) { job(index, worker == 0 ? *this : *helpers[worker - 1]); });
    std::lock_guard lock(m_key->HelpersMutex);
    for (std::unique_ptr<XmlSigner>& helper : helpers) {
        m_key->IdleHelpers.push_back(std::move(helper));
    }
}

xmlNode* XmlSigner::SignElement(xmlDoc* doc, xmlNode* target, xmlAttr* idAttribute, SignatureTransforms transforms,
                                bool inside, std::string_view signatureId) const
{
    return SignSkeleton(doc, AddSkeleton(doc, target, idAttribute, transforms, inside, signatureId), idAttribute);
}

xmlNode* XmlSigner::AddSkeleton(xmlDoc* doc, xmlNode* target, xmlAttr* idAttribute, SignatureTransforms transforms,
                                bool inside, std::string_view signatureId) const
{
    EnsureXmlSec();
    const bool isRoot = target == xmlDocGetRootElement(doc);
    const std::string id(signatureId);
    xmlNode* signature = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId,
                                                   m_digest == SignatureDigest::Sha256 ? xmlSecTransformRsaSha256Id
                                                                                       : xmlSecTransformRsaSha1Id,
                                                   id.empty() ? nullptr : ToXmlChar(id));
    if (signature == nullptr) {
        throw std::bad_alloc();
    }
    XmlNodePtr owner(signature);
    xmlNode* reference = xmlSecTmplSignatureAddReference(
        signature, m_digest == SignatureDigest::Sha256 ? xmlSecTransformSha256Id : xmlSecTransformSha1Id, nullptr,
        X(""), nullptr);
    // A signature inside what it signs (the whole document included) must leave itself out,
    // or no verifier can ever match its digest.
    const bool enveloped = transforms.Enveloped || inside || isRoot || idAttribute == nullptr;
    if (reference == nullptr ||
        (enveloped && !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId)) ||
        (transforms.Canonical && !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId))) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    if (keyInfo == nullptr || xmlSecTmplKeyInfoAddX509Data(keyInfo) == nullptr) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: %s", TakeXmlSecError()));
    }
    if (inside || isRoot) {
        xmlAddChild(target, owner.release());
    } else {
        xmlAddNextSibling(target, owner.release());
    }
    return signature;
}

} // namespace engine
