/*
 * Signs NFSe XML with enveloped XML-DSig through XmlSigner. It can fill Signature skeletons
 * already in a document, add skeletons from a template next to chosen elements and sign them, or
 * split a ListaRps into one document per RPS. The text entry points parse with ParseOrFail, work
 * on the tree, and serialise it back, adding an XML declaration only when the source had one.
 * Targets are found by the value of a caller-named Id attribute, and duplicate values are refused
 * before signing. In the signing entry points, signature exceptions pass through and any other
 * std::exception is rewrapped as EmvlNFSeSignatureException with its message.
 */
#include "engine/crypto/mvlAssinadorNFSeX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/crypto/mvlSigningDocument.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <map>
#include <optional>
#include <set>

namespace engine {
namespace {

constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kListaRpsInvalida = "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo "
                                               "com o campo ListaRps do tipo complexo tcLoteRps)";

// Only reinterprets the pointer without copying; libxml2 strings are UTF-8 bytes, so the same
// storage serves both types.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Compares the local name and the namespace URI, so any prefix matches; a node without a namespace
// is rejected before ns is dereferenced.
bool IsDsig(const xmlNode* node, const char* localName)
{
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, X(localName)) && node->ns &&
        xmlStrEqual(node->ns->href, X(kDsigNamespace));
}

// Joins the attribute's child text nodes into one string with entities substituted (the final 1);
// the owning handle frees the libxml2 buffer.
std::string AttributeText(xmlAttr* attribute)
{
    XmlCharPtr value(xmlNodeListGetString(attribute->doc, attribute->children, 1));
    return ToString(value.get());
}

// Scans direct children only, and a null parent yields null, so calls can be nested (Reference
// inside SignedInfo) without a check in between.
xmlNode* FindDsigChild(xmlNode* parent, const char* name)
{
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (IsDsig(child, name)) {
            return child;
        }
    }
    return nullptr;
}

// Never returns a null document: a parse failure throws with the parser's reason and the whole
// input text.
XmlDocPtr ParseOrFail(std::string_view xml)
{
    std::string reason;
    XmlDocPtr doc = ParseXmlText(xml, &reason);
    if (!doc) {
        throw EmvlNFSeException(platform::Format("could not load xml %s [%s]", reason, xml));
    }
    return doc;
}

// Replaces "%s" markers in order, one per value: extra values are dropped and leftover markers
// stay verbatim. Values go in unescaped. Example: "a%sb%sc" with {"X"} gives "aXb%sc".
std::string FillPlaceholders(std::string_view text, const std::vector<std::string_view>& values)
{
    std::string result;
    size_t start = 0;
    for (std::string_view value : values) {
        const size_t at = text.find("%s", start);
        if (at == std::string_view::npos) {
            break;
        }
        result.append(text.substr(start, at - start));
        result.append(value);
        start = at + 2;
    }
    result.append(text.substr(start));
    return result;
}

// Keeps the input's shape: the declaration is written only when the source, after leading
// whitespace, began with "<?xml".
std::string Serialise(xmlDoc* doc, std::string_view source)
{
    return DocumentXml(doc, platform::TrimLeft(source).starts_with("<?xml"));
}

// The element before an empty-URI Signature needs a real reference for any verifier: its own
// Id when it has one, else an Id we give it.
xmlAttr* IdOfElementBefore(xmlDoc* doc, xmlNode* signature, const std::string& idTag)
{
    // Text, comment and other non-element siblings are skipped back to the nearest preceding
    // element.
    xmlNode* target = signature->prev;
    while (target != nullptr && target->type != XML_ELEMENT_NODE) {
        target = target->prev;
    }
    if (target == nullptr) {
        throw EmvlNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    }
    // An existing idTag attribute is reused whatever its value, so a signed element keeps its Id.
    if (xmlAttr* own = xmlHasProp(target, ToXmlChar(idTag))) {
        return own;
    }
    // Every Id value in the document is collected so that the one created below collides with
    // none.
    std::set<std::string> taken;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (xmlAttr* attribute = xmlHasProp(node, ToXmlChar(idTag))) {
            taken.insert(AttributeText(attribute));
        }
    });
    std::string value;
    // The empty check forces at least one try; names go name_1, name_2 and so on, e.g. an InfRps
    // element with InfRps_1 already taken gets InfRps_2.
    for (int n = 1; value.empty() || taken.contains(value); ++n) {
        value = ToString(target->name) + "_" + std::to_string(n);
    }
    // xmlSetProp returns the attribute it created, which SignSkeleton then registers as an XML Id.
    return xmlSetProp(target, ToXmlChar(idTag), ToXmlChar(value));
}

} // namespace

// The skeleton's SignedInfo/Reference/@URI decides the target. An empty URI or "#" signs the
// preceding sibling element, giving it an Id if it has none. "#value" signs the single element
// whose idTag attribute equals value. Any other form, or a missing URI, throws.
xmlNode* SignSkeletonNode(xmlDoc* doc, xmlNode* signature, const std::string& idTag, const XmlSigner& signer)
{
    xmlNode* reference = FindDsigChild(FindDsigChild(signature, "SignedInfo"), "Reference");
    xmlAttr* uriAttribute = reference ? xmlHasProp(reference, X("URI")) : nullptr;
    if (uriAttribute == nullptr) {
        throw EmvlNFSeSignatureException(
            "Erro na assinatura: nó de assinatura está incompleto (falta o atributo //Reference/@URI)");
    }
    const std::string uri = AttributeText(uriAttribute);
    if (uri.empty() || uri == "#") {
        return signer.SignSkeleton(doc, signature, IdOfElementBefore(doc, signature, idTag));
    }
    if (uri.front() != '#') {
        throw EmvlNFSeSignatureException("Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\"");
    }
    const std::string id = uri.substr(1);
    // The whole document is searched, not only the skeleton's surroundings, so that both no match
    // and several matches can be reported instead of signing an ambiguous target.
    std::vector<xmlAttr*> found;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        xmlAttr* attribute = xmlHasProp(node, ToXmlChar(idTag));
        if (attribute != nullptr && AttributeText(attribute) == id) {
            found.push_back(attribute);
        }
    });
    if (found.empty()) {
        throw EmvlNFSeSignatureException(
            platform::Format("Não foi encontrado nenhum nó com o atributo %s igual a %s", idTag, id));
    }
    if (found.size() > 1) {
        throw EmvlNFSeSignatureException(
            platform::Format("Foram encontrados mais de um nó com o atributo %s igual a %s", idTag, id));
    }
    return signer.SignSkeleton(doc, signature, found.front());
}

// Only Signature elements in the XML-DSig namespace are candidates. Without signatureId the
// document must hold at most one. With an id, the first whose unprefixed Id attribute matches is
// chosen.
xmlNode* SignAtSignatureInDocument(xmlDoc* doc, std::string_view signatureId, const std::string& idTag,
                                   const XmlSigner& signer)
{
    std::vector<xmlNode*> signatures;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (IsDsig(node, "Signature")) {
            signatures.push_back(node);
        }
    });
    xmlNode* chosen = nullptr;
    if (signatureId.empty()) {
        if (signatures.size() > 1) {
            throw EmvlNFSeSignatureException(
                "Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de assinatura");
        }
        chosen = signatures.empty() ? nullptr : signatures.front();
    } else {
        for (xmlNode* signature : signatures) {
            xmlAttr* id = xmlHasProp(signature, X("Id"));
            if (id != nullptr && AttributeText(id) == signatureId) {
                chosen = signature;
                break;
            }
        }
    }
    // Also reached when no id was given and the document has no Signature at all; the message then
    // shows an empty Id.
    if (chosen == nullptr) {
        throw EmvlNFSeSignatureException(
            platform::Format("Não foi possível encontrar nó de assinatura com o Id \"%s\"", signatureId));
    }
    return SignSkeletonNode(doc, chosen, idTag, signer);
}

// The template's first "%s" receives the signature Id and the second the Reference URI, e.g.
// "Ass_R1" and "#R1"; the result is then compacted.
std::string SignatureSkeleton(std::string_view templateText, std::string_view signatureId,
                              std::string_view referenceUri)
{
    return CompactXml(FillPlaceholders(templateText, {signatureId, referenceUri}));
}

std::string SignAtSignature(std::string_view xml, std::string_view signatureId, std::string_view idTag,
                            const XmlSigner& signer)
{
    try {
        XmlDocPtr doc = ParseOrFail(xml);
        SignAtSignatureInDocument(doc.get(), signatureId, std::string(idTag), signer);
        return Serialise(doc.get(), xml);
    } catch (const EmvlNFSeSignatureException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(platform::Format("Houve um erro durante a assinatura: %s", error.what()));
    }
}

// Roots of the documents whose RPS are InfRps elements; ListRpsIdsInDocument uses this to choose
// the element name.
bool IsLotDocument(std::string_view rootName)
{
    return rootName == "EnviarLoteRpsEnvio" || rootName == "GerarNfseEnvio" ||
        rootName == "EnviarLoteRpsSincronoEnvio" || rootName == "SubstituirNfseEnvio" ||
        rootName == "RecepcionarLoteRps";
}

namespace {

// The name in `//*[local-name()="Name"]`, the selection our defaults are written in, or empty.
std::string_view LocalNameSelection(std::string_view xpath)
{
    constexpr std::string_view kStart = R"(//*[local-name()=")";
    constexpr std::string_view kEnd = R"("])";
    // The size check turns an empty name into the empty result, which makes the caller fall back
    // to real XPath.
    if (!xpath.starts_with(kStart) || !xpath.ends_with(kEnd) || xpath.size() <= kStart.size() + kEnd.size()) {
        return {};
    }
    const std::string_view name = xpath.substr(kStart.size(), xpath.size() - kStart.size() - kEnd.size());
    return name.find_first_of("\"'[]()") == std::string_view::npos ? name : std::string_view();
}

// Compares local names only, ignoring namespaces, in document order, which matches what the
// local-name() selection returns.
std::vector<xmlNode*> ElementsNamed(xmlDoc* doc, std::string_view localName)
{
    std::vector<xmlNode*> nodes;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (std::string_view(reinterpret_cast<const char*>(node->name)) == localName) {
            nodes.push_back(node);
        }
    });
    return nodes;
}

} // namespace

std::vector<xmlNode*> SelectElements(xmlDoc* doc, std::string_view xpath)
{
    // Evaluating XPath over a lot of hundreds of RPS costs more than the walk it stands for.
    if (const std::string_view name = LocalNameSelection(xpath); !name.empty()) {
        return ElementsNamed(doc, name);
    }
    XPathContextPtr context(xmlXPathNewContext(doc));
    XPathObjectPtr result(xmlXPathEvalExpression(ToXmlChar(std::string(xpath)), context.get()));
    // An expression that fails to compile or evaluate yields null and throws; a result that is not
    // a node set (number, string, boolean) gives an empty list.
    if (!result) {
        throw EmvlNFSeException(platform::Format("Expressão XPath inválida: %s", xpath));
    }
    std::vector<xmlNode*> nodes;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            nodes.push_back(result->nodesetval->nodeTab[i]);
        }
    }
    return nodes;
}

// The root decides the RPS element name, and any other root throws the ListaRps error. Without
// xpath the ids are the RPS elements' Id or id attributes; with xpath they are the text of each
// selected node.
std::vector<std::string> ListRpsIdsInDocument(xmlDoc* doc, std::string_view xpath)
{
    xmlNode* root = xmlDocGetRootElement(doc);
    const std::string rootName = ToString(root->name);
    std::string_view rpsName;
    if (IsLotDocument(rootName)) {
        rpsName = "InfRps";
    } else if (rootName == "EnvioDadosComplementares") {
        rpsName = "InfRPSComplementar";
    } else {
        throw EmvlNFSeSignatureException(std::string(kListaRpsInvalida));
    }
    std::vector<std::string> ids;
    if (xpath.empty()) {
        // The "Id" or "id" attributes of every RPS element, in document order.
        for (xmlNode* rps : ElementsNamed(doc, rpsName)) {
            for (xmlAttr* attribute = rps->properties; attribute; attribute = attribute->next) {
                // Only attributes without a namespace count; an element holding both Id and id
                // adds both, in attribute order.
                if (attribute->ns == nullptr &&
                    (xmlStrEqual(attribute->name, X("Id")) || xmlStrEqual(attribute->name, X("id")))) {
                    ids.push_back(AttributeText(attribute));
                }
            }
        }
        return ids;
    }
    for (xmlNode* node : SelectElements(doc, xpath)) {
        // xmlNodeGetContent gives an attribute's value or all descendant text of an element, so
        // the expression may select either.
        XmlCharPtr value(xmlNodeGetContent(node));
        ids.push_back(ToString(value.get()));
    }
    return ids;
}

std::vector<std::string> ListRpsIds(std::string_view xml, std::string_view xpath)
{
    XmlDocPtr doc = ParseOrFail(xml);
    return ListRpsIdsInDocument(doc.get(), xpath);
}

namespace {

// Joins the trimmed text of each element child with "_". Example: children holding "12", " A " and
// "1" give "12_A_1". A null node, or one without element children, gives "".
std::string IdentificationText(xmlNode* identification)
{
    std::string id;
    bool first = true;
    for (xmlNode* child = identification ? identification->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        XmlCharPtr text(xmlNodeGetContent(child));
        if (!first) {
            id += "_";
        }
        id += platform::Trim(ToString(text.get()));
        first = false;
    }
    return id;
}

// Depth-first in document order, names compared without namespace; the node itself is not tested.
xmlNode* FirstDescendant(xmlNode* node, const char* localName)
{
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (xmlStrEqual(child->name, X(localName))) {
            return child;
        }
        if (xmlNode* found = FirstDescendant(child, localName)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// Gives each RPS element (InfRps, or InfRPSComplementar for complementary data) an idTag
// attribute. Its value is built from the IdentificacaoRps under the container with the same
// position: Rps or RPSComplementar.
void AssignAutomaticRpsIdsInDocument(xmlDoc* doc, const std::string& idTag, std::string_view rpsXPath,
                                     std::string_view identificationXPath)
{
    const bool complementary = ToString(xmlDocGetRootElement(doc)->name) == "EnvioDadosComplementares";
    const std::string containerName = complementary ? "RPSComplementar" : "Rps";
    std::string rpsSelection(rpsXPath);
    if (rpsSelection.empty()) {
        rpsSelection = complementary ? R"(//*[local-name()="InfRPSComplementar"])" : R"(//*[local-name()="InfRps"])";
    }
    std::string identification(identificationXPath);
    // Only the default identification allows the one-pass shortcut below; a custom path is always
    // evaluated once per RPS.
    const bool standardIdentification = identification.empty() || identification == kRpsIdentificationXPath;
    if (identification.empty()) {
        // The doubled percent leaves a %d for the loop to replace with the 1-based RPS index. The
        // positional predicate counts among siblings, e.g. [3] is the third Rps of its own parent.
        identification =
            platform::Format(R"(//*[local-name()="%s"][%%d]//*[local-name()="IdentificacaoRps"])", containerName);
    }
    const std::vector<xmlNode*> rpsNodes = SelectElements(doc, rpsSelection);

    // The usual lot keeps all its RPS under one parent: then the n-th container is simply the
    // n-th in document order, found in one pass instead of one XPath walk per RPS.
    std::vector<xmlNode*> containers;
    if (standardIdentification) {
        ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
            if (ToString(node->name) == containerName) {
                containers.push_back(node);
            }
        });
        for (xmlNode* container : containers) {
            // Positions counted among siblings equal document positions only when every container
            // shares one parent, so mixed parents clear the list and force the per-RPS XPath.
            if (container->parent != containers.front()->parent) {
                containers.clear();
                break;
            }
        }
    }
    for (size_t n = 0; n < rpsNodes.size(); ++n) {
        xmlNode* found = nullptr;
        if (!containers.empty()) {
            // When there are more RPS than containers, the extra RPS get no identification and
            // therefore an empty Id.
            found = n < containers.size() ? FirstDescendant(containers[n], "IdentificacaoRps") : nullptr;
        } else {
            std::string path = identification;
            if (const size_t at = path.find("%d"); at != std::string::npos) {
                path.replace(at, 2, std::to_string(n + 1));
            }
            const std::vector<xmlNode*> nodes = SelectElements(doc, path);
            found = nodes.empty() ? nullptr : nodes.front();
        }
        // The attribute is always written, overwriting any existing value, and is empty when no
        // IdentificacaoRps was found.
        xmlSetProp(rpsNodes[n], ToXmlChar(idTag), ToXmlChar(IdentificationText(found)));
    }
}

std::string AssignAutomaticRpsIds(std::string_view xml, std::string_view idTag, std::string_view rpsXPath,
                                  std::string_view identificationXPath)
{
    XmlDocPtr doc = ParseOrFail(xml);
    AssignAutomaticRpsIdsInDocument(doc.get(), std::string(idTag), rpsXPath, identificationXPath);
    return Serialise(doc.get(), xml);
}

std::string SignRpsList(std::string_view listaRps, const SigningSettings& settings, const XmlSigner& signer,
                        int* quantidadeRps)
{
    std::string reason;
    XmlDocPtr doc = ParseXmlText(listaRps, &reason);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Text that does not parse and a root of another local name throw the same message.
    if (root == nullptr || ToString(root->name) != "ListaRps") {
        throw EmvlNFSeSignatureException(std::string(kListaRpsInvalida));
    }
    // "default" marks a root without a prefix; the closing wrapper is then written unprefixed.
    const std::string prefix = root->ns && root->ns->prefix ? ToString(root->ns->prefix) : "default";
    const std::string namespaceUri = root->ns ? ToString(root->ns->href) : std::string();

    const std::vector<xmlNode*> infRps = SelectElements(doc.get(), R"(//*[local-name()="InfRps"])");
    if (infRps.empty()) {
        throw EmvlNFSeSignatureException("ListaRps não contém nenhuma RPS");
    }
    // Set from the InfRps count before any Id is checked, so it holds a value even when a later
    // step throws.
    if (quantidadeRps) {
        *quantidadeRps = static_cast<int>(infRps.size());
    }
    if (settings.IdRpsAutomatico) {
        AssignAutomaticRpsIdsInDocument(doc.get(), settings.IdTag, {}, {});
    }
    const std::string rpsTemplate = CompactXml(settings.CarregarModelo("Rps.xml"));
    const std::string signatureTemplate =
        settings.GerarAssinaturaRps ? settings.CarregarModelo(std::string(kSignatureTemplate)) : std::string();

    // Each RPS becomes a document of its own: built here, signed side by side, joined in order.
    std::vector<std::string> pieces;
    pieces.reserve(infRps.size());
    for (xmlNode* rps : infRps) {
        // Ids are read after automatic assignment, so with IdRpsAutomatico every InfRps already
        // carries the tag.
        xmlAttr* idAttribute = xmlHasProp(rps, ToXmlChar(settings.IdTag));
        if (idAttribute == nullptr) {
            throw EmvlNFSeSignatureException(
                platform::Format("Atributo \"%s\" não encontrado no nó InfRps.", settings.IdTag));
        }
        const std::string id = AttributeText(idAttribute);
        std::string element = NodeXml(rps);
        const std::string declaration = platform::Format(" xmlns:%s=\"%s\"", prefix, namespaceUri);
        // The root's namespace declaration is removed from the element text, once, when it appears
        // with exactly this spelling, so each piece relies on the wrapper written at the end.
        if (const size_t at = element.find(declaration); at != std::string::npos) {
            element.erase(at, declaration.size());
        }
        if (settings.GerarAssinaturaRps) {
            // Example: Id "R1" gives a Signature with Id "Ass_R1" whose Reference is "#R1"; the
            // piece is the filled Rps.xml, compacted.
            const std::string skeleton = SignatureSkeleton(signatureTemplate, "Ass_" + id, "#" + id);
            pieces.push_back(CompactXml(FillPlaceholders(rpsTemplate, {element, skeleton})));
        } else {
            pieces.push_back(FillPlaceholders(rpsTemplate, {element, ""}));
        }
    }
    if (settings.GerarAssinaturaRps) {
        // Each piece is its own text, parsed and signed independently, so no two jobs share a
        // tree. The signer received (own) belongs to the thread running the job.
        signer.ForEachOnThreads(pieces.size(), [&](size_t index, const XmlSigner& own) {
            pieces[index] = SignAtSignature(pieces[index], {}, settings.IdTag, own);
        });
    }
    std::string result;
    for (const std::string& piece : pieces) {
        result += piece;
    }
    // The wrapper is prefixed only when the root had both a prefix and a namespace.
    if (!namespaceUri.empty() && prefix != "default") {
        return platform::Format("<%s:ListaRps>%s</%s:ListaRps>", prefix, result, prefix);
    }
    return "<ListaRps>" + result + "</ListaRps>";
}

namespace {

// The signature template, parsed once per document with marks where its placeholders stand:
// each element signed gets a copy with its own values put in place of the marks, instead of a
// text filled in and parsed again. A template the marks cannot go through is parsed each time.
class SkeletonTree
{
public:
    // The template is parsed once, with private marks in place of its values, unless it already
    // contains a mark. If parsing fails, m_tree stays null, and CopyInto then parses filled text
    // on every call.
    explicit SkeletonTree(std::string templateText)
        : m_template(std::move(templateText))
    {
        if (m_template.find(kSignatureMark) == std::string::npos &&
            m_template.find(kReferenceMark) == std::string::npos) {
            m_tree = ParseXmlText(SignatureSkeleton(m_template, kSignatureMark, kReferenceMark));
        }
    }

    // Returns a deep copy owned by doc but not linked into the tree; the caller must attach it.
    xmlNode* CopyInto(xmlDoc* doc, const std::string& signatureId, const std::string& referenceUri) const
    {
        XmlDocPtr parsed;
        if (!m_tree) {
            parsed = ParseOrFail(SignatureSkeleton(m_template, signatureId, referenceUri));
        }
        xmlNode* copy = xmlDocCopyNode(xmlDocGetRootElement(m_tree ? m_tree.get() : parsed.get()), doc, 1);
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        // Only the shared tree still holds marks; the fallback copy was parsed with its values
        // already in.
        if (m_tree) {
            Fill(copy, signatureId, referenceUri);
        }
        return copy;
    }

private:
    // Private-use characters: valid XML that no template writes.
    static constexpr const char* kSignatureMark = "\xEE\x80\x80";
    static constexpr const char* kReferenceMark = "\xEE\x80\x81";

    // Swaps each mark for its value as plain text; the values are not escaped here because libxml2
    // escapes on output.
    static std::string Filled(std::string text, const std::string& signatureId, const std::string& referenceUri)
    {
        text = platform::ReplaceAll(text, kSignatureMark, signatureId);
        return platform::ReplaceAll(text, kReferenceMark, referenceUri);
    }

    // A null text, as a missing node content, counts as unmarked.
    static bool Marked(const xmlChar* text)
    {
        return text != nullptr &&
            (xmlStrstr(text, X(kSignatureMark)) != nullptr || xmlStrstr(text, X(kReferenceMark)) != nullptr);
    }

    // Walks node and its descendants, filling attribute values and direct text children; other
    // node types are left as they are.
    static void Fill(xmlNode* node, const std::string& signatureId, const std::string& referenceUri)
    {
        ForEachElement(node, [&](xmlNode* element) {
            for (xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
                const std::string value = AttributeText(attribute);
                if (Marked(X(value.c_str()))) {
                    // Setting the same name and namespace replaces the existing attribute's value,
                    // so the list being iterated keeps its members.
                    xmlSetNsProp(element, attribute->ns, attribute->name,
                                 X(Filled(value, signatureId, referenceUri).c_str()));
                }
            }
            for (xmlNode* child = element->children; child != nullptr; child = child->next) {
                if (child->type == XML_TEXT_NODE && Marked(child->content)) {
                    const std::string text = Filled(ToString(child->content), signatureId, referenceUri);
                    xmlNodeSetContentLen(child, X(text.c_str()), static_cast<int>(text.size()));
                }
            }
        });
    }

    // The raw template, kept for the per-call fallback parse.
    std::string m_template;
    // The marked template tree, or null when the fallback is in use.
    XmlDocPtr m_tree;
};

// One pass of SignEveryElementByNode over a parsed document; the signature template is read
// only when there is something to sign, and then once for every later pass.
int SignEveryElementInDocument(xmlDoc* doc, std::string_view elementName, const std::string& tag,
                               const SigningSettings& settings, const XmlSigner& signer,
                               std::optional<SkeletonTree>& skeleton)
{
    std::vector<xmlNode*> elements;
    std::map<std::string, int> holders; // every element's Id value, to refuse one that is not unique
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        xmlAttr* attribute = xmlHasProp(node, ToXmlChar(tag));
        if (attribute == nullptr) {
            return;
        }
        // Counts every holder of the tag, elements of other names included, so an Id shared with
        // any element is refused.
        ++holders[AttributeText(attribute)];
        // Only elements with an element parent are signed, because the skeleton goes into that
        // parent; the root element is never a target.
        if (ToString(node->name) == elementName && node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE) {
            elements.push_back(node);
        }
    });
    // The template is loaded only when this pass has something to sign, then reused by every later
    // pass through the shared optional.
    if (!elements.empty() && !skeleton) {
        skeleton.emplace(settings.CarregarModelo(std::string(kSignatureTemplate)));
    }
    std::vector<XmlSigner::SkeletonJob> jobs;
    for (xmlNode* element : elements) {
        xmlAttr* attribute = xmlHasProp(element, ToXmlChar(tag));
        const std::string id = AttributeText(attribute);
        // Skeletons added for earlier elements are already in the tree when this throws, but the
        // callers shown drop the whole parsed document on exceptions.
        if (holders[id] > 1) {
            throw EmvlNFSeSignatureException(
                platform::Format("Foram encontrados mais de um nó com o atributo %s igual a %s", tag, id));
        }
        xmlNode* signature = skeleton->CopyInto(doc, "Ass_" + id, "#" + id);
        // Appended as the parent's last child, after all siblings, not directly after the element.
        xmlAddChild(element->parent, signature);
        jobs.push_back({signature, attribute});
    }
    try {
        // All skeletons are placed first and signed together, so SignSkeletons can split the
        // independent jobs across threads.
        signer.SignSkeletons(doc, jobs);
    } catch (const EmvlNFSeSignatureException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(platform::Format("Houve um erro durante a assinatura: %s", error.what()));
    }
    return static_cast<int>(jobs.size());
}

} // namespace

std::string SignEveryElementByNode(std::string_view xml, std::string_view elementName, std::string_view idTag,
                                   const SigningSettings& settings, const XmlSigner& signer, int* signedCount)
{
    // A single pass whose only name is elementName; its Signed count is read back after the call.
    std::vector<SigningPass> passes {{{elementName}}};
    std::string result = SignEveryElementByNodes(xml, passes, idTag, settings, signer);
    if (signedCount) {
        *signedCount = passes.front().Signed;
    }
    return result;
}

// Passes run in order over one tree, and each name in a pass walks the document again. Later names
// see the document as earlier ones left it, including the Signature elements added. Signed is
// reset and then recounted for each pass.
std::string SignEveryElementByNodes(std::string_view xml, std::vector<SigningPass>& passes, std::string_view idTag,
                                    const SigningSettings& settings, const XmlSigner& signer)
{
    XmlDocPtr doc = ParseOrFail(xml);
    const std::string tag(idTag);
    std::optional<SkeletonTree> skeleton;
    int total = 0;
    for (SigningPass& pass : passes) {
        pass.Signed = 0;
        for (const std::string_view name : pass.ElementNames) {
            pass.Signed += SignEveryElementInDocument(doc.get(), name, tag, settings, signer, skeleton);
        }
        total += pass.Signed;
    }
    // A document given nothing keeps its own bytes.
    return total == 0 ? std::string(xml) : Serialise(doc.get(), xml);
}

std::string SignByNode(std::string_view xml, std::string_view elementName, std::string_view idTag, std::string_view id,
                       const SigningSettings& settings, const XmlSigner& signer)
{
    XmlDocPtr doc = ParseOrFail(xml);
    const std::string tag(idTag);
    xmlNode* element = nullptr;
    ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        // The null check keeps the first element, in document order, that has the name and the id.
        if (element == nullptr && ToString(node->name) == elementName) {
            xmlAttr* attribute = xmlHasProp(node, ToXmlChar(tag));
            if (attribute != nullptr && AttributeText(attribute) == id) {
                element = node;
            }
        }
    });
    // No matching element, or a match that is the root, returns the input unchanged instead of
    // throwing.
    if (element == nullptr || element->parent == nullptr || element->parent->type != XML_ELEMENT_NODE) {
        return std::string(xml);
    }
    const std::string signatureId = "Ass_" + std::string(id);
    const std::string skeletonText =
        SignatureSkeleton(settings.CarregarModelo(std::string(kSignatureTemplate)), signatureId, "#" + std::string(id));
    XmlDocPtr skeleton = ParseOrFail(skeletonText);
    // Deep-copied into this document so it can join the tree; the parsed skeleton document is
    // freed by its handle.
    xmlNode* signature = xmlDocCopyNode(xmlDocGetRootElement(skeleton.get()), doc.get(), 1);
    if (signature == nullptr) {
        throw std::bad_alloc();
    }
    xmlAddChild(element->parent, signature);
    // Signed where it stands, so the namespaces its ancestors declare are part of the digest
    // exactly as a verifier of the whole document computes it.
    try {
        SignSkeletonNode(doc.get(), signature, tag, signer);
    } catch (const EmvlNFSeSignatureException&) {
        throw;
    } catch (const std::exception& error) {
        throw EmvlNFSeSignatureException(platform::Format("Houve um erro durante a assinatura: %s", error.what()));
    }
    // Serialised with the input's declaration choice, like the other text entry points.
    return Serialise(doc.get(), xml);
}

} // namespace engine
