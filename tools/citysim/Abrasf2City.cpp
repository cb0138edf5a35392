/*
 * Simulates a city NFS-e service of the ABRASF 2.x model and keeps its lots and issued notes in
 * memory. Respond reads the request's root and names the answer after it. Through KindOf it sends
 * lots, synchronous lots and single issues to Receive, cancellations to Cancel, substitutions to
 * Substitute, and the remaining kinds to Consult. Issue turns each InfDeclaracaoPrestacaoServico
 * into a Note identified by the provider's and the taker's CNPJ or CPF. CompNfse rebuilds a note's
 * XML on demand, adding cancellation and substitution blocks once they are set. All state is
 * shared under m_mutex, which is held while Issue runs.
 */
#include "tools/citysim/Abrasf2City.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/AbrasfSoap.h"
#include "tools/citysim/DialectFiles.h"

#include <algorithm>
#include <filesystem>

namespace tools {

namespace {

// Default namespace of every answer root in this model.
constexpr std::string_view kNamespace = "http://www.abrasf.org.br/nfse.xsd";

// The handling a request needs, one kind per request root in the table of KindOf.
enum class Kind
{
    Lot,
    SyncLot,
    Single,
    LotQuery,
    RpsQuery,
    Rendered,
    Taken,
    Cancel,
    Substitute,
    Unknown
};

// What the ledger does with a request of the model, told by the request's root.
Kind KindOf(std::string_view root)
{
    constexpr std::pair<std::string_view, Kind> kinds[] = {{"EnviarLoteRpsEnvio", Kind::Lot},
                                                           {"EnviarLoteRpsSincronoEnvio", Kind::SyncLot},
                                                           {"GerarNfseEnvio", Kind::Single},
                                                           {"ConsultarLoteRpsEnvio", Kind::LotQuery},
                                                           {"ConsultarNfseRpsEnvio", Kind::RpsQuery},
                                                           {"ConsultarNfseServicoPrestadoEnvio", Kind::Rendered},
                                                           {"ConsultarNfseServicoTomadoEnvio", Kind::Taken},
                                                           {"CancelarNfseEnvio", Kind::Cancel},
                                                           {"SubstituirNfseEnvio", Kind::Substitute}};
    // Matches on the pair's first member. A root outside the table is Unknown, which Respond
    // answers with a SOAP fault.
    const auto found = std::ranges::find(kinds, root, &std::pair<std::string_view, Kind>::first);
    return found == std::end(kinds) ? Kind::Unknown : found->second;
}

// Local name of the root element, or empty when the document does not parse.
std::string RootName(const std::string& document)
{
    TmvlXPath doc;
    return doc.TryLoadXML(document) ? doc.Evaluate("local-name(/*)") : std::string();
}

// The rows of the 2.x model's file, answered by `ledger`; none without a schema.
std::vector<DialectService> ModelRows(Abrasf2City& ledger, const std::string& schemaFile)
{
    // Without a schema file the DialectCity gets an empty row list.
    if (schemaFile.empty()) {
        return {};
    }
    // The rows come from the model file named by DialectModelOf("abrasf2"), with the schema's
    // absolute path under the key esquema2.
    return DialectRows(DialectModelOf("abrasf2"), {.Abrasf2 = &ledger},
                       {{"esquema2", std::filesystem::absolute(schemaFile).string()}});
}

std::string TextAt(TmvlXPath& doc, std::string_view xpath)
{
    return std::string(platform::Trim(doc.SelectText(xpath)));
}

// The document of a CpfCnpj below the path: its Cnpj, else its Cpf.
std::string DocumentAt(TmvlXPath& doc, std::string_view path)
{
    // Cnpj is preferred; with neither element present the result is empty.
    const std::string cnpj = TextAt(doc, std::string(path) + "/CpfCnpj/Cnpj");
    return cnpj.empty() ? TextAt(doc, std::string(path) + "/CpfCnpj/Cpf") : cnpj;
}

// A 14-character document is written as Cnpj; anything else, an empty one included, is written as
// Cpf.
std::string CpfCnpj(std::string_view document)
{
    return document.size() == 14 ? platform::Format("<CpfCnpj><Cnpj>%s</Cnpj></CpfCnpj>", document)
                                 : platform::Format("<CpfCnpj><Cpf>%s</Cpf></CpfCnpj>", document);
}

} // namespace

// m_city is built from rows that refer to this ledger.
Abrasf2City::Abrasf2City(const std::string& schemaFile)
    : m_city(ModelRows(*this, schemaFile), this)
{ }

void Abrasf2City::Install(CitySim& sim, const std::string& path)
{
    m_city.Install(sim, path);
}

void Abrasf2City::InstallUnderWrapper(CitySim& sim, const std::string& path)
{
    // Registered with an empty action; the handler names the action itself from the body.
    sim.On(path, std::string(), [this](const RecordedRequest& request) {
        RecordedRequest named = request;
        TmvlXPath envelope;
        if (envelope.TryLoadXML(request.Text())) {
            // The action becomes the local name of the first element in Body. When the envelope
            // does not parse, the recorded action is kept.
            named.SoapAction = envelope.Evaluate(R"(local-name(//*[local-name()="Body"]/*))");
        }
        // The nfse prefix declaration and every "nfse:" text are removed wherever they occur in
        // the body, so the model's rows get unprefixed elements.
        named.Body = platform::ReplaceAll(
            platform::ReplaceAll(request.Text(), " xmlns:nfse=\"http://nfse.abrasf.org.br\"", ""), "nfse:", "");
        return m_city.Answer(named);
    });
}

void Abrasf2City::SetProcessingConsultations(int count)
{
    std::lock_guard lock(m_mutex);
    m_processing = count;
}

CityAnswer Abrasf2City::Answer(const RecordedRequest& request)
{
    return m_city.Answer(request);
}

CityAnswer Abrasf2City::Respond(std::string_view action, const std::string& document)
{
    // The root decides both the handling and the answer name: GerarNfseEnvio is answered as
    // GerarNfseResposta. The min below keeps a root shorter than five letters, such as the empty
    // root of a document that does not parse, from underflowing the substring.
    const std::string root = RootName(document);
    // The answer is named after the request.
    const Call call {.Action = std::string(action),
                     .Answer = root.substr(0, root.size() - std::min<size_t>(root.size(), 5)) + "Resposta"};
    switch (KindOf(root)) {
    case Kind::Lot:
    case Kind::SyncLot:
    case Kind::Single:
        return Receive(call, document);
    case Kind::Cancel:
        return Cancel(call, document);
    case Kind::Substitute:
        return Substitute(call, document);
    case Kind::Unknown:
        return CityAnswer::Fault("Client", "Ação SOAP desconhecida: " + std::string(action));
    // The four consultation kinds: lot, RPS, services rendered and services taken.
    default:
        return Consult(call, document);
    }
}

// Parses the document itself; the caller holds the lock. The returned values are indexes into
// m_notes, each taken before its push so it equals the new position.
std::vector<size_t> Abrasf2City::Issue(const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::vector<size_t> issued;
    doc.SelectNodes("//InfDeclaracaoPrestacaoServico");
    for (const engine::XmlNode& declaration : doc.CurrentNodeList()) {
        TmvlXPath rps;
        rps.LoadXML(declaration.Xml());
        Note note;
        const int number = m_nextNote++;
        // Numbers share one counter across all kinds of issue. Note 3 is 202700003 with code
        // W023757 (3 × 7919 = 23757).
        note.Numero = std::to_string(202700000 + number);
        note.CodigoVerificacao = platform::Format("W%06d", number * 7919 % 1000000);
        note.Prestador = DocumentAt(rps, "/InfDeclaracaoPrestacaoServico/Prestador");
        // The taker is Tomador up to 2.03 and TomadorServico in 2.04.
        note.Tomador = DocumentAt(rps, "/InfDeclaracaoPrestacaoServico/Tomador/IdentificacaoTomador");
        // When the taker is missing under both names, Tomador stays empty.
        if (note.Tomador.empty()) {
            note.Tomador = DocumentAt(rps, "/InfDeclaracaoPrestacaoServico/TomadorServico/IdentificacaoTomador");
        }
        note.NumeroRps = TextAt(rps, "/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero");
        note.SerieRps = TextAt(rps, "/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Serie");
        note.TipoRps = TextAt(rps, "/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Tipo");
        // The whole declaration is kept and embedded in every CompNfse of the note.
        note.Declaracao = declaration.Xml();
        issued.push_back(m_notes.size());
        RecordIssued(note.NumeroRps, note.Numero);
        m_notes.push_back(std::move(note));
    }
    return issued;
}

// Rebuilt from the stored declaration on each call, so a cancellation or substitution recorded
// later appears in every later answer.
std::string Abrasf2City::CompNfse(const Note& note) const
{
    TmvlXPath rps;
    rps.LoadXML(note.Declaracao);
    // ValorServicos fills both BaseCalculo and ValorLiquidoNfse.
    const std::string valor = TextAt(rps, "/InfDeclaracaoPrestacaoServico/Servico/Valores/ValorServicos");
    std::string xml = platform::Format(
        "<CompNfse><Nfse versao=\"2.02\"><InfNfse Id=\"nfse%s\"><Numero>%s</Numero>"
        "<CodigoVerificacao>%s</CodigoVerificacao><DataEmissao>2026-12-10T10:00:00</DataEmissao>"
        "<ValoresNfse><BaseCalculo>%s</BaseCalculo><ValorLiquidoNfse>%s</ValorLiquidoNfse></ValoresNfse>"
        "<PrestadorServico><IdentificacaoPrestador>%s</IdentificacaoPrestador>"
        "<RazaoSocial>Prestador de servicos</RazaoSocial><Endereco/></PrestadorServico>"
        "<OrgaoGerador><CodigoMunicipio>%s</CodigoMunicipio><Uf>SE</Uf></OrgaoGerador>"
        "<DeclaracaoPrestacaoServico>%s</DeclaracaoPrestacaoServico></InfNfse></Nfse>",
        note.Numero, note.Numero, note.CodigoVerificacao, valor, valor, CpfCnpj(note.Prestador),
        TextAt(rps, "/InfDeclaracaoPrestacaoServico/Servico/CodigoMunicipio"), note.Declaracao);
    // A cancelled note carries the stored Pedido in a confirmation whose Id is "canc" plus the
    // note number.
    if (!note.Cancelamento.empty()) {
        xml += platform::Format("<NfseCancelamento versao=\"2.02\"><Confirmacao Id=\"canc%s\">%s"
                                "<DataHora>2026-12-11T09:00:00</DataHora></Confirmacao></NfseCancelamento>",
                                note.Numero, note.Cancelamento);
    }
    // A substituted note names the number of the note that replaced it.
    if (!note.Substituidora.empty()) {
        xml += platform::Format("<NfseSubstituicao versao=\"2.02\"><SubstituicaoNfse Id=\"subst%s\">"
                                "<NfseSubstituidora>%s</NfseSubstituidora></SubstituicaoNfse></NfseSubstituicao>",
                                note.Numero, note.Substituidora);
    }
    return xml + "</CompNfse>";
}

// An empty index list still gives an empty ListaNfse element.
std::string Abrasf2City::NoteList(const std::vector<size_t>& notes) const
{
    std::string list;
    for (const size_t index : notes) {
        list += CompNfse(m_notes[index]);
    }
    return "<ListaNfse>" + list + "</ListaNfse>";
}

CityAnswer Abrasf2City::Receive(const Call& service, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    // Every kind issues its notes at once, so even an asynchronous lot has them in m_notes before
    // any consultation.
    const std::vector<size_t> issued = Issue(document);
    const std::string root(service.Answer);
    // A single issue answers with its notes directly and creates no lot or protocol.
    if (KindOf(RootName(document)) == Kind::Single) {
        return WrappedAnswer(service.Action, kNamespace,
                             platform::Format("<%s xmlns=\"%s\">%s</%s>", root, kNamespace, NoteList(issued), root));
    }
    // Protocols run PROT5000, PROT5001 and so on, one per lot.
    const std::string protocol = platform::Format("PROT%d", m_nextProtocol++);
    Lot lot;
    lot.NumeroLote = TextAt(doc, "//LoteRps/NumeroLote");
    // With m_processing at 2, the lot answers "processing" to its first two consultations (counter
    // -2 and -1) and gives its notes from the third on.
    lot.Consultas = -m_processing;
    lot.Notes = issued;
    m_lots[protocol] = lot;
    const std::string received =
        platform::Format("<NumeroLote>%s</NumeroLote><DataRecebimento>2026-12-10T10:00:00</DataRecebimento>"
                         "<Protocolo>%s</Protocolo>",
                         lot.NumeroLote, protocol);
    // A synchronous lot adds its notes after the reception data; an asynchronous one leaves them
    // to the lot consultation.
    const std::string notes = KindOf(RootName(document)) == Kind::SyncLot ? NoteList(issued) : std::string();
    return WrappedAnswer(service.Action, kNamespace,
                         platform::Format("<%s xmlns=\"%s\">%s%s</%s>", root, kNamespace, received, notes, root));
}

CityAnswer Abrasf2City::Consult(const Call& service, const std::string& document)
{
    const std::string root(service.Answer);
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    const auto answer = [&](const std::string& body) {
        return WrappedAnswer(service.Action, kNamespace,
                             platform::Format("<%s xmlns=\"%s\">%s</%s>", root, kNamespace, body, root));
    };
    const auto refused = [&](std::string_view code, std::string_view text) {
        return WrappedAnswer(service.Action, kNamespace, MessageAnswer(root, kNamespace, code, text));
    };
    // Lot consultations have no error state here: Situacao is 2 while processing, then 4 with the
    // notes.
    if (KindOf(RootName(document)) == Kind::LotQuery) {
        const auto found = m_lots.find(TextAt(doc, "//Protocolo"));
        if (found == m_lots.end()) {
            return refused("E86", "Numero do protocolo nao encontrado");
        }
        Lot& lot = found->second;
        // Tested before the increment, so each consultation counts.
        if (lot.Consultas++ < 0) {
            return answer("<Situacao>2</Situacao>");
        }
        return answer("<Situacao>4</Situacao>" + NoteList(lot.Notes));
    }
    if (KindOf(RootName(document)) == Kind::RpsQuery) {
        // The provider is matched by CNPJ or CPF, together with the RPS number, series and type,
        // and the first matching note is answered.
        const std::string prestador = DocumentAt(doc, "/ConsultarNfseRpsEnvio/Prestador");
        for (const Note& note : m_notes) {
            if (note.NumeroRps == TextAt(doc, "//IdentificacaoRps/Numero") &&
                note.SerieRps == TextAt(doc, "//IdentificacaoRps/Serie") &&
                note.TipoRps == TextAt(doc, "//IdentificacaoRps/Tipo") && note.Prestador == prestador) {
                return answer(CompNfse(note));
            }
        }
        return refused("E78", "RPS nao encontrado na base de dados");
    }
    // Services rendered are the provider's notes; services taken, the consulting party's.
    const bool taken = KindOf(RootName(document)) == Kind::Taken;
    // For services taken, the party is the Consulente and is compared with each note's taker;
    // otherwise it is the Prestador and is compared with the provider.
    const std::string party = taken ? DocumentAt(doc, "/*/Consulente") : DocumentAt(doc, "/*/Prestador");
    // An empty NumeroNfse lists every note of the party.
    const std::string numero = TextAt(doc, "/*/NumeroNfse");
    std::vector<size_t> found;
    for (size_t i = 0; i < m_notes.size(); ++i) {
        const Note& note = m_notes[i];
        if ((taken ? note.Tomador : note.Prestador) == party && (numero.empty() || note.Numero == numero)) {
            found.push_back(i);
        }
    }
    if (found.empty()) {
        return refused("E78", "NFS-e nao encontrada");
    }
    return answer(NoteList(found));
}

CityAnswer Abrasf2City::Cancel(const Call& service, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    std::lock_guard lock(m_mutex);
    const std::string root(service.Answer);
    const std::string numero = TextAt(doc, "//IdentificacaoNfse/Numero");
    // The provider's document comes from the CpfCnpj under IdentificacaoNfse, and both it and the
    // number must match.
    const std::string prestador = DocumentAt(doc, "//IdentificacaoNfse");
    for (Note& note : m_notes) {
        if (note.Numero != numero || note.Prestador != prestador) {
            continue;
        }
        // A second cancel is refused with E79 and changes nothing.
        if (!note.Cancelamento.empty()) {
            return WrappedAnswer(service.Action, kNamespace,
                                 MessageAnswer(root, kNamespace, "E79", "Essa NFS-e ja esta cancelada"));
        }
        // The Pedido goes back as signed, its signature in its own namespace.
        TmvlXPath signedPedido;
        // Loaded from the raw document so the Pedido keeps its namespaces and signature as sent.
        // The stored Pedido also serves as the cancel mark tested above.
        signedPedido.LoadXML(document);
        signedPedido.SelectNode(R"(//*[local-name()="Pedido"])");
        note.Cancelamento = RootOuterXml(signedPedido.CurrentNode().Xml());
        return WrappedAnswer(service.Action, kNamespace,
                             platform::Format("<%s xmlns=\"%s\"><RetCancelamento><NfseCancelamento versao=\"2.02\">"
                                              "<Confirmacao Id=\"canc%s\">%s<DataHora>2026-12-11T09:00:00</DataHora>"
                                              "</Confirmacao></NfseCancelamento></RetCancelamento></%s>",
                                              root, kNamespace, note.Numero, note.Cancelamento, root));
    }
    // No note has that number and provider.
    return WrappedAnswer(service.Action, kNamespace, MessageAnswer(root, kNamespace, "E78", "NFS-e nao encontrada"));
}

CityAnswer Abrasf2City::Substitute(const Call& service, const std::string& document)
{
    TmvlXPath doc;
    doc.LoadXML(StripNamespaces(document));
    const std::string root(service.Answer);
    const std::string numero = TextAt(doc, "//IdentificacaoNfse/Numero");
    const std::string prestador = DocumentAt(doc, "//IdentificacaoNfse");
    // The lock is taken after parsing and held through Issue, which requires it.
    std::lock_guard lock(m_mutex);
    const auto old = std::find_if(m_notes.begin(), m_notes.end(), [&](const Note& note) {
        // Only a note not yet cancelled can be substituted. A cancelled note gets the same E78
        // answer as a missing one.
        return note.Numero == numero && note.Prestador == prestador && note.Cancelamento.empty();
    });
    if (old == m_notes.end()) {
        return WrappedAnswer(service.Action, kNamespace,
                             MessageAnswer(root, kNamespace, "E78", "NFS-e nao encontrada ou ja cancelada"));
    }
    // The index is taken before Issue, because Issue's push_back may reallocate m_notes and
    // invalidate `old`.
    const size_t oldIndex = static_cast<size_t>(old - m_notes.begin());
    // The substituting notes come from the declarations in the same request.
    const std::vector<size_t> issued = Issue(document);
    TmvlXPath signedPedido;
    signedPedido.LoadXML(document);
    signedPedido.SelectNode(R"(//*[local-name()="Pedido"])");
    // The old note is marked cancelled with the request's Pedido, loaded from the raw document to
    // keep its signature, and is then linked to the first new note.
    m_notes[oldIndex].Cancelamento = RootOuterXml(signedPedido.CurrentNode().Xml());
    m_notes[oldIndex].Substituidora = m_notes[issued.front()].Numero;
    // Both notes are rebuilt after the update, so the substituted note already shows its
    // cancellation and substitution blocks.
    return WrappedAnswer(service.Action, kNamespace,
                         platform::Format("<%s xmlns=\"%s\"><RetSubstituicao><NfseSubstituida>%s</NfseSubstituida>"
                                          "<NfseSubstituidora>%s</NfseSubstituidora></RetSubstituicao></%s>",
                                          root, kNamespace, CompNfse(m_notes[oldIndex]),
                                          CompNfse(m_notes[issued.front()]), root));
}

} // namespace tools
