/*
 * Simulates the São Paulo city web service. Answer takes each SOAP request and lifts the document
 * out of MensagemXML. Check then validates it against the schema that its header's Versao picks.
 * Check also verifies the whole-document signature, every RPS's signed text and every cancel's
 * signed text, all with the certificate under the root's Signature. The outcome is journaled: a
 * failure becomes a 1206 error, while a valid request goes to Receive, Cancel or Consult, which
 * share m_notes and the lot and note counters under m_mutex. NFe rebuilds a note's XML from the
 * RPS kept at issue, and every answer goes back escaped inside RetornoXML.
 */
#include "tools/citysim/SaoPauloCity.h"

#include "engine/crypto/Digests.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/AbrasfSoap.h"

#include <algorithm>

namespace tools {
namespace {

// The city's namespace: every answer's root and the operation's Response element are in it, and
// the schemas are registered under it.
constexpr std::string_view kNamespace = "http://www.prefeitura.sp.gov.br/nfe";

struct Service
{
    std::string_view Action;
    std::string_view Request; // also the schema's name: <Request>_v0<layout>.xsd
    std::string_view Answer;
};

// Maps each SOAP action to its request root and answer root. The two lot sends share one request,
// as do the two period consults, so Answer dispatches on Request and tells the test send apart by
// its action.
constexpr Service kServices[] = {
    {"envioLoteRPS", "PedidoEnvioLoteRPS", "RetornoEnvioLoteRPS"},
    {"testeEnvioLoteRPS", "PedidoEnvioLoteRPS", "RetornoEnvioLoteRPS"},
    {"consultaNFe", "PedidoConsultaNFe", "RetornoConsulta"},
    {"consultaNFeRecebidas", "PedidoConsultaNFePeriodo", "RetornoConsulta"},
    {"consultaNFeEmitidas", "PedidoConsultaNFePeriodo", "RetornoConsulta"},
    {"consultaLote", "PedidoConsultaLote", "RetornoConsulta"},
    {"consultaInformacoesLote", "PedidoInformacoesLote", "RetornoInformacoesLote"},
    {"cancelamentoNFe", "PedidoCancelamentoNFe", "RetornoCancelamentoNFe"},
    {"consultaCNPJ", "PedidoConsultaCNPJ", "RetornoConsultaCNPJ"},
};

// Compares the name ActionName yields against the table; when no entry matches it returns nullptr,
// which Answer turns into a SOAP fault.
const Service* FindService(std::string_view action)
{
    const std::string_view name = ActionName(action);
    for (const Service& service : kServices) {
        if (service.Action == name) {
            return &service;
        }
    }
    return nullptr;
}

// Trimmed text of what the XPath selects; callers pass `context` for the paths that start with
// '.'.
std::string Text(TmvlXPath& doc, std::string_view xpath, engine::XmlNode context = {})
{
    return std::string(platform::Trim(doc.SelectText(xpath, context)));
}

// Pads on the left to `width`; text already that long or longer comes back unchanged, not cut. For
// example, "123" at width 8 with '0' gives "00000123".
std::string Left(std::string_view text, size_t width, char fill)
{
    return text.size() >= width ? std::string(text) : std::string(width - text.size(), fill) + std::string(text);
}

// Money as the city signs it: in cents, fifteen digits.
std::string Cents(std::string_view value)
{
    // Integer digits come first, then exactly two fraction digits, left-padded: "1234.5" gives
    // "123450" and then "000000000123450". "100" has no dot, so the whole text is the integer part
    // and the fraction becomes "00". Extra fraction digits are cut by the resize, so "1.234" gives
    // "123".
    const size_t dot = value.find('.');
    std::string fraction = dot == std::string_view::npos ? std::string() : std::string(value.substr(dot + 1));
    fraction.resize(2, '0');
    return Left(platform::DigitsOnly(value.substr(0, dot)) + fraction, 15, '0');
}

// The text the city expects each RPS to have signed, written here from the layout's own
// description rather than from the program's code, so that both cannot share a mistake.
std::string RpsText(TmvlXPath& doc, engine::XmlNode rps)
{
    // Reads each field by local name from anywhere under this RPS, so the namespace prefixes of
    // the sent document do not matter.
    const auto field = [&](std::string_view name) {
        return Text(doc, platform::Format(R"(.//*[local-name()="%s"])", name), rps);
    };
    std::string serie = field("SerieRPS");
    // The series is padded with spaces on the right to five characters, or cut to five.
    serie.resize(5, ' ');
    const std::string data = platform::DigitsOnly(field("DataEmissao"));
    const std::string tomador = platform::DigitsOnly(field("CPFCNPJTomador"));
    // The taker kind comes from the digit count: no taker gives 3, eleven digits give 1, and any
    // other length gives 2.
    const char* indicador = tomador.empty() ? "3" : tomador.size() == 11 ? "1" : "2";
    // Layout 2 signs the value charged where layout 1 signs the service value.
    const std::string valor = !field("ValorServicos").empty() ? field("ValorServicos")
        : !field("ValorInicialCobrado").empty()               ? field("ValorInicialCobrado")
                                                              : field("ValorFinalCobrado");
    // Fixed order and widths: inscription 8, series 5, RPS number 12, date digits, tributação,
    // status, S or N for retained ISS, two 15-digit cent amounts, service code 5, taker kind,
    // taker digits 14.
    return Left(field("InscricaoPrestador"), 8, '0') + serie + Left(field("NumeroRPS"), 12, '0') + data +
        field("TributacaoRPS") + field("StatusRPS") + (field("ISSRetido") == "true" ? "S" : "N") + Cents(valor) +
        Cents(field("ValorDeducoes")) + Left(field("CodigoServico"), 5, '0') + indicador + Left(tomador, 14, '0');
}

// The note's service value: layout 2's RPS gives the value charged instead.
std::string ValorServicos(TmvlXPath& rps)
{
    // The first of these present under the RPS wins and is renamed ValorServicos, keeping the
    // value as sent; with none of them, the note simply lacks the element.
    for (const char* name : {"ValorServicos", "ValorInicialCobrado", "ValorFinalCobrado"}) {
        if (rps.SelectNode(platform::Format("/RPS/%s", name))) {
            return platform::Format("<ValorServicos>%s</ValorServicos>", EscapeXml(rps.CurrentNode().Text()));
        }
    }
    return {};
}

// Only the certificate of the signature directly under the root is read, and Check verifies every
// RPS and cancel signature with it.
std::string Certificate(TmvlXPath& doc)
{
    return Text(doc, R"(/*/*[local-name()="Signature"]//*[local-name()="X509Certificate"])");
}

// Cabecalho and Erro reset the default namespace with xmlns="", so only the root sits in the
// city's namespace.
std::string Failure(std::string_view root, std::string_view code, std::string_view text)
{
    return platform::Format("<%s xmlns=\"%s\"><Cabecalho xmlns=\"\" Versao=\"1\"><Sucesso>false</Sucesso></Cabecalho>"
                            "<Erro xmlns=\"\"><Codigo>%s</Codigo><Descricao>%s</Descricao></Erro></%s>",
                            root, kNamespace, code, EscapeXml(text), root);
}

// `cabecalho` goes inside the header after Sucesso and `body` goes after the header; both are
// already XML.
std::string Success(std::string_view root, std::string_view cabecalho, std::string_view body)
{
    return platform::Format("<%s xmlns=\"%s\"><Cabecalho xmlns=\"\" Versao=\"1\"><Sucesso>true</Sucesso>%s"
                            "</Cabecalho>%s</%s>",
                            root, kNamespace, cabecalho, body, root);
}

// The answer goes back as text inside RetornoXML, in the operation's Response element.
CityAnswer Wrapped(std::string_view action, const std::string& document)
{
    std::string operation(action);
    // The Response element takes the action with its first letter raised, so envioLoteRPS gives
    // EnvioLoteRPSResponse. Answer only gets here with a known, nonempty action.
    operation[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(operation[0])));
    // The document, with an XML declaration in front, is escaped so it travels as text rather than
    // as child elements.
    return CityAnswer::Envelope(
        platform::Format("<%sResponse xmlns=\"%s\"><RetornoXML>%s</RetornoXML></%sResponse>", operation, kNamespace,
                         EscapeXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + document), operation));
}

} // namespace

// The folder ends with a separator so that schema file names can be appended directly.
SaoPauloCity::SaoPauloCity(std::string schemaFolder)
    : m_schemaFolder(platform::IncludeTrailingSeparator(std::move(schemaFolder)))
{ }

void SaoPauloCity::Install(CitySim& sim, const std::string& path)
{
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

std::string SaoPauloCity::Check(const std::string& action, const std::string& document)
{
    // Expects an action that FindService knows; Answer checks that before calling.
    const Service& service = *FindService(action);
    TmvlXPath doc;
    // An empty document, bad XML or a different root all stop here with a single message, because
    // the later steps need the parsed root.
    if (document.empty() || !doc.TryLoadXML(document) || doc.DocumentElement().LocalName() != service.Request) {
        return platform::Format("MensagemXML não traz %s", service.Request);
    }
    // Both layouts stand side by side: the header says which one the request follows.
    const std::string versao = Text(doc, R"(/*/*[local-name()="Cabecalho"]/@Versao)");
    // Checked before the schema because the version goes into the schema's file name:
    // PedidoEnvioLoteRPS with Versao 2 loads PedidoEnvioLoteRPS_v02.xsd.
    if (versao != "1" && versao != "2") {
        return platform::Format("Versao \"%s\" não aceita", versao);
    }
    // From here on, errors accumulate into one text, and the empty string means every check
    // passed.
    std::string check;
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(m_schemaFolder);
    validator.AddSchema(kNamespace, platform::Format("%s%s_v0%s.xsd", m_schemaFolder, service.Request, versao));
    validator.LoadXML(document);
    if (!validator.Validate()) {
        check = "esquema: " + validator.ErrorsAsText();
    }
    std::vector<std::string> signedParents;
    check += VerifyEmbeddedSignatures(document, signedParents);
    // VerifyEmbeddedSignatures fills signedParents with names that are compared here against the
    // root's, so the root itself must be among the signed ones.
    if (std::find(signedParents.begin(), signedParents.end(), service.Request) == signedParents.end()) {
        check += platform::Format("%s sem assinatura; ", service.Request);
    }
    const std::string certificate = Certificate(doc);
    if (doc.SelectNodes(R"(/*/*[local-name()="RPS"])")) {
        const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
        // Each RPS directly under the root must carry an Assinatura over RpsText; a failure names
        // the RPS by its 1-based position.
        for (size_t n = 0; n < rpsList.size(); ++n) {
            const std::string signature = Text(doc, R"(./*[local-name()="Assinatura"])", rpsList[n]);
            if (!engine::VerifyRsaSha1Base64(RpsText(doc, rpsList[n]), signature, certificate)) {
                check += platform::Format("assinatura do RPS %d inválida; ", static_cast<int>(n + 1));
            }
        }
    }
    if (doc.SelectNodes(R"(/*/*[local-name()="Detalhe"][*[local-name()="AssinaturaCancelamento"]])")) {
        for (const engine::XmlNode& detalhe : doc.CurrentNodeList()) {
            // The cancel text is the inscription padded to 8 followed by the note number padded to
            // 12: "123" and "45" give "00000123000000000045".
            const std::string text = Left(Text(doc, R"(.//*[local-name()="InscricaoPrestador"])", detalhe), 8, '0') +
                Left(Text(doc, R"(.//*[local-name()="NumeroNFe"])", detalhe), 12, '0');
            if (!engine::VerifyRsaSha1Base64(text, Text(doc, R"(./*[local-name()="AssinaturaCancelamento"])", detalhe),
                                             certificate)) {
                check += "assinatura do cancelamento inválida; ";
            }
        }
    }
    return check;
}

CityAnswer SaoPauloCity::Answer(const RecordedRequest& request)
{
    // The header is case-folded, so TEXT/XML passes, and starts_with lets parameters follow the
    // media type.
    if (!platform::FoldCase(request.Header("Content-Type")).starts_with("text/xml")) {
        return CityAnswer::Fault("Client", "Content-Type deve ser text/xml");
    }
    const Service* service = FindService(request.SoapAction);
    if (!service) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + request.SoapAction);
    }
    TmvlXPath envelope;
    std::string document;
    // A missing or unparsable MensagemXML leaves `document` empty, and Check then rejects it
    // instead of this step faulting.
    if (envelope.TryLoadXML(request.Text()) &&
        envelope.SelectNode(R"(//*[local-name()="Body"]/*/*[local-name()="MensagemXML"])")) {
        document = std::string(platform::Trim(envelope.CurrentNode().Text()));
    }
    const std::string action(ActionName(request.SoapAction));
    const std::string check = Check(action, document);
    // Journaled before the outcome is acted on, so rejected requests show in Checks() as well.
    Record(action, check, document);
    if (!check.empty()) {
        // Any check failure answers code 1206 with the whole accumulated text, in the operation's
        // own answer root.
        return Wrapped(action, Failure(service->Answer, "1206", check));
    }
    if (service->Request == "PedidoEnvioLoteRPS") {
        // The test send shares the lot request, so only the action tells Receive to issue nothing.
        return Wrapped(action, Receive(document, action == "testeEnvioLoteRPS"));
    }
    if (service->Request == "PedidoCancelamentoNFe") {
        return Wrapped(action, Cancel(document));
    }
    return Wrapped(action, Consult(action, document));
}

std::string SaoPauloCity::Receive(const std::string& document, bool teste)
{
    TmvlXPath doc;
    // Only called after Check passed, so the document loads and its RPS list is read without
    // further checks.
    doc.LoadXML(document);
    doc.SelectNodes(R"(/*/*[local-name()="RPS"])");
    const std::vector<engine::XmlNode> rpsList = doc.CurrentNodeList();
    // The sender element is copied whole into the answer header, stripped of namespaces, and is
    // left out when absent.
    const std::string remetente = doc.SelectNode(R"(//*[local-name()="CPFCNPJRemetente"])")
        ? StripNamespaces(doc.CurrentNode().Xml())
        : std::string();
    // Layout 2's header carries no total: the city adds up the values charged.
    std::string total = Text(doc, R"(//*[local-name()="ValorTotalServicos"])");
    // Layout 2: each RPS adds its ValorInicialCobrado or ValorFinalCobrado, so values 10.5 and 20
    // give "30.50".
    if (total.empty()) {
        double sum = 0;
        for (const engine::XmlNode& rps : rpsList) {
            sum += DotDecimalToFloat(
                Text(doc, R"(./*[local-name()="ValorInicialCobrado" or local-name()="ValorFinalCobrado"])", rps));
        }
        total = platform::Format("%.2f", sum);
    }
    // The lock covers only the counters and m_notes; the parsing above needs no shared state.
    std::lock_guard lock(m_mutex);
    // A test lot is numbered "0" and does not advance the counter; the first real lot is 901.
    const std::string lote = teste ? std::string("0") : std::to_string(++m_nextLote);
    std::string chaves;
    std::string inscricao;
    for (const engine::XmlNode& rps : rpsList) {
        // Read before the test skip, so the header's InscricaoPrestador is the last RPS's even in
        // a test.
        inscricao = Text(doc, R"(.//*[local-name()="InscricaoPrestador"])", rps);
        if (teste) {
            continue;
        }
        Note note;
        // Note numbers run from 1001. The first note's code is 7919 % 1000000, which gives
        // "SP007919".
        const int number = m_nextNote++;
        note.NumeroNFe = std::to_string(1000 + number);
        note.CodigoVerificacao = platform::Format("SP%06d", number * 7919 % 1000000);
        note.InscricaoPrestador = inscricao;
        note.NumeroLote = lote;
        // Kept without namespaces so that NFe and the consults can use plain /RPS/... paths.
        note.Rps = StripNamespaces(rps.Xml());
        // Each issued note answers with a ChaveNFeRPS that pairs its new key with the RPS key
        // copied from the request.
        chaves += platform::Format("<ChaveNFeRPS xmlns=\"\"><ChaveNFe><InscricaoPrestador>%s</InscricaoPrestador>"
                                   "<NumeroNFe>%s</NumeroNFe><CodigoVerificacao>%s</CodigoVerificacao></ChaveNFe>"
                                   "%s</ChaveNFeRPS>",
                                   inscricao, note.NumeroNFe, note.CodigoVerificacao,
                                   doc.SelectNode(R"(./*[local-name()="ChaveRPS"])", rps)
                                       ? StripNamespaces(doc.CurrentNode().Xml())
                                       : std::string());
        TmvlXPath sent;
        sent.LoadXML(note.Rps);
        // Pairs the RPS number with the note number in the journal.
        RecordIssued(Text(sent, "/RPS/ChaveRPS/NumeroRPS"), note.NumeroNFe);
        m_notes.push_back(std::move(note));
    }
    // QtdNotasProcessadas counts the RPS except in a test, where it is 0 and no keys follow the
    // header.
    return Success("RetornoEnvioLoteRPS",
                   platform::Format("<InformacoesLote><NumeroLote>%s</NumeroLote><InscricaoPrestador>%s"
                                    "</InscricaoPrestador>%s<DataEnvioLote>2026-12-10T10:00:00</DataEnvioLote>"
                                    "<QtdNotasProcessadas>%d</QtdNotasProcessadas><TempoProcessamento>1"
                                    "</TempoProcessamento><ValorTotalServicos>%s</ValorTotalServicos>"
                                    "</InformacoesLote>",
                                    lote, inscricao, remetente, teste ? 0 : static_cast<int>(rpsList.size()), total),
                   chaves);
}

std::string SaoPauloCity::NFe(const Note& note) const
{
    TmvlXPath rps;
    // Rebuilds the note from its stored RPS. `field` copies an element whole, tags included, so an
    // element the RPS lacks just vanishes from the note.
    rps.LoadXML(note.Rps);
    const auto field = [&](std::string_view name) {
        return rps.SelectNode(platform::Format(R"(/RPS/%s)", name)) ? rps.CurrentNode().Xml() : std::string();
    };
    // StatusNFe is C after Cancel marks the note and N otherwise; ValorServicos comes from its
    // helper so both layouts yield the same element.
    return platform::Format(
        "<NFe xmlns=\"\">%s<ChaveNFe><InscricaoPrestador>%s</InscricaoPrestador><NumeroNFe>%s</NumeroNFe>"
        "<CodigoVerificacao>%s</CodigoVerificacao></ChaveNFe><DataEmissaoNFe>2026-12-10T10:00:00</DataEmissaoNFe>"
        "<NumeroLote>%s</NumeroLote>%s%s<DataEmissaoRPS>%s</DataEmissaoRPS>"
        "<CPFCNPJPrestador><CNPJ>11222333000181</CNPJ></CPFCNPJPrestador>"
        "<RazaoSocialPrestador>Prestador de servicos</RazaoSocialPrestador><StatusNFe>%s</StatusNFe>"
        "<TributacaoNFe>%s</TributacaoNFe>%s%s%s%s%s%s%s%s</NFe>",
        field("Assinatura"), note.InscricaoPrestador, note.NumeroNFe, note.CodigoVerificacao, note.NumeroLote,
        field("ChaveRPS"), field("TipoRPS"), Text(rps, "/RPS/DataEmissao"), note.Cancelada ? "C" : "N",
        Text(rps, "/RPS/TributacaoRPS"), ValorServicos(rps), field("ValorDeducoes"), field("CodigoServico"),
        field("AliquotaServicos"), field("ISSRetido"), field("CPFCNPJTomador"), field("RazaoSocialTomador"),
        field("Discriminacao"));
}

std::string SaoPauloCity::Consult(const std::string& action, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    // Held across the whole consult so that the Note pointers gathered below stay valid while NFe
    // reads them.
    std::lock_guard lock(m_mutex);
    if (action == "consultaInformacoesLote") {
        // Without a lot number, the answer names the last lot issued, or 900 before any.
        const std::string lote = Text(doc, R"(//*[local-name()="NumeroLote"])");
        return Success("RetornoInformacoesLote",
                       platform::Format("<InformacoesLote><NumeroLote>%s</NumeroLote></InformacoesLote>",
                                        lote.empty() ? std::to_string(m_nextLote) : lote),
                       "");
    }
    if (action == "consultaCNPJ") {
        // Answers the same fixed registration whatever CNPJ is asked about.
        return Success("RetornoConsultaCNPJ", "",
                       "<Detalhe xmlns=\"\"><InscricaoMunicipal>12345678</InscricaoMunicipal>"
                       "<EmiteNFe>true</EmiteNFe></Detalhe>");
    }
    std::vector<const Note*> found;
    if (action == "consultaLote") {
        // Test lots are numbered "0" but issue no notes, so consulting them ends in 1210.
        const std::string lote = Text(doc, R"(//*[local-name()="NumeroLote"])");
        for (const Note& note : m_notes) {
            if (note.NumeroLote == lote) {
                found.push_back(&note);
            }
        }
        if (found.empty()) {
            return Failure("RetornoConsulta", "1210", "Lote não encontrado: " + lote);
        }
    } else if (action == "consultaNFe") {
        // Each Detalhe may give a note number, an RPS number or both. A note that matches several
        // Detalhe is listed once per match, and no match gives a successful empty answer.
        doc.SelectNodes(R"(/*/*[local-name()="Detalhe"])");
        for (const engine::XmlNode& detalhe : doc.CurrentNodeList()) {
            const std::string nfe = Text(doc, R"(.//*[local-name()="NumeroNFe"])", detalhe);
            const std::string rps = Text(doc, R"(.//*[local-name()="NumeroRPS"])", detalhe);
            for (const Note& note : m_notes) {
                TmvlXPath sent;
                sent.LoadXML(note.Rps);
                if ((!nfe.empty() && note.NumeroNFe == nfe) ||
                    (!rps.empty() && Text(sent, "/RPS/ChaveRPS/NumeroRPS") == rps)) {
                    found.push_back(&note);
                }
            }
        }
    } else {
        // The period consults return every note issued, whatever the period asked.
        for (const Note& note : m_notes) {
            found.push_back(&note);
        }
    }
    std::string notes;
    for (const Note* note : found) {
        notes += NFe(*note);
    }
    return Success("RetornoConsulta", "", notes);
}

std::string SaoPauloCity::Cancel(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    doc.SelectNodes(R"(/*/*[local-name()="Detalhe"])");
    std::lock_guard lock(m_mutex);
    // Detalhe are handled in order. The first unknown or already cancelled note stops the loop
    // with its error, while notes marked before it stay cancelled; with no Detalhe at all, the
    // answer is success.
    for (const engine::XmlNode& detalhe : doc.CurrentNodeList()) {
        const std::string numero = Text(doc, R"(.//*[local-name()="NumeroNFe"])", detalhe);
        const auto note = std::find_if(m_notes.begin(), m_notes.end(),
                                       [&](const Note& candidate) { return candidate.NumeroNFe == numero; });
        if (note == m_notes.end()) {
            return Failure("RetornoCancelamentoNFe", "1305", "NFS-e não encontrada: " + numero);
        }
        if (note->Cancelada) {
            return Failure("RetornoCancelamentoNFe", "1306", "NFS-e já cancelada: " + numero);
        }
        note->Cancelada = true;
    }
    return Success("RetornoCancelamentoNFe", "", "");
}

} // namespace tools
