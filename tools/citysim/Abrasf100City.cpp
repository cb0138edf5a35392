/*
 * Simulates a city NFS-e service of the ABRASF 1.00 model and keeps its lots and issued notes in
 * memory. Answer hands each request to the DialectCity m_city, whose rows are built with a pointer
 * to this ledger. Respond takes documents that are already checked: a lot reception goes to
 * Receive, and the five consultation and cancel actions go to Consult. Receive gives each lot a
 * protocol and, unless a refusal is queued, issues one Note per InfRps through Issue. Consult
 * finds lots by protocol and notes by RPS or number. The counters, lots, notes and test settings
 * are shared under m_mutex.
 */
#include "tools/citysim/Abrasf100City.h"

#include "engine/crypto/XmlSecHandles.h"
#include "engine/xml/XmlHandles.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/AbrasfSoap.h"
#include "tools/citysim/DialectFiles.h"

#include <algorithm>
#include <filesystem>

namespace tools {
namespace {

// Default namespace put on every answer root and passed to the shared SOAP and message wrappers.
constexpr std::string_view kNamespace = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// The answer to a request of the model is named after it.
std::string AnswerRoot(const std::string& document)
{
    TmvlXPath doc;
    const std::string root = doc.TryLoadXML(document) ? doc.Evaluate("local-name(/*)") : std::string();
    // Drops the five letters of "Envio" and appends "Resposta", so a root ConsultarLoteRpsEnvio is
    // answered as ConsultarLoteRpsResposta. A root without that suffix comes back unchanged, and a
    // document that does not parse gives an empty name.
    return root.ends_with("Envio") ? root.substr(0, root.size() - 5) + "Resposta" : root;
}

// The rows of the dialect (the model's own file when none is named), answered by `ledger`; none
// without schemas.
std::vector<DialectService> ModelRows(Abrasf100City& ledger, const std::string& schemaFolder, std::string_view dialect)
{
    // Without a schema folder the DialectCity gets an empty row list.
    if (schemaFolder.empty()) {
        return {};
    }
    // An absolute folder: the validator joins a schema's folder with its name.
    const std::string folder = platform::IncludeTrailingSeparator(std::filesystem::absolute(schemaFolder).string());
    // An empty dialect falls back to the model's own file as named by DialectModelOf. The absolute
    // folder is offered to the rows under the key esquemas100.
    return DialectRows(dialect.empty() ? DialectModelOf("abrasf100") : std::string(dialect), {.Abrasf100 = &ledger},
                       {{"esquemas100", folder}});
}

// Puts an answer body for `action` into the SOAP answer through WrappedAnswer, always with the
// 1.00 namespace.
CityAnswer Wrapped(std::string_view action, const std::string& document)
{
    return WrappedAnswer(action, kNamespace, document);
}

// Builds the model's message-list answer with the given code and text under `root`. Consult uses
// it for each error reply it gives.
std::string Messages(std::string_view root, std::string_view code, std::string_view text)
{
    return MessageAnswer(root, kNamespace, code, text);
}

// Turns the base64 of an X509Certificate element into PEM for xmlsec. Whitespace is dropped, then
// the text is cut into 64-character lines between the certificate markers, so 130 characters
// become lines of 64, 64 and 2.
std::string Pem(std::string_view base64)
{
    std::string clean;
    for (const char c : base64) {
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') {
            clean += c;
        }
    }
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (size_t at = 0; at < clean.size(); at += 64) {
        pem += clean.substr(at, 64) + "\n";
    }
    return pem + "-----END CERTIFICATE-----\n";
}

// Returns the first element child with this name, or null. A null `node` also gives null, so the
// chained certificate lookup stops quietly at the first missing level.
xmlNode* FirstChild(xmlNode* node, std::string_view name)
{
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && engine::ToString(child->name) == name) {
            return child;
        }
    }
    return nullptr;
}

// Verifies every Signature with the key of the certificate it carries. Returns the failures;
// `signedParents` receives the local name of each verified signature's parent.
std::string VerifySignatures(const std::string& xml, std::vector<std::string>& signedParents)
{
    engine::EnsureXmlSec();
    std::string reason;
    engine::XmlDocPtr doc = engine::ParseXmlText(xml, &reason);
    if (!doc) {
        // A parse failure is the only failure reported, and signedParents is left untouched.
        return "XML mal formado: " + reason;
    }
    std::vector<xmlNode*> signatures;
    // Walks every element once, registering IDs and collecting the signatures in document order.
    engine::ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        // Cities whose IdTag is "id" reference that attribute.
        for (const char* name : {"Id", "id"}) {
            if (xmlAttr* id = xmlHasProp(node, BAD_CAST name)) {
                engine::XmlCharPtr value(xmlNodeListGetString(doc.get(), id->children, 1));
                // Registers the attribute as an XML ID so that a Reference URI of the form #value
                // can find its element. A value already registered keeps its first element, so a
                // duplicate Id is not moved.
                if (value && xmlGetID(doc.get(), value.get()) == nullptr) {
                    xmlAddID(nullptr, doc.get(), value.get(), id);
                }
            }
        }
        // Only Signature elements in the XML-DSig namespace count; a Signature in any other
        // namespace is ignored.
        if (engine::ToString(node->name) == "Signature" && node->ns &&
            engine::ToString(node->ns->href) == kDsigNamespace) {
            signatures.push_back(node);
        }
    });
    std::string failures;
    // 1-based position of the signature, used in each failure message.
    int n = 0;
    for (xmlNode* signature : signatures) {
        ++n;
        // The key comes from KeyInfo/X509Data/X509Certificate only, and any missing level yields a
        // failure for this signature.
        xmlNode* certificate = FirstChild(FirstChild(FirstChild(signature, "KeyInfo"), "X509Data"), "X509Certificate");
        if (!certificate) {
            failures += platform::Format("assinatura %d sem certificado; ", n);
            continue;
        }
        engine::XmlCharPtr base64(xmlNodeGetContent(certificate));
        const std::string pem = Pem(engine::ToString(base64.get()));
        engine::XmlSecKeyPtr key(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(pem.data()),
                                                              static_cast<xmlSecSize>(pem.size()),
                                                              xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr));
        if (!key) {
            failures += platform::Format("assinatura %d: certificado ilegível (%s); ", n, engine::TakeXmlSecError());
            continue;
        }
        engine::XmlSecDSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
        // The context takes ownership of the key, so the key is released from its smart pointer
        // and freed together with the context.
        context->signKey = key.release();
        // A negative return means verification could not run. A signature that does not match
        // still returns 0, so the status is checked too.
        if (xmlSecDSigCtxVerify(context.get(), signature) < 0 || context->status != xmlSecDSigStatusSucceeded) {
            failures += platform::Format("assinatura %d inválida (%s); ", n, engine::TakeXmlSecError());
            continue;
        }
        // The parent name is empty when the signature is the document root.
        signedParents.push_back(signature->parent ? engine::ToString(signature->parent->name) : std::string());
    }
    // Messages are concatenated as "assinatura N ...; ", so an empty string means every signature
    // verified or none was found.
    return failures;
}

// Returns the outer XML of the first child of the root with this local name, or empty when there
// is none. It is used to copy RPS parts into the note.
std::string ChildXml(TmvlXPath& doc, std::string_view name)
{
    return doc.SelectNode(platform::Format(R"(/*/*[local-name()="%s"])", name)) ? doc.CurrentNode().Xml()
                                                                                : std::string();
}

std::string TextAt(TmvlXPath& doc, std::string_view xpath)
{
    // Returns the trimmed text at `xpath`, so values padded with whitespace still compare equal to
    // the notes' fields.
    return std::string(platform::Trim(doc.SelectText(xpath)));
}

} // namespace

std::string VerifyEmbeddedSignatures(const std::string& xml, std::vector<std::string>& signedParents)
{
    return VerifySignatures(xml, signedParents);
}

// m_city is built from rows that refer to this ledger. The header declares it after the ledger
// fields, so those fields exist first.
Abrasf100City::Abrasf100City(const std::string& schemaFolder, std::string_view dialect)
    : m_city(ModelRows(*this, schemaFolder, dialect), this)
{ }

void Abrasf100City::Install(CitySim& sim, const std::string& path)
{
    m_city.Install(sim, path);
}

CityAnswer Abrasf100City::Answer(const RecordedRequest& request)
{
    return m_city.Answer(request);
}

// Only lots received afterwards read this count; a lot already received keeps its own counter.
void Abrasf100City::SetProcessingConsultations(int count)
{
    std::lock_guard lock(m_mutex);
    m_processing = count;
}

void Abrasf100City::SetRequireLotSignature(bool value)
{
    // Passed straight to the DialectCity, which holds the requirement.
    m_city.RequireSignatures(value);
}

void Abrasf100City::RefuseNextLot(std::string codigo, std::string mensagem)
{
    // The refusal is used by the next Receive and then dropped. A second call before that replaces
    // the first.
    std::lock_guard lock(m_mutex);
    m_refuseCode = std::move(codigo);
    m_refuseMessage = std::move(mensagem);
}

void Abrasf100City::SetCancelDateTime(std::string dataHora)
{
    std::lock_guard lock(m_mutex);
    // Read by each later successful CancelarNfse answer.
    m_cancelDateTime = std::move(dataHora);
}

CityAnswer Abrasf100City::Respond(std::string_view action, const std::string& document)
{
    // Lot reception is the only action that creates lots. The five names below read or cancel, and
    // any other action is a SOAP Client fault.
    if (action == "RecepcionarLoteRps") {
        return Receive(std::string(action), document);
    }
    constexpr std::string_view consults[] = {"ConsultarSituacaoLoteRps", "ConsultarLoteRps", "ConsultarNfsePorRps",
                                             "ConsultarNfse", "CancelarNfse"};
    if (std::ranges::find(consults, action) == std::end(consults)) {
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + std::string(action));
    }
    return Consult(std::string(action), document);
}

CityAnswer Abrasf100City::Receive(const std::string& action, const std::string& document)
{
    TmvlXPath doc;
    // Namespaces are stripped so that the unprefixed paths below match.
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    Lot lot;
    lot.NumeroLote = TextAt(doc, "/EnviarLoteRpsEnvio/LoteRps/NumeroLote");
    // A negative counter marks how many consultations still answer "processing". With m_processing
    // at 2 the lot starts at -2: its first two consultations see -2 and -1 and answer processing,
    // and the third sees 0.
    lot.Consultas = -m_processing;
    if (!m_refuseCode.empty()) {
        // A refused lot keeps the error as "code|message" and issues no notes. Only the code is
        // cleared, and clearing it is what marks the refusal as used.
        lot.Erros.push_back(m_refuseCode + "|" + m_refuseMessage);
        m_refuseCode.clear();
    } else {
        lot.Notes = Issue(doc);
    }
    // Protocols run PROT5000, PROT5001 and so on, one per lot, whether the lot is refused or not.
    const std::string protocol = platform::Format("PROT%d", m_nextProtocol++);
    m_lots[protocol] = lot;
    return Wrapped(action,
                   platform::Format("<EnviarLoteRpsResposta xmlns=\"%s\"><NumeroLote>%s</NumeroLote>"
                                    "<DataRecebimento>2026-01-15T10:00:00</DataRecebimento>"
                                    "<Protocolo>%s</Protocolo></EnviarLoteRpsResposta>",
                                    kNamespace, lot.NumeroLote, protocol));
}

// Each InfRps anywhere in the document becomes one Note. The returned values are indexes into
// m_notes, each taken before its push so it equals the new position.
std::vector<size_t> Abrasf100City::Issue(TmvlXPath& doc)
{
    std::vector<size_t> issued;
    doc.SelectNodes("//Rps/InfRps");
    for (const engine::XmlNode& infRps : doc.CurrentNodeList()) {
        TmvlXPath rps;
        rps.LoadXML(infRps.Xml());
        Note note;
        const int number = m_nextNote++;
        // Note numbers come from m_nextNote, which is shared across lots and IssueAtOnce; the
        // first note is 202600001.
        note.Numero = std::to_string(202600000 + number);
        // The code is six digits of number × 7919 modulo 1000000. Note 1 gets V007919, and note
        // 200 gets V583800 (1583800 mod 1000000).
        note.CodigoVerificacao = platform::Format("V%06d", number * 7919 % 1000000);
        note.DataEmissao = TextAt(rps, "/InfRps/DataEmissao");
        note.Cnpj = TextAt(rps, "/InfRps/Prestador/Cnpj");
        note.InscricaoMunicipal = TextAt(rps, "/InfRps/Prestador/InscricaoMunicipal");
        note.NumeroRps = TextAt(rps, "/InfRps/IdentificacaoRps/Numero");
        note.SerieRps = TextAt(rps, "/InfRps/IdentificacaoRps/Serie");
        note.TipoRps = TextAt(rps, "/InfRps/IdentificacaoRps/Tipo");
        // The whole InfRps is kept so that CompNfse can copy its parts later.
        note.InfRpsXml = infRps.Xml();
        issued.push_back(m_notes.size());
        RecordIssued(note.NumeroRps, note.Numero);
        m_notes.push_back(std::move(note));
    }
    return issued;
}

// Issues notes without a lot or protocol, so no lot consultation finds them. They are still in
// m_notes for RPS and NFS-e consultations.
std::string Abrasf100City::IssueAtOnce(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    std::string notes;
    for (const size_t index : Issue(doc)) {
        notes += CompNfse(m_notes[index]);
    }
    return notes;
}

// Rebuilds the note's XML from the stored InfRps on each call, so a cancellation made later shows
// up in every later answer.
std::string Abrasf100City::CompNfse(const Note& note) const
{
    TmvlXPath rps;
    rps.LoadXML(note.InfRpsXml);
    // The first ten characters of DataEmissao serve as both DataEmissaoRps and Competencia.
    const std::string date = note.DataEmissao.substr(0, 10);
    std::string tomador = ChildXml(rps, "Tomador");
    // The taker of the note is the RPS's, under the note's element name.
    if (const size_t open = tomador.find("<Tomador"); open != std::string::npos) {
        tomador.replace(open, 8, "<TomadorServico");
    }
    if (const size_t close = tomador.rfind("</Tomador>"); close != std::string::npos) {
        tomador.replace(close, 10, "</TomadorServico>");
    } else if (const size_t empty = tomador.find("<TomadorServico/>"); empty != std::string::npos) {
        tomador = "<TomadorServico/>";
    }
    // An RPS without Tomador still gets an empty TomadorServico.
    if (tomador.empty()) {
        tomador = "<TomadorServico/>";
    }
    // Parts copied from the RPS come in as whole elements and are empty when absent.
    // InscricaoMunicipal is written only when the note has one.
    std::string xml = platform::Format(
        "<CompNfse><Nfse><InfNfse Id=\"nfse%s\"><Numero>%s</Numero><CodigoVerificacao>%s</CodigoVerificacao>"
        "<DataEmissao>%s</DataEmissao>%s<DataEmissaoRps>%s</DataEmissaoRps>%s%s%s%s<Competencia>%s</Competencia>"
        "%s<PrestadorServico><IdentificacaoPrestador><Cnpj>%s</Cnpj>%s</IdentificacaoPrestador>"
        "<RazaoSocial>Prestador de servicos</RazaoSocial><Endereco/></PrestadorServico>%s"
        "<OrgaoGerador><CodigoMunicipio>%s</CodigoMunicipio><Uf>SE</Uf></OrgaoGerador></InfNfse></Nfse>",
        note.Numero, note.Numero, note.CodigoVerificacao, note.DataEmissao, ChildXml(rps, "IdentificacaoRps"), date,
        ChildXml(rps, "NaturezaOperacao"), ChildXml(rps, "RegimeEspecialTributacao"),
        ChildXml(rps, "OptanteSimplesNacional"), ChildXml(rps, "IncentivadorCultural"), date, ChildXml(rps, "Servico"),
        note.Cnpj,
        note.InscricaoMunicipal.empty() ? std::string()
                                        : "<InscricaoMunicipal>" + note.InscricaoMunicipal + "</InscricaoMunicipal>",
        tomador, TextAt(rps, "/InfRps/Servico/CodigoMunicipio"));
    // A cancelled note carries the stored Pedido inside a confirmation whose Id is "canc" plus the
    // note number.
    if (note.Cancelada) {
        xml += platform::Format("<NfseCancelamento><Confirmacao Id=\"canc%s\">%s<InfConfirmacaoCancelamento>"
                                "<Sucesso>true</Sucesso><DataHora>2026-01-16T09:00:00</DataHora>"
                                "</InfConfirmacaoCancelamento></Confirmacao></NfseCancelamento>",
                                note.Numero, note.Cancelamento);
    }
    return xml + "</CompNfse>";
}

CityAnswer Abrasf100City::Consult(const std::string& action, const std::string& document)
{
    // AnswerRoot reads the raw document, since local-name works with its namespaces; the other
    // lookups use the stripped copy.
    const std::string root = AnswerRoot(document);
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    // The provider's CNPJ is taken from the first Prestador anywhere in the request and is used by
    // the RPS and NFS-e consultations.
    const std::string cnpj = TextAt(doc, "//Prestador/Cnpj");
    const auto notFound = [&](std::string_view code, std::string_view text) {
        return Wrapped(action, Messages(root, code, text));
    };
    if (action == "ConsultarSituacaoLoteRps" || action == "ConsultarLoteRps") {
        const auto found = m_lots.find(TextAt(doc, "//Protocolo"));
        if (found == m_lots.end()) {
            return notFound("E86", "Numero do protocolo nao encontrado");
        }
        Lot& lot = found->second;
        // Every consultation of either kind counts, the situation check included. The test is made
        // before the increment.
        const bool processing = lot.Consultas++ < 0;
        if (action == "ConsultarSituacaoLoteRps") {
            // Situacao is 2 while the lot is processing, 3 when it was refused, and 4 when its
            // notes are out.
            const char* situacao = processing ? "2" : lot.Erros.empty() ? "4" : "3";
            return Wrapped(action,
                           platform::Format("<%s xmlns=\"%s\"><NumeroLote>%s</NumeroLote><Situacao>%s</Situacao>"
                                            "</%s>",
                                            root, kNamespace, lot.NumeroLote, situacao, root));
        }
        if (processing) {
            return notFound("E92", "Lote ainda em processamento. Tente novamente mais tarde.");
        }
        if (!lot.Erros.empty()) {
            const std::string& error = lot.Erros.front();
            // The stored "code|message" is split at its first bar.
            return notFound(error.substr(0, error.find('|')), error.substr(error.find('|') + 1));
        }
        std::string notes;
        // A lot without any InfRps answers an empty ListaNfse.
        for (const size_t index : lot.Notes) {
            notes += CompNfse(m_notes[index]);
        }
        return Wrapped(
            action, platform::Format("<%s xmlns=\"%s\"><ListaNfse>%s</ListaNfse></%s>", root, kNamespace, notes, root));
    }
    if (action == "ConsultarNfsePorRps") {
        // The first note that matches the RPS number, series and type and the provider CNPJ is
        // answered.
        for (const Note& note : m_notes) {
            if (note.NumeroRps == TextAt(doc, "//IdentificacaoRps/Numero") &&
                note.SerieRps == TextAt(doc, "//IdentificacaoRps/Serie") &&
                note.TipoRps == TextAt(doc, "//IdentificacaoRps/Tipo") && note.Cnpj == cnpj) {
                return Wrapped(action,
                               platform::Format("<%s xmlns=\"%s\">%s</%s>", root, kNamespace, CompNfse(note), root));
            }
        }
        return notFound("E78", "RPS nao encontrado na base de dados");
    }
    if (action == "ConsultarNfse") {
        // An empty NumeroNfse lists every note of the provider.
        const std::string numero = TextAt(doc, "//NumeroNfse");
        std::string notes;
        for (const Note& note : m_notes) {
            if (note.Cnpj == cnpj && (numero.empty() || note.Numero == numero)) {
                notes += CompNfse(note);
            }
        }
        if (notes.empty()) {
            return notFound("E78", "NFS-e nao encontrada");
        }
        return Wrapped(
            action, platform::Format("<%s xmlns=\"%s\"><ListaNfse>%s</ListaNfse></%s>", root, kNamespace, notes, root));
    }
    // CancelarNfse
    const std::string numero = TextAt(doc, "//IdentificacaoNfse/Numero");
    // The note must match both the number and the CNPJ under IdentificacaoNfse.
    for (Note& note : m_notes) {
        if (note.Numero != numero || note.Cnpj != TextAt(doc, "//IdentificacaoNfse/Cnpj")) {
            continue;
        }
        if (note.Cancelada) {
            // A second cancel of the same note is refused with E79 and changes nothing.
            return notFound("E79", "Essa NFS-e ja esta cancelada");
        }
        note.Cancelada = true;
        // The Pedido goes back as signed, its signature in its own namespace.
        TmvlXPath signedPedido;
        // Loaded from the raw document, not the stripped copy, so the Pedido keeps its namespaces
        // and signature as sent.
        signedPedido.LoadXML(document);
        signedPedido.SelectNode(R"(//*[local-name()="Pedido"])");
        note.Cancelamento = RootOuterXml(signedPedido.CurrentNode().Xml());
        // Only this answer uses m_cancelDateTime, and an empty value omits DataHora. CompNfse
        // writes its own fixed DataHora for the note.
        return Wrapped(
            action,
            platform::Format("<%s xmlns=\"%s\"><Cancelamento><Confirmacao Id=\"canc%s\">%s"
                             "<InfConfirmacaoCancelamento><Sucesso>true</Sucesso>%s"
                             "</InfConfirmacaoCancelamento></Confirmacao></Cancelamento></%s>",
                             root, kNamespace, note.Numero, note.Cancelamento,
                             m_cancelDateTime.empty() ? std::string() : "<DataHora>" + m_cancelDateTime + "</DataHora>",
                             root));
    }
    // No note has that number and CNPJ.
    return notFound("E78", "NFS-e nao encontrada");
}

} // namespace tools
