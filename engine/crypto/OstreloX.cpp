/*
 * Signs elements of an XML document with a cached XmlSigner. Sign parses the text, SignInDocument
 * locates one target per requested Id value and builds a skeleton job for each, and
 * XmlSigner::SignSkeletons then signs them all together. Signer keeps one signer and rebuilds it
 * only when the certificate settings or the digest change, unless m_signerSource supplies the
 * signer instead. Bit 1 of m_signatureOption selects SHA-256 and bit 2 puts the signature inside
 * the target; bits 1 and 2 of m_secondOption request the enveloped and canonical transforms.
 */
#include "engine/crypto/OstreloX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <map>

namespace {

// Returns the attribute's value as one string built from all of its child nodes.
std::string AttributeText(xmlAttr* attribute)
{
    engine::XmlCharPtr value(xmlNodeListGetString(attribute->doc, attribute->children, 1));
    return engine::ToString(value.get());
}

} // namespace

OstreloX::OstreloX() = default;
OstreloX::~OstreloX() = default;

const engine::XmlSigner& OstreloX::Signer()
{
    const engine::SignatureDigest digest =
        (m_signatureOption & 1) ? engine::SignatureDigest::Sha256 : engine::SignatureDigest::Sha1;
    // A configured source is asked for a new signer on every call, and certificate selection is
    // skipped entirely.
    if (m_signerSource) {
        m_sourcedSigner = m_signerSource(digest);
        return *m_sourcedSigner;
    }
    // The password is part of what identifies the opened key, never of anything written.
    const std::string key = m_nomesCertificado + '\n' + m_caminhoCertificado + '\n' + m_senhaCertificado + '\n' +
        std::to_string(static_cast<int>(digest));
    // Changing the name, path, password or digest gives a different key, and so a new signer. For
    // example, flipping bit 1 of m_signatureOption changes the trailing digest number.
    if (!m_signer || key != m_signerKey) {
        // The old signer is dropped before selection. If SelectCertificate or CheckUsable throws,
        // no signer is left cached and the next call tries again.
        m_signer.reset();
        engine::Certificate certificate =
            engine::SelectCertificate(m_nomesCertificado, m_caminhoCertificado, m_senhaCertificado, m_store);
        // Validity is checked against the current time only when the signer is built; a cached
        // signer is not checked again.
        certificate.CheckUsable(platform::Clock::Now());
        m_signer = std::make_unique<engine::XmlSigner>(certificate, digest);
        m_signerKey = key;
    }
    return *m_signer;
}

void OstreloX::SignInDocument(xmlDoc* doc, const std::vector<std::string>& idValues)
{
    if (m_elementName.empty()) {
        throw EmvlNFSeSignatureException("Erro na assinatura: o nome do elemento a ser assinado não foi informado.");
    }
    const engine::XmlSigner& signer = Signer();
    const bool byId = !m_idAttribute.empty();
    // One walk finds every candidate: per-Id searches would make a large lot quadratic. Ids
    // are gathered from every element, not only the ones to sign: a verifier resolves "#Id"
    // over the whole document, so an Id held twice anywhere makes the reference ambiguous.
    std::map<std::string, std::vector<xmlNode*>> byValue;
    std::vector<xmlNode*> named;
    engine::ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        // The element name is compared case-insensitively against the local name only, whatever
        // the namespace.
        if (platform::EqualsIgnoreCase(reinterpret_cast<const char*>(node->name), m_elementName)) {
            named.push_back(node);
        }
        if (byId) {
            // Every element holding the configured Id attribute is grouped under that value,
            // whatever its name, so that duplicates can be detected across the whole document.
            if (xmlAttr* attribute = xmlHasProp(node, engine::ToXmlChar(m_idAttribute))) {
                byValue[AttributeText(attribute)].push_back(node);
            }
        }
    });
    const engine::SignatureTransforms transforms {.Enveloped = (m_secondOption & 1) != 0,
                                                  .Canonical = (m_secondOption & 2) != 0};
    const bool inside = (m_signatureOption & 2) != 0;
    std::vector<engine::XmlSigner::SkeletonJob> jobs;
    for (const std::string& idValue : idValues) {
        xmlNode* target = nullptr;
        xmlAttr* idAttribute = nullptr;
        // An empty Id value, or no configured Id attribute, falls back to the first element with
        // the configured name, in document order.
        if (byId && !idValue.empty()) {
            const auto found = byValue.find(idValue);
            // A value held by two or more elements is refused, even when only one of them has the
            // configured name.
            if (found != byValue.end() && found->second.size() > 1) {
                throw EmvlNFSeSignatureException(platform::Format(
                    "Foram encontrados mais de um nó com o atributo %s igual a %s", m_idAttribute, idValue));
            }
            // A value found only on an element with a different name is reported as not found.
            if (found == byValue.end() ||
                !platform::EqualsIgnoreCase(engine::ToString(found->second.front()->name), m_elementName)) {
                throw EmvlNFSeSignatureException(platform::Format(
                    "Não foi encontrado nenhum nó com o atributo %s igual a %s", m_idAttribute, idValue));
            }
            target = found->second.front();
            idAttribute = xmlHasProp(target, engine::ToXmlChar(m_idAttribute));
        } else {
            if (named.empty()) {
                throw EmvlNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
            }
            target = named.front();
            // The root element gets no Id attribute here; any other target uses "Id" and then
            // "id".
            if (target != xmlDocGetRootElement(doc)) {
                idAttribute = xmlHasProp(target, engine::ToXmlChar("Id"));
                if (idAttribute == nullptr) {
                    idAttribute = xmlHasProp(target, engine::ToXmlChar("id"));
                }
            }
        }
        // Each job pairs the new skeleton with the attribute its reference uses, which may be
        // null.
        jobs.push_back({signer.AddSkeleton(doc, target, idAttribute, transforms, inside), idAttribute});
    }
    // The RPS of a lot are signed side by side; the bytes are those of one after another.
    signer.SignSkeletons(doc, jobs);
}

// A parse failure is reported together with the parser's reason. The output keeps an XML
// declaration only when the input, after leading whitespace, began with one.
std::string OstreloX::Sign(std::string_view document, std::string_view idValue)
{
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(document, &reason);
    if (!doc) {
        throw EmvlNFSeSignatureException(platform::Format("Erro na assinatura: XML inválido (%s)", reason));
    }
    SignInDocument(doc.get(), {std::string(idValue)});
    return engine::DocumentXml(doc.get(), platform::TrimLeft(document).starts_with("<?xml"));
}
