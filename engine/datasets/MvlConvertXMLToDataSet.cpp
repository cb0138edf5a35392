/*
 * Reads an XML document into the generated dataset tree, giving one record to each occurrence of
 * an element that has its own dataset. LoadXml parses the text and passes the root element to a
 * reader that checks its name against the first dataset and inserts a root record. The reader then
 * walks the elements depth first, carrying a slash-joined path of element names. An element whose
 * path names a dataset gets a new record there, and that dataset must have the current dataset as
 * its master. Other elements and attributes go into the current dataset's field whose XPath list
 * holds the path. Every structural mismatch is raised as EmvlXSDEmptyParent with the same fixed
 * message.
 */
#include "engine/datasets/MvlConvertXMLToDataSet.h"

#include "engine/base/mvlExceptions.h"
#include "engine/datasets/mvlNFSeXsdCustomDataset.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

namespace {

constexpr const char* kMismatch = "Estrutura do XML não corresponde à estrutura da lista de datasets gerada";

class XmlTreeReader
{
public:
    explicit XmlTreeReader(TmvlCustomXsdDataset& owner)
        : m_owner(owner)
    { }

    void Read(xmlNode* rootElement)
    {
        // LoadXml has already refused an empty list, so index 0, the root dataset, exists here.
        TMvlXSDClientDataSet& root = *m_owner.DataSets().front();
        const std::string name = engine::ToString(rootElement->name);
        if (name != root.Name()) {
            throw EmvlXSDEmptyParent(kMismatch);
        }
        m_rootElement = rootElement;
        // The root record stays open until its whole subtree is filled, so root attributes and
        // leaves land in it before Post.
        root.InsertRecord();
        Fill(rootElement, name, root);
        root.Post();
    }

private:
    // Prefixes are left out of the running path: the tree knows elements by their names, and
    // a document written with prefixes must read back into the same fields.
    void Fill(xmlNode* element, const std::string& path, TMvlXSDClientDataSet& dataSet)
    {
        // Attributes are stored under the element path plus "/@name", e.g. Id on "Lote/Rps" is
        // looked up as "Lote/Rps/@Id".
        for (xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
            if (element == m_rootElement && IsRootAttribute(attribute)) {
                continue;
            }
            // xmlNodeListGetString joins the attribute's text children into one string, held by
            // XmlCharPtr.
            engine::XmlCharPtr value(xmlNodeListGetString(element->doc, attribute->children, 1));
            Store(dataSet, path + "/@" + engine::ToString(attribute->name), engine::ToString(value.get()));
        }
        bool hasElements = false;
        for (xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) {
                continue;
            }
            hasElements = true;
            const std::string childPath = path + "/" + engine::ToString(child->name);
            TMvlXSDClientDataSet* childSet = m_owner.FindDataSetByXPath(childPath);
            if (childSet) {
                // A dataset found by path but hung under another master means the document nests
                // it where the tree does not.
                if (childSet->MasterDataSet() != &dataSet) {
                    throw EmvlXSDEmptyParent(kMismatch);
                }
                childSet->InsertRecord();
                Fill(child, childPath, *childSet);
                childSet->Post();
            } else {
                // An element without its own dataset writes its children into the current dataset,
                // with its name kept in their paths.
                Fill(child, childPath, dataSet);
            }
        }
        // Only an element with no child elements yields a value, so text mixed between child
        // elements is dropped.
        if (!hasElements) {
            Store(dataSet, path, LeafText(element));
        }
    }

    // The root attributes the mapping sets on every document are no data of the tree.
    bool IsRootAttribute(const xmlAttr* attribute) const
    {
        std::string name = engine::ToString(attribute->name);
        // A prefixed attribute is compared as "prefix:name", e.g. "xsi:schemaLocation".
        if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
            name = engine::ToString(attribute->ns->prefix) + ":" + name;
        }
        for (const std::string& line : m_owner.RootAttributes()) {
            // Each root attribute line is read as "name=value", and only the trimmed text before
            // the first "=" is compared, ignoring case. A line without "=" is compared whole.
            if (platform::EqualsIgnoreCase(platform::Trim(line.substr(0, line.find('='))), name)) {
                return true;
            }
        }
        return false;
    }

    static std::string LeafText(const xmlNode* element)
    {
        std::string text;
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (child->type == XML_CDATA_SECTION_NODE) {
                // CDATA is put back inside its markers, so the stored value keeps them. Comments
                // and other node kinds add nothing.
                text += "<![CDATA[" + engine::ToString(child->content) + "]]>";
            } else if (child->type == XML_TEXT_NODE) {
                text += engine::ToString(child->content);
            }
        }
        return text;
    }

    void Store(TMvlXSDClientDataSet& dataSet, const std::string& path, const std::string& value)
    {
        ImvlXSDField* field = dataSet.FindFieldByXPath(path);
        if (field) {
            // An empty value leaves the field as it was rather than clearing it.
            if (!value.empty()) {
                field->SetAsString(value);
            }
            return;
        }
        // An empty element the tree has no field for holds nothing to lose.
        if (!value.empty() && !m_owner.IgnoreUnknownElements()) {
            throw EmvlXSDEmptyParent(kMismatch);
        }
    }

    TmvlCustomXsdDataset& m_owner;
    const xmlNode* m_rootElement = nullptr;
};

} // namespace

void TMvlConvertXMLToDataSet::LoadXml(std::string_view xml)
{
    // Fails on both a tree not yet generated and a generated tree with no datasets.
    if (!Owner().Generated() || Owner().DataSets().empty()) {
        throw EmvlXSDException("Dataset ainda não foi criado");
    }
    if (platform::Trim(xml).empty()) {
        throw EmvlXSDException("XML está vazio.");
    }
    TmvlXPath document;
    // The reader holds raw xmlNode pointers into this document, so it must stay alive until Read
    // returns.
    document.LoadXML(xml);
    XmlTreeReader reader(Owner());
    reader.Read(xmlDocGetRootElement(document.Document()));
}
