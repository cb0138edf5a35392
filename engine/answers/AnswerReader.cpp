#include "engine/answers/AnswerReader.h"

#include "engine/answers/AnswerIdentity.h"
#include "engine/base/mvlExceptions.h"
#include "engine/transport/HttpTransport.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/OutsideValue.h"
#include "platform/TextRules.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace engine {

namespace {

// A wrapper may hold the document escaped, and that one another; deeper than this is no
// answer a city sends.
constexpr int kMaxNesting = 4;
// An answer that cannot be read is kept in the error log; a huge one is kept only in part, so a
// hostile service cannot fill the disk through it.
constexpr size_t kMaxLoggedAnswer = 64 * 1024;
constexpr const char* kDtdRefusal = "a resposta declara entidades ou um DTD, o que não é aceito";

using Steps = std::vector<AnswerPath::Step>;

bool HasLocalName(const xmlNode* node, std::string_view name)
{
    return node->name != nullptr && name == reinterpret_cast<const char*>(node->name);
}

bool HasElementChildren(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return true;
        }
    }
    return false;
}

std::string Content(const xmlNode* node)
{
    XmlCharPtr text(xmlNodeGetContent(node));
    return ToString(text.get());
}

std::string AttributeValue(const xmlNode* node, std::string_view localName)
{
    for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name != nullptr && localName == reinterpret_cast<const char*>(attr->name)) {
            XmlCharPtr text(xmlNodeListGetString(node->doc, attr->children, 1));
            return ToString(text.get());
        }
    }
    return {};
}

// The elements steps[i, end) select below `node`, in document order; only the first when
// `first` is set.
void Collect(xmlNode* node, const Steps& steps, size_t i, size_t end, bool first, std::vector<xmlNode*>& out)
{
    if (i == end) {
        out.push_back(node);
        return;
    }
    const AnswerPath::Step& step = steps[i];
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (HasLocalName(child, step.Name)) {
            Collect(child, steps, i + 1, end, first, out);
        }
        if (first && !out.empty()) {
            return;
        }
        if (step.AnyDepth) {
            Collect(child, steps, i, end, first, out);
            if (first && !out.empty()) {
                return;
            }
        }
    }
}

// The first alternative that yields a value that is not blank gives it, trimmed.
std::string PathValue(xmlNode* context, const AnswerPath& path)
{
    for (const Steps& steps : path.Alternatives()) {
        const bool attribute = steps.back().Attribute;
        std::vector<xmlNode*> found;
        Collect(context, steps, 0, steps.size() - (attribute ? 1 : 0), true, found);
        if (found.empty()) {
            continue;
        }
        const std::string value = attribute ? AttributeValue(found.front(), steps.back().Name) : Content(found.front());
        const std::string_view trimmed = platform::Trim(value);
        if (!trimmed.empty()) {
            return std::string(trimmed);
        }
    }
    return {};
}

// Every distinct value, trimmed and not blank, of the first alternative that yields any.
std::vector<std::string> PathValues(xmlNode* context, const AnswerPath& path)
{
    for (const Steps& steps : path.Alternatives()) {
        const bool attribute = steps.back().Attribute;
        std::vector<xmlNode*> found;
        Collect(context, steps, 0, steps.size() - (attribute ? 1 : 0), false, found);
        std::vector<std::string> values;
        for (const xmlNode* node : found) {
            const std::string value = attribute ? AttributeValue(node, steps.back().Name) : Content(node);
            const std::string trimmed(platform::Trim(value));
            if (!trimmed.empty() && std::find(values.begin(), values.end(), trimmed) == values.end()) {
                values.push_back(trimmed);
            }
        }
        if (!values.empty()) {
            return values;
        }
    }
    return {};
}

// Every element of the first alternative that selects any.
std::vector<xmlNode*> PathNodes(xmlNode* context, const AnswerPath& path)
{
    std::vector<xmlNode*> found;
    for (const Steps& steps : path.Alternatives()) {
        if (steps.back().Attribute) {
            continue;
        }
        Collect(context, steps, 0, steps.size(), false, found);
        if (!found.empty()) {
            break;
        }
    }
    return found;
}

// The first element, `node` included, whose local name is one of `names` in any case, and,
// with `holdingElements`, that has elements of its own.
xmlNode* FindFirst(xmlNode* node, const std::vector<std::string>& names, bool holdingElements = false)
{
    for (const std::string& name : names) {
        if (node->name != nullptr && platform::EqualsIgnoreCase(name, reinterpret_cast<const char*>(node->name)) &&
            (!holdingElements || HasElementChildren(node))) {
            return node;
        }
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            if (xmlNode* found = FindFirst(child, names, holdingElements)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The same path reaching its first step at any depth: where an answer the rows cannot place
// still keeps its messages.
AnswerPath AtAnyDepth(const AnswerPath& path)
{
    std::string text;
    for (const std::vector<AnswerPath::Step>& steps : path.Alternatives()) {
        std::string alternative = "/";
        for (const AnswerPath::Step& step : steps) {
            alternative += (step.AnyDepth ? "//" : "/") + std::string(step.Attribute ? "@" : "") + step.Name;
        }
        text += (text.empty() ? "" : "|") + alternative;
    }
    return AnswerPath(text);
}

// The first element with text only whose text is markup: the document a wrapper carries
// escaped or in CDATA.
xmlNode* FindEmbeddedDocument(xmlNode* node)
{
    if (!HasElementChildren(node)) {
        const std::string text = Content(node);
        const std::string_view trimmed = platform::Trim(text);
        return trimmed.starts_with('<') || trimmed.starts_with("&lt;") ? node : nullptr;
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            if (xmlNode* found = FindEmbeddedDocument(child)) {
                return found;
            }
        }
    }
    return nullptr;
}

xmlNode* FirstElementChild(xmlNode* node)
{
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

// Byte ranges of every element of a text libxml2 accepted, in document order: start tag to
// the end of the end tag. Markup never holds a raw "<" outside comments, CDATA and
// instructions, and quoted attribute values are the only place a ">" hides.
std::vector<std::pair<size_t, size_t>> ElementRanges(std::string_view text)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<size_t> open;
    size_t pos = 0;
    const auto skipTo = [&](size_t from, std::string_view end) {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            pos = skipTo(pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pos = skipTo(pos + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            pos = skipTo(pos + 2, "?>");
        } else if (rest.starts_with("<!")) {
            pos = skipTo(pos + 2, ">");
        } else if (rest.starts_with("</")) {
            pos = skipTo(pos + 2, ">");
            if (!open.empty()) {
                ranges[open.back()].second = pos;
                open.pop_back();
            }
        } else {
            size_t i = pos + 1;
            char quote = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool empty = i > pos && text[i - 1] == '/';
            ranges.emplace_back(pos, empty ? i + 1 : std::string_view::npos);
            if (!empty) {
                open.push_back(ranges.size() - 1);
            }
            pos = i + 1;
        }
    }
    return ranges;
}

// The notes' XML as the city wrote it: their bytes in the text that was parsed. Should the
// text and the tree ever disagree, the node is written out instead.
std::vector<std::string> NoteTexts(const std::string& source, xmlDoc* doc, const std::vector<xmlNode*>& notes)
{
    // The tree is this reading's own: its spare pointer marks the notes, so one walk finds
    // their places in document order without a lookup per element.
    for (size_t i = 0; i < notes.size(); ++i) {
        notes[i]->_private = reinterpret_cast<void*>(i + 1);
    }
    std::vector<size_t> order(notes.size(), 0);
    size_t index = 0;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (node->_private != nullptr) {
            order[reinterpret_cast<size_t>(node->_private) - 1] = index;
        }
        ++index;
    });
    for (size_t i = 0; i < notes.size(); ++i) {
        // A path that reaches one element twice marks it once.
        order[i] = order[reinterpret_cast<size_t>(notes[i]->_private) - 1];
    }
    const std::vector<std::pair<size_t, size_t>> ranges = ElementRanges(source);
    std::vector<std::string> texts;
    texts.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        const xmlNode* note = notes[i];
        std::string qualified = ToString(note->name);
        if (note->ns != nullptr && note->ns->prefix != nullptr) {
            qualified = ToString(note->ns->prefix) + ":" + qualified;
        }
        const bool sliceable = ranges.size() == index && ranges[order[i]].second != std::string_view::npos;
        if (sliceable) {
            const auto [start, end] = ranges[order[i]];
            const std::string_view slice = std::string_view(source).substr(start, end - start);
            const std::string_view after = slice.substr(std::min(slice.size(), qualified.size() + 1));
            if (slice.substr(1).starts_with(qualified) && !after.empty() &&
                (after.front() == '>' || after.front() == '/' || after.front() == ' ' || after.front() == '\t' ||
                 after.front() == '\r' || after.front() == '\n')) {
                texts.emplace_back(slice);
                continue;
            }
        }
        texts.push_back(NodeXml(note));
    }
    return texts;
}

// HTML entity names that XML does not know ("&ccedil;", "&nbsp;") as their UTF-8 characters;
// XML's own five are kept.
std::string DecodeHtmlEntityNames(std::string_view text)
{
    const auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto isAlnum = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos) {
            break;
        }
        size_t end = amp + 1;
        while (end < text.size() && end - amp <= 32 && (end == amp + 1 ? isAlpha(text[end]) : isAlnum(text[end]))) {
            ++end;
        }
        const std::string name(text.substr(amp + 1, end - amp - 1));
        const bool reference = !name.empty() && end < text.size() && text[end] == ';';
        const bool xmlOwn = name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
        const htmlEntityDesc* entity =
            reference && !xmlOwn ? htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str())) : nullptr;
        if (entity == nullptr) {
            out.push_back('&');
            i = amp + 1;
            continue;
        }
        xmlChar bytes[8] = {};
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(entity->value));
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::max(length, 0)));
        i = end + 1;
    }
    return out;
}

// "&#231:" and "&apos:" are what references become when a caller has turned every ";" of
// the answer that ends no accent name into ":"; the reference is meant, and nothing else
// reads that way.
std::string RepairReferenceEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text.substr(i).starts_with("&apos:")) {
            out.append("apos;");
            i += 5;
            continue;
        }
        if (text[i] != '&' || i + 2 >= text.size() || text[i + 1] != '#') {
            continue;
        }
        size_t j = i + 2;
        const bool hex = text[j] == 'x' || text[j] == 'X';
        j += hex ? 1 : 0;
        const size_t digits = j;
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) ||
                (hex && std::isxdigit(static_cast<unsigned char>(text[j]))))) {
            ++j;
        }
        if (j > digits && j < text.size() && text[j] == ':') {
            out.append(text.substr(i + 1, j - i - 1));
            out.push_back(';');
            i = j;
        }
    }
    return out;
}

// Parses the answer's text, repairing only a text that does not parse as it stands (HTML
// entity names, bare "&"): a well-formed answer keeps every byte. The text that parsed
// stays in `text`, for the notes' bytes.
XmlDocPtr ParseAnswer(std::string& text)
{
    XmlDocPtr doc = ParseXmlText(text);
    if (doc) {
        return doc;
    }
    std::string repaired = EscapeBareAmpersands(DecodeHtmlEntityNames(RepairReferenceEnds(text)));
    if (repaired == text) {
        return nullptr;
    }
    doc = ParseXmlText(repaired);
    if (doc) {
        text = std::move(repaired);
    }
    return doc;
}

std::string PrepareText(std::string_view answer)
{
    if (answer.starts_with("\xEF\xBB\xBF")) {
        answer.remove_prefix(3);
    }
    const std::string_view trimmed = platform::Trim(answer);
    if (trimmed.starts_with("&lt;")) {
        return UnescapeXml(trimmed);
    }
    return std::string(trimmed);
}

std::string JoinMessages(const std::vector<AnswerMessage>& messages)
{
    std::string text;
    for (const AnswerMessage& message : messages) {
        std::string line = message.Code;
        for (const std::string* part : {&message.Text, &message.Correction}) {
            if (!part->empty()) {
                line += line.empty() ? *part : " - " + *part;
            }
        }
        text += text.empty() ? line : "; " + line;
    }
    return text;
}

bool Contains(const std::vector<std::string>& values, std::string_view value)
{
    for (const std::string& item : values) {
        if (platform::EqualsIgnoreCase(item, value)) {
            return true;
        }
    }
    return false;
}

bool SaysProcessing(const AnswerKindRows& rows, const AnswerMessage& message)
{
    if (!message.Code.empty() && Contains(rows.ProcessingCodes, message.Code)) {
        return true;
    }
    const std::string text = platform::FoldCase(message.Text);
    for (const std::string& fragment : rows.ProcessingTexts) {
        if (text.find(platform::FoldCase(fragment)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool ValidProtocol(std::string_view protocol)
{
    return !protocol.empty() && protocol != "0";
}

AnswerNote ReadNote(xmlNode* node, const AnswerNoteRows& rows)
{
    static constexpr std::pair<AnswerPath AnswerNoteRows::*, std::string AnswerNote::*> kFields[] = {
        {&AnswerNoteRows::Cnpj, &AnswerNote::Cnpj},
        {&AnswerNoteRows::MunicipalRegistration, &AnswerNote::MunicipalRegistration},
        {&AnswerNoteRows::RpsSeries, &AnswerNote::RpsSeries},
        {&AnswerNoteRows::RpsNumber, &AnswerNote::RpsNumber},
        {&AnswerNoteRows::NfseNumber, &AnswerNote::NfseNumber},
        {&AnswerNoteRows::IssueDate, &AnswerNote::IssueDate},
        {&AnswerNoteRows::VerificationCode, &AnswerNote::VerificationCode},
        {&AnswerNoteRows::Situation, &AnswerNote::Situation},
        {&AnswerNoteRows::CancelDate, &AnswerNote::CancelDate},
        {&AnswerNoteRows::CancelKey, &AnswerNote::CancelKey},
        {&AnswerNoteRows::Type, &AnswerNote::Type},
        {&AnswerNoteRows::Reason, &AnswerNote::Reason},
        {&AnswerNoteRows::DpsId, &AnswerNote::DpsId},
    };
    AnswerNote note;
    for (const auto& [path, value] : kFields) {
        note.*value = PathValue(node, rows.*path);
    }
    if (note.Situation.empty()) {
        // Layouts without a situation of their own say it through the cancellation.
        note.Situation = note.CancelDate.empty() ? "Normal" : "Cancelada";
    }
    return note;
}

class Reading
{
public:
    Reading(const AnswerRows& rows, AnswerKind kind)
        : m_rows(rows)
        , m_kind(rows.Kind(kind))
    { }

    // Empty when the text holds nothing the rows can read.
    std::optional<AnswerResult> Read(std::string text, int depth) const
    {
        if (depth > kMaxNesting || text.empty()) {
            return std::nullopt;
        }
        XmlDocPtr doc = ParseAnswer(text);
        // No city answer needs a DTD, and its entities are how a document grows to gigabytes or
        // reaches for local files (the parser itself stops the worst of them).
        if (!doc) {
            if (text.find("<!ENTITY") != std::string::npos) {
                m_refusal = kDtdRefusal;
            }
            return std::nullopt;
        }
        if (const xmlDtd* dtd = doc->intSubset) {
            // A bare "<!DOCTYPE html>" is only a web page, unreadable like any other.
            if (dtd->children != nullptr || dtd->SystemID != nullptr || dtd->ExternalID != nullptr) {
                m_refusal = kDtdRefusal;
            }
            return std::nullopt;
        }
        xmlNode* start = xmlDocGetRootElement(doc.get());
        if (HasLocalName(start, "Envelope")) {
            xmlNode* body = FirstElementChild(start);
            while (body != nullptr && !HasLocalName(body, "Body")) {
                body = body->next;
            }
            if (body == nullptr) {
                return std::nullopt;
            }
            start = body;
        }
        xmlNode* first = start == xmlDocGetRootElement(doc.get()) ? start : FirstElementChild(start);
        if (first != nullptr && HasLocalName(first, "Fault")) {
            return Fault(first);
        }
        // A wrapper may bear the answer's own name and hold it escaped.
        if (xmlNode* root = FindFirst(start, m_kind.Roots)) {
            if (std::optional<AnswerResult> result = Evaluate(root, text, doc.get())) {
                return result;
            }
        } else if (xmlNode* bare = m_kind.Results.empty() ? nullptr : FindFirst(start, m_kind.Results, true)) {
            if (std::optional<AnswerResult> result = Evaluate(bare, text, doc.get())) {
                return result;
            }
        }
        if (xmlNode* embedded = FindEmbeddedDocument(start)) {
            if (std::optional<AnswerResult> result = Read(PrepareText(Content(embedded)), depth + 1)) {
                return result;
            }
        }
        return MessagesAlone(start);
    }

private:
    // An answer the rows cannot place that still carries the city's messages is the city's
    // refusal in its own codes: never a success, and never "not recognised".
    std::optional<AnswerResult> MessagesAlone(xmlNode* start) const
    {
        AnswerResult result;
        result.Messages = MessagesAt(start, AtAnyDepth(m_kind.Messages), m_kind.MessageCode, m_kind.MessageText,
                                     m_kind.MessageCorrection);
        if (result.Messages.empty()) {
            return std::nullopt;
        }
        const bool waits =
            std::all_of(result.Messages.begin(), result.Messages.end(),
                        [this](const AnswerMessage& message) { return SaysProcessing(m_kind, message); });
        result.Status = waits ? AnswerStatus::Processing : AnswerStatus::Error;
        result.Reason = JoinMessages(result.Messages);
        return result;
    }

    static std::vector<AnswerMessage> MessagesAt(xmlNode* root, const AnswerPath& list, const AnswerPath& code,
                                                 const AnswerPath& text, const AnswerPath& correction)
    {
        std::vector<AnswerMessage> messages;
        for (xmlNode* node : PathNodes(root, list)) {
            AnswerMessage message {PathValue(node, code), PathValue(node, text), PathValue(node, correction)};
            // An empty message element beside a note says nothing.
            if (!message.Code.empty() || !message.Text.empty()) {
                messages.push_back(std::move(message));
            }
        }
        return messages;
    }

    static std::optional<AnswerResult> Fault(xmlNode* fault)
    {
        AnswerResult result;
        result.Status = AnswerStatus::Error;
        result.Reason = PathValue(fault, AnswerPath("faultstring|Reason/Text|faultcode|Code/Value"));
        if (result.Reason.empty()) {
            return std::nullopt;
        }
        return result;
    }

    std::optional<AnswerResult> Evaluate(xmlNode* root, const std::string& source, xmlDoc* doc) const
    {
        AnswerResult result;
        result.Protocol = PathValue(root, m_kind.Protocol);
        result.Lot = PathValue(root, m_kind.Lot);
        result.NfseNumber = PathValue(root, m_kind.NoteNumber);
        result.NotesWithoutRps = m_kind.NotesWithoutRps;
        result.CancelDate = PathValue(root, m_kind.CancelDate);
        result.Messages =
            MessagesAt(root, m_kind.Messages, m_kind.MessageCode, m_kind.MessageText, m_kind.MessageCorrection);
        result.Alerts = MessagesAt(root, m_kind.Alerts, m_kind.AlertCode, m_kind.AlertText, AnswerPath());
        std::vector<xmlNode*> notes = PathNodes(root, m_kind.Notes);
        // A path that reaches one element twice has found one note, not two.
        for (size_t i = 0; i < notes.size(); ++i) {
            notes.erase(std::remove(notes.begin() + static_cast<std::ptrdiff_t>(i) + 1, notes.end(), notes[i]),
                        notes.end());
        }
        if (!notes.empty()) {
            std::vector<std::string> texts = NoteTexts(source, doc, notes);
            for (size_t i = 0; i < notes.size(); ++i) {
                result.Notes.push_back(ReadNote(notes[i], m_rows.Note));
                result.Notes.back().Xml = std::move(texts[i]);
            }
        }
        if (!Decide(root, result)) {
            return std::nullopt;
        }
        if (const std::string ambiguity = Ambiguity(root, result); !ambiguity.empty()) {
            result.Status = AnswerStatus::Error;
            result.Ambiguous = true;
            result.Reason = ambiguity + (result.Reason.empty() ? std::string() : "; " + result.Reason);
        }
        return result;
    }

    // Two protocols, or two notes for one RPS: taking the first would store what may belong to
    // another lot or issue, so the answer is refused naming both.
    std::string Ambiguity(xmlNode* root, const AnswerResult& result) const
    {
        const std::vector<std::string> protocols = PathValues(root, m_kind.Protocol);
        if (protocols.size() > 1) {
            return "Resposta ambígua: traz os protocolos " + platform::QuotedValue(protocols[0]) + " e " +
                platform::QuotedValue(protocols[1]);
        }
        for (size_t i = 0; i < result.Notes.size(); ++i) {
            for (size_t j = i + 1; j < result.Notes.size(); ++j) {
                const AnswerNote& a = result.Notes[i];
                const AnswerNote& b = result.Notes[j];
                if (SameRps(a, b) && a.NfseNumber != b.NfseNumber) {
                    return "Resposta ambígua: traz as NFS-e " + platform::QuotedValue(a.NfseNumber) + " e " +
                        platform::QuotedValue(b.NfseNumber) + " para o mesmo RPS " + platform::QuotedValue(a.RpsNumber);
                }
            }
        }
        return {};
    }

    // Errors first: an answer that also carries a protocol or notes but reports an error is
    // an error. Then the states that wait, then the proofs of success; nothing else is read.
    bool Decide(xmlNode* root, AnswerResult& result) const
    {
        bool processing = false;
        bool error = false;
        for (const AnswerMessage& message : result.Messages) {
            (SaysProcessing(m_kind, message) ? processing : error) = true;
        }
        if (error || processing) {
            result.Status = error ? AnswerStatus::Error : AnswerStatus::Processing;
            result.Reason = JoinMessages(result.Messages);
            return true;
        }
        const std::string situation = PathValue(root, m_kind.Situation);
        if (!situation.empty() &&
            (Contains(m_kind.SituationError, situation) || Contains(m_kind.SituationProcessing, situation))) {
            result.Status = Contains(m_kind.SituationError, situation) ? AnswerStatus::Error : AnswerStatus::Processing;
            result.Reason = "Situação do lote na prefeitura: " + situation;
            return true;
        }
        const std::string confirmed = platform::FoldCase(PathValue(root, m_kind.Confirmed));
        if (confirmed == "false") {
            result.Status = AnswerStatus::Error;
            result.Reason = "Operação não confirmada pela prefeitura";
            return true;
        }
        for (const std::string& proof : m_kind.SuccessWhen) {
            const bool proven = (platform::EqualsIgnoreCase(proof, "Notas") && !result.Notes.empty()) ||
                (platform::EqualsIgnoreCase(proof, "Protocolo") && ValidProtocol(result.Protocol)) ||
                (platform::EqualsIgnoreCase(proof, "DataCancelamento") && !result.CancelDate.empty()) ||
                (platform::EqualsIgnoreCase(proof, "Confirmacao") && confirmed == "true") ||
                (platform::EqualsIgnoreCase(proof, "Situacao") && Contains(m_kind.SituationSuccess, situation));
            if (proven) {
                result.Status = AnswerStatus::Success;
                result.Reason = PathValue(root, m_kind.SuccessReason);
                return true;
            }
        }
        if (m_kind.ProtocolMeansProcessing && ValidProtocol(result.Protocol)) {
            result.Status = AnswerStatus::Processing;
            result.Reason = "Lote recebido pela prefeitura e ainda não processado";
            return true;
        }
        // Warnings alone prove nothing ("NFS-e não encontrada" beside Sucesso true), but they are
        // what the city said.
        if (!result.Alerts.empty()) {
            result.Status = AnswerStatus::Error;
            result.Reason = JoinMessages(result.Alerts);
            return true;
        }
        return false;
    }

public:
    // Why the answer was refused outright, when it was.
    const std::string& Refusal() const { return m_refusal; }

private:
    const AnswerRows& m_rows;
    const AnswerKindRows& m_kind;
    mutable std::string m_refusal;
};

// What makes an answer unreadable before any parsing: the transport never hands over more than
// its limit nor anything but UTF-8, and a saved answer read by hand is held to the same.
std::string RefusalBeforeParsing(std::string_view answer)
{
    if (answer.size() > HttpTransport::kMaxAnswerBytes) {
        return platform::Format("a resposta tem %d bytes, acima do limite de %d MB", answer.size(),
                                HttpTransport::kMaxAnswerBytes / (1024 * 1024));
    }
    if (!platform::IsValidUtf8(answer)) {
        return "o texto da resposta não é UTF-8 válido";
    }
    return {};
}

std::string LoggedAnswer(std::string_view answer)
{
    if (answer.size() <= kMaxLoggedAnswer) {
        return std::string(answer);
    }
    return std::string(answer.substr(0, kMaxLoggedAnswer)) +
        platform::Format(" [... resposta cortada no registro: %d bytes ao todo]", answer.size());
}

std::string CsvField(std::string_view value, std::string_view delimiter)
{
    const bool quote = (!delimiter.empty() && value.find(delimiter) != std::string_view::npos) ||
        value.find_first_of("\"\r\n") != std::string_view::npos;
    if (!quote) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

} // namespace

AnswerResult AnswerReader::Read(AnswerKind kind, std::string_view answer) const
{
    std::string refusal = RefusalBeforeParsing(answer);
    if (refusal.empty()) {
        const Reading reading(m_rows, kind);
        std::optional<AnswerResult> result = reading.Read(PrepareText(answer), 0);
        if (result) {
            return std::move(*result);
        }
        refusal = reading.Refusal();
    }
    AnswerResult unrecognised;
    unrecognised.Status = AnswerStatus::Error;
    unrecognised.Reason = std::string(kUnrecognisedAnswer);
    if (!refusal.empty()) {
        unrecognised.Reason += ": " + refusal;
    }
    EmvlNFSeException::WriteErrorLog("AnswerReader",
                                     unrecognised.Reason + " (" + std::string(AnswerKindSection(kind)) +
                                         "): " + LoggedAnswer(answer));
    return unrecognised;
}

std::string AlertsLine(const AnswerResult& result)
{
    return result.Alerts.empty() ? std::string() : "Alertas da prefeitura: " + JoinMessages(result.Alerts);
}

std::string AnswerCsv(const AnswerResult& result, std::string_view fieldDelimiter, std::string_view lineDelimiter)
{
    const auto line = [&](std::initializer_list<std::string_view> fields) {
        std::string text;
        bool firstField = true;
        for (const std::string_view field : fields) {
            if (!firstField) {
                text += fieldDelimiter;
            }
            text += CsvField(field, fieldDelimiter);
            firstField = false;
        }
        return text + std::string(lineDelimiter);
    };
    std::string csv = line({"Status", "Motivo", "Protocolo", "DataCancelamento", "Cnpj", "InscricaoMunicipal",
                            "SerieRps", "NumeroRps", "NumeroNfse", "DataEmissao", "CodigoVerificacao", "Situacao",
                            "DataCancelamentoNfse", "ChaveCancelamento", "Tipo", "MotivoNfse"});
    const std::string status = std::to_string(static_cast<int>(result.Status));
    std::string reason = result.Reason;
    if (!result.Alerts.empty() && result.Status != AnswerStatus::Error) {
        reason += (reason.empty() ? "" : "; ") + AlertsLine(result);
    }
    if (result.Notes.empty()) {
        return csv + line({status, reason, result.Protocol, result.CancelDate});
    }
    for (const AnswerNote& n : result.Notes) {
        csv += line({status, reason, result.Protocol, result.CancelDate, n.Cnpj, n.MunicipalRegistration, n.RpsSeries,
                     n.RpsNumber, n.NfseNumber, n.IssueDate, n.VerificationCode, n.Situation, n.CancelDate, n.CancelKey,
                     n.Type, n.Reason});
    }
    return csv;
}

} // namespace engine
