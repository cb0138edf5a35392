/*
 * Implements the node view and the document holder over libxml2. TmvlCustomXML keeps one
 * XmlDocumentState: the parsed document and whether its source opened with an XML declaration. A
 * load replaces both only when parsing succeeded, so a failed load leaves the earlier document in
 * place. XmlNode is a plain pointer into that tree: its accessors return empty values for a null
 * node, so calls can be chained without checks. XML() writes the document back out, with a
 * declaration only when the loaded text had one.
 */
#include "engine/xml/mvlCustomXML.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

namespace engine {

// Kept behind a pointer, so the header needs only forward declarations of libxml2's types.
struct XmlDocumentState
{
    XmlDocPtr Doc;
    // Set at each successful load and read only by XML().
    bool HasDeclaration = false;
};

std::string XmlNode::Name() const
{
    if (m_node == nullptr) {
        return {};
    }
    const std::string local = ToString(m_node->name);
    // A prefix is shown only for elements and attributes. For `<nfse:Numero>` this gives
    // "nfse:Numero"; an element in a default namespace has a null prefix and gives just "Numero".
    if ((m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) && m_node->ns != nullptr &&
        m_node->ns->prefix != nullptr) {
        return ToString(m_node->ns->prefix) + ":" + local;
    }
    return local;
}

std::string XmlNode::LocalName() const
{
    return m_node == nullptr ? std::string() : ToString(m_node->name);
}

std::string XmlNode::NamespaceURI() const
{
    if (m_node == nullptr || m_node->ns == nullptr ||
        (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE)) {
        return {};
    }
    return ToString(m_node->ns->href);
}

std::string XmlNode::Text() const
{
    if (m_node == nullptr) {
        return {};
    }
    // xmlNodeGetContent allocates the joined text; XmlCharPtr frees it with xmlFree.
    XmlCharPtr text(xmlNodeGetContent(m_node));
    return ToString(text.get());
}

void XmlNode::SetText(std::string_view text)
{
    if (m_node == nullptr) {
        return;
    }
    // Plain text, never markup: the node's children are replaced by one escaped text node.
    XmlCharPtr escaped(xmlEncodeSpecialChars(m_node->doc, ToXmlChar(std::string(text))));
    // xmlNodeSetContent reads entity references in its argument, so the escaped form is what lets
    // "a & b" read back as "a & b".
    xmlNodeSetContent(m_node, escaped.get());
}

std::string XmlNode::Attribute(std::string_view localName) const
{
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE) {
        return {};
    }
    // Only the local name is compared, so `nfse:Id` and `Id` both match "Id". When two namespaces
    // share a name, the first attribute in document order wins.
    for (xmlAttr* attr = m_node->properties; attr != nullptr; attr = attr->next) {
        if (ToString(attr->name) == localName) {
            // With inLine set, the attribute's text and entity children are joined into one value.
            XmlCharPtr value(xmlNodeListGetString(m_node->doc, attr->children, 1));
            return ToString(value.get());
        }
    }
    return {};
}

bool XmlNode::HasAttribute(std::string_view localName) const
{
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE) {
        return false;
    }
    for (xmlAttr* attr = m_node->properties; attr != nullptr; attr = attr->next) {
        if (ToString(attr->name) == localName) {
            return true;
        }
    }
    return false;
}

std::string XmlNode::Xml() const
{
    return NodeXml(m_node);
}

XmlNode XmlNode::Parent() const
{
    // The document node is not an element, so Parent of the root element is an empty XmlNode.
    if (m_node == nullptr || m_node->parent == nullptr || m_node->parent->type != XML_ELEMENT_NODE) {
        return XmlNode();
    }
    return XmlNode(m_node->parent);
}

std::vector<XmlNode> XmlNode::Children() const
{
    std::vector<XmlNode> children;
    if (m_node == nullptr) {
        return children;
    }
    // Text, comment and other non-element children are skipped.
    for (xmlNode* child = m_node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            children.emplace_back(child);
        }
    }
    return children;
}

} // namespace engine

TmvlCustomXML::TmvlCustomXML()
    : m_state(std::make_unique<engine::XmlDocumentState>())
{
    // Sets up the library before any caller works on Document() directly.
    engine::EnsureXmlLibrary();
}

TmvlCustomXML::~TmvlCustomXML() = default;

void TmvlCustomXML::LoadXML(std::string_view text)
{
    std::string reason;
    if (!TryLoadXML(text, &reason)) {
        throw EmvlException(platform::Format("could not load xml %s [%s]", reason, text));
    }
}

bool TmvlCustomXML::TryLoadXML(std::string_view text, std::string* reason)
{
    engine::XmlDocPtr doc = engine::ParseXmlText(text, reason);
    if (!doc) {
        return false;
    }
    // The old document is freed here, and any XmlNode taken from it is left dangling.
    m_state->Doc = std::move(doc);
    m_state->HasDeclaration = engine::StartsWithDeclaration(text);
    return true;
}

void TmvlCustomXML::LoadFromFile(const std::string& fileName)
{
    std::string reason;
    bool declaration = false;
    engine::XmlDocPtr doc = engine::ParseXmlFile(fileName, &reason, &declaration);
    if (!doc) {
        throw EmvlException(platform::Format("could not load xml %s [%s]", reason, fileName));
    }
    m_state->Doc = std::move(doc);
    // The flag comes from ParseXmlFile, which looks past a byte-order mark and leading blanks.
    m_state->HasDeclaration = declaration;
}

bool TmvlCustomXML::Loaded() const
{
    return m_state->Doc != nullptr;
}

std::string TmvlCustomXML::XML() const
{
    // With no document loaded, DocumentXml gets null and returns an empty string.
    return engine::DocumentXml(m_state->Doc.get(), m_state->HasDeclaration);
}

engine::XmlNode TmvlCustomXML::DocumentElement() const
{
    if (!m_state->Doc) {
        return engine::XmlNode();
    }
    // CheckedResult rejects any document without a root, so a loaded document always has one here.
    return engine::XmlNode(xmlDocGetRootElement(m_state->Doc.get()));
}

_xmlDoc* TmvlCustomXML::Document() const
{
    return m_state->Doc.get();
}
