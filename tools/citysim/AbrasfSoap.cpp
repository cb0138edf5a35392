/*
 * Finds the request document a SOAP call carries and builds the answers for the ABRASF-model
 * cities. RequestDocument cuts the Body's raw text with BodyText and then searches it in a fixed
 * order. WrappedAnswer and MessageAnswer build the way back, and ActionName reduces a SOAPAction
 * to the operation it names.
 */
#include "tools/citysim/AbrasfSoap.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

#include <regex>

namespace tools {
namespace {

// The text inside the SOAP Body, as sent: a parsed copy of an element would carry the
// envelope's namespace declarations, which inclusive canonicalisation would then sign over.
std::string BodyText(const std::string& envelope)
{
    // The optional first group captures the envelope's prefix, so the closing tag searched below
    // carries the same one: for "<s:Body>" it looks for "</s:Body>".
    static const std::regex open("<([A-Za-z_][\\w.-]*:)?Body(\\s[^>]*)?>");
    std::smatch match;
    if (!std::regex_search(envelope, match, open)) {
        return {};
    }
    const size_t start = static_cast<size_t>(match.position(0) + match.length(0));
    // rfind takes the last closing tag of that name, so the text runs to the end of the body
    // rather than stopping at an earlier match.
    const size_t end = envelope.rfind("</" + match[1].str() + "Body>");
    return end == std::string::npos || end < start ? std::string() : envelope.substr(start, end - start);
}

} // namespace

std::string RequestDocument(const std::string& envelope, std::string_view root)
{
    const std::string content(platform::Trim(BodyText(envelope)));
    TmvlXPath doc;
    if (!doc.TryLoadXML(content)) {
        return {};
    }
    if (doc.DocumentElement().LocalName() == root) {
        return content;
    }
    // Reached only when the body element itself is not `root`. Each child is tried by name first
    // and then by its escaped text, and the body element's own escaped text is tried only after no
    // child matched.
    for (const engine::XmlNode& child : doc.DocumentElement().Children()) {
        if (child.LocalName() == root) {
            return child.Xml();
        }
        // RPC calls carry each argument as escaped text: the header first, the document after.
        const std::string argument = ExtractEmbeddedXml(child.Text());
        TmvlXPath inner;
        if (inner.TryLoadXML(argument) && inner.DocumentElement().LocalName() == root) {
            return argument;
        }
    }
    const std::string embedded = ExtractEmbeddedXml(doc.DocumentElement().Text());
    TmvlXPath inner;
    if (inner.TryLoadXML(embedded) && inner.DocumentElement().LocalName() == root) {
        return embedded;
    }
    return {};
}

CityAnswer WrappedAnswer(std::string_view action, std::string_view nameSpace, const std::string& document)
{
    return CityAnswer::Envelope(
        platform::Format("<%sResponse xmlns=\"%s\"><%sResult>%s</%sResult></%sResponse>", action, nameSpace, action,
                         EscapeXml("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + document), action, action));
}

std::string MessageAnswer(std::string_view root, std::string_view nameSpace, std::string_view code,
                          std::string_view text)
{
    // The schema allows 200 characters of message.
    const std::string shortened(text.substr(0, 190));
    return platform::Format("<%s xmlns=\"%s\"><ListaMensagemRetorno><MensagemRetorno><Codigo>%s</Codigo>"
                            "<Mensagem>%s</Mensagem></MensagemRetorno></ListaMensagemRetorno></%s>",
                            root, nameSpace, code, EscapeXml(platform::FoldAccents(shortened)), root);
}

std::string_view ActionName(std::string_view action)
{
    const size_t cut = action.find_last_of("/#:");
    // The view points into `action`, so it lives only as long as the caller's string.
    return cut == std::string_view::npos ? action : action.substr(cut + 1);
}

} // namespace tools
