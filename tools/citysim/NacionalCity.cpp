/*
 * Simulates the national NFS-e REST service in memory. Requests under the installed base path are
 * routed to handlers for issuing, querying by DPS Id, querying by access key and registering a
 * cancellation event, and each answers JSON with its XML gzipped in Base64. Issued notes are kept
 * as records of key, DPS Id, note XML and cancellation state, and every request runs under one
 * mutex that the test-facing setters and queries also take. Issuing validates schema and
 * signatures and rejects duplicates and bad substitutions. It then computes ISS, withholdings and,
 * when the DPS declares them, IBS and CBS from the reform tables, before building the access key
 * and the note.
 */
#include "tools/citysim/NacionalCity.h"

#include "engine/config/TaxReformTables.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "providers/NacionalApi.h"
#include "providers/NacionalDps.h"
#include "tools/citysim/Abrasf100City.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

namespace tools {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

// Every JSON answer is built here, with the given status and the body serialised compactly.
CityAnswer Json(int status, const nlohmann::json& body)
{
    CityAnswer answer;
    answer.Status = status;
    answer.ContentType = kJson;
    answer.Body = body.dump();
    return answer;
}

// Fields common to every JSON answer; environment and processing time are fixed, so each answer
// carries the same values.
nlohmann::json Envelope()
{
    return {
        {"tipoAmbiente", 2}, {"versaoAplicativo", "citysim"}, {"dataHoraProcessamento", "2026-12-10T10:00:00-03:00"}};
}

// A query route's error: a single "erro" object.
CityAnswer QueryError(int status, const std::string& codigo, const std::string& descricao)
{
    nlohmann::json body = Envelope();
    body["erro"] = {{"codigo", codigo}, {"descricao", descricao}};
    return Json(status, body);
}

// The issue route's error: a list "erros".
CityAnswer IssueError(const std::string& idDps, const std::string& codigo, const std::string& descricao,
                      const std::string& complemento = {})
{
    nlohmann::json body = Envelope();
    body["idDps"] = idDps;
    // complemento defaults to empty and carries extra detail, such as the existing key of a
    // duplicate DPS.
    body["erros"] =
        nlohmann::json::array({{{"codigo", codigo}, {"descricao", descricao}, {"complemento", complemento}}});
    // Issue errors always use status 400, whatever the code.
    return Json(400, body);
}

std::string Tag(const std::string& xml, const std::string& name)
{
    // Matches the first element of that name whose content is plain text, attributes allowed; an
    // element with child elements does not match, and absence gives an empty string.
    const std::regex pattern("<" + name + "(?:\\s[^>]*)?>([^<]*)</" + name + ">");
    std::smatch match;
    return std::regex_search(xml, match, pattern) ? std::string(match[1]) : std::string();
}

std::string Attribute(const std::string& xml, const std::string& element, const std::string& attribute)
{
    // Finds the first start tag of the element that carries the attribute with a double-quoted
    // value; absence gives an empty string.
    const std::regex pattern("<" + element + "\\s[^>]*" + attribute + "=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(xml, match, pattern) ? std::string(match[1]) : std::string();
}

std::string Field(const std::string& body, const char* key)
{
    // Parses without exceptions: malformed JSON, a non-object, a missing key or a non-string value
    // all give an empty string.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains(key) || !json[key].is_string()) {
        return {};
    }
    return json[key].get<std::string>();
}

// The text between an element's start and end tags (the first one); empty when absent.
std::string Section(const std::string& xml, const std::string& name)
{
    // Only a start tag without attributes matches, and the first end tag is used. For
    // "<a><b>x</b></a>" and "b", start is 3 and end is 7, so 1 character is taken from offset 6,
    // giving "x".
    const size_t start = xml.find("<" + name + ">");
    const size_t end = xml.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos || end < start) {
        return {};
    }
    return xml.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// Amounts are kept in cents and rates in hundredths of a percent, so that the one rounding
// rule below is the only one applied.
long long Hundredths(const std::string& text)
{
    // Text that cannot be read as an amount counts as zero, so a missing tag adds nothing.
    return providers::nacional::Hundredths(text).value_or(0);
}

// A share of an amount, rounded half up to the cent.
long long Share(long long cents, long long rate)
{
    // The rate is in hundredths of a percent, so cents times rate is divided by 10000. Adding 5000
    // first makes the truncating division round half up for non-negative values: 10000 cents at
    // 200 (2%) gives (2000000 + 5000) / 10000 = 200 cents.
    return (cents * rate + 5000) / 10000;
}

std::string Decimal(long long hundredths)
{
    return providers::nacional::FromHundredths(hundredths);
}

// A rate with its reduction (percent) applied.
long long Reduced(long long rate, long long reduction)
{
    // With a reduction of 6000 (60%), a rate of 10 becomes (10 × 4000 + 5000) / 10000 = 4, so
    // 0.10% becomes 0.04%.
    return (rate * (10000 - reduction) + 5000) / 10000;
}

engine::IbsCbsDeclaration DeclarationOf(const std::string& dps)
{
    // Reads the reform declaration from the DPS's IBSCBS group, its gIBSCBS classification and its
    // dest recipient; any missing part gives empty fields.
    const std::string group = Section(dps, "IBSCBS");
    const std::string classification = Section(group, "gIBSCBS");
    const std::string recipient = Section(group, "dest");
    engine::IbsCbsDeclaration d;
    d.FinNFSe = Tag(group, "finNFSe");
    d.IndFinal = Tag(group, "indFinal");
    d.CIndOp = Tag(group, "cIndOp");
    d.TpOper = Tag(group, "tpOper");
    d.TpEnteGov = Tag(group, "tpEnteGov");
    d.IndDest = Tag(group, "indDest");
    d.CstIbsCbs = Tag(classification, "CST");
    d.CClassTrib = Tag(classification, "cClassTrib");
    d.CCredPres = Tag(classification, "cCredPres");
    d.CodigoNBS = Tag(Section(dps, "cServ"), "cNBS");
    // A recipient CNPJ takes precedence, and the CPF is used only when no CNPJ is present.
    d.DestCpfCnpj = Tag(recipient, "CNPJ").empty() ? Tag(recipient, "CPF") : Tag(recipient, "CNPJ");
    d.DestRazaoSocial = Tag(recipient, "xNome");
    d.DestEmail = Tag(recipient, "email");
    return d;
}

// The 2026 rates of the reform's test year, in hundredths of a percent.
constexpr long long kCbs = 90;
constexpr long long kIbsUf = 10;
constexpr long long kIbsMun = 0;

} // namespace

NacionalCity::NacionalCity(std::string schemaFile)
    : m_schemaFile(std::move(schemaFile))
{
    // The schema lies in <engine>/Esquemas/Nacional/: the tables and the city names are beside it.
    const std::filesystem::path engineFolder =
        std::filesystem::path(m_schemaFile).parent_path().parent_path().parent_path();
    // Tax tables load only when a schema path is given and the ReformaTributaria folder exists.
    // Otherwise the pointer stays null and any DPS with an IBSCBS group is refused.
    if (!m_schemaFile.empty() && std::filesystem::is_directory(engineFolder / "ReformaTributaria")) {
        m_taxTables = std::make_unique<engine::TaxReformTables>(engine::TaxReformTables::Load(engineFolder));
    }
    // A missing names file leaves the stream failed, so the loop never runs and incidence places
    // are shown by their code.
    std::ifstream names(engineFolder / "Templates" / "Impressao" / "municipios.txt");
    for (std::string line; std::getline(names, line);) {
        const size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
            // Lines read code=name, optionally followed by a slash. The name runs from after '='
            // to the next '/' or the line's end and is then trimmed, so "123=Town / XX" maps 123
            // to "Town". Lines that are empty, start with '#' or lack '=' are skipped.
            const std::string name = line.substr(equals + 1, line.find('/', equals) - equals - 1);
            m_cityNames[line.substr(0, equals)] = std::string(platform::Trim(name));
        }
    }
}

NacionalCity::~NacionalCity() = default;

void NacionalCity::SetIssRate(const std::string& percent)
{
    std::lock_guard lock(m_mutex);
    // Stored in hundredths of a percent; this is the ISS rate used when a taxed DPS gives no pAliq
    // of its own.
    m_issRate = Hundredths(percent);
}

// Returns the valores block the note will carry, with an IBSCBS block appended when the DPS has
// one. On a refusal it returns empty and sets code and refusal, which the caller checks before
// using the result.
std::string NacionalCity::ComputedValues(const std::string& dps, std::string& code, std::string& refusal) const
{
    const std::string amounts = Section(dps, "valores");
    const long long service = Hundredths(Tag(amounts, "vServ"));
    const long long unconditional = Hundredths(Tag(amounts, "vDescIncond"));
    const long long conditional = Hundredths(Tag(amounts, "vDescCond"));
    const bool taxed = Tag(amounts, "tribISSQN") == "1";
    const std::string ownRate = Tag(amounts, "pAliq");
    // An untaxed service (tribISSQN other than "1") uses rate 0, so its ISS is 0 and neither base
    // nor applied rate is written.
    const long long issRate = taxed ? (ownRate.empty() ? m_issRate : Hundredths(ownRate)) : 0;
    // Only unconditional discounts lower the ISS base; conditional ones lower just the net amount.
    const long long issBase = service - unconditional;
    const long long iss = Share(issBase, issRate);
    const long long pis = Hundredths(Tag(amounts, "vPis"));
    const long long cofins = Hundredths(Tag(amounts, "vCofins"));
    const std::string pisCofins = Tag(amounts, "tpRetPisCofins");
    long long withheld = Hundredths(Tag(amounts, "vRetCP")) + Hundredths(Tag(amounts, "vRetIRRF")) +
        Hundredths(Tag(amounts, "vRetCSLL"));
    // When tpRetISSQN is anything other than "1", the ISS is counted among the withheld amounts
    // and taken off the net value.
    if (Tag(amounts, "tpRetISSQN") != "1") {
        withheld += iss;
    }
    // Searching the digit string works as a membership test for a one-character code: PIS is
    // withheld for 1, 3, 4, 5 and 9. The empty check stops an empty code, which find reports at 0,
    // from matching.
    if (std::string("13459").find(pisCofins) != std::string::npos && !pisCofins.empty()) {
        withheld += pis;
    }
    // COFINS is withheld in the same way for 1, 3, 4, 6 and 7.
    if (std::string("13467").find(pisCofins) != std::string::npos && !pisCofins.empty()) {
        withheld += cofins;
    }
    // For vServ 100.00 at 2% ISS, with tpRetISSQN not "1" and no discounts or other withholdings,
    // this is 10000 − 200 = 9800, so vLiq is 98.00.
    const long long liquid = service - unconditional - conditional - withheld;
    std::string values = "<valores>";
    if (taxed) {
        values += "<vBC>" + Decimal(issBase) + "</vBC><pAliqAplic>" + Decimal(issRate) + "</pAliqAplic>";
    }
    values += "<vISSQN>" + Decimal(iss) + "</vISSQN><vLiq>" + Decimal(liquid) + "</vLiq></valores>";

    // A DPS without the IBSCBS group gets only the ISS values and no reform check.
    if (Section(dps, "IBSCBS").empty()) {
        return values;
    }
    const engine::IbsCbsDeclaration declaration = DeclarationOf(dps);
    const std::string competence = Tag(dps, "dCompet");
    if (!m_taxTables) {
        // Missing tables use their own code, E0000, apart from the rule codes below.
        code = "E0000";
        refusal = "Tabelas da reforma tributária ausentes no simulador.";
        return {};
    }
    refusal = m_taxTables->Refusal(declaration, competence);
    if (!refusal.empty()) {
        std::smatch match;
        static const std::regex rule("regra (E[0-9]{4})");
        // The code is taken from a "regra E" plus four digits mention in the refusal text; text
        // without one falls back to E1235.
        code = std::regex_search(refusal, match, rule) ? std::string(match[1]) : std::string("E1235");
        return {};
    }
    const engine::TaxReformTables::ClassTrib* row = m_taxTables->FindClassTrib(declaration.CClassTrib);
    // A classification not found in the tables means no reduction.
    const long long redIbs = row ? Hundredths(row->RedIbs) : 0;
    const long long redCbs = row ? Hundredths(row->RedCbs) : 0;
    const long long rateUf = Reduced(kIbsUf, redIbs);
    const long long rateMun = Reduced(kIbsMun, redIbs);
    const long long rateCbs = Reduced(kCbs, redCbs);
    // The reform base removes ISS, PIS and COFINS from the price after unconditional discounts.
    // For a base of 10000 cents, CBS at 90 (0.90%) is (900000 + 5000) / 10000 = 90 cents.
    const long long base = service - unconditional - iss - pis - cofins;
    const long long ibsUf = Share(base, rateUf);
    const long long ibsMun = Share(base, rateMun);
    const long long cbs = Share(base, rateCbs);
    // The taxes are charged on top of the price only from 2027.
    const long long total = competence < "2027-01-01" ? liquid : liquid + cbs + ibsUf + ibsMun;

    // The place of incidence: the acquirer's city for the general rule (inc. X), else the
    // place of the service.
    std::string place = Tag(Section(dps, "serv"), "cLocPrestacao");
    // When the toma group gives no cMun, the place of the service is kept even for these
    // operations.
    if (declaration.CIndOp.starts_with("10") && !Tag(Section(dps, "toma"), "cMun").empty()) {
        place = Tag(Section(dps, "toma"), "cMun");
    }
    // A code missing from the names map is written as its own name.
    const auto name = m_cityNames.find(place);
    // Reduction elements are written only for a positive reduction, and the municipal one repeats
    // the IBS reduction.
    const auto reduction = [](const char* element, long long value) {
        return value > 0 ? "<" + std::string(element) + ">" + Decimal(value) + "</" + element + ">" : std::string();
    };
    // The nominal rates are the constants and the effective rates the reduced ones; vIBSTot is the
    // sum of the state and municipal amounts.
    values += "<IBSCBS><cLocalidadeIncid>" + place + "</cLocalidadeIncid><xLocalidadeIncid>" +
        EscapeXml(name == m_cityNames.end() ? place : name->second) + "</xLocalidadeIncid><valores><vBC>" +
        Decimal(base) + "</vBC><uf><pIBSUF>" + Decimal(kIbsUf) + "</pIBSUF>" + reduction("pRedAliqUF", redIbs) +
        "<pAliqEfetUF>" + Decimal(rateUf) + "</pAliqEfetUF></uf><mun><pIBSMun>" + Decimal(kIbsMun) + "</pIBSMun>" +
        reduction("pRedAliqMun", redIbs) + "<pAliqEfetMun>" + Decimal(rateMun) + "</pAliqEfetMun></mun><fed><pCBS>" +
        Decimal(kCbs) + "</pCBS>" + reduction("pRedAliqCBS", redCbs) + "<pAliqEfetCBS>" + Decimal(rateCbs) +
        "</pAliqEfetCBS></fed></valores><totCIBS><vTotNF>" + Decimal(total) + "</vTotNF><gIBS><vIBSTot>" +
        Decimal(ibsUf + ibsMun) + "</vIBSTot><gIBSUFTot><vIBSUF>" + Decimal(ibsUf) +
        "</vIBSUF></gIBSUFTot><gIBSMunTot><vIBSMun>" + Decimal(ibsMun) + "</vIBSMun></gIBSMunTot></gIBS><gCBS><vCBS>" +
        Decimal(cbs) + "</vCBS></gCBS></totCIBS></IBSCBS>";
    return values;
}

void NacionalCity::Install(CitySim& sim, const std::string& base)
{
    // The base is kept so that Answer can cut it from each path, and every path under it reaches
    // this city.
    m_base = base;
    sim.On(base + "/*", std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

void NacionalCity::LoseNextAnswer()
{
    std::lock_guard lock(m_mutex);
    // Only the next successful issue is affected, since Issue clears the flag when it drops an
    // answer.
    m_loseNext = true;
}

void NacionalCity::SetRefuseCertificate(bool value)
{
    std::lock_guard lock(m_mutex);
    // While set, every request gets a 403 page before any routing.
    m_refuseCertificate = value;
}

size_t NacionalCity::NoteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_notes.size();
}

std::string NacionalCity::ReplacedBy(const std::string& chave) const
{
    std::lock_guard lock(m_mutex);
    // FindByKey takes no lock of its own, so it is only called with the mutex held.
    const Note* note = FindByKey(chave);
    return note ? note->SubstituidaPor : std::string();
}

const NacionalCity::Note* NacionalCity::FindByKey(const std::string& chave) const
{
    // Linear search; returns null when no note has the key.
    for (const Note& note : m_notes) {
        if (note.ChaveAcesso == chave) {
            return &note;
        }
    }
    return nullptr;
}

std::string NacionalCity::Check(const std::string& xml, const std::string& signedElement)
{
    std::string check;
    // Schema validation runs only when a schema file was given; the folder is everything before
    // the last '/' and the file name everything after it.
    if (!m_schemaFile.empty()) {
        const size_t slash = m_schemaFile.rfind('/');
        TmvlSchemaValidator validator;
        validator.SetSchemaFolder(m_schemaFile.substr(0, slash));
        validator.AddSchema(providers::nacional::kNamespace, m_schemaFile.substr(slash + 1));
        validator.LoadXML(xml);
        if (!validator.Validate()) {
            check += "esquema: " + validator.ErrorsAsText() + "; ";
        }
    }
    std::vector<std::string> signedParents;
    // The signature check fills signedParents. An empty list, or a document without the expected
    // signed element, is reported as unsigned.
    check += VerifyEmbeddedSignatures(xml, signedParents);
    if (signedParents.empty() || xml.find("<" + signedElement) == std::string::npos) {
        check += "sem assinatura de " + signedElement + "; ";
    }
    // Any occurrence of "ds:" anywhere in the text is reported.
    if (xml.find("ds:") != std::string::npos) {
        check += "prefixo de namespace; ";
    }
    // Every check is passed to Record together with its outcome, including checks that found no
    // problems.
    Record(signedElement, check, xml);
    return check;
}

CityAnswer NacionalCity::Answer(const RecordedRequest& request)
{
    // This lock covers the whole request, so Issue, RegisterEvent, Check and ComputedValues all
    // run with it held.
    std::lock_guard lock(m_mutex);
    if (m_refuseCertificate) {
        CityAnswer refused;
        refused.Status = 403;
        refused.ContentType = "text/html";
        refused.Body =
            "<html><head><title>403 - Forbidden</title></head><body>403 - Forbidden: Access is denied.</body></html>";
        return refused;
    }
    // The base prefix is cut off. min stops a path shorter than the base from throwing, leaving an
    // empty route that falls through to the 404.
    const std::string route = request.Path.substr(std::min(m_base.size(), request.Path.size()));
    static const std::regex dps("^/dps/([A-Z0-9]+)$");
    static const std::regex nfse("^/nfse/([0-9A-Z]+)$");
    static const std::regex events("^/nfse/([0-9A-Z]+)/eventos$");
    std::smatch match;
    if (route == "/nfse" && request.Method == "POST") {
        return Issue(request);
    }
    // HEAD is answered like GET, with the same JSON body.
    if (std::regex_match(route, match, dps) && (request.Method == "GET" || request.Method == "HEAD")) {
        for (const Note& note : m_notes) {
            if (note.IdDps == match[1]) {
                nlohmann::json body = Envelope();
                body["idDps"] = note.IdDps;
                body["chaveAcesso"] = note.ChaveAcesso;
                return Json(200, body);
            }
        }
        // An unknown DPS Id gives E2402, distinct from the E2401 of an unknown access key.
        return QueryError(404, "E2402", "DPS não encontrada.");
    }
    if (std::regex_match(route, match, nfse) && request.Method == "GET") {
        if (const Note* note = FindByKey(match[1])) {
            nlohmann::json body = Envelope();
            body["chaveAcesso"] = note->ChaveAcesso;
            body["nfseXmlGZipB64"] = providers::nacional::GzipBase64(note->Xml);
            return Json(200, body);
        }
        return QueryError(404, "E2401", "Chave de acesso não encontrada.");
    }
    if (std::regex_match(route, match, events) && request.Method == "POST") {
        return RegisterEvent(match[1], request);
    }
    // Anything else, including a wrong method on a known route, gets an HTML 404 page rather than
    // JSON.
    return CityAnswer::HtmlPage(404, "404 - File or directory not found.");
}

CityAnswer NacionalCity::Issue(const RecordedRequest& request)
{
    std::string xml;
    try {
        // Unreadable input throws inside the decode and becomes E0001 with the exception text as
        // complemento; the Id is not known yet, so it is sent empty.
        xml = providers::nacional::GunzipBase64(Field(request.Body, "dpsXmlGZipB64"));
    } catch (const std::exception& error) {
        return IssueError({}, "E0001", "Documento não pôde ser lido.", error.what());
    }
    // The Id is read before the check, so even a failed check reports it.
    const std::string id = Attribute(xml, "infDPS", "Id");
    if (const std::string check = Check(xml, "infDPS"); !check.empty()) {
        return IssueError(id, "E1235", "Falha no esquema XML ou na assinatura da DPS.", check);
    }
    // A repeated DPS Id is refused with E0014, carrying the existing note's key as complemento.
    for (const Note& note : m_notes) {
        if (note.IdDps == id) {
            return IssueError(id, "E0014", "Conjunto de Série e Número da DPS já existe para o emitente.",
                              note.ChaveAcesso);
        }
    }
    const std::string replaced = Tag(xml, "chSubstda");
    // replacedIndex starts one past the end as the not-found marker, and the loop keeps the last
    // note with the key.
    size_t replacedIndex = m_notes.size();
    if (!replaced.empty()) {
        for (size_t i = 0; i < m_notes.size(); ++i) {
            replacedIndex = m_notes[i].ChaveAcesso == replaced ? i : replacedIndex;
        }
        if (replacedIndex == m_notes.size()) {
            return IssueError(id, "E0602", "NFS-e a ser substituída não encontrada.", replaced);
        }
        // The key holds the issuer's registration after the city, environment and type.
        if (replaced.substr(9, 14) != id.substr(11, 14)) {
            return IssueError(id, "E0604", "NFS-e a ser substituída é de outro emitente.", replaced);
        }
        // A note replaced earlier is also marked cancelled, so this one test refuses both cases;
        // the complemento is empty when the cancellation came from an event.
        if (m_notes[replacedIndex].Cancelada) {
            return IssueError(id, "E0606", "NFS-e a ser substituída está cancelada ou já foi substituída.",
                              m_notes[replacedIndex].SubstituidaPor);
        }
    }
    std::string ruleCode;
    std::string refusal;
    // The values are computed before any state changes, so a refusal leaves the note list
    // untouched.
    const std::string computed = ComputedValues(xml, ruleCode, refusal);
    if (!refusal.empty()) {
        return IssueError(id, ruleCode, refusal);
    }
    // Key: city (7) + environment (1) + registration type (1) + registration (14) + number (13)
    // + year and month (4) + code (9) + check digit.
    const std::string number = platform::Format("%013d", static_cast<int>(m_notes.size() + 1));
    const std::string registration = id.substr(10, 15);
    // From a dCompet in YYYY-MM-DD form this takes the year's last two digits and the month,
    // giving YYMM.
    const std::string month = Tag(xml, "dCompet").substr(2, 2) + Tag(xml, "dCompet").substr(5, 2);
    // The code counts down as notes accumulate: 123456789 for the first note and 123456788 for the
    // second.
    const std::string code = platform::Format("%09d", static_cast<int>(123456789 - m_notes.size()));
    // These 49 characters are city 7, environment "2", type and registration 15, number 13, year
    // and month 4 and code 9; the check digit appended next makes 50.
    std::string chave = Tag(xml, "cLocEmi") + "2" + registration + number + month + code;
    chave += providers::nacional::AccessKeyCheckDigit(chave);
    // The note embeds the DPS from its <DPS tag onward, after the computed values, so the
    // request's XML declaration is left out.
    const size_t dpsStart = xml.find("<DPS");
    const std::string note = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"" +
        std::string(providers::nacional::kNamespace) + "\" versao=\"1.01\"><infNFSe Id=\"NFS" + chave + "\"><nNFSe>" +
        std::to_string(m_notes.size() + 1) + "</nNFSe><cStat>100</cStat>" + computed + xml.substr(dpsStart) +
        "</infNFSe></NFSe>";
    // The note is stored before the answer is built, so it exists even when the answer is dropped
    // below.
    m_notes.push_back({chave, id, note, false, {}});
    // The replaced note is marked cancelled and linked to the new key only after the new note is
    // stored.
    if (!replaced.empty()) {
        m_notes[replacedIndex].Cancelada = true;
        m_notes[replacedIndex].SubstituidaPor = chave;
    }

    nlohmann::json body = Envelope();
    body["idDps"] = id;
    body["chaveAcesso"] = chave;
    body["nfseXmlGZipB64"] = providers::nacional::GzipBase64(note);
    body["alertas"] = nlohmann::json::array();
    CityAnswer answer = Json(201, body);
    // A dropped answer still leaves the note stored. Drop is set on the 201 and the flag is
    // cleared, so only one answer is lost.
    if (m_loseNext) {
        m_loseNext = false;
        answer.Drop = true;
    }
    return answer;
}

CityAnswer NacionalCity::RegisterEvent(const std::string& chave, const RecordedRequest& request)
{
    std::string xml;
    try {
        // As in Issue, an unreadable body becomes E0001, here with the exception text appended to
        // the description.
        xml = providers::nacional::GunzipBase64(Field(request.Body, "pedidoRegistroEventoXmlGZipB64"));
    } catch (const std::exception& error) {
        return QueryError(400, "E0001", std::string("Documento não pôde ser lido: ") + error.what());
    }
    // The last note with this key is taken, and none gives E2401.
    Note* note = nullptr;
    for (Note& each : m_notes) {
        if (each.ChaveAcesso == chave) {
            note = &each;
        }
    }
    if (note == nullptr) {
        return QueryError(404, "E2401", "Chave de acesso não encontrada.");
    }
    std::vector<std::string> signedParents;
    std::string check = VerifyEmbeddedSignatures(xml, signedParents);
    if (signedParents.empty()) {
        check += "sem assinatura de infPedReg; ";
    }
    // The request's chNFSe must equal the key in the path, and its infPedReg Id must be "PRE" +
    // key + "101101"; a request for another note or another event fails here.
    if (Tag(xml, "chNFSe") != chave || Attribute(xml, "infPedReg", "Id") != "PRE" + chave + "101101") {
        check += "chave ou Id do pedido não conferem; ";
    }
    // Recorded before either error answer, so failed requests are recorded as well.
    Record("infPedReg", check, xml);
    if (!check.empty()) {
        nlohmann::json body = Envelope();
        // Unlike QueryError, event errors carry "erro" as a list.
        body["erro"] = nlohmann::json::array({{{"codigo", "E1235"}, {"descricao", check}}});
        return Json(400, body);
    }
    // Notes cancelled by an earlier event and notes replaced by substitution are both refused here
    // with E0840.
    if (note->Cancelada) {
        nlohmann::json body = Envelope();
        body["erro"] = nlohmann::json::array({{{"codigo", "E0840"}, {"descricao", "NFS-e já cancelada."}}});
        return Json(400, body);
    }
    // Cancelling sets only the flag; SubstituidaPor stays empty, which is what ReplacedBy then
    // returns for this note.
    note->Cancelada = true;
    // The event Id is "EVT" + key + "101101001", and its body copies the request from
    // <pedRegEvento onward.
    const std::string event = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><evento xmlns=\"" +
        std::string(providers::nacional::kNamespace) + "\" versao=\"1.01\"><infEvento Id=\"EVT" + chave +
        "101101001\"><nSeqEvento>1</nSeqEvento>" + xml.substr(xml.find("<pedRegEvento")) + "</infEvento></evento>";
    nlohmann::json body = Envelope();
    body["eventoXmlGZipB64"] = providers::nacional::GzipBase64(event);
    return Json(201, body);
}

} // namespace tools
