/*
 * Reads the embedded dialect files, INI texts with a head section, [Padrao] defaults, [Todas]
 * overrides, [Valores] and one section per operation, into DialectService rows. Load resolves a
 * file's Base chain and its De/Como borrowings into an ordered list of Spec rows, with later
 * sources overriding earlier ones key by key. Build then expands every {name} through Expander,
 * turns confere. keys into check Steps run by Normalise and entrega. keys into delivery Steps run
 * before answering. A row answers from its Responde template or from the ledger the file's Livro
 * picks. Bad files, keys, steps or missing values throw std::invalid_argument naming the dialect.
 */
#include "tools/citysim/DialectFiles.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/AbrasfSoap.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace tools {
namespace {

// The sections that are not operations.
constexpr std::string_view kHead[] = {"Modelo", "Dialeto", "Padrao", "Todas", "Valores"};
// The keys an operation may hold besides its steps.
constexpr std::string_view kRowKeys[] = {
    "requisicao", "namespace", "esquema", "namespaceesquema", "assinadas", "resposta", "namespaceresposta",
    "livro",      "responde",  "chamada", "assinadosemxmlns", "de",        "como"};
// Keys with these prefixes are steps; the suffix after the dot only keeps keys distinct, and the
// steps run in the order the keys were first set.
constexpr std::string_view kCheckPrefix = "confere.";
constexpr std::string_view kDeliveryPrefix = "entrega.";

// Marked noreturn so that callers such as LedgerOf may end on it without a return.
[[noreturn]] void Refuse(std::string_view dialect, const std::string& text)
{
    throw std::invalid_argument(platform::Format("dialeto %s: %s", dialect, text));
}

// Names match without case; the first file in DialectFiles order wins.
const DialectFile& FileNamed(std::string_view name)
{
    for (const DialectFile& file : DialectFiles()) {
        if (platform::EqualsIgnoreCase(file.Name, name)) {
            return file;
        }
    }
    throw std::invalid_argument("dialeto desconhecido: " + std::string(name));
}

std::string HeadOf(const platform::IniFile& ini)
{
    // Files with a [Modelo] section keep their head keys there; all others read them from
    // [Dialeto].
    return ini.SectionExists("Modelo") ? "Modelo" : "Dialeto";
}

// An operation's keys, folded, in the order they were set.
struct Spec
{
    std::string Action;
    std::vector<std::pair<std::string, std::string>> Keys;

    // Folding makes "Requisicao" and "requisicao" one key; resetting a key keeps its first
    // position, which fixes step order across base, defaults and overrides.
    void Set(std::string_view key, std::string value)
    {
        const std::string folded = platform::FoldCase(key);
        const auto found = std::ranges::find(Keys, folded, &std::pair<std::string, std::string>::first);
        if (found != Keys.end()) {
            found->second = std::move(value);
        } else {
            Keys.emplace_back(folded, std::move(value));
        }
    }
    // Get and Has expect a folded key, as every caller here passes a lowercase literal.
    std::string Get(std::string_view key) const
    {
        const auto found = std::ranges::find(Keys, key, &std::pair<std::string, std::string>::first);
        return found == Keys.end() ? std::string() : found->second;
    }
    bool Has(std::string_view key) const
    {
        return std::ranges::find(Keys, key, &std::pair<std::string, std::string>::first) != Keys.end();
    }
};

// Ledger is the file's Livro, Defaults the [Padrao] keys each new row starts from, and Rows keep
// section order with base rows first.
struct Loaded
{
    std::string Ledger;
    std::vector<std::pair<std::string, std::string>> Defaults;
    std::vector<Spec> Rows;

    // Exact, case-sensitive match on the section name.
    Spec* Find(std::string_view action)
    {
        const auto found = std::ranges::find(Rows, action, &Spec::Action);
        return found == Rows.end() ? nullptr : &*found;
    }
};

bool IsHead(std::string_view section)
{
    return std::ranges::any_of(kHead, [&](std::string_view head) { return platform::EqualsIgnoreCase(head, section); });
}

// depth counts Base and De hops; past 8 the chain is taken for a cycle. Example: A with Base=B and
// B with Base=A refuses on the tenth Load, at depth 9.
Loaded Load(std::string_view name, int depth = 0)
{
    if (depth > 8) {
        Refuse(name, "bases em ciclo");
    }
    const platform::IniFile ini = platform::IniFile::FromText(FileNamed(name).Text);
    const std::string head = HeadOf(ini);
    Loaded loaded;
    // The base loads first, so this file's Livro, defaults and sections override the base's.
    const std::string base = ini.ReadString(head, "Base", "");
    if (!base.empty()) {
        loaded = Load(base, depth + 1);
    }
    loaded.Ledger = ini.ReadString(head, "Livro", loaded.Ledger);
    // Each [Padrao] key is merged into the inherited defaults through a temporary Spec, so a
    // repeated key replaces the base's value in place.
    for (const auto& [key, value] : ini.ReadSectionValues("Padrao")) {
        Spec defaults {.Action = {}, .Keys = loaded.Defaults};
        defaults.Set(key, value);
        loaded.Defaults = defaults.Keys;
    }
    const std::vector<std::string> sections = ini.ReadSections();
    // The operations the file adds: from scratch, as a row of its own under another action, or
    // as another dialect's row.
    for (const std::string& section : sections) {
        // Sections already present from the base are not added again; their keys are overlaid in
        // the second pass.
        if (IsHead(section) || loaded.Find(section)) {
            continue;
        }
        // De copies the other dialect's row of the same name whole, not this file's defaults; Como
        // copies a row already loaded from this file or its base under a new action.
        const std::string from = ini.ReadString(section, "De", "");
        const std::string as = ini.ReadString(section, "Como", "");
        Spec row {.Action = section, .Keys = loaded.Defaults};
        if (!from.empty()) {
            Loaded other = Load(from, depth + 1);
            const Spec* source = other.Find(section);
            if (!source) {
                Refuse(name, platform::Format("%s não tem a operação %s", from, section));
            }
            row = *source;
            // A borrowed row without its own Livro keeps asking the ledger for the source
            // operation: the same section name with De, the copied action with Como.
            if (!row.Has("livro")) {
                row.Set("livro", section);
            }
        } else if (!as.empty()) {
            const Spec* source = loaded.Find(as);
            if (!source) {
                Refuse(name, platform::Format("operação %s ausente da base", as));
            }
            row = *source;
            row.Action = section;
            if (!row.Has("livro")) {
                row.Set("livro", as);
            }
        }
        loaded.Rows.push_back(std::move(row));
    }
    // [Todas] reaches every row, base rows included, after the rows exist and before each
    // section's own keys, so a section still overrides it.
    for (const auto& [key, value] : ini.ReadSectionValues("Todas")) {
        for (Spec& row : loaded.Rows) {
            row.Set(key, value);
        }
    }
    for (const std::string& section : sections) {
        if (IsHead(section)) {
            continue;
        }
        // Every non-head section was found or pushed above, so Find cannot return null here.
        Spec& row = *loaded.Find(section);
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
            const std::string folded = platform::FoldCase(key);
            // De and Como were consumed in the first pass and do not become row keys.
            if (folded != "de" && folded != "como") {
                row.Set(key, value);
            }
        }
    }
    // Sem removes inherited operations by exact action name, after all overlays; the names are
    // comma-separated.
    for (const std::string& gone : platform::SplitTrimmed(ini.ReadString(head, "Sem", ""), ',')) {
        std::erase_if(loaded.Rows, [&](const Spec& row) { return row.Action == gone; });
    }
    return loaded;
}

// The value `name` as given, else as a file's [Valores] row writes it.
std::string RawValue(std::string_view name, const DialectValues& values)
{
    // An empty given value counts as missing, so a blank option falls back to the files.
    const auto given = values.find(name);
    if (given != values.end() && !given->second.empty()) {
        return given->second;
    }
    // Searches every dialect file's [Valores], not only the one being built; the first file that
    // has the name wins.
    for (const DialectFile& file : DialectFiles()) {
        const platform::IniFile ini = platform::IniFile::FromText(file.Text);
        if (ini.ValueExists("Valores", name)) {
            return ini.ReadString("Valores", name, "");
        }
    }
    // Nothing supplies the value, so the message names it as a command-line option.
    throw std::invalid_argument("este dialeto precisa de --" + std::string(name));
}

// {name} replaced by its value, wherever it appears; template fields ({texto:…}) stay.
class Expander
{
public:
    explicit Expander(const DialectValues& values)
        : m_values(values)
    { }

    // Scans for {…} pairs left to right; each value is itself expanded up to 8 levels deep, after
    // which braces are copied as they stand, so values that refer to each other stop. Example:
    // with esquemas = "/s/", "{esquemas}a.xsd" becomes "/s/a.xsd".
    std::string operator()(std::string_view text, int depth = 0) const
    {
        std::string out;
        size_t at = 0;
        while (at < text.size()) {
            const size_t open = text.find('{', at);
            // A '{' without a closing '}', or no brace at all, ends the scan, and the rest is
            // copied verbatim below.
            const size_t close = open == std::string_view::npos ? open : text.find('}', open);
            if (close == std::string_view::npos) {
                break;
            }
            const std::string_view name = text.substr(open + 1, close - open - 1);
            out.append(text.substr(at, open - at));
            if (name.find(':') != std::string_view::npos || depth > 8) {
                out.append(text.substr(open, close + 1 - open));
            } else {
                out += (*this)(RawValue(name, m_values), depth + 1);
            }
            at = close + 1;
        }
        out.append(text.substr(std::min(at, text.size())));
        return out;
    }

private:
    const DialectValues& m_values;
};

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The first element `name` taken out of the document with its content; its text, or nothing
// when absent.
std::string Take(std::string& document, std::string_view name)
{
    // Only an exact "<name>" open tag matches, so an element with attributes or a prefix counts as
    // absent and its text is empty.
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = document.find(open);
    const size_t end = start == std::string::npos ? start : document.find(close, start);
    if (end == std::string::npos) {
        return {};
    }
    std::string value = document.substr(start + open.size(), end - start - open.size());
    // Erases from the open tag through the close tag, so later steps no longer see the element.
    document.erase(start, end + close.size() - start);
    return value;
}

std::string TextAt(const std::string& document, const std::string& xpath)
{
    TmvlXPath doc;
    // The XPath runs on the document without namespaces, so paths are written without prefixes; a
    // document that does not load yields empty text.
    return doc.TryLoadXML(StripNamespaces(document)) ? std::string(platform::Trim(doc.SelectText(xpath)))
                                                     : std::string();
}

// A template's {texto:XPATH} and {xml:XPATH} filled from the document without its namespaces.
std::string Fill(const std::string& pattern, const std::string& document)
{
    // Group 1 picks texto (trimmed, XML-escaped text) or xml (the node's markup); group 2 is the
    // XPath.
    static const std::regex field(R"(\{(texto|xml):([^}]*)\})");
    TmvlXPath doc;
    const bool loaded = doc.TryLoadXML(StripNamespaces(document));
    std::string out;
    auto last = pattern.cbegin();
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), field), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        const std::string xpath = (*it)[2];
        // When the document does not load every field drops out, leaving the template's other
        // text; an xml field whose node is missing adds nothing either.
        if (!loaded) {
        } else if ((*it)[1] == "texto") {
            out += EscapeXml(platform::Trim(doc.SelectText(xpath)));
        } else if (doc.SelectNode(xpath)) {
            out += doc.CurrentNode().Xml();
        }
        last = (*it)[0].second;
    }
    out.append(last, pattern.cend());
    return out;
}

// The ledger's answer in the call's own response element, as RPC services write it.
CityAnswer AsCallAnswer(std::string_view call, std::string_view nameSpace, CityAnswer answer)
{
    // The backreference requires the same name in Response and Result. Example: call "Enviar" with
    // namespace "urn:a" turns "<FooResponse xmlns="x"><FooResult>" into "<ns1:EnviarResponse
    // xmlns:ns1="urn:a"><return>", and the first closing pair into
    // "</return></ns1:EnviarResponse>".
    static const std::regex open(R"(<(\w+)Response xmlns="[^"]*"><\1Result>)");
    static const std::regex close(R"(</\w+Result></\w+Response>)");
    const std::string response = std::string(call) + "Response";
    answer.Body = std::regex_replace(answer.Body, open,
                                     platform::Format("<ns1:%s xmlns:ns1=\"%s\"><return>", response, nameSpace),
                                     std::regex_constants::format_first_only);
    answer.Body = std::regex_replace(answer.Body, close, "</return></ns1:" + response + ">",
                                     std::regex_constants::format_first_only);
    return answer;
}

// One line of a confere. or entrega. key: a verb, its space-separated arguments and, after " | ",
// a message that replaces the default complaint. The constructor checks verb and argument count,
// so a bad file fails when rows are built rather than at a request.
class Step
{
public:
    Step(std::string_view dialect, std::string_view text, bool delivery)
    {
        // Example: "valor a/b 1 | falta b" gives verb valor, arguments {a/b, 1} and message "falta
        // b".
        const size_t bar = text.find(" | ");
        m_message = bar == std::string_view::npos ? std::string() : std::string(platform::Trim(text.substr(bar + 3)));
        const std::string_view command = platform::Trim(text.substr(0, bar));
        const size_t blank = command.find(' ');
        m_verb = std::string(command.substr(0, blank));
        m_rest = blank == std::string_view::npos ? std::string() : std::string(platform::Trim(command.substr(blank)));
        // m_rest keeps the arguments as one string, which documento needs because its template may
        // contain spaces.
        m_args = platform::SplitTrimmed(m_rest, ' ');
        // The number is the least argument count; extra arguments are kept, and the verbs that
        // loop over m_args check them all.
        static const std::pair<std::string_view, size_t> checks[] = {{"corpo-tem", 1},
                                                                     {"corpo-contem", 1},
                                                                     {"corpo-contem-sem-caixa", 1},
                                                                     {"corpo-sem", 1},
                                                                     {"corpo-escapado", 1},
                                                                     {"acao-contem", 1},
                                                                     {"contem", 1},
                                                                     {"sem", 1},
                                                                     {"ascii", 0},
                                                                     {"raiz-contem", 1},
                                                                     {"namespace", 2},
                                                                     {"primeiro", 1},
                                                                     {"apos", 2},
                                                                     {"valor", 2},
                                                                     {"iguais", 2},
                                                                     {"exige", 1},
                                                                     {"retira-valor", 2},
                                                                     {"retira-como", 2},
                                                                     {"retira-data", 1}};
        static const std::pair<std::string_view, size_t> shapes[] = {
            {"troca", 2}, {"troca-namespace", 2}, {"retira", 1}, {"sem-namespaces", 0}, {"documento", 1}};
        const auto known = [&](const auto& verbs) {
            return std::ranges::any_of(
                verbs, [&](const auto& verb) { return verb.first == m_verb && m_args.size() >= verb.second; });
        };
        // Delivery steps run without a request and their complaints are discarded, so only the
        // reshaping verbs are allowed there.
        if (!known(shapes) && (delivery || !known(checks))) {
            Refuse(dialect, platform::Format("passo inválido: %s", text));
        }
    }

    // What is wrong with the request ("" when nothing); may change the document.
    std::string Run(const RecordedRequest* request, std::string& document) const
    {
        // Without a request the body is empty.
        const std::string body = request ? request->Text() : std::string();
        // Stops at the first argument that does not hold and names only that one.
        const auto each = [&](auto&& holds) {
            for (const std::string& arg : m_args) {
                if (!holds(arg)) {
                    return Fail(platform::Format("%s ausente", arg));
                }
            }
            return std::string();
        };
        if (m_verb == "corpo-tem") {
            return each([&](const std::string& name) { return !platform::Trim(TextBetweenTags(body, name)).empty(); });
        }
        if (m_verb == "corpo-contem") {
            return each([&](const std::string& text) { return body.find(text) != std::string::npos; });
        }
        if (m_verb == "corpo-contem-sem-caixa") {
            return each([&](const std::string& text) { return platform::ContainsIgnoringCase(body, text); });
        }
        if (m_verb == "corpo-sem") {
            return body.find(m_args[0]) == std::string::npos ? std::string() : Fail(m_args[0] + " presente");
        }
        // Passes only when the element's content, after leading whitespace, starts with "&lt;",
        // that is a document sent as escaped text rather than as markup.
        if (m_verb == "corpo-escapado") {
            const std::string open = "<" + m_args[0] + ">";
            const size_t data = body.find(open);
            const size_t content =
                data == std::string::npos ? data : body.find_first_not_of(" \t\r\n", data + open.size());
            return content == std::string::npos || body.compare(content, 4, "&lt;") != 0
                ? Fail(m_args[0] + " sem documento escapado")
                : std::string();
        }
        if (m_verb == "acao-contem") {
            const std::string action = request ? request->SoapAction : std::string();
            return action.find(m_args[0]) == std::string::npos ? Fail("ação SOAP " + action) : std::string();
        }
        if (m_verb == "contem") {
            return each([&](const std::string& text) { return document.find(text) != std::string::npos; });
        }
        if (m_verb == "sem") {
            return document.find(m_args[0]) == std::string::npos ? std::string() : Fail(m_args[0] + " presente");
        }
        if (m_verb == "ascii") {
            const bool ascii =
                std::ranges::all_of(document, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            return ascii ? std::string() : Fail("acentos no documento");
        }
        if (m_verb == "raiz-contem") {
            // Only the text before the first '>' is searched, so attributes and namespace
            // declarations of the opening tag can be checked.
            const std::string root = document.substr(0, document.find('>'));
            return each([&](const std::string& text) { return root.find(text) != std::string::npos; });
        }
        if (m_verb == "namespace") {
            TmvlXPath doc;
            // The first element with that local name, in any namespace; an absent element or a
            // document that does not load reads as the empty namespace.
            const std::string found =
                doc.TryLoadXML(document) && doc.SelectNode(platform::Format(R"(//*[local-name()="%s"])", m_args[0]))
                ? doc.CurrentNode().NamespaceURI()
                : std::string();
            return found == m_args[1]
                ? std::string()
                : Fail(platform::Format("%s no namespace \"%s\", esperado \"%s\"", m_args[0], found, m_args[1]));
        }
        if (m_verb == "primeiro") {
            const size_t at = document.find("<" + m_args[0] + ">");
            // The element must start right after the first '>', with no whitespace between.
            return at != std::string::npos && at == document.find('>') + 1
                ? std::string()
                : Fail(m_args[0] + " ausente logo após o início da requisição");
        }
        if (m_verb == "apos") {
            const std::string close = "</" + m_args[0] + ">";
            const size_t at = document.find(close);
            // The second element's open tag must follow the first one's close tag immediately.
            return at != std::string::npos && document.find("<" + m_args[1] + ">") == at + close.size()
                ? std::string()
                : Fail(platform::Format("%s ausente após %s", m_args[1], m_args[0]));
        }
        if (m_verb == "valor") {
            return Expect(TextAt(document, m_args[0]));
        }
        if (m_verb == "iguais") {
            const std::string first = TextAt(document, m_args[0]);
            const std::string second = TextAt(document, m_args[1]);
            return first == second
                ? std::string()
                : Fail(platform::Format("%s \"%s\" difere de %s \"%s\"", m_args[0], first, m_args[1], second));
        }
        // Unlike the checks that stop at the first failure, exige takes every named element out
        // and complains of each one missing or empty.
        if (m_verb == "exige") {
            std::string check;
            for (const std::string& name : m_args) {
                if (platform::Trim(Take(document, name)).empty()) {
                    check += Fail(platform::Format("%s ausente", name));
                }
            }
            return check;
        }
        if (m_verb == "retira") {
            for (const std::string& name : m_args) {
                (void)Take(document, name);
            }
            return {};
        }
        if (m_verb == "retira-valor") {
            // Takes the element out and compares its untrimmed text with the second argument.
            return Expect(Take(document, m_args[0]));
        }
        if (m_verb == "retira-como") {
            // The element is removed before the second argument's XPath is read, so that XPath
            // must point elsewhere in the document.
            const std::string found(platform::Trim(Take(document, m_args[0])));
            const std::string expected = TextAt(document, m_args[1]);
            return found == expected ? std::string()
                                     : Fail(platform::Format("%s \"%s\" difere de \"%s\"", m_args[0], found, expected));
        }
        if (m_verb == "retira-data") {
            const std::string data = Take(document, m_args[0]);
            // Only the shape is checked: ten characters with '/' at positions 2 and 5, so
            // "12/34/5678" passes.
            const bool shaped = data.size() == 10 && data[2] == '/' && data[5] == '/';
            return shaped ? std::string() : Fail(platform::Format("%s \"%s\" fora de dd/mm/aaaa", m_args[0], data));
        }
        // The reshaping verbs rewrite the document and never complain.
        if (m_verb == "troca") {
            document = platform::ReplaceAll(document, m_args[0], m_args[1]);
        } else if (m_verb == "troca-namespace") {
            // Only quoted occurrences change, such as the value in xmlns="…", so the same text
            // unquoted elsewhere stays.
            document = platform::ReplaceAll(document, Quoted(m_args[0]), Quoted(m_args[1]));
        } else if (m_verb == "sem-namespaces") {
            document = StripNamespaces(document);
        } else if (m_verb == "documento") {
            document = Fill(m_rest, document);
        }
        return {};
    }

private:
    // The step's message, when given, replaces the default text; every complaint ends in "; " so
    // they can be concatenated.
    std::string Fail(const std::string& text) const { return (m_message.empty() ? text : m_message) + "; "; }

    // What was found where the first argument points, held to the second.
    std::string Expect(const std::string& found) const
    {
        return found == m_args[1] ? std::string()
                                  : Fail(platform::Format("%s \"%s\", esperado \"%s\"", m_args[0], found, m_args[1]));
    }

    std::string m_verb;
    std::vector<std::string> m_args;
    std::string m_rest;
    std::string m_message;
};

// Steps share one document, so a reshaping step affects every later step.
std::string RunSteps(const std::vector<Step>& steps, const RecordedRequest* request, std::string& document)
{
    std::string check;
    for (const Step& step : steps) {
        const std::string found = step.Run(request, document);
        // Two steps that stand for one rule say so once.
        if (check.find(found) == std::string::npos) {
            check += found;
        }
    }
    return check;
}

using Ledger = std::function<CityAnswer(std::string_view action, const std::string& document)>;

// The ledger is picked by the file's Livro and must have been supplied: a file naming "abrasf2"
// without an Abrasf2City refuses.
Ledger LedgerOf(std::string_view dialect, const std::string& kind, const DialectLedgers& ledgers)
{
    if (kind == "abrasf100" && ledgers.Abrasf100) {
        return [city = ledgers.Abrasf100](std::string_view action, const std::string& document) {
            return city->Respond(action, document);
        };
    }
    if (kind == "abrasf2" && ledgers.Abrasf2) {
        return [city = ledgers.Abrasf2](std::string_view action, const std::string& document) {
            return city->Respond(action, document);
        };
    }
    Refuse(dialect, platform::Format("sem o livro \"%s\"", kind));
}

// Keys arrive folded; confere. and entrega. keys become Steps in the order they were set, and any
// other key outside kRowKeys refuses the dialect.
DialectService Build(std::string_view dialect, const Spec& spec, const Ledger& ledger, const Expander& expand)
{
    std::vector<Step> checks;
    std::vector<Step> deliveries;
    for (const auto& [key, value] : spec.Keys) {
        if (key.starts_with(kCheckPrefix)) {
            checks.emplace_back(dialect, expand(value), false);
        } else if (key.starts_with(kDeliveryPrefix)) {
            deliveries.emplace_back(dialect, expand(value), true);
        } else if (std::ranges::find(kRowKeys, key) == std::end(kRowKeys)) {
            Refuse(dialect, platform::Format("chave desconhecida %s em %s", key, spec.Action));
        }
    }
    // Every value is expanded here, so {name} references resolve when the rows are built and a
    // missing value throws then.
    const auto get = [&](std::string_view key) { return expand(spec.Get(key)); };
    DialectService row {.Action = spec.Action,
                        .Request = get("requisicao"),
                        .RootNamespace = get("namespace"),
                        .Schema = get("esquema"),
                        .SchemaNamespace = get("namespaceesquema"),
                        .AnswerRoot = get("resposta"),
                        .AnswerNamespace = get("namespaceresposta")};
    // Requisicao is the only key every row must carry.
    if (row.Request.empty()) {
        Refuse(dialect, spec.Action + " sem Requisicao");
    }
    row.Signed = platform::SplitTrimmed(get("assinadas"), ',');
    if (const std::string unsignedRoot = get("assinadosemxmlns"); !unsignedRoot.empty()) {
        // The provider's server checks the signatures over the document as its client signed
        // it: the root without the namespace the call's element lends it on the way.
        row.AsSigned = [declaration = " xmlns=" + Quoted(unsignedRoot)](const std::string& document) {
            const size_t end = document.find('>');
            const size_t at = document.find(declaration);
            return at == std::string::npos || at > end ? document : std::string(document).erase(at, declaration.size());
        };
    }
    if (!checks.empty()) {
        // Without confere. keys Normalise stays null, and Check skips it.
        row.Normalise = [checks](const RecordedRequest& request, std::string& document) {
            return RunSteps(checks, &request, document);
        };
    }
    // Deliveries reshape a copy of the checked document for the answer; their complaints are
    // dropped.
    const auto deliver = [deliveries](const std::string& document) {
        std::string delivered = document;
        (void)RunSteps(deliveries, nullptr, delivered);
        return delivered;
    };
    // A Responde template wins over the ledger: it is filled from the delivered document and
    // wrapped as the action's answer.
    if (const std::string pattern = get("responde"); !pattern.empty()) {
        row.Answer = [deliver, pattern, action = row.Action,
                      nameSpace = row.AnswerNamespace](const std::string& document) {
            return WrappedAnswer(action, nameSpace, Fill(pattern, deliver(document)));
        };
        return row;
    }
    if (!ledger) {
        Refuse(dialect, spec.Action + " sem livro nem Responde");
    }
    // Without Livro the action's own name is the ledger's operation.
    const std::string operation = spec.Has("livro") ? get("livro") : spec.Action;
    row.Answer = [deliver, ledger, operation, action = row.Action, call = get("chamada")](const std::string& document) {
        CityAnswer answer = ledger(operation, deliver(document));
        // Chamada is the namespace AsCallAnswer gives the renamed response; when empty the
        // ledger's answer goes out as it is.
        return call.empty() ? answer : AsCallAnswer(action, call, std::move(answer));
    };
    return row;
}

} // namespace

// Used for single values such as schema paths; throws when the name has no value anywhere.
std::string DialectValue(std::string_view name, const DialectValues& values)
{
    return Expander(values)(RawValue(name, values));
}

// Reads the head section of the named file only; its Base files are not consulted.
std::string DialectSetting(std::string_view name, std::string_view key, std::string_view fallback)
{
    const platform::IniFile ini = platform::IniFile::FromText(FileNamed(name).Text);
    return ini.ReadString(HeadOf(ini), key, fallback);
}

std::vector<DialectService> DialectRows(std::string_view name, const DialectLedgers& ledgers,
                                        const DialectValues& values)
{
    const Loaded loaded = Load(name);
    const Expander expand(values);
    // When every row answers from a template no ledger is needed, so an empty Livro is no error.
    const bool answersAll = std::ranges::all_of(loaded.Rows, [](const Spec& row) { return row.Has("responde"); });
    const Ledger ledger = answersAll ? Ledger() : LedgerOf(name, loaded.Ledger, ledgers);
    std::vector<DialectService> rows;
    for (const Spec& spec : loaded.Rows) {
        // Build may throw for any row, so one bad operation refuses the whole dialect.
        rows.push_back(Build(name, spec, ledger, expand));
    }
    return rows;
}

} // namespace tools
