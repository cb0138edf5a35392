/*
 * Loads one XSD file through the XPath base and indexes its top-level xsd:simpleType,
 * xsd:complexType and xsd:element children by name. It also records the root's namespace
 * declarations, its import and include locations, and the names of xsd:element declarations at any
 * depth. Shared keeps loaded schemas in one function-local cache, keyed by file name plus
 * inherited namespace and stamped from the file's current bytes. After the constructor, the
 * lookups only read the indexes it filled.
 */
#include "engine/datasets/mvlXmlSchema.h"

#include "engine/xml/XmlHandles.h"
#include "platform/ProgramFolder.h"
#include "platform/StampedCache.h"

#include <algorithm>
#include <functional>

namespace {

// True only for an element node in the XSD namespace with that local name; the prefix in the file
// does not matter, so "xs:element" and "xsd:element" both match, and a node with no namespace
// never does.
bool IsXsd(const xmlNode* node, std::string_view localName)
{
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
        engine::ToString(node->ns->href) == engine::kXsdNamespace && engine::ToString(node->name) == localName;
}

// Depth-first, in document order: an xsd:element without a name attribute (one using ref, say)
// adds nothing, but its children are still visited; a name declared twice is kept twice.
void CollectElementNames(const xmlNode* node, std::vector<std::string>& names)
{
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (IsXsd(child, "element")) {
            engine::XmlCharPtr name(xmlGetProp(child, reinterpret_cast<const xmlChar*>("name")));
            if (name) {
                names.push_back(engine::ToString(name.get()));
            }
        }
        CollectElementNames(child, names);
    }
}

} // namespace

std::shared_ptr<const TmvlXmlSchema> TmvlXmlSchema::Shared(const std::string& fileName,
                                                           const std::string& inheritedNamespace)
{
    // Reading a schema's bytes costs a small part of parsing and indexing them, and every
    // conversion of a batch walks the same few schemas.
    static platform::StampedCache<std::shared_ptr<const TmvlXmlSchema>> kept(64);
    // The bytes are read on every call, a cache hit included, because the stamp comes from them;
    // an edited file no longer matches the stamp it was kept with.
    const std::string bytes = platform::ReadFileBytes(fileName);
    // The newline-joined key keeps one included file reached from schemas with different target
    // namespaces as separate entries, each with its own inherited namespace.
    return kept.Get(fileName + '\n' + inheritedNamespace, platform::StampOf(bytes), [&] {
        auto schema = std::make_shared<TmvlXmlSchema>(fileName);
        // Only a missing attribute counts here: targetNamespace="" is the schema's own and is
        // kept.
        if (!schema->HasOwnTargetNamespace()) {
            schema->SetTargetNamespace(inheritedNamespace);
        }
        return std::shared_ptr<const TmvlXmlSchema>(std::move(schema));
    });
}

TmvlXmlSchema::TmvlXmlSchema(std::string fileName)
    : m_fileName(std::move(fileName))
{
    SetSelectionNamespaces("xmlns:xsd=\"" + std::string(engine::kXsdNamespace) + "\"");
    LoadFromFile(m_fileName);
    const xmlNode* root = xmlDocGetRootElement(Document());
    // A file whose root is not xsd:schema raises no error here; its indexes and lists stay empty,
    // so TopLevel gives null and DeclaresElement false.
    if (root == nullptr || !IsXsd(root, "schema")) {
        return;
    }
    engine::XmlCharPtr target(xmlGetProp(root, reinterpret_cast<const xmlChar*>("targetNamespace")));
    // This flag is what tells an absent attribute from an empty one, since both give an empty
    // m_targetNamespace.
    m_ownTargetNamespace = target != nullptr;
    m_targetNamespace = engine::ToString(target.get());
    for (const xmlNs* ns = root->nsDef; ns != nullptr; ns = ns->next) {
        m_declarations.emplace_back(engine::ToString(ns->prefix), engine::ToString(ns->href));
    }
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        // -1 marks a child of none of the three indexed kinds; otherwise the value is the slot of
        // m_index, whose three maps follow TKind's order.
        int kind = -1;
        if (IsXsd(child, "simpleType")) {
            kind = static_cast<int>(TKind::SimpleType);
        } else if (IsXsd(child, "complexType")) {
            kind = static_cast<int>(TKind::ComplexType);
        } else if (IsXsd(child, "element")) {
            kind = static_cast<int>(TKind::Element);
        } else if (IsXsd(child, "import") || IsXsd(child, "include")) {
            engine::XmlCharPtr location(xmlGetProp(child, reinterpret_cast<const xmlChar*>("schemaLocation")));
            // An import without schemaLocation records nothing; either way the child is not
            // indexed.
            if (location) {
                m_locations.push_back(engine::ToString(location.get()));
            }
            continue;
        }
        if (kind < 0) {
            continue;
        }
        engine::XmlCharPtr name(xmlGetProp(child, reinterpret_cast<const xmlChar*>("name")));
        if (name) {
            // The first declaration of a name wins, as a query for it would find.
            m_index[kind].emplace(engine::ToString(name.get()), child);
        }
    }
    // A second walk over the whole tree, so local element declarations inside types count for
    // DeclaresElement too.
    CollectElementNames(root, m_elementNames);
}

_xmlNode* TmvlXmlSchema::TopLevel(TKind kind, std::string_view name) const
{
    const auto& index = m_index[static_cast<int>(kind)];
    // The map is keyed by std::string with the default hash, so the view is copied into a string
    // for the lookup.
    const auto found = index.find(std::string(name));
    return found == index.end() ? nullptr : found->second;
}

bool TmvlXmlSchema::DeclaresElement(std::string_view name) const
{
    // A linear scan over every collected name, duplicates included.
    return std::find(m_elementNames.begin(), m_elementNames.end(), name) != m_elementNames.end();
}
