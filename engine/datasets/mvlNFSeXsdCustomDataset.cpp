/*
 * Builds a tree of client datasets from an XML schema. GenerateDataSets loads the main schema, and
 * depth first every schema it references, then runs an XsdTreeWalker from a top-level element. The
 * walker follows elements, named types and references without a dataset until it meets the start
 * node, which becomes the root dataset at the front of the list. Inside it, each repeating element
 * becomes a child dataset linked to its master, simple content and attributes become fields, and
 * two-way unbounded links become associative datasets. Field names come from the mapping's
 * field-names section, looked up by XPath, and a failed generation clears what it built.
 */
#include "engine/datasets/mvlNFSeXsdCustomDataset.h"

#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/ScopeGuard.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace {

// Size given when no maxLength applies, when field lengths are off, and to attributes and unions.
constexpr size_t kDefaultFieldSize = 255;
// A larger size makes a blob field instead of a string field, so a maxLength of 2000 gives a blob.
constexpr size_t kLargestStringField = 255;

bool IsBuiltInType(std::string_view qname)
{
    // The prefix is stripped before lookup, so "xs:string" counts and "tns:tsCnpj" does not; an
    // unprefixed name that equals one of these also counts, and an empty name never does.
    static const std::unordered_set<std::string_view> kBuiltIn {"string",
                                                                "normalizedString",
                                                                "token",
                                                                "base64Binary",
                                                                "hexBinary",
                                                                "integer",
                                                                "positiveInteger",
                                                                "negativeInteger",
                                                                "nonNegativeInteger",
                                                                "nonPositiveInteger",
                                                                "long",
                                                                "unsignedLong",
                                                                "int",
                                                                "unsignedInt",
                                                                "short",
                                                                "unsignedShort",
                                                                "byte",
                                                                "unsignedByte",
                                                                "decimal",
                                                                "float",
                                                                "double",
                                                                "boolean",
                                                                "duration",
                                                                "dateTime",
                                                                "date",
                                                                "time",
                                                                "gYear",
                                                                "gYearMonth",
                                                                "gMonth",
                                                                "gMonthDay",
                                                                "gDay",
                                                                "Name",
                                                                "QName",
                                                                "NCName",
                                                                "anyURI",
                                                                "language",
                                                                "ID",
                                                                "IDREF",
                                                                "IDREFS",
                                                                "ENTITY",
                                                                "ENTITIES",
                                                                "NOTATION",
                                                                "NMTOKEN",
                                                                "NMTOKENS"};
    const size_t colon = qname.find(':');
    return kBuiltIn.contains(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

std::string_view LocalPart(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

bool IsXsd(const xmlNode* node, std::string_view localName)
{
    // Returns false for null, non-element nodes and elements outside the XSD namespace, so callers
    // can pass any child without checking it first.
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
        engine::ToString(node->ns->href) == engine::kXsdNamespace && engine::ToString(node->name) == localName;
}

std::string Attr(const xmlNode* node, const char* name)
{
    // xmlGetProp returns a copy the caller owns, which is why it is held in the smart pointer
    // until converted.
    engine::XmlCharPtr value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    return engine::ToString(value.get());
}

bool HasAttr(const xmlNode* node, const char* name)
{
    // Tells an absent attribute from an empty one, which Attr cannot.
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::vector<xmlNode*> ElementChildren(const xmlNode* node)
{
    std::vector<xmlNode*> children;
    // Text and comment nodes are skipped, so callers see only element structure.
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            children.push_back(child);
        }
    }
    return children;
}

const xmlNode* FindDescendant(const xmlNode* node, std::string_view localName)
{
    // Pre-order, depth first, returning the first match among descendants; the node itself is
    // never tested.
    for (const xmlNode* child : ElementChildren(node)) {
        if (IsXsd(child, localName)) {
            return child;
        }
        if (const xmlNode* found = FindDescendant(child, localName)) {
            return found;
        }
    }
    return nullptr;
}

// Absent or not a number counts as one.
bool Repeats(const xmlNode* element)
{
    // "unbounded" or an integer above one repeats. "1", "3x" and an empty value do not, because
    // the whole text must parse.
    const std::string maxOccurs = Attr(element, "maxOccurs");
    if (maxOccurs == "unbounded") {
        return true;
    }
    long long value = 1;
    const auto [end, error] = std::from_chars(maxOccurs.data(), maxOccurs.data() + maxOccurs.size(), value);
    return error == std::errc() && end == maxOccurs.data() + maxOccurs.size() && value > 1;
}

} // namespace

// One walk of a schema into a dataset tree.
class XsdTreeWalker
{
public:
    // The element name is stripped from XPaths for a second mapping lookup; the start node names
    // the element whose declaration becomes the root dataset.
    XsdTreeWalker(TmvlCustomXsdDataset& owner, std::string elementName, std::string startNode)
        : m_owner(owner)
        , m_elementName(std::move(elementName))
        , m_startNode(std::move(startNode))
    { }

    void Run(xmlNode* declaration, const TmvlXmlSchema* schema)
    {
        History("HISTÓRICO DE GERAÇÃO DO DATASET:");
        // The walk starts with an empty path and no dataset, so fields met before the start node
        // are dropped by AddDataField.
        WalkElement(declaration, Context {"", "", nullptr, schema});
        History("NAMESPACES USADOS:");
        for (const auto& [name, value] : m_owner.m_UsedNamespaces) {
            History(name + "=" + value);
        }
        History("NAMESPACES DOS NODES:");
        for (const auto& [name, value] : m_owner.m_elementNamespaces) {
            History(name + "=" + value);
        }
    }

private:
    struct Context
    {
        // Fallback field name when the mapping has no entry for the path.
        std::string ElementName;
        // XPath of the current node; it restarts at the start node's name once the root is made.
        std::string Path;
        // Target for new fields and links; null above the start node.
        TMvlXSDClientDataSet* DataSet = nullptr;
        // Schema whose target namespace resolves unprefixed names.
        const TmvlXmlSchema* Schema = nullptr;
    };

    struct Found
    {
        xmlNode* Node = nullptr;
        const TmvlXmlSchema* Schema = nullptr;
    };

    void History(std::string line)
    {
        // Kept only in debug mode, indented one tab per dataset level.
        if (m_owner.m_DebugMode) {
            m_owner.m_history.push_back(std::string(m_depth, '\t') + line);
        }
    }

    void WalkNode(xmlNode* node, const Context& ctx)
    {
        // Once the root dataset is finished, the rest of the schema is not walked.
        if (m_finished) {
            return;
        }
        if (IsXsd(node, "complexType") || IsXsd(node, "sequence") || IsXsd(node, "choice") || IsXsd(node, "all") ||
            IsXsd(node, "complexContent") || IsXsd(node, "simpleContent")) {
            WalkChildren(node, ctx);
        } else if (IsXsd(node, "extension")) {
            const std::string base = Attr(node, "base");
            // The built-in base gives the element's own value field, and the children walked below
            // add its attributes.
            if (IsBuiltInType(base)) {
                // A simple content extended with attributes: the element keeps its own value.
                AddDataField(ctx, kDefaultFieldSize, base);
            } else if (!base.empty()) {
                WalkNamedType(base, node, ctx);
            }
            WalkChildren(node, ctx);
        } else if (IsXsd(node, "simpleType")) {
            for (xmlNode* child : ElementChildren(node)) {
                // Restrictions of built-in types take their size from a maxLength found anywhere
                // under the simpleType; restrictions of named types are resolved further.
                if (IsXsd(child, "restriction") && HasAttr(child, "base")) {
                    const std::string base = Attr(child, "base");
                    if (IsBuiltInType(base)) {
                        AddDataField(ctx, SizeBelow(node), base);
                    } else {
                        WalkNamedType(base, child, ctx);
                    }
                } else if (IsXsd(child, "union")) {
                    // A union has no single base, so it gets a plain 255 string.
                    AddDataField(ctx, kDefaultFieldSize, "string");
                }
            }
        } else if (IsXsd(node, "attribute")) {
            WalkAttribute(node, ctx);
        } else if (IsXsd(node, "element")) {
            WalkElement(node, ctx);
        }
    }

    void WalkChildren(xmlNode* node, const Context& ctx)
    {
        for (xmlNode* child : ElementChildren(node)) {
            WalkNode(child, ctx);
        }
    }

    void WalkAttribute(xmlNode* node, const Context& ctx)
    {
        const std::string name = Attr(node, "name");
        // An attribute without a name, such as a reference, adds nothing.
        if (name.empty()) {
            return;
        }
        // Attributes extend the element's path with "/@", so attribute "versao" of "Rps" has path
        // "Rps/@versao".
        const Context attribute {name, ctx.Path + "/@" + name, ctx.DataSet, ctx.Schema};
        const std::string type = Attr(node, "type");
        if (IsBuiltInType(type)) {
            AddDataField(attribute, kDefaultFieldSize, type);
        } else if (!type.empty()) {
            WalkNamedType(type, node, attribute);
        } else if (const xmlNode* inner = FindDescendant(node, "simpleType")) {
            WalkNode(const_cast<xmlNode*>(inner), attribute);
        } else {
            // An attribute with neither type nor inline simpleType still gets a field, with an
            // empty XSD type.
            AddDataField(attribute, kDefaultFieldSize, "");
        }
    }

    void WalkElement(xmlNode* node, const Context& ctx)
    {
        if (m_finished) {
            return;
        }
        xmlNode* declaration = node;
        const TmvlXmlSchema* schema = ctx.Schema;
        std::string name = Attr(node, "name");
        if (name.empty()) {
            const std::string ref = Attr(node, "ref");
            if (ref.empty()) {
                return;
            }
            // A reference resolves to an element first, and walking continues in the schema that
            // declares it, under the reference's local name.
            const Found found = Resolve(ref, node, ctx.Schema, true);
            declaration = found.Node;
            schema = found.Schema;
            name = std::string(LocalPart(ref));
        }
        const std::string path = ctx.Path.empty() ? name : ctx.Path + "/" + name;
        const auto& ignored = m_owner.m_IgnoredXPaths;
        // Binary search needs the list sorted, which GenerateDataSets does before walking; paths
        // compare with exact case.
        if (std::binary_search(ignored.begin(), ignored.end(), path)) {
            return;
        }
        RecordNamespace(name, *schema);
        const std::string type = Attr(declaration, "type");
        if (ctx.DataSet && m_owner.m_mapping.Obrigatorio(path)) {
            // The marker is a one-character field added before the element's own fields; when the
            // name is taken, UniqueName suffixes it.
            TmvlXSDStringField& marker = ctx.DataSet->AddStringField(UniqueName(*ctx.DataSet, name), 1);
            marker.SetTagObrigatoria(true);
            marker.SetXsdType("xs:string");
            marker.SetXPath({path});
        }

        // Only the first element named like the start node becomes the root, wherever it sits. The
        // path above it is kept in m_pathPrefix for mapping lookups, and the root goes to the
        // front of the dataset list.
        if (!m_root && name == m_startNode) {
            auto root = std::make_unique<TMvlXSDClientDataSet>(name);
            root->SetTypeName(type);
            root->SetAbstrato(TypeIsAbstract(type, declaration, *schema));
            m_root = root.get();
            m_owner.m_pathPrefix = ctx.Path;
            m_owner.m_dataSets.insert(m_owner.m_dataSets.begin(), std::move(root));
            History("NOVO DATASET - nome: " + name + ", xpath: ");
            ++m_depth;
            WalkContent(declaration, type, Context {name, name, m_root, schema});
            --m_depth;
            FinishDataSet(*m_root);
            m_finished = true;
            return;
        }
        // A named type whose element already has a dataset and whose content lists the current
        // dataset unbounded is turned into an association instead of being walked again, which
        // would otherwise loop.
        if (ctx.DataSet && !type.empty() && !IsBuiltInType(type) && m_owner.FindDataSet(name) != nullptr &&
            IsBidirectional(type, declaration, *schema, *ctx.DataSet)) {
            CreateAssociation(name, type, *ctx.DataSet);
            return;
        }
        // Repetition only matters below the root. The parent gets a link field, and the child
        // dataset keeps the full path from the root and is walked with itself as target.
        if (m_root && ctx.DataSet && Repeats(node)) {
            TMvlFieldLink& link = ctx.DataSet->AddLinkField(UniqueName(*ctx.DataSet, name));
            link.SetXPath({path});
            auto child = std::make_unique<TMvlXSDClientDataSet>(name);
            child->SetXPath(path);
            child->SetTypeName(type);
            child->SetMasterDataSet(ctx.DataSet);
            TMvlXSDClientDataSet& added = *child;
            m_owner.m_dataSets.push_back(std::move(child));
            History("NOVO DATASET - nome: " + name + ", xpath: " + path);
            ++m_depth;
            WalkContent(declaration, type, Context {name, path, &added, schema});
            --m_depth;
            FinishDataSet(added);
            return;
        }
        // An element holding itself through references would never end either.
        if (std::find(m_typeStack.begin(), m_typeStack.end(), declaration) != m_typeStack.end()) {
            // A non-repeating element already on the stack of declarations being walked would
            // recurse forever, so generation fails instead.
            throw EmvlXSDException(platform::Format("Definição recursiva no Schema XML: \"%s\"", name));
        }
        m_typeStack.push_back(declaration);
        WalkContent(declaration, type, Context {name, path, ctx.DataSet, schema});
        m_typeStack.pop_back();
    }

    void WalkContent(xmlNode* declaration, const std::string& type, const Context& ctx)
    {
        // A built-in type gives one field, sized by any maxLength under the declaration.
        if (IsBuiltInType(type)) {
            AddDataField(ctx, SizeBelow(declaration), type);
            return;
        }
        if (!type.empty()) {
            WalkNamedType(type, declaration, ctx);
            return;
        }
        bool content = false;
        // An anonymous element is walked through its inline complexType or simpleType; one with
        // neither, like an empty element declaration, still gets a default string field.
        for (xmlNode* child : ElementChildren(declaration)) {
            if (IsXsd(child, "complexType") || IsXsd(child, "simpleType")) {
                content = true;
                WalkNode(child, ctx);
            }
        }
        if (!content) {
            AddDataField(ctx, kDefaultFieldSize, "");
        }
    }

    void WalkNamedType(const std::string& qname, xmlNode* referrer, const Context& ctx)
    {
        // Type names look up simple types first, then complex types, then elements.
        const Found found = Resolve(qname, referrer, ctx.Schema, false);
        // A type that holds itself, other than the two-way links handled as associations,
        // would never end: refuse it instead of exhausting the stack.
        if (std::find(m_typeStack.begin(), m_typeStack.end(), found.Node) != m_typeStack.end()) {
            throw EmvlXSDException(platform::Format("Definição recursiva no Schema XML: \"%s\"", qname));
        }
        m_typeStack.push_back(found.Node);
        // The path and dataset stay, but the schema switches to the one declaring the type, so
        // names inside it resolve against its namespaces.
        WalkNode(found.Node, Context {ctx.ElementName, ctx.Path, ctx.DataSet, found.Schema});
        m_typeStack.pop_back();
    }

    Found Resolve(const std::string& qname, xmlNode* referrer, const TmvlXmlSchema* schema, bool elementFirst) const
    {
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
        const std::string local(LocalPart(qname));
        std::string uri;
        // The prefix is looked up on the referring node; with no prefix, xmlSearchNs gives the
        // default namespace in scope.
        if (const xmlNs* ns = xmlSearchNs(
                referrer->doc, referrer, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()))) {
            uri = engine::ToString(ns->href);
        }
        // A schema without its own target namespace takes the includer's, so its unprefixed names
        // resolve there.
        if (uri.empty() && prefix.empty() && schema && !schema->HasOwnTargetNamespace()) {
            uri = schema->TargetNamespace();
        }
        using K = TmvlXmlSchema::TKind;
        const K order[3] = {elementFirst ? K::Element : K::SimpleType, elementFirst ? K::SimpleType : K::ComplexType,
                            elementFirst ? K::ComplexType : K::Element};
        // Schemas are tried in load order and kinds inside each, so an earlier schema wins even
        // with a less preferred kind. When none matches, generation fails.
        for (const auto& candidate : m_owner.m_XmlSchemas) {
            if (candidate->TargetNamespace() != uri) {
                continue;
            }
            for (const K kind : order) {
                if (xmlNode* node = candidate->TopLevel(kind, local)) {
                    return Found {node, candidate.get()};
                }
            }
        }
        throw EmvlXSDException(platform::Format("Referência \"%s\" não encontrada", qname));
    }

    bool TypeIsAbstract(const std::string& type, xmlNode* referrer, const TmvlXmlSchema& schema) const
    {
        if (type.empty() || IsBuiltInType(type)) {
            return false;
        }
        // Only named, non-built-in types can be abstract; the resolved type node's abstract
        // attribute must read exactly "true".
        return Attr(Resolve(type, referrer, &schema, false).Node, "abstract") == "true";
    }

    // Two complex types that list each other without bound make a many-to-many link.
    bool IsBidirectional(const std::string& type, xmlNode* referrer, const TmvlXmlSchema& schema,
                         const TMvlXSDClientDataSet& current) const
    {
        const Found found = Resolve(type, referrer, &schema, false);
        return ListsElement(found.Node, current);
    }

    static bool ListsElement(const xmlNode* node, const TMvlXSDClientDataSet& current)
    {
        // Any descendant of the type counts if it is an element with the current dataset's name,
        // the same local type name, and maxOccurs exactly "unbounded"; a numeric maximum does not
        // qualify.
        for (const xmlNode* child : ElementChildren(node)) {
            if (IsXsd(child, "element") && Attr(child, "name") == current.Name() &&
                LocalPart(Attr(child, "type")) == LocalPart(current.TypeName()) &&
                Attr(child, "maxOccurs") == "unbounded") {
                return true;
            }
            if (ListsElement(child, current)) {
                return true;
            }
        }
        return false;
    }

    void CreateAssociation(const std::string& name, const std::string& type, TMvlXSDClientDataSet& current)
    {
        // The caller has already checked that the dataset exists. Both datasets take the name
        // "<element>_<current>", so element A met inside dataset B gives "A_B".
        TMvlXSDClientDataSet* other = m_owner.FindDataSet(name);
        const std::string associationName = name + "_" + current.Name();
        other->SetAssociationName(associationName);
        current.SetAssociationName(associationName);
        // The link in the current dataset points at the other dataset's XPath and is marked
        // two-way.
        TMvlFieldLink& link = current.AddLinkField(UniqueName(current, name));
        link.SetBidirecional(true);
        link.SetXPath({other->XPath()});
        // The associative dataset hangs under the other dataset and holds only a handle back to
        // the current one; no schema content is walked into it.
        auto association = std::make_unique<TMvlXSDClientDataSet>(associationName);
        association->SetTypeName(type + "_" + current.TypeName());
        association->SetAssociativo(true);
        association->SetMasterDataSet(other);
        association->AddHandleField("Handle_" + current.Name());
        History("NOVO DATASET ASSOCIATIVO - nome: " + associationName + ", type: " + association->TypeName());
        TMvlXSDClientDataSet& added = *association;
        m_owner.m_dataSets.push_back(std::move(association));
        FinishDataSet(added);
    }

    void FinishDataSet(TMvlXSDClientDataSet& dataSet)
    {
        // The hook runs before CreateDataSet, so changes it makes take effect in the created
        // table; TmvlNFSeDataSet uses it to enlarge description fields and set empty-tag rules.
        if (m_owner.OnBeforeCreateNewDataSet) {
            m_owner.OnBeforeCreateNewDataSet(dataSet);
        }
        dataSet.CreateDataSet();
        History("FIM DO DATASET " + dataSet.Name());
    }

    size_t SizeBelow(const xmlNode* node) const
    {
        // With field lengths off every field is 255, so none becomes a blob through this path.
        if (!m_owner.m_UseFieldLength) {
            return kDefaultFieldSize;
        }
        const xmlNode* facet = FindDescendant(node, "maxLength");
        if (!facet) {
            return kDefaultFieldSize;
        }
        const std::string value = Attr(facet, "value");
        size_t size = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
        // A maxLength of "60" gives 60, while "0" or a non-number gives 255.
        return error == std::errc() && size > 0 ? size : kDefaultFieldSize;
    }

    static std::string UniqueName(const TMvlXSDClientDataSet& dataSet, const std::string& name)
    {
        // A taken name gets the first free number appended, so "Cnpj" becomes "Cnpj1", then
        // "Cnpj2".
        if (!dataSet.HasFieldNamed(name)) {
            return name;
        }
        for (int i = 1;; ++i) {
            std::string candidate = name + std::to_string(i);
            if (!dataSet.HasFieldNamed(candidate)) {
                return candidate;
            }
        }
    }

    void AddDataField(const Context& ctx, size_t size, const std::string& xsdType)
    {
        // No dataset yet means the walk is still above the start node, so the field is dropped.
        if (!ctx.DataSet) {
            return;
        }
        const std::string& prefix = m_owner.m_pathPrefix;
        // The lookup path includes the elements above the start node: prefix "A" and path "B/C"
        // give "A/B/C".
        const std::string fullXPath = prefix.empty() ? ctx.Path : prefix + "/" + ctx.Path;
        const std::string& section = m_owner.m_FieldNamesSection;
        std::string name = m_owner.m_mapping.NameOfValue(section, fullXPath);
        if (name.empty() && !m_elementName.empty() && fullXPath.starts_with(m_elementName)) {
            // The retry drops the element name but keeps the separator, so with element name "A"
            // it looks up "/B/C".
            name = m_owner.m_mapping.NameOfValue(section, fullXPath.substr(m_elementName.size()));
        }
        if (name.empty()) {
            name = ctx.ElementName;
        }
        name = UniqueName(*ctx.DataSet, name);
        ImvlXSDField* field = nullptr;
        // Over 255 a blob field is made, so any size from SizeBelow above 255 avoids string
        // limits.
        if (size > kLargestStringField) {
            field = &ctx.DataSet->AddBlobField(name, size);
        } else {
            field = &ctx.DataSet->AddStringField(name, size);
        }
        field->SetXPath({ctx.Path});
        field->SetXsdType(xsdType);
        History("Create Field - nome: " + name + ", tipo: " + xsdType + ", xpath: " + ctx.Path +
                ", prefix: " + m_owner.PrefixOf(ctx.ElementName));
    }

    void RecordNamespace(const std::string& name, const TmvlXmlSchema& schema)
    {
        const std::string& uri = schema.TargetNamespace();
        // The per-element maps are overwritten, so an element name seen in two namespaces keeps
        // the last.
        const std::string declaration = m_owner.DeclarationNameOf(uri);
        m_owner.m_elementNamespaces[name] = uri;
        // "xmlns:tns" gives prefix "tns:" and plain "xmlns" gives no prefix.
        m_owner.m_elementPrefixes[name] = declaration.starts_with("xmlns:") ? declaration.substr(6) + ":" : "";
        if (uri.empty()) {
            return;
        }
        const std::string quoted = "\"" + uri + "\"";
        auto& used = m_owner.m_UsedNamespaces;
        // Each namespace URI is listed once, quoted, with the first declaration name seen for it.
        if (std::none_of(used.begin(), used.end(), [&](const auto& pair) { return pair.second == quoted; })) {
            used.emplace_back(declaration, quoted);
        }
    }

    TmvlCustomXsdDataset& m_owner;
    const std::string m_elementName;
    const std::string m_startNode;
    // Null until the start node is reached; fields and child datasets wait for it.
    TMvlXSDClientDataSet* m_root = nullptr;
    bool m_finished = false;
    size_t m_depth = 0;
    // Declaration and type nodes currently being walked, used to detect recursion.
    std::vector<const xmlNode*> m_typeStack;
};

TmvlCustomXsdDataset::TmvlCustomXsdDataset() = default;
TmvlCustomXsdDataset::~TmvlCustomXsdDataset() = default;

std::string TmvlCustomXsdDataset::RootAttributesText() const
{
    std::string text;
    // Joined with ';' and every double quote removed, so a="1" and b="2" give a=1;b=2.
    for (size_t i = 0; i < m_RootAttributes.size(); ++i) {
        if (i > 0) {
            text += ";";
        }
        text += m_RootAttributes[i];
    }
    std::erase(text, '"');
    return text;
}

void TmvlCustomXsdDataset::Clear()
{
    // Drops the built tree and what the walk recorded; configuration such as the XSD file, ignored
    // paths and the field-names section stays.
    m_dataSets.clear();
    m_XmlSchemas.clear();
    m_UsedNamespaces.clear();
    m_elementNamespaces.clear();
    m_elementPrefixes.clear();
    m_history.clear();
    m_pathPrefix.clear();
    m_generated = false;
}

void TmvlCustomXsdDataset::EmptyDataSets()
{
    // Keeps the structure and drops records and filters, so a kept tree can take a new batch
    // without another walk.
    for (const auto& dataSet : m_dataSets) {
        dataSet->ClearFilter();
        dataSet->EmptyDataSet();
    }
}

void TmvlCustomXsdDataset::LoadSchema(const std::string& fileName, const TmvlXmlSchema* includer)
{
    const std::string name = platform::ExtractFileName(fileName);
    // Schemas are told apart by file name without folder or case, so a same-named schema in
    // another folder is never loaded.
    for (const auto& loaded : m_XmlSchemas) {
        if (platform::EqualsIgnoreCase(platform::ExtractFileName(loaded->FileName()), name)) {
            return;
        }
    }
    const std::string found = platform::FindFileIgnoringCase(fileName);
    if (!platform::FileExists(found)) {
        // A missing referenced file is skipped silently; only the main file is checked, by
        // GenerateDataSets.
        return;
    }
    std::shared_ptr<const TmvlXmlSchema> schema =
        TmvlXmlSchema::Shared(found, includer ? includer->TargetNamespace() : std::string());
    const TmvlXmlSchema* added = schema.get();
    // Added before its references are loaded, so a cycle stops at the name check, and the main
    // schema stays first for Resolve and GenerateDataSets.
    m_XmlSchemas.push_back(std::move(schema));
    const std::string folder = platform::ExtractFilePath(found);
    for (const std::string& location : added->SchemaLocations()) {
        LoadSchema(platform::JoinPath(folder, platform::NativePath(location)), added);
    }
}

void TmvlCustomXsdDataset::GenerateDataSets(const std::string& elementName, const std::string& startNode)
{
    Clear();
    // Sorted here because WalkElement searches the list with binary_search.
    std::sort(m_IgnoredXPaths.begin(), m_IgnoredXPaths.end());
    m_elementName = elementName;
    // A failed walk leaves no half-built tables behind.
    const platform::ScopeFail clear([this] { Clear(); });
    if (m_XsdFile.empty()) {
        throw EmvlXSDException("Arquivo XSD não configurado.");
    }
    if (!platform::FileExists(platform::FindFileIgnoringCase(m_XsdFile))) {
        throw EmvlXSDFileNotFound("Arquivo de Schema XML não encontrado");
    }
    LoadSchema(m_XsdFile, nullptr);
    m_StartNode = startNode.empty() ? elementName : startNode;
    // The default is set only when empty and then persists into later generations.
    if (m_FieldNamesSection.empty()) {
        m_FieldNamesSection = elementName;
    }
    // The start node must be declared in some loaded schema, while the walk starts from a
    // top-level element of the main schema only.
    const bool startDeclared = std::any_of(m_XmlSchemas.begin(), m_XmlSchemas.end(),
                                           [&](const auto& schema) { return schema->DeclaresElement(m_StartNode); });
    if (!startDeclared) {
        throw EmvlXSDStartNodeNotFound(
            platform::Format("Nó de início \"%s\" não encontrado no Schema XML", m_StartNode));
    }
    const TmvlXmlSchema& main = *m_XmlSchemas.front();
    xmlNode* declaration = main.TopLevel(TmvlXmlSchema::TKind::Element, elementName);
    if (!declaration) {
        throw EmvlXSDException(platform::Format("Nome do elemento \"%s\" não encontrado no Schema XML", elementName));
    }
    XsdTreeWalker walker(*this, elementName, m_StartNode);
    walker.Run(declaration, &main);
    m_generated = true;
}

TMvlXSDClientDataSet* TmvlCustomXsdDataset::FindDataSet(std::string_view name) const
{
    // First case-insensitive match in list order, with the root first.
    for (const auto& dataSet : m_dataSets) {
        if (platform::EqualsIgnoreCase(dataSet->Name(), name)) {
            return dataSet.get();
        }
    }
    return nullptr;
}

TMvlXSDClientDataSet* TmvlCustomXsdDataset::FindDataSetByXPath(std::string_view xpath) const
{
    // Datasets without an XPath are never matched.
    for (const auto& dataSet : m_dataSets) {
        if (!dataSet->XPath().empty() && platform::EqualsIgnoreCase(dataSet->XPath(), xpath)) {
            return dataSet.get();
        }
    }
    return nullptr;
}

namespace {

const std::string& ValueOrEmpty(const std::map<std::string, std::string, std::less<>>& map, std::string_view key)
{
    // A static empty string lets callers keep the returned reference; std::less<> allows lookup by
    // string_view without a copy.
    static const std::string kNone;
    const auto found = map.find(key);
    return found == map.end() ? kNone : found->second;
}

} // namespace

const std::string& TmvlCustomXsdDataset::NamespaceOf(std::string_view elementName) const
{
    return ValueOrEmpty(m_elementNamespaces, elementName);
}

const std::string& TmvlCustomXsdDataset::PrefixOf(std::string_view elementName) const
{
    return ValueOrEmpty(m_elementPrefixes, elementName);
}

std::string TmvlCustomXsdDataset::DeclarationNameOf(std::string_view uri) const
{
    // The first schema in load order declaring the URI decides: prefix "tns" gives "xmlns:tns", an
    // empty prefix gives "xmlns", and an undeclared URI also gives "xmlns".
    for (const auto& schema : m_XmlSchemas) {
        for (const auto& [prefix, href] : schema->Declarations()) {
            if (href == uri) {
                return prefix.empty() ? "xmlns" : "xmlns:" + prefix;
            }
        }
    }
    return "xmlns";
}
