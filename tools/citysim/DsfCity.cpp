/*
 * Simulates a DSF-model city's lot web service. Answer takes the operation element and its
 * mensagemXml document out of a SOAP request. Check holds that document to the operation's root
 * and schema, its embedded signatures and each RPS's hash, and Record journals the result. A
 * request that passes goes to Receive, Cancel or Consult, which share the note list and counters
 * under m_mutex; a failing one gets a Failure document instead. Every answer document is built by
 * Document in kNamespace and escaped inside a response element named after the operation. Consults
 * and cancels find only notes that an earlier lot issued.
 */
#include "tools/citysim/DsfCity.h"

#include "engine/crypto/Digests.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"

#include <algorithm>

namespace tools {
namespace {

// Namespace the schema validator checks requests against, and the one the ns1 prefix on each
// answer's root is bound to.
constexpr std::string_view kNamespace = "http://localhost:8080/WsNFe2/lote";

// One SOAP operation the city serves. Request is the root local name its document must have,
// Schema is the file under the schema folder it is validated against, and Signed says whether at
// least one verified embedded signature is required.
struct Operation
{
    std::string_view Name;
    std::string_view Request;
    std::string_view Schema;
    bool Signed;
};

// Three send operations share one request and schema and are all answered by Receive; an operation
// absent here gets a Client fault from Answer.
constexpr Operation kOperations[] = {
    {"enviar", "ReqEnvioLoteRPS", "ReqEnvioLoteRPS.xsd", true},
    {"testeEnviar", "ReqEnvioLoteRPS", "ReqEnvioLoteRPS.xsd", true},
    {"enviarSincrono", "ReqEnvioLoteRPS", "ReqEnvioLoteRPS.xsd", true},
    {"consultarLote", "ReqConsultaLote", "ReqConsultaLote.xsd", false},
    {"consultarNota", "ReqConsultaNotas", "ReqConsultaNotas.xsd", true},
    {"consultarSequencialRps", "ConsultaSeqRps", "ConsultaSeqRps.xsd", false},
    {"cancelar", "ReqCancelamentoNFSe", "ReqCancelamentoNFSe.xsd", true},
    {"consultarNFSeRps", "ReqConsultaNFSeRPS", "ReqConsultaNFSeRPS.xsd", true},
};

// Linear search by exact, case-sensitive name; nullptr for an unknown name, including the empty
// name Answer keeps when the envelope does not parse.
const Operation* FindOperation(std::string_view name)
{
    for (const Operation& operation : kOperations) {
        if (operation.Name == name) {
            return &operation;
        }
    }
    return nullptr;
}

std::string Text(TmvlXPath& doc, std::string_view xpath, engine::XmlNode context = {})
{
    return std::string(platform::Trim(doc.SelectText(xpath, context)));
}

// Pads on the left to width, so Left("123", 5, '0') is "00123"; text already as wide or wider is
// kept whole, not cut.
std::string Left(std::string_view text, size_t width, char fill)
{
    return text.size() >= width ? std::string(text) : std::string(width - text.size(), fill) + std::string(text);
}

// Pads on the right with spaces to width, so Right("A", 5) is "A" and four spaces; longer text is
// kept whole.
std::string Right(std::string_view text, size_t width)
{
    std::string padded(text);
    padded.resize(std::max(width, padded.size()), ' ');
    return padded;
}

// Amount in cents as digits only: 1234.5 formats as "1234.50" and becomes "123450"; the point and
// any sign are dropped.
std::string Cents(double value)
{
    return platform::DigitsOnly(platform::Format("%.2f", value));
}

// The hash the city expects of each RPS, written from the layout's description rather than
// from the program's code.
std::string RpsHash(TmvlXPath& doc, engine::XmlNode rps)
{
    // Trimmed text of the RPS's direct child with that local name; empty when the child is absent.
    const auto field = [&](std::string_view name) {
        return Text(doc, platform::Format(R"(./*[local-name()="%s"])", name), rps);
    };
    // Service total is the sum of every Item's ValorTotal under this RPS, e.g. 100.00 and 50.5
    // give 150.5, which Cents writes as 15050; no items leaves zero.
    double servicos = 0;
    if (doc.SelectNodes(R"(.//*[local-name()="Item"]/*[local-name()="ValorTotal"])", rps)) {
        for (const engine::XmlNode& value : doc.CurrentNodeList()) {
            servicos += std::stod(value.Text());
        }
    }
    // Deductions are summed the same way from each Deducao's ValorDeduzir.
    double deducoes = 0;
    if (doc.SelectNodes(R"(.//*[local-name()="Deducao"]/*[local-name()="ValorDeduzir"])", rps)) {
        for (const engine::XmlNode& value : doc.CurrentNodeList()) {
            deducoes += std::stod(value.Text());
        }
    }
    // The first ten characters with non-digits dropped, so a yyyy-mm-dd prefix becomes eight
    // digits.
    const std::string data = platform::DigitsOnly(field("DataEmissaoRPS").substr(0, 10));
    // Fixed-width concatenation in the layout's order. It takes the 11-digit inscription, the
    // 5-wide series, the 12-digit number, the date, the 2-wide taxation and the situation. Then
    // comes N when TipoRecolhimento is A and S otherwise, 15-digit service and deduction cents, a
    // 10-digit activity code and a 14-digit taker document. A field longer than its width is not
    // cut, which shifts every later field.
    const std::string text = Left(field("InscricaoMunicipalPrestador"), 11, '0') + Right(field("SerieRPS"), 5) +
        Left(field("NumeroRPS"), 12, '0') + data + Right(field("Tributacao"), 2) + field("SituacaoRPS") +
        (field("TipoRecolhimento") == "A" ? "N" : "S") + Left(Cents(servicos), 15, '0') +
        Left(Cents(deducoes), 15, '0') + Left(field("CodigoAtividade"), 10, '0') +
        Left(platform::DigitsOnly(field("CPFCNPJTomador")), 14, '0');
    // Check compares this hex digest with the RPS's trimmed Assinatura text exactly.
    return engine::Sha1Hex(text);
}

// Answer root under the ns1 prefix, which also declares the tipos namespace. body goes in
// unescaped, so callers escape any free text.
std::string Document(std::string_view root, std::string_view body)
{
    return platform::Format("<ns1:%s xmlns:ns1=\"%s\" xmlns:tipos=\"http://localhost:8080/WsNFe2/tp\">%s</ns1:%s>",
                            root, kNamespace, body, root);
}

// Sucesso false and one Erro whose Descricao is the escaped text, e.g. Check's whole list of
// problems under code 1.
std::string Failure(std::string_view root, std::string_view code, std::string_view text)
{
    return Document(root,
                    platform::Format("<Cabecalho><Sucesso>false</Sucesso></Cabecalho><Erros><Erro><Codigo>%s"
                                     "</Codigo><Descricao>%s</Descricao></Erro></Erros>",
                                     code, EscapeXml(text)));
}

// SOAP response named operation + "Response" in the request's own namespace. The answer document,
// with an XML declaration in front, travels escaped as the text of operation + "Return".
CityAnswer Wrapped(std::string_view nameSpace, std::string_view operation, const std::string& document)
{
    return CityAnswer::Envelope(platform::Format(
        "<ns1:%sResponse xmlns:ns1=\"%s\"><%sReturn>%s</%sReturn></ns1:%sResponse>", operation, nameSpace, operation,
        EscapeXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + document), operation, operation));
}

} // namespace

// Ending the folder with a separator lets Check append schema file names directly.
DsfCity::DsfCity(std::string schemaFolder)
    : m_schemaFolder(platform::IncludeTrailingSeparator(std::move(schemaFolder)))
{ }

// Every request to path goes to Answer; the handler keeps this, so the city must outlive the sim.
void DsfCity::Install(CitySim& sim, const std::string& path)
{
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

// Returns the problems found, each ending in "; ", or an empty string when the document passes.
// name must be in kOperations, which Answer ensures before calling.
std::string DsfCity::Check(const std::string& name, const std::string& document)
{
    const Operation& operation = *FindOperation(name);
    TmvlXPath doc;
    // A missing, unparsable or wrong-rooted document stops here with a single message, skipping
    // the schema, signature and hash checks.
    if (document.empty() || !doc.TryLoadXML(document) || doc.DocumentElement().LocalName() != operation.Request) {
        return platform::Format("mensagemXml não traz %s", operation.Request);
    }
    std::string check;
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(m_schemaFolder);
    validator.AddSchema(kNamespace, m_schemaFolder + std::string(operation.Schema));
    validator.LoadXML(document);
    if (!validator.Validate()) {
        check = "esquema: " + validator.ErrorsAsText();
    }
    // VerifyEmbeddedSignatures appends its own problems and fills signedParents. For a Signed
    // operation, having no signed element at all is a problem even when nothing failed to verify.
    std::vector<std::string> signedParents;
    check += VerifyEmbeddedSignatures(document, signedParents);
    if (operation.Signed && signedParents.empty()) {
        check += platform::Format("%s sem assinatura; ", operation.Request);
    }
    // Only a lot's RPS carry hashes. Messages count RPS from one, so a bad second RPS reports
    // "hash do RPS 2".
    if (doc.SelectNodes(R"(/*/*[local-name()="Lote"]/*[local-name()="RPS"])")) {
        const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
        for (size_t n = 0; n < rpsList.size(); ++n) {
            if (Text(doc, R"(./*[local-name()="Assinatura"])", rpsList[n]) != RpsHash(doc, rpsList[n])) {
                check += platform::Format("hash do RPS %d inválido; ", static_cast<int>(n + 1));
            }
        }
    }
    return check;
}

CityAnswer DsfCity::Answer(const RecordedRequest& request)
{
    TmvlXPath envelope;
    std::string name;
    std::string nameSpace;
    std::string document;
    // The operation is the first child of the SOAP Body: its local name picks the operation and
    // its namespace is echoed in the response. If the envelope does not parse, name stays empty
    // and the request is refused as unknown.
    if (envelope.TryLoadXML(request.Text()) && envelope.SelectNode(R"(//*[local-name()="Body"]/*)")) {
        name = envelope.CurrentNode().LocalName();
        nameSpace = envelope.CurrentNode().NamespaceURI();
        // The synchronous send carries the lot as markup, read as it stands between the tags;
        // the others as text.
        const std::string text = request.Text();
        // 13 is the length of "<mensagemXml>". The raw substring is used only when mensagemXml has
        // an element child; otherwise the document is its text content as the parser unescaped it.
        const size_t open = text.find("<mensagemXml>");
        const size_t close = text.find("</mensagemXml>");
        document = envelope.SelectNode(R"(//*[local-name()="Body"]/*/*[local-name()="mensagemXml"]/*)") &&
                open != std::string::npos && close != std::string::npos
            ? std::string(platform::Trim(text.substr(open + 13, close - open - 13)))
            : Text(envelope, R"(//*[local-name()="Body"]/*/*[local-name()="mensagemXml"])");
    }
    // An unknown operation is answered with a fault and is not journalled.
    const Operation* operation = FindOperation(name);
    if (!operation) {
        return CityAnswer::Fault("Client", "Operação desconhecida: " + name);
    }
    const std::string check = Check(name, document);
    // Every known operation is journalled with its check, passing or not, before any note changes.
    Record(name, check, document);
    // Failures are answered under the root of the operation's result; the remaining consults share
    // RetornoConsultaLote.
    const std::string answerRoot = operation->Request == "ReqEnvioLoteRPS" ? "RetornoEnvioLoteRPS"
        : operation->Request == "ReqCancelamentoNFSe"                      ? "RetornoCancelamentoNFSe"
        : operation->Request == "ReqConsultaNFSeRPS"                       ? "RetornoConsultaNFSeRPS"
                                                                           : "RetornoConsultaLote";
    if (!check.empty()) {
        return Wrapped(nameSpace, name, Failure(answerRoot, "1", check));
    }
    // Dispatch is by request root, so all three send operations issue notes.
    if (operation->Request == "ReqEnvioLoteRPS") {
        return Wrapped(nameSpace, name, Receive(document));
    }
    if (operation->Request == "ReqCancelamentoNFSe") {
        return Wrapped(nameSpace, name, Cancel(document));
    }
    return Wrapped(nameSpace, name, Consult(name, document));
}

std::string DsfCity::Receive(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    doc.SelectNodes(R"(/*/*[local-name()="Lote"]/*[local-name()="RPS"])");
    const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
    // Lot and note numbers are taken and the notes stored under one lock, so concurrent lots never
    // share a number.
    std::lock_guard lock(m_mutex);
    // Pre-increment from 300 makes the first lot 301.
    const std::string lote = std::to_string(++m_nextLote);
    std::string chaves;
    for (const engine::XmlNode& rps : rpsList) {
        Note note;
        // Notes are numbered across lots. Note 1 gets NumeroNota 501 and code DSF07919. Note 13
        // gets 513, and 13 × 7919 = 102947 is kept mod 100000 as DSF02947.
        const int number = m_nextNote++;
        note.NumeroNota = std::to_string(500 + number);
        note.CodigoVerificacao = platform::Format("DSF%05d", number * 7919 % 100000);
        note.Inscricao = Text(doc, R"(./*[local-name()="InscricaoMunicipalPrestador"])", rps);
        note.NumeroRps = Text(doc, R"(./*[local-name()="NumeroRPS"])", rps);
        note.SerieRps = Text(doc, R"(./*[local-name()="SerieRPS"])", rps);
        note.NumeroLote = lote;
        // Valor is the first ValorTotal under the RPS, not the sum RpsHash uses.
        note.Valor = Text(doc, R"(.//*[local-name()="ValorTotal"])", rps);
        // Each RPS answers with its note key and its RPS key, in the lot's order.
        chaves += platform::Format("<ChaveNFSeRPS><ChaveNFe><InscricaoPrestador>%s</InscricaoPrestador><NumeroNFe>%s"
                                   "</NumeroNFe><CodigoVerificacao>%s</CodigoVerificacao></ChaveNFe><ChaveRPS>"
                                   "<InscricaoPrestador>%s</InscricaoPrestador><SerieRPS>%s</SerieRPS><NumeroRPS>%s"
                                   "</NumeroRPS></ChaveRPS></ChaveNFSeRPS>",
                                   note.Inscricao, note.NumeroNota, note.CodigoVerificacao, note.Inscricao,
                                   note.SerieRps, note.NumeroRps);
        m_notes.push_back(std::move(note));
    }
    return Document("RetornoEnvioLoteRPS",
                    platform::Format("<Cabecalho><Sucesso>true</Sucesso><NumeroLote>%s</NumeroLote></Cabecalho>"
                                     "<ChavesNFSeRPS>%s</ChavesNFSeRPS>",
                                     lote, chaves));
}

std::string DsfCity::Consult(const std::string& operation, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    std::lock_guard lock(m_mutex);
    // Lists every note of the lot number asked. A lot with no notes, or a number never issued, is
    // an error with code 2.
    if (operation == "consultarLote") {
        const std::string lote = Text(doc, R"(//*[local-name()="NumeroLote"])");
        std::string notas;
        for (const Note& note : m_notes) {
            if (note.NumeroLote == lote) {
                notas += platform::Format("<ConsultaNFSe><InscricaoPrestador>%s</InscricaoPrestador><NumeroNFe>%s"
                                          "</NumeroNFe><CodigoVerificacao>%s</CodigoVerificacao><SerieRPS>%s"
                                          "</SerieRPS><NumeroRPS>%s</NumeroRPS><ValorTotal>%s</ValorTotal>"
                                          "</ConsultaNFSe>",
                                          note.Inscricao, note.NumeroNota, note.CodigoVerificacao, note.SerieRps,
                                          note.NumeroRps, note.Valor);
            }
        }
        if (notas.empty()) {
            return Failure("RetornoConsultaLote", "2", "Lote não encontrado: " + lote);
        }
        return Document("RetornoConsultaLote",
                        "<Cabecalho><Sucesso>true</Sucesso><NumeroLote>" + lote +
                            "</NumeroLote></Cabecalho><ListaNFSe>" + notas + "</ListaNFSe>");
    }
    // Matches by note number or by RPS number, either optional. With neither given, or no match,
    // the answer still succeeds with an empty Notas.
    if (operation == "consultarNFSeRps") {
        const std::string nota = Text(doc, R"(//*[local-name()="Nota"]/*[local-name()="NumeroNota"])");
        const std::string rps = Text(doc, R"(//*[local-name()="RPS"]/*[local-name()="NumeroRPS"])");
        std::string notas;
        for (const Note& note : m_notes) {
            if ((!nota.empty() && note.NumeroNota == nota) || (!rps.empty() && note.NumeroRps == rps)) {
                // A cancelled note is listed with MotCancelamento CANCELAMENTO; the others leave
                // it empty.
                notas += platform::Format("<Nota><NumeroNota>%s</NumeroNota><CodigoVerificacao>%s</CodigoVerificacao>"
                                          "<InscricaoMunicipalPrestador>%s</InscricaoMunicipalPrestador><NumeroRPS>%s"
                                          "</NumeroRPS><SerieRPS>%s</SerieRPS><MotCancelamento>%s</MotCancelamento>"
                                          "</Nota>",
                                          note.NumeroNota, note.CodigoVerificacao, note.Inscricao, note.NumeroRps,
                                          note.SerieRps, note.Cancelada ? "CANCELAMENTO" : "");
            }
        }
        return Document("RetornoConsultaNFSeRPS",
                        "<Cabecalho><Sucesso>true</Sucesso></Cabecalho><Notas>" + notas + "</Notas>");
    }
    // consultarNota and consultarSequencialRps both report the count of notes issued so far as the
    // last RPS number, e.g. 3 after one lot of three RPS.
    return Document(operation == "consultarSequencialRps" ? "RetornoConsultaSeqRps" : "RetornoConsultaNotas",
                    platform::Format("<Cabecalho><Sucesso>true</Sucesso><NroUltimoRps>%d</NroUltimoRps></Cabecalho>",
                                     static_cast<int>(m_notes.size())));
}

std::string DsfCity::Cancel(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    // Only the note number is read; the inscription is not compared.
    const std::string numero = Text(doc, R"(//*[local-name()="Nota"]/*[local-name()="NumeroNota"])");
    std::lock_guard lock(m_mutex);
    const auto note = std::find_if(m_notes.begin(), m_notes.end(),
                                   [&](const Note& candidate) { return candidate.NumeroNota == numero; });
    // An unknown or already cancelled note is refused with code 3, so a second cancel of the same
    // note fails.
    if (note == m_notes.end() || note->Cancelada) {
        return Failure("RetornoCancelamentoNFSe", "3", "Nota não encontrada ou já cancelada: " + numero);
    }
    // The note stays in m_notes, so consults keep finding it, now marked cancelled.
    note->Cancelada = true;
    return Document("RetornoCancelamentoNFSe",
                    platform::Format("<Cabecalho><Sucesso>true</Sucesso></Cabecalho><NotasCanceladas><Nota>"
                                     "<InscricaoMunicipalPrestador>%s</InscricaoMunicipalPrestador><NumeroNota>%s"
                                     "</NumeroNota></Nota></NotasCanceladas>",
                                     note->Inscricao, note->NumeroNota));
}

} // namespace tools
