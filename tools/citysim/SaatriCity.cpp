/*
 * Simulates a city taking ABRASF documents over SOAP 1.1. Answer unwraps the business document
 * from the envelope, checks the header credentials and the schema, and records the request in the
 * journal. It then passes a document without findings to Respond. Respond keeps the city's state
 * under m_mutex: notes issued from lots, single RPS or sync lots, lots by protocol with a count of
 * consults still answered as unprocessed, and cancellation flags. Every answer, result or coded
 * message, goes back escaped inside the outputXML element of the call's response.
 */
#include "tools/citysim/SaatriCity.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

namespace tools {
namespace {

constexpr std::string_view kNamespace = "http://www.abrasf.org.br/nfse.xsd";

std::string Text(TmvlXPath& doc, std::string_view xpath)
{
    return std::string(platform::Trim(doc.SelectText(xpath)));
}

std::string Document(std::string_view root, std::string_view body)
{
    return platform::Format("<%s xmlns=\"%s\">%s</%s>", root, kNamespace, body, root);
}

// The findings are cut to their first 200 characters and escaped before going into the message.
std::string Message(std::string_view root, std::string_view code, std::string_view text)
{
    return Document(root,
                    platform::Format("<ListaMensagemRetorno><MensagemRetorno><Codigo>%s</Codigo><Mensagem>%s"
                                     "</Mensagem></MensagemRetorno></ListaMensagemRetorno>",
                                     code, EscapeXml(text.substr(0, 200))));
}

// Any other name has every Envio replaced, e.g. ConsultarLoteRpsEnvio becomes
// ConsultarLoteRpsResposta.
std::string AnswerRoot(std::string_view request)
{
    const std::string root(request);
    if (root == "GerarNfseEnvio") {
        return "GerarNfseResposta";
    }
    if (root == "ConsultarNfseRpsEnvio") {
        return "ConsultarNfseRpsResposta";
    }
    return platform::ReplaceAll(root, "Envio", "Resposta");
}

} // namespace

SaatriCity::SaatriCity(std::string schemaFile, std::string login, std::string senha)
    : m_schemaFile(std::move(schemaFile))
    , m_login(std::move(login))
    , m_senha(std::move(senha))
{ }

void SaatriCity::Install(CitySim& sim, const std::string& path)
{
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

void SaatriCity::SetProcessingConsultations(int count)
{
    std::lock_guard lock(m_mutex);
    m_processing = count;
}

CityAnswer SaatriCity::Answer(const RecordedRequest& request)
{
    TmvlXPath envelope;
    if (!envelope.TryLoadXML(request.Text())) {
        return CityAnswer::Fault("Client", "Envelope SOAP inválido");
    }
    // Only the SOAP 1.1 envelope namespace is recognised; an envelope in any other namespace finds
    // no body and gets a fault.
    envelope.SetSelectionNamespaces("xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"");
    if (!envelope.SelectNode("/s:Envelope/s:Body/*")) {
        return CityAnswer::Fault("Client", "Envelope SOAP 1.1 sem corpo");
    }
    const engine::XmlNode call = envelope.CurrentNode();
    // The document is the body's element itself or the one inside the call element.
    engine::XmlNode document = call;
    // When several children end in Envio, the last one wins; with none, the body's element itself
    // is the document.
    for (const engine::XmlNode& child : call.Children()) {
        if (child.LocalName().ends_with("Envio")) {
            document = child;
        }
    }
    const std::string root = document.LocalName();
    const std::string xml = document.Xml();
    std::string check;
    // The credentials are read from any element named login or senha two levels under the header,
    // whatever its namespace. A credential failure does not skip the schema check, so both
    // findings can be recorded.
    if (Text(envelope, "/s:Envelope/s:Header/*/*[local-name()='login']") != m_login ||
        Text(envelope, "/s:Envelope/s:Header/*/*[local-name()='senha']") != m_senha) {
        check = "credenciais inválidas; ";
    }
    TmvlSchemaValidator validator;
    validator.SetSchemaFolder(platform::ExtractFilePath(m_schemaFile));
    validator.AddSchema(kNamespace, m_schemaFile);
    validator.LoadXML(xml);
    if (!validator.Validate()) {
        check += "esquema: " + validator.ErrorsAsText();
    }
    // Failed requests are journaled too, before answering, so Checks has one entry for every
    // request whose envelope had a body.
    Record(root, check, xml);
    // Any finding turns the whole answer into one message with code E1 carrying the findings, and
    // nothing is issued.
    const std::string answer = check.empty() ? Respond(root, xml) : Message(AnswerRoot(root), "E1", check);
    return CityAnswer::Envelope(platform::Format("<%sResponse><outputXML>%s</outputXML></%sResponse>", call.LocalName(),
                                                 EscapeXml(answer), call.LocalName()));
}

// Runs under m_mutex, which Respond holds. Each RPS gets the next number counted from 202800000.
// The returned list holds the new notes' indices into m_notes, in document order.
std::vector<size_t> SaatriCity::Issue(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::vector<size_t> issued;
    doc.SelectNodes("//InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps");
    for (const engine::XmlNode& id : doc.CurrentNodeList()) {
        TmvlXPath rps;
        rps.LoadXML(id.Xml());
        issued.push_back(m_notes.size());
        m_notes.push_back({std::to_string(202800000 + m_nextNote++), Text(rps, "/IdentificacaoRps/Numero"),
                           Text(rps, "/IdentificacaoRps/Serie"), Text(rps, "/IdentificacaoRps/Tipo")});
    }
    return issued;
}

std::string SaatriCity::NoteList(const std::vector<size_t>& notes) const
{
    std::string list;
    for (const size_t index : notes) {
        const Note& note = m_notes[index];
        // The verification code is the note number prefixed with S. A cancelled note carries an
        // empty cancellation confirmation after its Nfse.
        list += platform::Format("<CompNfse><Nfse versao=\"2.02\"><InfNfse><Numero>%s</Numero><CodigoVerificacao>"
                                 "S%s</CodigoVerificacao><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>"
                                 "<Rps><IdentificacaoRps><Numero>%s</Numero><Serie>%s</Serie><Tipo>%s</Tipo>"
                                 "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
                                 "</DeclaracaoPrestacaoServico></InfNfse></Nfse>%s</CompNfse>",
                                 note.Numero, note.Numero, note.NumeroRps, note.SerieRps, note.TipoRps,
                                 note.Cancelada ? "<NfseCancelamento><Confirmacao/></NfseCancelamento>" : "");
    }
    return "<ListaNfse>" + list + "</ListaNfse>";
}

std::string SaatriCity::Respond(const std::string& root, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    const std::string answerRoot = AnswerRoot(root);
    std::lock_guard lock(m_mutex);
    if (root == "EnviarLoteRpsEnvio") {
        const std::string protocolo = std::to_string(++m_nextProtocol);
        // The lot's consult counter starts at minus the configured count. Example: with 2 set, the
        // first consults see -2 and -1 and answer E178; the third sees 0 and gets the notes.
        m_lots[protocolo] = {-m_processing, Issue(document)};
        return Document(answerRoot,
                        platform::Format("<NumeroLote>%s</NumeroLote><DataRecebimento>2026-12-13T10:00:00"
                                         "</DataRecebimento><Protocolo>%s</Protocolo>",
                                         Text(doc, "//LoteRps/NumeroLote"), protocolo));
    }
    if (root == "GerarNfseEnvio" || root == "EnviarLoteRpsSincronoEnvio") {
        return Document(answerRoot, NoteList(Issue(document)));
    }
    if (root == "ConsultarLoteRpsEnvio") {
        // An unknown protocol answers E86.
        const auto lot = m_lots.find(Text(doc, "//Protocolo"));
        if (lot == m_lots.end()) {
            return Message(answerRoot, "E86", "Número do protocolo inválido");
        }
        if (lot->second.Consultas++ < 0) {
            return Message(answerRoot, "E178", "Lote ainda não processado");
        }
        return Document(answerRoot, "<Situacao>4</Situacao>" + NoteList(lot->second.Notes));
    }
    std::vector<size_t> found;
    for (size_t index = 0; index < m_notes.size(); ++index) {
        const Note& note = m_notes[index];
        // The RPS consult matches by RPS number and series. Every other request matches by note
        // number, read from NumeroNfse or IdentificacaoNfse/Numero.
        if ((root == "ConsultarNfseRpsEnvio" && note.NumeroRps == Text(doc, "//IdentificacaoRps/Numero") &&
             note.SerieRps == Text(doc, "//IdentificacaoRps/Serie")) ||
            (root != "ConsultarNfseRpsEnvio" && note.Numero == Text(doc, "//NumeroNfse|//IdentificacaoNfse/Numero"))) {
            found.push_back(index);
        }
    }
    if (found.empty()) {
        return Message(answerRoot, "E78", "NFS-e não encontrada");
    }
    if (root == "CancelarNfseEnvio") {
        // Only the first matching note is cancelled, and the answer echoes the request's
        // cancellation code.
        m_notes[found.front()].Cancelada = true;
        return Document(answerRoot,
                        platform::Format("<RetCancelamento><NfseCancelamento><Confirmacao><Pedido>"
                                         "<InfPedidoCancelamento Id=\"C1\"><CodigoCancelamento>%s</CodigoCancelamento>"
                                         "</InfPedidoCancelamento></Pedido><DataHora>2026-12-13T10:00:00</DataHora>"
                                         "</Confirmacao></NfseCancelamento></RetCancelamento>",
                                         Text(doc, "//CodigoCancelamento")));
    }
    if (root == "ConsultarNfseRpsEnvio") {
        const std::string list = NoteList(found);
        // Strips the ListaNfse wrapper: 11 characters of the opening tag plus 12 of the closing
        // one, 23 in all. The RPS consult then returns the CompNfse elements directly.
        return Document(answerRoot, list.substr(11, list.size() - 23));
    }
    return Document(answerRoot, NoteList(found));
}

} // namespace tools
