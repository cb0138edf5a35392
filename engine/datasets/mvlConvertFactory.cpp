/*
 * Turns a filled tree of XSD client datasets into a libxml2 document. GetXmlDocument first checks
 * that the owner has generated a non-empty dataset list. XmlTreeWriter then makes the root element
 * from the first dataset, with its namespace and the configured root attributes. It walks that
 * dataset's records, following link fields into child datasets and writing each data field at its
 * XPath, taken relative to the dataset and placed under the record's position. m_nodes maps every
 * positioned path to the node made for it, so fields of one record share their elements. GetXml
 * serializes that document with the owner's XMLHeader in front.
 */
#include "engine/datasets/mvlConvertFactory.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlNFSeXsdCustomDataset.h"
#include "engine/xml/XmlHandles.h"
#include "platform/Format.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// The pointer is only valid while `text` lives, so temporaries passed in must be used within the
// same call expression.
const xmlChar* X(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// The path with a leading occurrence of the other path taken out.
std::string RemovePath(const std::string& path, const std::string& leading)
{
    if (leading.empty()) {
        return path;
    }
    // "/Nfse/Registro[]/Numero" with leading "/Nfse/Registro[]" gives "/Numero"; a leading part
    // found further in is cut out of the middle instead.
    if (path.starts_with(leading)) {
        return path.substr(leading.size());
    }
    const size_t at = path.find(leading);
    return at == std::string::npos ? path : path.substr(0, at) + path.substr(at + leading.size());
}

// Drops the record position from a path step: "Registro[3]" gives "Registro"; a step without "["
// is returned whole.
std::string StepName(std::string_view step)
{
    const size_t bracket = step.find('[');
    return std::string(bracket == std::string_view::npos ? step : step.substr(0, bracket));
}

// Builds one document from the owner's dataset tree; Build moves the document out, and m_root and
// m_nodes point into it.
class XmlTreeWriter
{
public:
    explicit XmlTreeWriter(TmvlCustomXsdDataset& owner)
        : m_owner(owner)
    { }

    engine::XmlDocPtr Build()
    {
        // GetXmlDocument runs CheckDataSets before this, so the list is not empty and its first
        // dataset is the root.
        TMvlXSDClientDataSet& root = *m_owner.DataSets().front();
        m_doc.reset(xmlNewDoc(X("1.0")));
        if (!m_doc) {
            throw std::bad_alloc();
        }
        const std::string& name = root.Name();
        const std::string& uri = m_owner.NamespaceOf(name);
        m_root = xmlNewDocNode(m_doc.get(), nullptr, X(name), nullptr);
        xmlDocSetRootElement(m_doc.get(), m_root);
        // With prefixes, the root's namespace comes through DeclareOnRoot; otherwise a default
        // namespace is declared only when the root has a URI.
        if (m_owner.UseNamespacePrefixes()) {
            m_root->ns = DeclareOnRoot(uri, m_owner.PrefixOf(name));
        } else if (!uri.empty()) {
            m_root->ns = xmlNewNs(m_root, X(uri), nullptr);
        }
        // Each entry is "name=value"; every double quote is removed from the value, so
        // `versao="2.04"` sets versao to 2.04, and entries without "=" are skipped.
        for (const std::string& line : m_owner.RootAttributes()) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string value = line.substr(equals + 1);
            std::erase(value, '"');
            SetRootAttribute(line.substr(0, equals), value);
        }
        // The root is known by its bare name, so a path whose first step is that name resolves to
        // the root instead of making a second element.
        m_nodes.emplace(name, m_root);
        // The root dataset has no master, so it starts with an empty position and nothing to come
        // back from.
        WriteDataSet(root, "", nullptr);
        return std::move(m_doc);
    }

private:
    // Prefix "p:" or "" for a default namespace.
    xmlNs* DeclareOnRoot(const std::string& uri, const std::string& prefix)
    {
        // Strips the trailing colon: "p:" gives "p"; an empty prefix stands for the default
        // namespace.
        const std::string bare = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
        // An existing declaration with the same prefix is reused whatever its URI, so the first
        // URI declared for a prefix wins.
        for (xmlNs* ns = m_root->nsDef; ns != nullptr; ns = ns->next) {
            if (engine::ToString(ns->prefix) == bare) {
                return ns;
            }
        }
        // No URI and no prefix: the element stays without a namespace.
        if (uri.empty() && bare.empty()) {
            return nullptr;
        }
        return xmlNewNs(m_root, X(uri), bare.empty() ? nullptr : X(bare));
    }

    void SetRootAttribute(const std::string& name, const std::string& value)
    {
        // Namespace declarations among the root attributes become real declarations, so the
        // document's own elements and attributes can use them.
        if (name == "xmlns") {
            // A default namespace is only taken when the root has none yet; a later "xmlns" line
            // is ignored.
            if (m_root->ns == nullptr) {
                m_root->ns = xmlNewNs(m_root, X(value), nullptr);
            }
            return;
        }
        if (name.starts_with("xmlns:")) {
            // "xmlns:" is six characters, so "xmlns:xsi" declares prefix "xsi".
            xmlNewNs(m_root, X(value), X(name.substr(6)));
            return;
        }
        // A prefixed attribute such as "xsi:schemaLocation" is set in its namespace only if that
        // prefix was declared by an earlier root attribute; otherwise it falls through and is set
        // under its full name.
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            if (xmlNs* ns = xmlSearchNs(m_doc.get(), m_root, X(name.substr(0, colon)))) {
                xmlSetNsProp(m_root, ns, X(name.substr(colon + 1)), X(value));
                return;
            }
        }
        xmlSetProp(m_root, X(name), X(value));
    }

    // Writes every record of the dataset, from First to Eof, leaving its cursor at Eof.
    void WriteDataSet(TMvlXSDClientDataSet& dataSet, const std::string& masterPosition,
                      const TMvlXSDClientDataSet* cameFrom)
    {
        const TMvlXSDClientDataSet* master = dataSet.MasterDataSet();
        dataSet.First();
        while (!dataSet.Eof()) {
            // The hook sees each record before any of its fields is written.
            if (m_owner.OnBeforeReadRecord) {
                m_owner.OnBeforeReadRecord(dataSet);
            }
            std::string position;
            // A record of a detail dataset is placed at its master's position plus its own path,
            // relative to the master's: master "/A", dataset "/A/B", masterPosition "" and RecNo 2
            // give "/B[2]"; without a master the position stays empty.
            if (master) {
                position = masterPosition + RemovePath(dataSet.XPath(), master->XPath()) + "[" +
                    std::to_string(dataSet.RecNo()) + "]";
            }
            for (const auto& field : dataSet.Fields()) {
                // Fields are handled in dataset order, and elements are appended as they are made,
                // so that order decides element order; Handle fields are never written.
                switch (field->Role()) {
                case ImvlXSDField::TRole::Handle:
                    break;
                case ImvlXSDField::TRole::Link:
                    WriteLink(static_cast<TMvlFieldLink&>(*field), dataSet, position, cameFrom);
                    break;
                case ImvlXSDField::TRole::Data:
                    if (field->GenerateFieldInXML()) {
                        WriteField(*field, dataSet, position);
                    }
                    break;
                }
            }
            dataSet.Next();
        }
    }

    void WriteLink(const TMvlFieldLink& link, TMvlXSDClientDataSet& dataSet, const std::string& position,
                   const TMvlXSDClientDataSet* cameFrom)
    {
        if (link.XPath().empty()) {
            throw EmvlXSDException(platform::Format("XPath para o campo \"%s\" está vazio.", link.FieldName()));
        }
        // The last XPath of the link names the child dataset; a link to no known dataset writes
        // nothing.
        TMvlXSDClientDataSet* child = m_owner.FindDataSetByXPath(link.XPath().back());
        if (!child) {
            return;
        }
        // A bidirectional link back to the dataset it was reached from is skipped, otherwise A and
        // B would call each other without end.
        if (link.Bidirecional() && cameFrom && child->Name() == cameFrom->Name()) {
            return;
        }
        TMvlXSDClientDataSet* association =
            child->AssociationName().empty() ? nullptr : m_owner.FindDataSet(child->AssociationName());
        // An association dataset that is not the child's master ties records many-to-many, so the
        // child is filtered for this record and the filter is cleared afterwards, before the next
        // record or link can reach the same child.
        const bool filter = association && association->MasterDataSet() != child;
        if (filter) {
            FilterByAssociation(*child, *association, dataSet);
        }
        WriteDataSet(*child, position, &dataSet);
        if (filter) {
            child->ClearFilter();
        }
    }

    // The child keeps only the records the associative dataset ties to the current record.
    static void FilterByAssociation(TMvlXSDClientDataSet& child, const TMvlXSDClientDataSet& association,
                                    const TMvlXSDClientDataSet& current)
    {
        const ImvlXSDField* own = association.FindField("Handle_" + current.Name());
        const ImvlXSDField* other = association.FindField("Handle_" + child.Name());
        if (!own || !other) {
            throw EmvlXSDException("Erro ao filtrar associação bidirecional");
        }
        const std::string& handle = current.HandleField()->AsString();
        std::set<std::string> handles;
        const engine::MemoryTable& table = association.Table();
        for (size_t i = 0; i < table.TotalRecordCount(); ++i) {
            if (table.ValueAt(i, own->Index()) == handle) {
                handles.insert(table.ValueAt(i, other->Index()));
            }
        }
        child.FilterHandles(std::move(handles));
    }

    void WriteField(ImvlXSDField& field, const TMvlXSDClientDataSet& dataSet, const std::string& position)
    {
        const auto& xpaths = field.XPath();
        if (xpaths.empty() || xpaths.front().empty()) {
            throw EmvlXSDException(platform::Format("XPath para o campo \"%s\" está vazio.", field.FieldName()));
        }
        // One XPath means index 0; with more, OnBeforeGenerateNode must pick one, and -1 or an
        // index outside the list is an error.
        int chosen = 0;
        if (xpaths.size() > 1) {
            if (!m_owner.OnBeforeGenerateNode) {
                throw EmvlXSDException(platform::Format("Campo \"%s\" possui mais de um XPath.", field.FieldName()));
            }
            m_owner.OnBeforeGenerateNode(field, chosen);
            if (chosen == -1) {
                throw EmvlXSDException(platform::Format("XPath não escolhido para o campo \"%s\".", field.FieldName()));
            }
            if (chosen < 0 || static_cast<size_t>(chosen) >= xpaths.size()) {
                throw EmvlXSDException(
                    platform::Format("XPath escolhido para o campo \"%s\" inexistente.", field.FieldName()));
            }
        }
        // Position "/B[2]", dataset XPath "/A/B" and field XPath "/A/B/C" give target "/B[2]/C".
        const std::string target = position + RemovePath(xpaths[static_cast<size_t>(chosen)], dataSet.XPath());
        CreatePath(target, field.AsString());
    }

    void CreatePath(const std::string& target, const std::string& value)
    {
        std::vector<std::string_view> steps;
        // Splits on "/" and drops empty steps: "/B[2]/C" gives "B[2]" and "C"; when no slash is
        // left, min clamps npos to the end.
        for (size_t start = 0; start <= target.size();) {
            const size_t end = std::min(target.find('/', start), target.size());
            if (end > start) {
                steps.emplace_back(std::string_view(target).substr(start, end - start));
            }
            start = end + 1;
        }
        // A path ending in "/" names no value for its last step.
        const bool valued = !target.empty() && target.back() != '/';
        std::string partial;
        xmlNode* parent = m_root;
        size_t first = 0;
        // The fields of a record share their parent, made by the first of them: start there.
        if (steps.size() > 1) {
            const std::string parentPath = Joined(steps, steps.size() - 1);
            if (const auto found = m_nodes.find(parentPath); found != m_nodes.end()) {
                parent = found->second;
                partial = parentPath;
                first = steps.size() - 1;
            }
        }
        // Walks the steps, reusing any node already made for the path so far and making the rest.
        for (size_t i = first; i < steps.size(); ++i) {
            const std::string_view step = steps[i];
            if (!partial.empty()) {
                partial += '/';
            }
            partial += step;
            const auto found = m_nodes.find(partial);
            if (found != m_nodes.end()) {
                parent = found->second;
                continue;
            }
            // An "@" step sets an attribute on the current element; the path is then mapped to
            // that element, so a later field with the same attribute path does not set it again.
            if (step.front() == '@') {
                xmlSetProp(parent, X(std::string(step.substr(1))), X(value));
                m_nodes.emplace(partial, parent);
                continue;
            }
            // The element name drops the position, which lives only in the m_nodes key, so "B[1]"
            // and "B[2]" become two sibling B elements.
            xmlNode* element = NewElement(parent, StepName(step));
            m_nodes.emplace(partial, element);
            // Only the last step receives the value; elements made on the way stay without text.
            if (valued && i + 1 == steps.size()) {
                SetValue(element, value);
            }
            parent = element;
        }
    }

    // The first `count` steps joined by "/", as the nodes made are known by.
    static std::string Joined(const std::vector<std::string_view>& steps, size_t count)
    {
        std::string joined;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) {
                joined += '/';
            }
            joined += steps[i];
        }
        return joined;
    }

    xmlNode* NewElement(xmlNode* parent, const std::string& name)
    {
        // The namespace is looked up by the bare element name.
        const std::string& uri = m_owner.NamespaceOf(name);
        xmlNode* element = xmlNewDocNode(m_doc.get(), nullptr, X(name), nullptr);
        if (!element) {
            throw std::bad_alloc();
        }
        xmlAddChild(parent, element);
        if (m_owner.UseNamespacePrefixes()) {
            element->ns = DeclareOnRoot(uri, m_owner.PrefixOf(name));
            return element;
        }
        // Without prefixes the element reuses the default namespace in scope at its parent when
        // the URI matches, and stays unqualified when both are empty.
        xmlNs* inScope = xmlSearchNs(m_doc.get(), parent, nullptr);
        const std::string_view current =
            inScope != nullptr && inScope->href != nullptr ? reinterpret_cast<const char*>(inScope->href) : "";
        if (current == uri) {
            element->ns = uri.empty() ? nullptr : inScope;
        } else {
            // An element of another namespace than its parent's default declares its own.
            element->ns = xmlNewNs(element, X(uri), nullptr);
        }
        return element;
    }

    void SetValue(xmlNode* element, const std::string& value)
    {
        // An empty value adds no child, leaving an empty element.
        if (value.empty()) {
            return;
        }
        // "<![CDATA[x]]>" becomes a CDATA section holding "x"; the length check keeps the opening
        // and closing markers from overlapping.
        if (value.size() >= kCDataOpen.size() + kCDataClose.size() && value.starts_with(kCDataOpen) &&
            value.ends_with(kCDataClose)) {
            const std::string inner =
                value.substr(kCDataOpen.size(), value.size() - kCDataOpen.size() - kCDataClose.size());
            xmlAddChild(element, xmlNewCDataBlock(m_doc.get(), X(inner), static_cast<int>(inner.size())));
            return;
        }
        // Any other value becomes a text node, which libxml2 escapes when the document is
        // serialized.
        xmlAddChild(element, xmlNewDocTextLen(m_doc.get(), X(value), static_cast<int>(value.size())));
    }

    TmvlCustomXsdDataset& m_owner;
    engine::XmlDocPtr m_doc;
    xmlNode* m_root = nullptr;
    // Every node made so far, by its path with record positions; a later field of the same
    // record finds its element here instead of making a second one.
    std::unordered_map<std::string, xmlNode*> m_nodes;
};

} // namespace

void TmvlConvertFactory::CheckDataSets() const
{
    // The tree must have been generated before it is checked for emptiness, so each failure gets
    // its own message.
    if (!m_owner.Generated()) {
        throw EmvlXSDException("Datasets não foram gerados.");
    }
    if (m_owner.DataSets().empty()) {
        throw EmvlXSDException("Não há datasets na lista.");
    }
}

std::string TmvlConvertFactory::GetXml()
{
    // The document returned by GetXmlDocument is freed at the end of this statement, after
    // serialization.
    return m_owner.XMLHeader() + engine::DocumentXml(GetXmlDocument().get(), false);
}

engine::XmlDocPtr TmvlConvertFactory::GetXmlDocument()
{
    CheckDataSets();
    XmlTreeWriter writer(m_owner);
    return writer.Build();
}
