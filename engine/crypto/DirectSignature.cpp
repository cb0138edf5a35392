/*
 * Fills an XML-DSig Signature skeleton with a canonical form, digest and signature computed here,
 * instead of going through xmlsec, whenever the skeleton fits a narrow shape. Plan walks the
 * Signature, SignedInfo, Reference and KeyInfo children and returns nullopt at the first thing
 * outside the accepted layout. It records the nodes to fill and the algorithms, and it renders the
 * canonical SignedInfo in advance with an empty DigestValue, noting where the digest text belongs.
 * The calls must come in order: ComputeDigest fills m_digest, SignWith needs it to build the
 * SignedInfo bytes, and Write copies both values into the document.
 */
#include "engine/crypto/DirectSignature.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/Digests.h"
#include "engine/crypto/OpenSslHandles.h"
#include "engine/xml/XmlHandles.h"

#include <vector>

namespace engine {
namespace {

constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kInclusiveC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kExclusiveC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// Returns the view's data pointer unchanged and adds no terminator, so it is used with an explicit
// length or over a string literal.
const xmlChar* Text(std::string_view text)
{
    return reinterpret_cast<const xmlChar*>(text.data());
}

// A null libxml2 string becomes an empty view, so the comparisons below need no separate null
// check.
std::string_view View(const xmlChar* text)
{
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Matches the local name and the namespace URI, so any prefix, or none, is accepted.
bool IsDsig(const xmlNode* node, std::string_view name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && View(node->name) == name && node->ns != nullptr &&
        View(node->ns->href) == kDsigNamespace;
}

// Comments and text made only of whitespace count as blank; CDATA, processing instructions and any
// other text do not.
bool IsBlank(const xmlNode* node)
{
    if (node->type == XML_COMMENT_NODE) {
        return true;
    }
    return node->type == XML_TEXT_NODE && View(node->content).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The element children, or nothing when something else than blanks lies between them.
std::optional<std::vector<xmlNode*>> Elements(xmlNode* parent)
{
    std::vector<xmlNode*> elements;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            elements.push_back(child);
        } else if (!IsBlank(child)) {
            return std::nullopt;
        }
    }
    return elements;
}

// xmlsec writes into an element that holds nothing; one already holding text is left to it.
bool IsEmpty(const xmlNode* node)
{
    // Any child counts, even whitespace text, so a pretty-printed but empty-looking value element
    // is not accepted.
    return node->children == nullptr;
}

// The algorithm of a method element that carries no parameters of its own.
std::string_view PlainAlgorithm(xmlNode* method)
{
    const std::optional<std::vector<xmlNode*>> parameters = Elements(method);
    if (!parameters || !parameters->empty()) {
        return {};
    }
    // The attribute must be exactly one text node; a value built with an entity reference has
    // several children and is refused. On every failure the result is an empty view, which matches
    // none of the accepted URIs.
    xmlAttr* algorithm = xmlHasProp(method, reinterpret_cast<const xmlChar*>("Algorithm"));
    if (algorithm == nullptr || algorithm->children == nullptr || algorithm->children->next != nullptr ||
        algorithm->children->type != XML_TEXT_NODE) {
        return {};
    }
    return View(algorithm->children->content);
}

// Only the two C14N URIs without comments are mapped; every other URI, the empty one included,
// gives nullopt.
std::optional<CanonicalForm> CanonicalAlgorithm(std::string_view uri)
{
    if (uri == kInclusiveC14N) {
        return CanonicalForm::Inclusive;
    }
    if (uri == kExclusiveC14N) {
        return CanonicalForm::Exclusive;
    }
    return std::nullopt;
}

// Walks up the parent chain from the node, so a node counts as containing itself.
bool Contains(const xmlNode* ancestor, const xmlNode* node)
{
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

// Any value other than Sha256 selects SHA-1.
std::string DigestBase64(SignatureDigest digest, std::string_view bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), value, &size,
                   digest == SignatureDigest::Sha256 ? EVP_sha256() : EVP_sha1(), nullptr) != 1) {
        throw EmvlNFSeSignatureException("Erro na assinatura: " + TakeOpenSslErrors());
    }
    return Base64(std::string_view(reinterpret_cast<const char*>(value), size));
}

} // namespace

std::optional<DirectSignature> DirectSignature::Plan(xmlDoc* doc, xmlNode* signature, const xmlNode* target)
{
    DirectSignature plan;
    plan.m_doc = doc;
    plan.m_signature = signature;
    plan.m_target = target;

    const std::optional<std::vector<xmlNode*>> parts = Elements(signature);
    // Accepts SignedInfo, an empty SignatureValue and an optional KeyInfo, in that order. An
    // Object element, or a fourth child of any kind, leaves the signature to xmlsec.
    if (!parts || parts->size() < 2 || parts->size() > 3 || !IsDsig((*parts)[0], "SignedInfo") ||
        !IsDsig((*parts)[1], "SignatureValue") || !IsEmpty((*parts)[1]) ||
        (parts->size() == 3 && !IsDsig((*parts)[2], "KeyInfo"))) {
        return std::nullopt;
    }
    plan.m_signedInfo = (*parts)[0];
    plan.m_signatureValueNode = (*parts)[1];

    const std::optional<std::vector<xmlNode*>> info = Elements(plan.m_signedInfo);
    // Exactly three children are allowed, so a SignedInfo with more than one Reference is refused.
    if (!info || info->size() != 3 || !IsDsig((*info)[0], "CanonicalizationMethod") ||
        !IsDsig((*info)[1], "SignatureMethod") || !IsDsig((*info)[2], "Reference")) {
        return std::nullopt;
    }
    const std::optional<CanonicalForm> signedInfoForm = CanonicalAlgorithm(PlainAlgorithm((*info)[0]));
    const std::string_view signatureMethod = PlainAlgorithm((*info)[1]);
    if (!signedInfoForm || (signatureMethod != kRsaSha1 && signatureMethod != kRsaSha256)) {
        return std::nullopt;
    }
    plan.m_signedInfoForm = *signedInfoForm;
    plan.m_signatureDigest = signatureMethod == kRsaSha256 ? SignatureDigest::Sha256 : SignatureDigest::Sha1;

    std::optional<std::vector<xmlNode*>> reference = Elements((*info)[2]);
    if (!reference || reference->empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> transforms;
    // Transforms is optional. Once its algorithms are collected it is erased from the list, so
    // DigestMethod and DigestValue are checked at positions 0 and 1 either way.
    if (IsDsig(reference->front(), "Transforms")) {
        const std::optional<std::vector<xmlNode*>> list = Elements(reference->front());
        if (!list) {
            return std::nullopt;
        }
        for (xmlNode* transform : *list) {
            if (!IsDsig(transform, "Transform")) {
                return std::nullopt;
            }
            // An unknown or parameterised transform is stored as an empty view and is refused
            // further down.
            transforms.push_back(PlainAlgorithm(transform));
        }
        reference->erase(reference->begin());
    }
    if (reference->size() != 2 || !IsDsig((*reference)[0], "DigestMethod") || !IsDsig((*reference)[1], "DigestValue") ||
        !IsEmpty((*reference)[1])) {
        return std::nullopt;
    }
    const std::string_view digestMethod = PlainAlgorithm((*reference)[0]);
    if (digestMethod != kSha1 && digestMethod != kSha256) {
        return std::nullopt;
    }
    plan.m_referenceDigest = digestMethod == kSha256 ? SignatureDigest::Sha256 : SignatureDigest::Sha1;
    plan.m_digestValue = (*reference)[1];

    // Enveloped first, then one canonicalisation: the orders xmlsec and the verifiers agree on.
    size_t next = 0;
    // For example, [enveloped, exc-c14n] sets m_enveloped, moves next to 1, picks Exclusive and
    // ends with next == 2, which is accepted. [exc-c14n, enveloped] stops at next == 1 of 2 and is
    // refused. With no transforms, the reference keeps the Inclusive default.
    plan.m_enveloped = next < transforms.size() && transforms[next] == kEnveloped;
    next += plan.m_enveloped ? 1 : 0;
    if (next < transforms.size()) {
        const std::optional<CanonicalForm> form = CanonicalAlgorithm(transforms[next++]);
        if (!form) {
            return std::nullopt;
        }
        plan.m_referenceForm = *form;
    }
    if (next != transforms.size()) {
        return std::nullopt;
    }
    // A signature inside what it signs without leaving itself out digests its own empty
    // values; what xmlsec makes of that is kept as it is.
    if (!plan.m_enveloped && (target == nullptr || Contains(target, signature))) {
        return std::nullopt;
    }

    // The KeyInfo must be one X509Data that is either empty or holds one empty X509Certificate;
    // even whitespace text inside X509Data is refused.
    if (parts->size() == 3) {
        const std::optional<std::vector<xmlNode*>> keyInfo = Elements((*parts)[2]);
        if (!keyInfo || keyInfo->size() != 1 || !IsDsig(keyInfo->front(), "X509Data")) {
            return std::nullopt;
        }
        xmlNode* x509Data = keyInfo->front();
        xmlNode* only = x509Data->children;
        if (only != nullptr && (only->next != nullptr || !IsDsig(only, "X509Certificate") || !IsEmpty(only))) {
            return std::nullopt;
        }
        plan.m_x509Data = x509Data;
    }
    // Rendered now with an empty DigestValue: it proves the SignedInfo renderable before the
    // document changes, and the digest is spliced in once known.
    CanonicalOptions signedInfo;
    signedInfo.Form = plan.m_signedInfoForm;
    signedInfo.Filled = plan.m_digestValue;
    signedInfo.FilledAt = &plan.m_digestAt;
    std::optional<std::string> bytes = CanonicalElement(plan.m_signedInfo, signedInfo);
    // If the canonicaliser did not record a position, m_digestAt stays npos, which exceeds any
    // size, so the plan is refused.
    if (!bytes || plan.m_digestAt > bytes->size()) {
        return std::nullopt;
    }
    plan.m_signedInfoBytes = std::move(*bytes);
    return plan;
}

// With the enveloped transform, the whole Signature element is left out of the bytes. A target of
// null digests the whole document. False means the canonicaliser declined, and nothing is stored.
bool DirectSignature::ComputeDigest()
{
    CanonicalOptions options;
    options.Form = m_referenceForm;
    options.Excluded = m_enveloped ? m_signature : nullptr;
    options.ForEach = m_forEach;
    const std::optional<std::string> bytes =
        m_target != nullptr ? CanonicalElement(m_target, options) : CanonicalDocument(m_doc, options);
    if (!bytes) {
        return false;
    }
    m_digest = DigestBase64(m_referenceDigest, *bytes);
    return true;
}

// Splices m_digest into the pre-rendered bytes at m_digestAt. Before ComputeDigest has run,
// m_digest is empty and the result is just the bytes rendered by Plan.
std::string DirectSignature::CanonicalSignedInfo() const
{
    // Base64 holds no character canonical text escapes, so the digest goes in as it stands.
    std::string bytes;
    bytes.reserve(m_signedInfoBytes.size() + m_digest.size());
    bytes.append(m_signedInfoBytes, 0, m_digestAt);
    bytes += m_digest;
    bytes.append(m_signedInfoBytes, m_digestAt);
    return bytes;
}

namespace {

// Every value written is Base64 into an element the plan found empty: one text node made
// directly, without the search for entity references xmlNodeSetContent makes.
void SetText(xmlNode* element, std::string_view text)
{
    // An element that already has children, for instance after an earlier Write, has its content
    // replaced through xmlNodeSetContentLen.
    if (element->children != nullptr) {
        xmlNodeSetContentLen(element, Text(text), static_cast<int>(text.size()));
        return;
    }
    XmlNodePtr node(xmlNewDocTextLen(element->doc, Text(text), static_cast<int>(text.size())));
    if (!node || xmlAddChild(element, node.get()) == nullptr) {
        // Both a failed node creation and a failed attach are reported as std::bad_alloc.
        throw std::bad_alloc();
    }
    node.release(); // the element owns it now
}

} // namespace

// Writes the digest first and then the signature value. A missing X509Certificate is created with
// X509Data's own namespace, so it takes the same prefix.
void DirectSignature::Write(std::string_view certificateBase64) const
{
    SetText(m_digestValue, m_digest);
    SetText(m_signatureValueNode, m_signatureValue);
    if (m_x509Data == nullptr) {
        return;
    }
    xmlNode* certificate = m_x509Data->children;
    if (certificate == nullptr) {
        certificate = xmlNewChild(m_x509Data, m_x509Data->ns, Text("X509Certificate"), nullptr);
        if (certificate == nullptr) {
            throw std::bad_alloc();
        }
    }
    SetText(certificate, certificateBase64);
}

} // namespace engine
