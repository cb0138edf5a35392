/*
 * Text and XML helpers for NFS-e requests and answers. Most of them work on plain strings:
 * compacting and re-indenting XML, escaping and unescaping entities, pulling a document out of
 * CDATA or escaped markup, and padding or filtering by UTF-8 character rather than by byte. Each
 * XPath helper loads its own TmvlXPath, so none of them shares state. All parsing goes through
 * engine::ParseXmlText and its no-network options. The rest reads dates and dot-decimal numbers,
 * checks city rules, and runs XSL with file writing and network access forbidden.
 */
#include "engine/xml/mvlNFSeXmlUtils.h"

#include "engine/base/ShippedRules.h"
#include "engine/base/mvlExceptions.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

size_t FindIgnoringCase(std::string_view text, std::string_view part, size_t from = 0)
{
    // An empty part finds nothing, never position 0; otherwise RemoveAllIgnoringCase would loop
    // forever on it.
    if (part.empty() || text.size() < part.size()) {
        return std::string_view::npos;
    }
    for (size_t i = from; i + part.size() <= text.size(); ++i) {
        // Compares case only in ASCII, and tries every start position in turn.
        if (platform::EqualsIgnoringAsciiCase(text.substr(i, part.size()), part)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Removes non-overlapping matches from left to right, keeping everything between them:
// "a<![cdata[b" with "<![CDATA[" gives "ab".
std::string RemoveAllIgnoringCase(std::string_view text, std::string_view part)
{
    std::string out;
    size_t start = 0;
    size_t pos;
    while ((pos = FindIgnoringCase(text, part, start)) != std::string_view::npos) {
        out.append(text.substr(start, pos - start));
        start = pos + part.size();
    }
    out.append(text.substr(start));
    return out;
}

// Splits UTF-8 text into characters (a broken sequence counts byte by byte).
std::vector<std::string_view> Characters(std::string_view text)
{
    std::vector<std::string_view> chars;
    size_t i = 0;
    while (i < text.size()) {
        size_t length = platform::Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        // A sequence cut short by the end of the text gives up its first byte as a character of
        // its own, and the loop goes on from the next byte.
        if (i + length > text.size()) {
            length = 1;
        }
        chars.push_back(text.substr(i, length));
        i += length;
    }
    return chars;
}

} // namespace

bool XmlIsWellFormed(std::string_view xml)
{
    // Only a parse under the safe options that yields a root element counts as well formed.
    return engine::ParseXmlText(xml) != nullptr;
}

std::string CompactXml(std::string_view xml)
{
    std::string joined;
    size_t start = 0;
    // The `<=` also takes the slice after the last newline, or the whole text when there is none.
    // Each line is trimmed at both ends.
    while (start <= xml.size()) {
        size_t end = xml.find('\n', start);
        if (end == std::string_view::npos) {
            end = xml.size();
        }
        const std::string_view line = platform::Trim(xml.substr(start, end - start));
        // A line that does not open with a tag continues the text of the line before it:
        // "<a>foo\nbar</a>" becomes "<a>foo bar</a>".
        if (!line.empty() && line.front() != '<') {
            joined += ' ';
        }
        joined += line;
        start = end + 1;
    }
    std::string out;
    out.reserve(joined.size());
    for (char c : joined) {
        // Trimming touched only the ends of each line, so tabs and carriage returns inside a line
        // are dropped here.
        if (c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string FormatXml(std::string_view xml, bool* wellFormed)
{
    // Every tag boundary gets its own line and each "<br>" becomes a newline. The parse then drops
    // blank-only text, so libxml2's formatter can indent freely.
    std::string text = platform::ReplaceAll(CompactXml(xml), "><", ">\n<");
    text = platform::ReplaceAll(text, "<br>", "\n");
    engine::XmlDocPtr doc = engine::ParseXmlText(text, nullptr, true);
    if (wellFormed != nullptr) {
        *wellFormed = doc != nullptr;
    }
    if (!doc) {
        // Text that will not parse comes back with its line breaks added but no indenting.
        return text;
    }
    // Looked up in the text itself, because ParseXmlText does not report whether there was a
    // declaration.
    const bool declaration = platform::TrimLeft(text).starts_with("<?xml");
    return engine::DocumentXml(doc.get(), declaration, true);
}

std::string RemoveCData(std::string_view text)
{
    // Removes the markers in any case and anywhere in the text, and keeps what they enclosed; a
    // "]]>" that closes no CDATA is removed too.
    return RemoveAllIgnoringCase(RemoveAllIgnoringCase(text, "<![CDATA["), "]]>");
}

std::string EscapeXml(std::string_view text)
{
    std::string out;
    // Leaves some room for the longer entity forms, so a few of them fit without a reallocation.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeXml(std::string_view text)
{
    struct Entity
    {
        std::string_view Name;
        std::string_view Text;
    };
    static constexpr Entity kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&bull;", "\xE2\x80\xA2"},
    };
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // A single pass: "&amp;lt;" gives "&lt;", not "<". Any other entity, such as "&nbsp;" or
    // "&#233;", is left as it is.
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::string_view rest = text.substr(at);
        const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                         [&](const Entity& e) { return rest.starts_with(e.Name); });
        if (entity == std::end(kEntities)) {
            continue;
        }
        out.append(text, start, at - start);
        out += entity->Text;
        start = at + entity->Name.size();
        // The next search starts just after the entity that was replaced.
        at = start - 1;
    }
    out.append(text, start);
    return out;
}

namespace {

// Whether a text is a document of its own, and not merely text that opens with a tag.
bool IsDocument(std::string_view text)
{
    // The cheap check on the first character runs before the full parse.
    return platform::Trim(text).starts_with('<') && engine::ParseXmlText(text) != nullptr;
}

// Whether the text is escaped markup inside a wrapper: it does not parse as XML, or one of its
// texts holds a document. A parsed document whose "&lt;" is plain content ("x &lt; y", or a
// description that opens with "</Discriminacao>") holds none, and cutting it from that "&lt;"
// would destroy it.
bool HoldsEscapedMarkup(std::string_view text)
{
    engine::XmlDocPtr doc = engine::ParseXmlText(text);
    if (!doc) {
        // Text that does not parse at all is taken as escaped markup.
        return true;
    }
    bool found = false;
    const std::function<void(xmlNode*)> visit = [&](xmlNode* node) {
        // Looks only at plain text nodes, whose entities the parser has already resolved:
        // `<r>&lt;a/&gt;</r>` holds the text "<a/>", which is a document. Attributes and CDATA
        // nodes are not examined, and the walk stops at the first document found.
        for (; node != nullptr && !found; node = node->next) {
            if (node->type == XML_TEXT_NODE) {
                found = IsDocument(engine::ToString(node->content));
            } else if (node->type == XML_ELEMENT_NODE) {
                visit(node->children);
            }
        }
    };
    visit(xmlDocGetRootElement(doc.get()));
    return found;
}

} // namespace

std::string ExtractEmbeddedXml(std::string_view text)
{
    constexpr std::string_view kCDataOpen = "<![CDATA[";
    // Only the first CDATA section counts; with no "]]>" it runs to the end of the text.
    if (const size_t open = text.find(kCDataOpen); open != std::string_view::npos) {
        const size_t start = open + kCDataOpen.size();
        const size_t close = text.find("]]>", start);
        const std::string_view inner = text.substr(start, close == std::string_view::npos ? text.npos : close - start);
        // A document whose CDATA is a field's own text (a description) is not a wrapper of it.
        if (IsDocument(inner) || engine::ParseXmlText(text) == nullptr) {
            return std::string(inner);
        }
    }
    // The slice runs from the first "&lt;" to the next real '<'. For "<r>&lt;a&gt;1&lt;/a&gt;</r>"
    // it is "&lt;a&gt;1&lt;/a&gt;", which unescapes to "<a>1</a>".
    if (const size_t start = text.find("&lt;"); start != std::string_view::npos && HoldsEscapedMarkup(text)) {
        // No real tag after the escaped XML (an answer that is the escaped text alone): all of it.
        const size_t end = text.find('<', start);
        return UnescapeXml(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    }
    // Anything holding no embedded document comes back unchanged.
    return std::string(text);
}

std::string ExtractSoapBody(std::string_view text)
{
    try {
        TmvlXPath doc;
        if (!doc.TryLoadXML(text)) {
            return std::string(text);
        }
        // The envelope's namespace is taken from the root itself, so the lookup does not depend on
        // which envelope URI was used. The path still requires the root to be named Envelope.
        const std::string ns = doc.DocumentElement().NamespaceURI();
        if (ns.empty()) {
            return std::string(text);
        }
        doc.SetSelectionNamespaces("xmlns:soap=\"" + ns + "\"");
        if (doc.SelectNode("./soap:Envelope/soap:Body/*")) {
            // Gives the first element under Body, written with the namespace declarations it
            // inherits.
            return doc.CurrentNode().Xml();
        }
    } catch (const EmvlException&) {
    }
    return std::string(text);
}

// value is written only when true is returned. Both unparsable XML and an XPath error give false.
bool SelectNodeText(std::string_view xml, std::string_view xpath, std::string& value)
{
    TmvlXPath doc;
    if (!doc.TryLoadXML(xml)) {
        return false;
    }
    try {
        if (!doc.SelectNode(xpath)) {
            return false;
        }
    } catch (const EmvlException&) {
        return false;
    }
    // The string value, which includes the text of every descendant.
    value = doc.CurrentNode().Text();
    return true;
}

std::string RootOuterXml(std::string_view xml)
{
    TmvlXPath doc;
    // Throws EmvlException with the parser's reason when the text is not XML.
    doc.LoadXML(xml);
    return doc.DocumentElement().Xml();
}

std::string StripNamespaces(std::string_view xml)
{
    // Rebuilds each element and attribute under its local name alone, which drops prefixes and
    // namespace declarations. Text, comments and processing instructions are copied, and no
    // declaration is written.
    static constexpr std::string_view kStylesheet =
        R"xsl(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>
<xsl:template match="*"><xsl:element name="{local-name()}"><xsl:apply-templates select="@*|node()"/></xsl:element></xsl:template>
<xsl:template match="@*"><xsl:attribute name="{local-name()}"><xsl:value-of select="."/></xsl:attribute></xsl:template>
<xsl:template match="comment()|processing-instruction()|text()"><xsl:copy/></xsl:template>
</xsl:stylesheet>)xsl";
    return engine::XslTransform(xml, kStylesheet);
}

std::string ElementXmlInRootNamespace(std::string_view xml, std::string_view name)
{
    TmvlXPath doc;
    doc.LoadXML(xml);
    // The searched name is tied to the root's namespace. Under a namespaced root, elements in
    // other namespaces are not found; under a root with no namespace, only elements with no
    // namespace match.
    const std::string ns = doc.DocumentElement().NamespaceURI();
    std::string xpath;
    if (ns.empty()) {
        xpath = "//" + std::string(name);
    } else {
        doc.SetSelectionNamespaces("xmlns:nfse=\"" + ns + "\"");
        xpath = "//nfse:" + std::string(name);
    }
    // An empty string means no element matched.
    return doc.SelectNode(xpath) ? doc.CurrentNode().Xml() : std::string();
}

std::string TextBetweenTags(std::string_view text, std::string_view name)
{
    // Matches only the exact bare tag: `<Tag attr="1">` and `<ns:Tag>` are not found.
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return {};
    }
    // Takes the first closing tag, with no regard to nesting: "<a><a>x</a></a>" with "a" gives
    // "<a>x".
    const size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(start + open.size(), end - start - open.size()));
}

std::string ReadExtra(std::string_view extras, std::string_view name, bool required)
{
    std::string value = platform::ParamStringValue(extras, name);
    // A required extra with an empty value raises EmvlNFSeCheckParams naming it.
    if (required && value.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("Parâmetro Extra \"%s\" não possui valor", name));
    }
    return value;
}

std::string PadText(std::string_view text, size_t width, std::string_view fill, bool padLeft)
{
    // Width is counted in characters, so "ção" has length 3, not 5.
    const size_t length = Characters(text).size();
    if (length >= width || fill.empty()) {
        return std::string(text);
    }
    std::string padding;
    // The fill is added once for each missing character: PadText("7", 3, "0", true) gives "007",
    // and a fill of "ab" with two missing gives "abab".
    for (size_t i = length; i < width; ++i) {
        padding += fill;
    }
    return padLeft ? padding + std::string(text) : std::string(text) + padding;
}

std::string KeepChars(std::string_view text, std::string_view allowed)
{
    const std::vector<std::string_view> set = Characters(allowed);
    std::string out;
    for (std::string_view c : Characters(text)) {
        // Whole characters are compared, so an accented letter in allowed matches only the same
        // letter.
        if (std::find(set.begin(), set.end(), c) != set.end()) {
            out += c;
        }
    }
    return out;
}

int CountOccurrences(std::string_view text, std::string_view part)
{
    // An empty part counts 0. Matches do not overlap: "aaaa" holds "aa" twice.
    if (part.empty()) {
        return 0;
    }
    int count = 0;
    size_t pos = 0;
    while ((pos = text.find(part, pos)) != std::string_view::npos) {
        ++count;
        pos += part.size();
    }
    return count;
}

bool HasUtf8Accents(std::string_view text)
{
    // Built once: the form each accented letter takes when its UTF-8 bytes are read as
    // Windows-1252 and then written again as UTF-8. For example, "é" becomes "Ã©". Finding any of
    // these forms means the text went through that misreading.
    static const std::vector<std::string> kMisread = [] {
        constexpr std::string_view kLetters = "áàâäéèêëíìîïóòôöúùûüãõñçÁÀÂÄÉÈÊËÍÌÎÏÓÒÔÖÚÙÛÜÃÕÑÇºª";
        std::vector<std::string> list;
        for (std::string_view letter : Characters(kLetters)) {
            std::string misread;
            for (char byte : letter) {
                const auto code = static_cast<unsigned char>(byte);
                // Windows shows the five bytes its code page leaves undefined as the C1
                // control of the same number.
                if (code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
                    misread += static_cast<char>(0xC2);
                    misread += byte;
                } else {
                    misread += platform::Cp1252ToUtf8(std::string_view(&byte, 1));
                }
            }
            list.push_back(misread);
        }
        return list;
    }();
    for (const std::string& misread : kMisread) {
        if (text.find(misread) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string CnpjOrCpfForCity(std::string_view city, std::string_view document)
{
    // Under the city's CpfNoCnpj rule, an 11-character document gets the "CPF" prefix; any other
    // length is returned unchanged.
    if (engine::CityRule(city, "CpfNoCnpj") == "1" && Characters(document).size() == 11) {
        return "CPF" + std::string(document);
    }
    return std::string(document);
}

namespace {

// A forward-only cursor over the text. Peek, Rest and Done never read past the end, even after
// Skip has gone beyond it.
class Scanner
{
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    { }
    bool Done() const { return m_pos >= m_text.size(); }
    bool Peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool Take(char c)
    {
        if (Peek(c)) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Exactly `digits` digits, or at least `digits` when `orMore`.
    bool Number(int digits, int& value, bool orMore = false)
    {
        size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9' &&
               (orMore || m_pos - start < static_cast<size_t>(digits))) {
            ++m_pos;
        }
        const size_t count = m_pos - start;
        // The 9-digit cap keeps the value inside an int, since 999999999 is less than 2^31. In the
        // open-ended form, a 5-digit year is read, but 10 digits fail.
        if (count < static_cast<size_t>(digits) || count > 9) {
            return false;
        }
        value = 0;
        for (size_t i = start; i < m_pos; ++i) {
            value = value * 10 + (m_text[i] - '0');
        }
        return true;
    }
    std::string_view Rest() const { return m_text.substr(std::min(m_pos, m_text.size())); }
    std::string_view Digits()
    {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            ++m_pos;
        }
        return m_text.substr(start, m_pos - start);
    }
    void Skip(size_t count) { m_pos += count; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

bool ReadMeridiem(Scanner& in, int& hour)
{
    // Accepts only AM or PM as all that is left, in any case and with blanks around it; nothing
    // left is also accepted.
    const std::string_view rest = platform::Trim(in.Rest());
    if (rest.empty()) {
        return true;
    }
    const bool am = platform::EqualsIgnoreCase(rest, "AM");
    const bool pm = platform::EqualsIgnoreCase(rest, "PM");
    // Hours outside 1 to 12 cannot carry AM or PM. 12 AM becomes 0, 1 PM becomes 13, and 12 PM
    // stays 12.
    if ((!am && !pm) || hour < 1 || hour > 12) {
        return false;
    }
    if (am && hour == 12) {
        hour = 0;
    } else if (pm && hour != 12) {
        hour += 12;
    }
    in.Skip(in.Rest().size());
    return true;
}

bool ReadTime(Scanner& in, platform::DateTime& value)
{
    if (!in.Number(2, value.Hour) || !in.Take(':') || !in.Number(2, value.Minute) || !in.Take(':') ||
        !in.Number(2, value.Second)) {
        return false;
    }
    if (in.Take('.')) {
        const std::string_view digits = in.Digits();
        if (digits.empty()) {
            return false;
        }
        int ms = 0;
        // Only the first three fraction digits count, padded with zeros and without rounding: ".5"
        // gives 500 and ".1234567" gives 123.
        for (size_t i = 0; i < 3; ++i) {
            ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
        }
        value.Millisecond = ms;
    }
    return true;
}

} // namespace

platform::DateTime ParseXsdDateTime(std::string_view text)
{
    const std::string_view trimmed = platform::Trim(text);
    platform::DateTime value;
    value.Millisecond = 0;
    bool ok = false;
    // A '/' as the third character selects the day-first form "dd/mm/yyyy hh:mm:ss[.fff] [AM|PM]";
    // every other text is read as the XSD form.
    if (trimmed.size() >= 10 && trimmed[2] == '/') {
        Scanner in(trimmed);
        ok = in.Number(2, value.Day) && in.Take('/') && in.Number(2, value.Month) && in.Take('/') &&
            in.Number(4, value.Year) && in.Take(' ') && ReadTime(in, value) && ReadMeridiem(in, value.Hour) &&
            in.Done();
    } else {
        Scanner in(trimmed);
        // A leading minus is recognised only so that it can be rejected.
        const bool negative = in.Take('-');
        ok = !negative && in.Number(4, value.Year, true) && in.Take('-') && in.Number(2, value.Month) && in.Take('-') &&
            in.Number(2, value.Day) && in.Take('T') && ReadTime(in, value);
        if (ok && !in.Done()) {
            if (in.Take('Z')) {
                ok = in.Done();
            } else if (in.Peek('+') || in.Peek('-')) {
                in.Skip(1);
                int zoneHour = 0;
                int zoneMinute = 0;
                // The offset is checked for its form only. The time returned stays as written and
                // is not shifted by it.
                ok = in.Number(2, zoneHour) && in.Take(':') && in.Number(2, zoneMinute) && in.Done();
            } else {
                // Anything else after the time must be an AM or PM marker.
                ok = ReadMeridiem(in, value.Hour) && in.Done();
            }
        }
    }
    // A text in the wrong form and a value IsValidDateTime rejects get the same message.
    if (!ok || !platform::IsValidDateTime(value)) {
        throw EmvlException("xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
    }
    return value;
}

double DotDecimalToFloat(std::string_view text)
{
    const std::string_view trimmed = platform::Trim(text);
    double value = 0;
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    // from_chars rejects a leading '+', so it is skipped here: "+2.50" gives 2.5.
    if (first != last && *first == '+') {
        ++first;
    }
    // The fixed format reads the dot as the decimal point whatever the locale, and takes no
    // exponent: "1,5" and "1e3" both fail.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
    // Empty text, an unreadable number or trailing characters all throw, and the message shows the
    // untrimmed input.
    if (trimmed.empty() || error != std::errc() || end != last) {
        throw EmvlException(platform::Format("\"%s\" não é um valor numérico válido", text));
    }
    return value;
}

std::string FloatToDotDecimal(double value)
{
    return platform::MoneyText(value);
}

void CheckClassicCity(std::string_view city)
{
    // Only the value "1" passes; any other value of the rule throws.
    if (engine::CityRule(city, "MetodosClassicos") == "1") {
        return;
    }
    throw EmvlNFSeException("O método utilizado não é compatível com " + std::string(city) +
                            ". Favor utilizar o componente ProxyNFSe ou Comandos.");
}

namespace engine {

namespace {

void CollectXsltError(void* data, const char* message, ...) noexcept
{
    try {
        auto* text = static_cast<std::string*>(data);
        // Each message is cut to 511 bytes. Messages are appended while the collected text is
        // under 2048 bytes, so it can end up to 511 bytes over that.
        char buffer[512];
        va_list args;
        va_start(args, message);
        std::vsnprintf(buffer, sizeof buffer, message, args);
        va_end(args);
        if (text->size() < 2048) {
            *text += buffer;
        }
    } catch (...) {
    }
}
// A C library calls this: an exception leaving it would unwind through C frames.
static_assert(noexcept(CollectXsltError(nullptr, "")));

} // namespace

std::string XslTransform(std::string_view xml, std::string_view xsl)
{
    std::string reason;
    XmlDocPtr doc = ParseXmlText(xml, &reason);
    if (!doc) {
        throw EmvlException(platform::Format("could not load xml %s [%s]", reason, xml));
    }
    XmlDocPtr sheetDoc = ParseXmlText(xsl, &reason);
    if (!sheetDoc) {
        throw EmvlException(platform::Format("Folha de estilo XSL inválida: %s", reason));
    }
    XsltStylesheetPtr sheet(xsltParseStylesheetDoc(sheetDoc.get()));
    if (!sheet) {
        throw EmvlException("Folha de estilo XSL inválida.");
    }
    sheetDoc.release(); // the stylesheet owns its document from here on
    XsltSecurityPrefsPtr prefs(xsltNewSecurityPrefs());
    // Writing files, creating directories, and reading or writing over the network are forbidden
    // for the stylesheet; reading local files is not forbidden here.
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    XsltTransformContextPtr ctxt(xsltNewTransformContext(sheet.get(), doc.get()));
    if (!ctxt) {
        throw std::bad_alloc();
    }
    std::string errors;
    xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());
    xsltSetTransformErrorFunc(ctxt.get(), &errors, CollectXsltError);
    XmlDocPtr result(xsltApplyStylesheetUser(sheet.get(), doc.get(), nullptr, nullptr, nullptr, ctxt.get()));
    // A null result and a context left in an error state both fail, with the collected messages
    // attached.
    if (!result || ctxt->state != XSLT_STATE_OK) {
        throw EmvlException(platform::Format("Falha na transformação XSL: %s", platform::Trim(errors)));
    }
    xmlChar* output = nullptr;
    int length = 0;
    // The result is written following the stylesheet's xsl:output settings. An empty result can
    // leave output null, which gives an empty string.
    if (xsltSaveResultToString(&output, &length, result.get(), sheet.get()) != 0) {
        throw EmvlException("Falha na transformação XSL: o resultado não pôde ser escrito.");
    }
    XmlCharPtr owned(output);
    std::string text =
        owned ? std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(length)) : std::string();
    // Trailing newlines are dropped, as DocumentXml also does.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

} // namespace engine

std::string EscapeBareAmpersands(std::string_view text)
{
    const auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    // The length of the entity reference starting at `at` ("&name;", "&#123;", "&#x1F;"), 0 when
    // the "&" begins none.
    const auto entityLength = [&](size_t at) -> size_t {
        // After "&#" (or "&#x"), at least one decimal (or hex) digit must come before ';', so
        // "&#;" and "&#x;" are not references.
        size_t i = at + 1;
        if (i < text.size() && text[i] == '#') {
            ++i;
            const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
            i += hex ? 1 : 0;
            const size_t digits = i;
            while (i < text.size() && (hex ? isHex(text[i]) : isDigit(text[i]))) {
                ++i;
            }
            return i > digits && i < text.size() && text[i] == ';' ? i + 1 - at : 0;
        }
        // A name must start with a letter or '_' and may go on with letters, digits, '_', '-' and
        // '.'. Any such name followed by ';' is kept, known entity or not.
        if (i >= text.size() || !(isAlpha(text[i]) || text[i] == '_')) {
            return 0;
        }
        while (i < text.size() &&
               (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '_' || text[i] == '-' || text[i] == '.')) {
            ++i;
        }
        return i < text.size() && text[i] == ';' ? i + 1 - at : 0;
    };
    std::string result;
    result.reserve(text.size());
    // "A & B &amp; C &#38; &x" becomes "A &amp; B &amp; C &#38; &amp;x".
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '&') {
            result += text[at];
        } else if (const size_t length = entityLength(at); length > 0) {
            result.append(text.substr(at, length));
            // Jumps past the rest of the reference, so its own '&' is not looked at again.
            at += length - 1;
        } else {
            result += "&amp;";
        }
    }
    return result;
}
