/*
 * Simulates a SIGISS city service. Answer accepts a SOAP body whose operation element sits in
 * urn:sigiss_ws and whose SOAPAction is that namespace, '#' and the operation's name. It then
 * journals the call, checks its senha and routes GerarNota, ConsultarNotaPrestador and
 * CancelarNota. Issue, Consult and Cancel share m_notes under m_mutex and find notes by number and
 * ccm together. Install must run before any answer, since it fixes the scheme that Issue's print
 * link uses.
 */
#include "tools/citysim/SigissCity.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"

namespace tools {
namespace {

constexpr std::string_view kNamespace = "urn:sigiss_ws";

// Text of an element anywhere in the document with this exact local name, trimmed. Names are
// case-sensitive, so Consult asks for Nota and Cancel asks for nota.
std::string Field(TmvlXPath& doc, std::string_view name)
{
    return std::string(platform::Trim(doc.SelectText(platform::Format(R"(//*[local-name()="%s"])", name))));
}

// Resultado 0 marks failure, and every error is reported as a single item with id 1.
std::string Errors(std::string_view text)
{
    return platform::Format("<Resultado>0</Resultado><DescricaoErros><item><id>1</id><DescricaoProcesso>%s"
                            "</DescricaoProcesso><DescricaoErro>%s</DescricaoErro></item></DescricaoErros>",
                            "Validação", EscapeXml(text));
}

CityAnswer Response(std::string_view operation, const std::string& content)
{
    return CityAnswer::Envelope(platform::Format("<sig:%sResponse xmlns:sig=\"%s\"><RetornoNota>%s</RetornoNota>"
                                                 "</sig:%sResponse>",
                                                 operation, kNamespace, content, operation));
}

} // namespace

SigissCity::SigissCity(std::string password)
    : m_password(std::move(password))
{ }

void SigissCity::Install(CitySim& sim, const std::string& path)
{
    // The print link names the server as the client reached it, over TLS when it serves TLS.
    m_scheme = sim.BaseUrl().starts_with("https") ? "https://" : "http://";
    // m_scheme is fixed before the handler goes in, so no answer sees it unset.
    sim.On(path, std::string(), [this](const RecordedRequest& request) { return Answer(request); });
}

CityAnswer SigissCity::Answer(const RecordedRequest& request)
{
    TmvlXPath envelope;
    if (!envelope.TryLoadXML(request.Text()) || !envelope.SelectNode(R"(//*[local-name()="Body"]/*)")) {
        return CityAnswer::Fault("Client", "Envelope SOAP inválido");
    }
    const engine::XmlNode call = envelope.CurrentNode();
    const std::string name = call.LocalName();
    const std::string document = call.Xml();
    if (call.NamespaceURI() != kNamespace) {
        return CityAnswer::Fault("Client", "Namespace da operação inválido: " + call.NamespaceURI());
    }
    // For GerarNota, the SOAPAction must be exactly urn:sigiss_ws#GerarNota.
    if (request.SoapAction != std::string(kNamespace) + "#" + name) {
        return CityAnswer::Fault("Client", "SOAPAction inválida: " + request.SoapAction);
    }
    // Journaled with an empty check before the password test, so rejected calls appear too; the
    // recorded document is the operation element, not the envelope.
    Record(name, std::string(), document);
    TmvlXPath doc;
    doc.LoadXML(document);
    // A wrong senha still answers inside the operation's response rather than as a SOAP fault.
    if (Field(doc, "senha") != m_password) {
        return Response(name, Errors("Senha inválida"));
    }
    if (name == "GerarNota") {
        // The print link points back at this city, as the provider's points at its portal.
        return Response(name, Issue(document, m_scheme + request.Header("Host")));
    }
    if (name == "ConsultarNotaPrestador") {
        return Response(name, Consult(document));
    }
    if (name == "CancelarNota") {
        return Response(name, Cancel(document));
    }
    return CityAnswer::Fault("Client", "Operação desconhecida: " + name);
}

std::string SigissCity::Issue(const std::string& document, const std::string& baseUrl)
{
    TmvlXPath doc;
    if (!doc.TryLoadXML(document) || !doc.SelectNode(R"(//*[local-name()="DescricaoRps"])")) {
        return Errors("DescricaoRps não encontrado");
    }
    const std::string ccm = Field(doc, "ccm");
    const std::string valor = Field(doc, "valor");
    // Either rps_num or id_sis_legado is enough; with only the latter, the note keeps an empty RPS
    // number.
    if (ccm.empty() || valor.empty() || (Field(doc, "rps_num").empty() && Field(doc, "id_sis_legado").empty())) {
        return Errors("Campos obrigatórios ausentes: ccm, valor, rps_num ou id_sis_legado");
    }
    std::lock_guard lock(m_mutex);
    // The counter is pre-incremented, so the first note is one past m_nextNote's starting value.
    Note note {std::to_string(++m_nextNote), ccm, Field(doc, "rps_num"), valor};
    m_notes.push_back(note);
    // The print link joins the scheme, the request's Host header and the note, with the same fixed
    // authenticity code that the answer carries.
    const std::string link =
        platform::Format("%s/sigiss/nota.php?ccm=%s&nota=%s&cod=%s", baseUrl, ccm, note.Numero, "A1B2C3");
    return platform::Format("<Resultado>1</Resultado><Nota>%s</Nota><autenticidade>A1B2C3</autenticidade>"
                            "<LinkImpressao>%s</LinkImpressao><DescricaoErros/>",
                            note.Numero, EscapeXml(link));
}

// Both the number and the ccm must match. Callers hold m_mutex, and they use the pointer only
// while they hold it.
SigissCity::Note* SigissCity::Find(const std::string& numero, const std::string& ccm)
{
    for (Note& note : m_notes) {
        if (note.Numero == numero && note.Ccm == ccm) {
            return &note;
        }
    }
    return nullptr;
}

std::string SigissCity::Consult(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    std::lock_guard lock(m_mutex);
    const Note* note = Find(Field(doc, "Nota"), Field(doc, "ccm"));
    if (!note) {
        return Errors("Nota não encontrada");
    }
    return platform::Format("<Resultado>1</Resultado><Nota>%s</Nota><rps_num>%s</rps_num><valor>%s</valor>"
                            "<situacao>%s</situacao><DescricaoErros/>",
                            note->Numero, note->NumeroRps, note->Valor, note->Cancelada ? "cancelada" : "normal");
}

std::string SigissCity::Cancel(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(document);
    std::lock_guard lock(m_mutex);
    Note* note = Find(Field(doc, "nota"), Field(doc, "ccm"));
    if (!note) {
        return Errors("Nota não encontrada");
    }
    // A second cancel of the same note fails instead of answering success again.
    if (note->Cancelada) {
        return Errors("Nota já cancelada");
    }
    note->Cancelada = true;
    return platform::Format("<Resultado>1</Resultado><Nota>%s</Nota><DescricaoErros/>", note->Numero);
}

} // namespace tools
