/*
 * Builds each provider's table of services from a reference model's rows (Abrasf100Rows or
 * Abrasf2Rows) and then adjusts them. The adjustments cover root and schema namespaces, schema
 * files, which elements stay signed, extra rows, and a Normalise step per row. A Normalise step
 * gets the raw request and the business document. It may rewrite the document into the model's
 * shape and returns its findings as text ending in "; ", or empty when it found nothing. Then
 * chains such steps so their findings concatenate. Answers go to the city's ledger, captured by
 * reference, so the ledger must outlive the returned rows.
 */
#include "tools/citysim/ProviderDialects.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/AbrasfSoap.h"

namespace tools {
namespace {

using Normaliser = std::function<std::string(const RecordedRequest&, std::string&)>;

// A row's normalisation followed by another.
void Then(DialectService& row, Normaliser next)
{
    // Copies the row's current step so the new lambda does not call itself; an absent first step
    // counts as no findings. The first step runs before the next, so the next sees the document as
    // the first left it. Example: "a; " then "b; " gives "a; b; ".
    Normaliser first = row.Normalise;
    row.Normalise = [first, next](const RecordedRequest& request, std::string& document) {
        std::string check = first ? first(request, document) : std::string();
        return check + next(request, document);
    };
}

std::string Quoted(std::string_view text)
{
    // Wraps the text in double quotes so InNamespace only matches the namespace where it stands as
    // a whole quoted attribute value.
    return "\"" + std::string(text) + "\"";
}

// The document with one namespace taken for another wherever it is declared.
std::string InNamespace(const std::string& document, std::string_view from, std::string_view to)
{
    // Every quoted occurrence is replaced, whether in a default declaration, a prefixed one, or
    // any other attribute holding the same text.
    return platform::ReplaceAll(document, Quoted(from), Quoted(to));
}

std::string NamespaceOf(const std::string& document, std::string_view element)
{
    TmvlXPath doc;
    // Matches by local name, so the first element of that name is found whatever its prefix. A
    // document that does not parse or lacks the element gives an empty namespace, which differs
    // from any non-empty expected one.
    if (!doc.TryLoadXML(document) || !doc.SelectNode(platform::Format(R"(//*[local-name()="%s"])", element))) {
        return {};
    }
    return doc.CurrentNode().NamespaceURI();
}

// The element `name` with its text taken out of the document; empty when absent.
std::string TakeElement(std::string& document, std::string_view name)
{
    // Only a bare opening tag matches, so an element written with attributes or a prefix is
    // treated as absent.
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = document.find(open);
    // The close tag is searched from the open tag onward. When the open tag is missing, npos
    // passes through, so both cases fall into the absent branch and the document stays unchanged.
    const size_t end = start == std::string::npos ? start : document.find(close, start);
    if (end == std::string::npos) {
        return {};
    }
    const std::string value = document.substr(start + open.size(), end - start - open.size());
    // Removes the tags and their content together. Example: "<a><Senha>x</Senha></a>" returns "x"
    // and leaves "<a></a>".
    document.erase(start, end + close.size() - start);
    // A present but empty element yields a single space, so before trimming it differs from an
    // absent one.
    return value.empty() ? std::string(" ") : value;
}

// The 2.x cancel order in the 1.00 shape the ledger reads: the provider's document without CpfCnpj.
std::string As100Cancel(const std::string& document)
{
    // Only a CNPJ loses its CpfCnpj wrapper; a CpfCnpj holding a Cpf passes through unchanged.
    std::string xml = platform::ReplaceAll(document, "<CpfCnpj><Cnpj>", "<Cnpj>");
    return platform::ReplaceAll(xml, "</Cnpj></CpfCnpj>", "</Cnpj>");
}

std::vector<DialectService> Metropolis(Abrasf100City& ledger, const std::string& schemaFolder,
                                       const std::string& schemaFile)
{
    // All 1.00 rows stay as they are except cancellation. That row is received in the 2.x shape
    // under the given 2.x schema and is handed to the 1.00 ledger only after conversion.
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    DialectService& cancel = Row(rows, "CancelarNfse");
    cancel.RootNamespace = std::string(kAbrasf2Namespace);
    cancel.Schema = schemaFile;
    cancel.SchemaNamespace = std::string(kAbrasf2Namespace);
    cancel.Answer = [&ledger](const std::string& document) {
        return ledger.Respond("CancelarNfse", As100Cancel(document));
    };
    return rows;
}

} // namespace

std::vector<DialectService> CsmDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                       const std::string& serviceNamespace, const std::string& schemaNamespace)
{
    // Each row's step is replaced, not chained, so any step the 1.00 rows came with is dropped.
    // The credentials are read from the whole request text, envelope included, and both must be
    // non-blank after trimming.
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    for (DialectService& row : rows) {
        row.Normalise = [](const RecordedRequest& request, std::string&) {
            const std::string text = request.Text();
            const bool login = platform::Trim(TextBetweenTags(text, "Login")) != "";
            const bool senha = platform::Trim(TextBetweenTags(text, "Senha")) != "";
            return login && senha ? std::string() : std::string("Login e Senha do contribuinte ausentes; ");
        };
    }
    DialectService& lot = Row(rows, "RecepcionarLoteRps");
    lot.RootNamespace = serviceNamespace;
    // Chained after the credential check, so a lot failing both checks gets both findings. The
    // namespace is checked before rewriting. Both the service and schema namespaces then become
    // the 1.00 one even when the check failed.
    Then(lot, [serviceNamespace, schemaNamespace](const RecordedRequest&, std::string& document) {
        const std::string found = NamespaceOf(document, "LoteRps");
        std::string check;
        if (found != schemaNamespace) {
            check = platform::Format("LoteRps no namespace \"%s\", esperado \"%s\"; ", found, schemaNamespace);
        }
        document = InNamespace(InNamespace(document, serviceNamespace, kAbrasf100Namespace), schemaNamespace,
                               kAbrasf100Namespace);
        return check;
    });
    return rows;
}

std::vector<DialectService> MetropolisDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                              const std::string& schemaFile)
{
    // The shared setup lives in Metropolis so TecSystemDialect can start from the same rows.
    return Metropolis(ledger, schemaFolder, schemaFile);
}

std::vector<DialectService> TecSystemDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                             const std::string& schemaFile)
{
    std::vector<DialectService> rows = Metropolis(ledger, schemaFolder, schemaFile);
    // Replaces the cancel row's step with a check that the raw request contains a cabecalho
    // element; the document itself is left as received.
    Row(rows, "CancelarNfse").Normalise = [](const RecordedRequest& request, std::string&) {
        return request.Text().find("<cabecalho") == std::string::npos
            ? std::string("cabeçalho do cancelamento ausente; ")
            : std::string();
    };
    return rows;
}

std::vector<DialectService> EReceitaDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    // The XPath reads use a namespace-stripped copy loaded before NumeroNfseSubstituida is
    // removed, so the removal does not affect them. Both findings can appear together.
    Row(rows, "SubstituirNfse").Normalise = [](const RecordedRequest&, std::string& document) {
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        const std::string numero(platform::Trim(doc.SelectText("//Pedido//IdentificacaoNfse/Numero")));
        const std::string codigo(platform::Trim(doc.SelectText("//Pedido//CodigoCancelamento")));
        const std::string id = doc.SelectText("/*/SubstituicaoNfse/@Id");
        std::string check;
        // The extra element is taken out of the document, and its trimmed value must equal the
        // number of the note named in the order. An absent element gives an empty value, which is
        // a finding unless that number is empty too.
        const std::string substituida(platform::Trim(TakeElement(document, "NumeroNfseSubstituida")));
        if (substituida != numero) {
            check +=
                platform::Format("NumeroNfseSubstituida \"%s\" difere da nota do pedido \"%s\"; ", substituida, numero);
        }
        // Example: Id "S1" with code "2" passes, while Id "S1" with code "1" gives "substituição
        // S1 com código 1, esperados S1 e 2; ".
        if (id != "S1" || codigo != "2") {
            check += platform::Format("substituição %s com código %s, esperados S1 e 2; ", id, codigo);
        }
        return check;
    };
    return rows;
}

std::vector<DialectService> ActconDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                          const std::string& cityNamespace)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    for (DialectService& row : rows) {
        // Every row, cancellation included, expects the city's namespace at the root, and its step
        // maps that namespace back to the 2.x one.
        row.RootNamespace = cityNamespace;
        // The provider takes its lots and single RPS unsigned; the cancel order stays signed.
        if (row.Action != "CancelarNfse" && row.Action != "SubstituirNfse") {
            row.Signed.clear();
        }
        row.Normalise = [cityNamespace](const RecordedRequest&, std::string& document) {
            document = InNamespace(document, cityNamespace, kAbrasf2Namespace);
            return std::string();
        };
    }
    // Chained after the namespace rewrite, so Consulente is removed from a document already in the
    // 2.x namespace. An absent Consulente is not a finding.
    for (const char* action : {"ConsultarNfse", "ConsultarNfseServicoPrestado"}) {
        Then(Row(rows, action), [](const RecordedRequest&, std::string& document) {
            // The consulting party is the provider's own addition to the layout.
            (void)TakeElement(document, "Consulente");
            return std::string();
        });
    }
    return rows;
}

std::vector<DialectService> TecnoSistemasDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                                 const std::string& rangeSchemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    for (const char* action : {"RecepcionarLoteRps", "RecepcionarLoteRpsSincrono"}) {
        Row(rows, action).Normalise = [](const RecordedRequest&, std::string& document) {
            // A lot is refused when it lacks tcDeclaracaoPrestacaoServico or also uses the
            // standard name, and the document is then left untouched. Otherwise every occurrence
            // is renamed, closing tags included.
            if (document.find("<tcDeclaracaoPrestacaoServico") == std::string::npos ||
                document.find("<InfDeclaracaoPrestacaoServico") != std::string::npos) {
                return std::string("os RPS do lote devem trazer tcDeclaracaoPrestacaoServico; ");
            }
            document = platform::ReplaceAll(document, "tcDeclaracaoPrestacaoServico", "InfDeclaracaoPrestacaoServico");
            return std::string();
        };
    }
    Row(rows, "ConsultarLoteRps").Normalise = [](const RecordedRequest&, std::string& document) {
        // RazaoSocial is removed whenever present; a missing or blank value is a finding.
        return platform::Trim(TakeElement(document, "RazaoSocial")).empty()
            ? std::string("razão social do prestador ausente; ")
            : std::string();
    };
    // The range consult is a row of its own: it is validated against the range schema and answered
    // under ConsultarNfseFaixaResposta.
    rows.push_back(
        {.Action = "ConsultarNfseFaixa",
         .Request = "ConsultarNfseFaixaEnvio",
         .RootNamespace = std::string(kAbrasf2Namespace),
         .Schema = rangeSchemaFile,
         .SchemaNamespace = std::string(kAbrasf2Namespace),
         .Answer =
             [&ledger](const std::string& document) {
                 // One number at a time: the ledger's consult of services rendered finds it.
                 TmvlXPath doc;
                 doc.LoadXML(document);
                 // Prestador is copied whole, or left out when absent. Only NumeroNfseInicial
                 // becomes the consulted number, always at page 1.
                 const std::string prestador =
                     doc.SelectNode(R"(//*[local-name()="Prestador"])") ? doc.CurrentNode().Xml() : std::string();
                 const std::string numero(platform::Trim(doc.SelectText(R"(//*[local-name()="NumeroNfseInicial"])")));
                 return ledger.Respond(
                     "ConsultarNfseServicoPrestado",
                     platform::Format("<ConsultarNfseServicoPrestadoEnvio xmlns=\"%s\">%s<NumeroNfse>%s"
                                      "</NumeroNfse><Pagina>1</Pagina></ConsultarNfseServicoPrestadoEnvio>",
                                      kAbrasf2Namespace, prestador, numero));
             },
         .AnswerRoot = "ConsultarNfseFaixaResposta",
         .AnswerNamespace = std::string(kAbrasf2Namespace)});
    return rows;
}

std::vector<DialectService> ConsistDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    // ValidaNFe answers Sucesso true for any document that reaches it. It is pushed before the
    // loop below, so it is also unsigned and gets the Senha step.
    rows.push_back({.Action = "ValidaNFe",
                    .Request = "EnviarLoteRpsEnvio",
                    .RootNamespace = std::string(kAbrasf2Namespace),
                    .Schema = schemaFile,
                    .SchemaNamespace = std::string(kAbrasf2Namespace),
                    .Answer =
                        [](const std::string&) {
                            return WrappedAnswer("ValidaNFe", kAbrasf2Namespace,
                                                 platform::Format("<ValidarNfseResposta xmlns=\"%s\"><Sucesso>true"
                                                                  "</Sucesso></ValidarNfseResposta>",
                                                                  kAbrasf2Namespace));
                        },
                    .AnswerRoot = "ValidarNfseResposta",
                    .AnswerNamespace = std::string(kAbrasf2Namespace)});
    for (DialectService& row : rows) {
        if (row.Action != "CancelarNfse" && row.Action != "SubstituirNfse") {
            row.Signed.clear();
        }
        // Senha must start right after the first </InscricaoMunicipal>, so anything in between is
        // a finding. Example: "</InscricaoMunicipal><Senha>" passes, "</InscricaoMunicipal>
        // <Senha>" does not. The Senha element is then taken out of the document.
        row.Normalise = [](const RecordedRequest&, std::string& document) {
            const size_t registration = document.find("</InscricaoMunicipal>");
            const size_t senha = document.find("<Senha>");
            if (registration == std::string::npos ||
                senha != registration + std::string_view("</InscricaoMunicipal>").size()) {
                return std::string("Senha ausente após a inscrição municipal do prestador; ");
            }
            (void)TakeElement(document, "Senha");
            return std::string();
        };
    }
    return rows;
}

std::vector<DialectService> GovBr20Dialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    DialectService& sync = Row(rows, "RecepcionarLoteRpsSincrono");
    // The sync row is offered under the provider's action name, while the ledger still answers it
    // as RecepcionarLoteRpsSincrono.
    sync.Action = "EnviarLoteRpsSincrono";
    sync.Answer = [&ledger](const std::string& document) {
        return ledger.Respond("RecepcionarLoteRpsSincrono", document);
    };
    for (DialectService* lot : {&Row(rows, "RecepcionarLoteRps"), &sync}) {
        // The provider's server checks the signatures over the lot as its client signed it: the
        // root without the model's namespace, which the call's element lends it on the way.
        lot->AsSigned = [](const std::string& document) {
            // The declaration is removed only when it appears before the first '>' of the
            // document. Anywhere else, or when absent, the document is returned as is.
            const size_t end = document.find('>');
            const std::string declaration = " xmlns=" + Quoted(kAbrasf2Namespace);
            const size_t at = document.find(declaration);
            return at == std::string::npos || at > end ? document : std::string(document).erase(at, declaration.size());
        };
    }
    return rows;
}

std::vector<DialectService> IssNetOnlineDialect(Abrasf100City& ledger, const std::string& schemaFolder,
                                                const std::string& lotSchemaFile)
{
    constexpr std::string_view kLot =
        "http://www.issnetonline.com.br/webserviceabrasf/vsd/servico_enviar_lote_rps_envio.xsd";
    // The lot row takes the provider's own namespace for both the root and the schema, plus its
    // lot schema file; the other 1.00 rows are unchanged.
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    DialectService& lot = Row(rows, "RecepcionarLoteRps");
    lot.RootNamespace = std::string(kLot);
    lot.Schema = lotSchemaFile;
    lot.SchemaNamespace = std::string(kLot);
    return rows;
}

} // namespace tools
