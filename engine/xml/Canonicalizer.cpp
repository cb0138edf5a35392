/*
 * Produces canonical XML bytes, without comments, for one element's subtree or for a whole libxml2
 * document. It returns no value whenever the input holds something it does not render, so the
 * caller can hand the input to a general canonicaliser. CanonicalElement and CanonicalDocument
 * each build a Writer over one output string, and Writer::Element recurses through the tree: it
 * chooses the namespace declarations, sorts the attributes, opens the element, writes the children
 * and closes it. Rendered namespaces and collected attributes live on two stacks shared across the
 * recursion, and each Element call cuts them back to the sizes it found. When a ForEach runner is
 * given, an element with at least 32 element children has those children rendered by separate
 * Writers into separate strings, which are then joined in document order.
 */
#include "engine/xml/Canonicalizer.h"

#include "engine/xml/XmlHandles.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
namespace {

// A null libxml2 string becomes an empty view, so an absent name, prefix or content compares equal
// to an empty one.
std::string_view View(const xmlChar* text)
{
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// A null namespace and an unprefixed namespace both give the empty prefix, which is how the
// default namespace is keyed in m_rendered.
std::string_view PrefixOf(const xmlNs* ns)
{
    return ns != nullptr ? View(ns->prefix) : std::string_view();
}

// The characters a text node or an attribute value must have replaced by references.
struct Specials
{
    // Being constexpr, the tables below are filled at compile time.
    constexpr explicit Specials(std::string_view chars)
    {
        for (const char c : chars) {
            Marked[static_cast<unsigned char>(c)] = true;
        }
    }
    // Indexed by the byte read as unsigned char, so bytes above 127 land in 128..255 and are never
    // marked.
    bool Marked[256] {};
};

// Text escapes &, <, > and CR. Attribute values also escape quote, tab and LF, but not >.
// Processing-instruction data escapes only CR.
constexpr Specials kTextSpecials("&<>\r");
constexpr Specials kAttributeSpecials("&<\"\t\n\r");
constexpr Specials kCarriageReturn("\r");

// Appends `text` with each special character replaced by its reference. A table, not
// find_first_of: that one searches the set once per character of the text, and text is most
// of what a lot's canonical form holds.
template <class Replace>
void AppendEscaped(std::string& out, std::string_view text, const Specials& specials, const Replace& replace)
{
    // `start` is the first byte not yet copied, so each unmarked run is appended in one call. For
    // example, "a<b" appends "a", then "&lt;", then the tail "b".
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (specials.Marked[static_cast<unsigned char>(text[at])]) {
            out.append(text, start, at - start);
            out.append(replace(text[at]));
            start = at + 1;
        }
    }
    out.append(text, start);
}

std::string_view TextReference(char c)
{
    // Reached only for bytes marked in kTextSpecials or kCarriageReturn, so the default branch is
    // taken only for CR.
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return "&#xD;";
    }
}

std::string_view AttributeReference(char c)
{
    // Reached only for bytes marked in kAttributeSpecials, so the default branch is taken only for
    // CR.
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '"':
        return "&quot;";
    case '\t':
        return "&#x9;";
    case '\n':
        return "&#xA;";
    default:
        return "&#xD;";
    }
}

// A namespace name is written as it stands, so one that would need escaping, or that the
// general canonicaliser refuses as relative, is left to it.
bool RenderableNamespace(const xmlNs* ns)
{
    const std::string_view href = View(ns->href);
    if (href.empty()) {
        // An empty name, as in an undeclaration xmlns="", is rendered as it stands.
        return true;
    }
    if (href.find_first_of("&<>\"'\r\n\t") != std::string_view::npos) {
        return false;
    }
    // Every RPS and signature of a lot repeats the same few names: each is parsed once.
    thread_local std::vector<std::pair<std::string, bool>> known;
    for (const auto& [name, renderable] : known) {
        if (name == href) {
            return renderable;
        }
    }
    XmlUriPtr uri(xmlParseURI(reinterpret_cast<const char*>(ns->href)));
    // A name is renderable only when libxml2 parses it as a URI that has a scheme. A relative
    // reference such as "a/b" has no scheme, and so does a name that fails to parse.
    const bool renderable = uri && uri->scheme != nullptr;
    constexpr size_t kKept = 16;
    // When the cache is full, the oldest entry is dropped before the new one is added.
    if (known.size() == kKept) {
        known.erase(known.begin());
    }
    known.emplace_back(href, renderable);
    return renderable;
}

bool IsXmlNamespace(const xmlNs* ns)
{
    // Matches on the namespace name, not on the prefix.
    return ns != nullptr && xmlStrEqual(ns->href, XML_XML_NAMESPACE);
}

// Views into libxml2's strings; they stay valid only while the document is alive and unchanged.
struct Declared
{
    std::string_view Prefix;
    std::string_view Href;
};

// Writes canonical bytes into m_out. The two stacks hold the state that is in scope for the
// element currently open.
class Writer
{
public:
    // m_forEach stays null when the options carry no runner, which turns splitting off.
    Writer(const CanonicalOptions& options, std::string& out)
        : m_form(options.Form)
        , m_excluded(options.Excluded)
        , m_filled(options.Filled)
        , m_fillText(options.FillText)
        , m_filledAt(options.FilledAt)
        , m_forEach(options.ForEach ? &options.ForEach : nullptr)
        , m_out(out)
    { }

    // A writer of one child of the element `parent` is writing, with the namespaces rendered
    // so far, for another thread. It never splits again.
    Writer(const Writer& parent, std::string& out)
        : m_form(parent.m_form)
        , m_excluded(parent.m_excluded)
        , m_filled(parent.m_filled)
        , m_fillText(parent.m_fillText)
        , m_filledAt(nullptr)
        , m_forEach(nullptr)
        , m_out(out)
        , m_rendered(parent.m_rendered)
    { }

    bool Element(const xmlNode* node, bool apex)
    {
        // Both marks are taken before anything is pushed. The stacks are cut back to them whether
        // or not rendering succeeds, so the caller sees its own scope again. Bytes written before
        // a refusal are discarded by the callers, which then return no value.
        const size_t namespaceMark = m_rendered.size();
        const size_t attributeMark = m_attributes.size();
        const bool written = Namespaces(node, apex, namespaceMark) && Attributes(node, apex, attributeMark) &&
            Open(node, namespaceMark, attributeMark) && Children(node) && Close(node);
        m_rendered.resize(namespaceMark);
        m_attributes.resize(attributeMark);
        return written;
    }

    bool ProcessingInstruction(const xmlNode* node)
    {
        // Written as <?target data?>; the space and the data are left out when the data is empty.
        m_out += "<?";
        m_out += View(node->name);
        if (const std::string_view data = View(node->content); !data.empty()) {
            m_out += ' ';
            AppendEscaped(m_out, data, kCarriageReturn, TextReference);
        }
        m_out += "?>";
        return true;
    }

private:
    std::string_view RenderedHref(std::string_view prefix, size_t below) const
    {
        // Walks from the top of the stack down, so the nearest ancestor's declaration of a prefix
        // wins. With none found, the empty view it returns matches an empty default href.
        for (size_t i = below; i > 0; --i) {
            if (m_rendered[i - 1].Prefix == prefix) {
                return m_rendered[i - 1].Href;
            }
        }
        return {};
    }

    bool Candidate(const xmlNs* ns, size_t mark)
    {
        // A null namespace is offered as prefix "" with href "". It survives the unchanged-check
        // only when an ancestor rendered a non-empty default, which yields xmlns="".
        return Candidate(PrefixOf(ns), ns != nullptr ? View(ns->href) : std::string_view(), ns, mark);
    }

    bool Candidate(std::string_view prefix, std::string_view href, const xmlNs* ns, size_t mark)
    {
        // The xml prefix is bound implicitly and is never declared.
        if (prefix == "xml") {
            return true;
        }
        // Only this element's own entries, at mark and above, are checked. The first one pushed
        // for a prefix wins, and in inclusive form that comes from the nearest scope, because
        // scopes are walked from the element outward.
        for (size_t i = mark; i < m_rendered.size(); ++i) {
            if (m_rendered[i].Prefix == prefix) {
                return true; // the nearest declaration was taken already
            }
        }
        if (ns != nullptr && !RenderableNamespace(ns)) {
            return false;
        }
        m_rendered.push_back({prefix, href});
        return true;
    }

    // Leaves above `mark` the namespace nodes this element renders, in output order.
    bool Namespaces(const xmlNode* node, bool apex, size_t mark)
    {
        // The general canonicaliser refuses any element declaring a relative namespace name,
        // used or not; declining sends such a document to it.
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
            if (!RenderableNamespace(ns)) {
                return false;
            }
        }
        // For the apex, inclusive form also gathers the declarations of every element ancestor,
        // because nothing above the apex renders them. The loop stops at the document node.
        if (m_form == CanonicalForm::Inclusive) {
            for (const xmlNode* scope = node; scope != nullptr && scope->type == XML_ELEMENT_NODE;
                 scope = apex ? scope->parent : nullptr) {
                for (const xmlNs* ns = scope->nsDef; ns != nullptr; ns = ns->next) {
                    if (!Candidate(ns, mark)) {
                        return false;
                    }
                }
            }
        } else {
            // Exclusive form offers only the element's own namespace and those of its namespaced
            // attributes.
            if (!Candidate(node->ns, mark)) {
                return false;
            }
            for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
                if (attribute->ns != nullptr && !Candidate(attribute->ns, mark)) {
                    return false;
                }
            }
        }
        // A candidate whose href equals what an ancestor already rendered for that prefix is
        // dropped. For example, if the parent wrote xmlns:a="urn:x" and this element also maps a
        // to urn:x, nothing is written here.
        const auto unchanged = [&](const Declared& declared) {
            return RenderedHref(declared.Prefix, mark) == declared.Href;
        };
        m_rendered.erase(
            std::remove_if(m_rendered.begin() + static_cast<std::ptrdiff_t>(mark), m_rendered.end(), unchanged),
            m_rendered.end());
        // Sorted by prefix; the default namespace has the empty prefix, so it comes first.
        std::sort(m_rendered.begin() + static_cast<std::ptrdiff_t>(mark), m_rendered.end(),
                  [](const Declared& a, const Declared& b) { return a.Prefix < b.Prefix; });
        return true;
    }

    bool Attributes(const xmlNode* node, bool apex, size_t mark)
    {
        // This element's attributes are pushed above the mark.
        for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            m_attributes.push_back(attribute);
        }
        // An apex cut out of its document keeps the xml:lang, xml:space... its ancestors give it.
        if (apex && m_form == CanonicalForm::Inclusive) {
            for (const xmlNode* ancestor = node->parent; ancestor && ancestor->type == XML_ELEMENT_NODE;
                 ancestor = ancestor->parent) {
                for (const xmlAttr* attribute = ancestor->properties; attribute; attribute = attribute->next) {
                    if (!IsXmlNamespace(attribute->ns)) {
                        continue;
                    }
                    // An inherited xml:* attribute is added only when none of the same local name
                    // is already above the mark. Ancestors are walked nearest first, so the
                    // nearest value wins.
                    const bool present =
                        std::any_of(m_attributes.begin() + static_cast<std::ptrdiff_t>(mark), m_attributes.end(),
                                    [&](const xmlAttr* own) {
                                        return IsXmlNamespace(own->ns) && xmlStrEqual(own->name, attribute->name);
                                    });
                    if (!present) {
                        m_attributes.push_back(attribute);
                    }
                }
            }
        }
        // Sorted by namespace name, then by local name; unqualified attributes have the empty
        // namespace name and sort first.
        std::sort(m_attributes.begin() + static_cast<std::ptrdiff_t>(mark), m_attributes.end(),
                  [](const xmlAttr* a, const xmlAttr* b) {
                      const std::string_view aNs = a->ns ? View(a->ns->href) : std::string_view();
                      const std::string_view bNs = b->ns ? View(b->ns->href) : std::string_view();
                      return aNs != bNs ? aNs < bNs : View(a->name) < View(b->name);
                  });
        return true;
    }

    void QualifiedName(const xmlNs* ns, const xmlChar* name)
    {
        // A prefix is written only when it is non-empty.
        if (const std::string_view prefix = PrefixOf(ns); !prefix.empty()) {
            m_out += prefix;
            m_out += ':';
        }
        m_out += View(name);
    }

    bool AttributeValue(const xmlAttr* attribute)
    {
        // libxml2 keeps an attribute value as child nodes; any child that is not text makes the
        // writer decline.
        for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
            if (part->type != XML_TEXT_NODE) {
                return false;
            }
            AppendEscaped(m_out, View(part->content), kAttributeSpecials, AttributeReference);
        }
        return true;
    }

    bool Open(const xmlNode* node, size_t namespaceMark, size_t attributeMark)
    {
        m_out += '<';
        QualifiedName(node->ns, node->name);
        // Namespace declarations are written before attributes, both in the order their stacks
        // were sorted.
        for (size_t i = namespaceMark; i < m_rendered.size(); ++i) {
            m_out += m_rendered[i].Prefix.empty() ? " xmlns" : " xmlns:";
            m_out += m_rendered[i].Prefix;
            m_out += "=\"";
            m_out += m_rendered[i].Href;
            m_out += '"';
        }
        for (size_t i = attributeMark; i < m_attributes.size(); ++i) {
            m_out += ' ';
            QualifiedName(m_attributes[i]->ns, m_attributes[i]->name);
            m_out += "=\"";
            if (!AttributeValue(m_attributes[i])) {
                return false;
            }
            m_out += '"';
        }
        m_out += '>';
        return true;
    }

    bool Children(const xmlNode* node)
    {
        // The filled element's real children are ignored and FillText is written in their place.
        // Its offset is recorded first, so a caller can later splice another text at the same
        // point.
        if (node == m_filled) {
            if (m_filledAt != nullptr) {
                *m_filledAt = m_out.size();
            }
            AppendEscaped(m_out, m_fillText, kTextSpecials, TextReference);
            return true;
        }
        // Splitting happens only in the top-level Writer, since child Writers have a null
        // m_forEach.
        if (m_forEach != nullptr && ManyElementChildren(node)) {
            return ChildrenApart(node);
        }
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (!Child(child)) {
                return false;
            }
        }
        return true;
    }

    // Below this many element children a thread costs more than it saves.
    static bool ManyElementChildren(const xmlNode* node)
    {
        constexpr size_t kEnough = 32;
        size_t elements = 0;
        // Counting stops at 32, so an element with thousands of children is not fully scanned. The
        // result is true only when 32 element children were found.
        for (const xmlNode* child = node->children; child != nullptr && elements < kEnough; child = child->next) {
            elements += child->type == XML_ELEMENT_NODE ? 1 : 0;
        }
        return elements == kEnough;
    }

    bool ChildrenApart(const xmlNode* node)
    {
        std::vector<const xmlNode*> children;
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            children.push_back(child);
        }
        // Each child gets its own string and its own flag, so concurrent jobs write to distinct
        // slots. vector<char> is used rather than vector<bool> because neighbouring bools can
        // share a byte.
        std::vector<std::string> pieces(children.size());
        std::vector<char> written(children.size(), 0);
        (*m_forEach)(children.size(), [&](size_t index) {
            // The child Writer starts from a copy of the rendered namespaces, so it still drops
            // declarations that ancestors already wrote.
            Writer piece(*this, pieces[index]);
            written[index] = piece.Child(children[index]) ? 1 : 0;
        });
        // Joined in document order after the runner returns; one failed child declines the whole
        // element.
        for (size_t i = 0; i < children.size(); ++i) {
            if (!written[i]) {
                return false;
            }
            m_out += pieces[i];
        }
        return true;
    }

    bool Child(const xmlNode* child)
    {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            // The excluded element is skipped together with its subtree, and that counts as
            // success.
            return child == m_excluded || Element(child, false);
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            // CDATA is written as escaped text, with no CDATA markers.
            AppendEscaped(m_out, View(child->content), kTextSpecials, TextReference);
            return true;
        case XML_COMMENT_NODE:
            return true;
        case XML_PI_NODE:
            return ProcessingInstruction(child);
        // Any other node kind makes the writer decline.
        default:
            return false;
        }
    }

    bool Close(const xmlNode* node)
    {
        m_out += "</";
        QualifiedName(node->ns, node->name);
        m_out += '>';
        return true;
    }

    CanonicalForm m_form;
    const xmlNode* m_excluded;
    const xmlNode* m_filled;
    std::string_view m_fillText;
    size_t* m_filledAt;
    // Null in child Writers and when no runner was given.
    const std::function<void(size_t, const std::function<void(size_t)>&)>* m_forEach;
    std::string& m_out;
    std::vector<Declared> m_rendered;         // namespace nodes rendered by the open elements
    std::vector<const xmlAttr*> m_attributes; // attributes of the open elements, sorted per element
};

} // namespace

std::optional<std::string> CanonicalElement(const xmlNode* apex, const CanonicalOptions& options)
{
    // Only a DTD can leave entity references in a parsed document, and the general
    // canonicaliser fails on one anywhere in it, not only in the part it renders.
    if (apex == nullptr || apex->type != XML_ELEMENT_NODE || apex->doc == nullptr || apex->doc->intSubset != nullptr ||
        apex->doc->extSubset != nullptr) {
        return std::nullopt;
    }
    std::string out;
    Writer writer(options, out);
    // An excluded apex renders as an empty string, which is a value, not a refusal.
    if (apex == options.Excluded) {
        return out;
    }
    if (!writer.Element(apex, true)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> CanonicalDocument(const xmlDoc* doc, const CanonicalOptions& options)
{
    if (doc == nullptr || doc->intSubset != nullptr || doc->extSubset != nullptr) {
        return std::nullopt;
    }
    std::string out;
    Writer writer(options, out);
    bool afterRoot = false;
    // Only the document's top-level children are walked here; each element among them is rendered
    // as an apex.
    for (const xmlNode* child = doc->children; child != nullptr; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            // An excluded root is not written, but it still marks the point after which
            // instructions get a leading newline.
            if (child != options.Excluded && !writer.Element(child, true)) {
                return std::nullopt;
            }
            afterRoot = true;
            break;
        case XML_PI_NODE:
            // An instruction before the root is followed by a newline, and one after it is
            // preceded by one.
            if (afterRoot) {
                out += '\n';
            }
            writer.ProcessingInstruction(child);
            if (!afterRoot) {
                out += '\n';
            }
            break;
        case XML_COMMENT_NODE:
            break;
        // Any other top-level node kind declines.
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace engine
