/*
 * Builds the rows of dialects that follow an ABRASF model but deviate from it. Each starts from
 * Abrasf2Rows or Abrasf100Rows for its ledger, then replaces the Normalise hook of some rows or
 * adds rows. A Normalise hook gets the recorded request and the request's document. It returns its
 * problems, each ending in "; " and empty when there are none, and may take provider-only elements
 * out of the document. Take, TakeRequired and TakeCredentials work on the raw text, matching tags
 * only as written, with no prefix or attribute.
 */
#include "tools/citysim/FollowerDialects.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/AbrasfSoap.h"
#include "tools/citysim/ProviderDialects.h"

#include <algorithm>

namespace tools {
namespace {

// The first element `name` taken out of the document with its content; its text, or nothing
// when absent ("" and absent are told apart by `found`).
std::string Take(std::string& document, std::string_view name, bool& found)
{
    // Only a bare <name> start tag matches, and the close is sought after it; found needs both.
    // E.g. taking senha from "<a><senha>x</senha></a>" returns "x" and leaves "<a></a>".
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = document.find(open);
    const size_t end = start == std::string::npos ? start : document.find(close, start);
    found = end != std::string::npos;
    if (!found) {
        return {};
    }
    std::string value = document.substr(start + open.size(), end - start - open.size());
    // The element is cut from its start tag through its end tag, so a second Take of the same name
    // finds the next one.
    document.erase(start, end + close.size() - start);
    return value;
}

// Each named element taken out of the document; what is missing or empty is reported.
std::string TakeRequired(std::string& document, std::initializer_list<std::string_view> names)
{
    std::string check;
    for (const std::string_view name : names) {
        bool found = false;
        // A present element whose text is only whitespace is reported as ausente too, and is still
        // taken out.
        if (platform::Trim(Take(document, name, found)).empty()) {
            check += platform::Format("%s ausente; ", name);
        }
    }
    return check;
}

// The credentials block must come first inside the request's root.
std::string TakeCredentials(std::string& document, std::initializer_list<std::string_view> after)
{
    // The block must start right after the document's first '>', which is the root's start tag
    // only when nothing precedes the root. A misplaced block returns one message and leaves the
    // document as it was.
    const size_t root = document.find('>');
    const size_t block = document.find("<credenciais>");
    if (block == std::string::npos || block != root + 1) {
        return "credenciais ausentes logo após o início da requisição; ";
    }
    // The three credentials are taken out first, then the credenciais wrapper that is left, then
    // the elements in after.
    std::string check = TakeRequired(document, {"usuario", "senha", "chavePrivada"});
    bool found = false;
    (void)Take(document, "credenciais", found);
    check += TakeRequired(document, after);
    return check;
}

} // namespace

std::vector<DialectService> SimDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    // Only the cancel deviates: its CodigoCancelamento must be 2. The hook reads a namespace-free
    // copy and leaves the document unchanged.
    Row(rows, "CancelarNfse").Normalise = [](const RecordedRequest&, std::string& document) {
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        const std::string codigo(platform::Trim(doc.SelectText("//Pedido//CodigoCancelamento")));
        return codigo == "2" ? std::string() : platform::Format("código de cancelamento %s, esperado 2; ", codigo);
    };
    return rows;
}

std::vector<DialectService> IssWebDialect(Abrasf2City& ledger, const std::string& schemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    Row(rows, "GerarNfse").Normalise = [](const RecordedRequest& request, std::string& document) {
        // The provider reads only an escaped request.
        const std::string body = request.Text();
        // A literal <GerarNfseEnvio start tag in the raw body means the request went as markup
        // rather than escaped text.
        std::string check = body.find("<GerarNfseEnvio") != std::string::npos ? "requisição não escapada; " : "";
        return check + TakeCredentials(document, {});
    };
    Row(rows, "ConsultarNfsePorRps").Normalise = [](const RecordedRequest&, std::string& document) {
        return TakeCredentials(document, {});
    };
    Row(rows, "CancelarNfse").Normalise = [](const RecordedRequest&, std::string& document) {
        // The cancel also needs codigoVerificacao taken out; motivoCancelamento is taken out when
        // present and never reported.
        std::string check = TakeCredentials(document, {"codigoVerificacao"});
        bool found = false;
        (void)Take(document, "motivoCancelamento", found);
        return check;
    };
    return rows;
}

std::vector<DialectService> IssDigitalDialect(Abrasf2City& ledger, const std::string& schemaFile, bool production)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    for (DialectService& row : rows) {
        // Every row requires Senha and FraseSecreta, and a Producao that matches the environment:
        // 1 in production, 2 otherwise. A missing Producao reads as empty and is reported.
        row.Normalise = [production](const RecordedRequest&, std::string& document) {
            std::string check = TakeRequired(document, {"Senha", "FraseSecreta"});
            bool found = false;
            const std::string producao = Take(document, "Producao", found);
            if (producao != (production ? "1" : "2")) {
                check += platform::Format("Producao \"%s\" não é a do ambiente; ", producao);
            }
            return check;
        };
    }
    // The synchronous call goes to the provider's own action, not the model's.
    DialectService& gerar = Row(rows, "GerarNfse");
    // The shared hook is copied first and called from the new one, so GerarNfse keeps the
    // credential checks and adds the SOAP action check.
    const auto credentials = gerar.Normalise;
    gerar.Normalise = [credentials](const RecordedRequest& request, std::string& document) {
        const std::string check = credentials(request, document);
        return request.SoapAction.find("IuWebServiceIssDigital#GerarNfse") == std::string::npos
            ? check + "ação SOAP do provedor ausente; "
            : check;
    };
    return rows;
}

std::vector<DialectService> Sistemas4RDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    DialectService& lot = Row(rows, "RecepcionarLoteRps");
    // The lot row's Signed list is emptied, and its hook reports any byte from 0x80 up and any
    // Signature start tag in the document.
    lot.Signed.clear();
    lot.Normalise = [](const RecordedRequest&, std::string& document) {
        const bool ascii = std::ranges::all_of(document, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const bool bare = document.find("<Signature") == std::string::npos;
        return std::string(ascii ? "" : "acentos no lote; ") + (bare ? "" : "lote assinado; ");
    };
    return rows;
}

std::vector<DialectService> AbacoDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    for (DialectService& row : rows) {
        // Each row checks only the raw body: the first non-whitespace character after the
        // 14-character "<Nfsedadosmsg>" must begin "&lt;". The document is left alone.
        row.Normalise = [](const RecordedRequest& request, std::string&) {
            const std::string body = request.Text();
            const size_t data = body.find("<Nfsedadosmsg>");
            const size_t content = data == std::string::npos ? data : body.find_first_not_of(" \t\r\n", data + 14);
            return content == std::string::npos || body.compare(content, 4, "&lt;") != 0
                ? std::string("requisição fora de Nfsedadosmsg ou não escapada; ")
                : std::string();
        };
    }
    DialectService& cancel = Row(rows, "CancelarNfse");
    // The cancel keeps that check by calling the copied hook first, then adds its own.
    const auto escaped = cancel.Normalise;
    cancel.Normalise = [escaped](const RecordedRequest& request, std::string& document) {
        std::string check = escaped(request, document);
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        const std::string numero(platform::Trim(doc.SelectText("//IdentificacaoNfse/Numero")));
        const std::string id = doc.SelectText("//InfPedidoCancelamento/@Id");
        const std::string codigo(platform::Trim(doc.SelectText("//CodigoCancelamento")));
        // The pedido's Id attribute, untrimmed, must equal the trimmed note number, and the code
        // must be MC01.
        if (id != numero) {
            check += platform::Format("Id \"%s\" do pedido não é o número da nota; ", id);
        }
        return codigo == "MC01" ? check : check + platform::Format("código %s, esperado MC01; ", codigo);
    };
    return rows;
}

std::vector<DialectService> MaringaDialect(Abrasf2City& ledger, const std::string& schemaFile,
                                           const std::string& rangeSchemaFile)
{
    std::vector<DialectService> rows = Abrasf2Rows(ledger, schemaFile);
    Row(rows, "RecepcionarLoteRpsSincrono").Normalise = [](const RecordedRequest&, std::string& document) {
        // Only the root's start tag, up to the first '>', counts, and it must declare both ds and
        // xsi with these URIs; declarations on inner elements do not count.
        const std::string root = document.substr(0, document.find('>'));
        const bool declared = root.find(R"(xmlns:ds="http://www.w3.org/2000/09/xmldsig#")") != std::string::npos &&
            root.find(R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")") != std::string::npos;
        return declared ? std::string() : std::string("a raiz do lote não declara ds e xsi; ");
    };
    Row(rows, "CancelarNfse").Normalise = [](const RecordedRequest&, std::string& document) {
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        const std::string id = doc.SelectText("//InfPedidoCancelamento/@Id");
        const std::string municipio(platform::Trim(doc.SelectText("//IdentificacaoNfse/CodigoMunicipio")));
        // The cancel must name pedido C1 and exactly that municipality code.
        return id == "C1" && municipio == "4115200"
            ? std::string()
            : platform::Format("pedido %s para o município %s, esperados C1 e 4115200; ", id, municipio);
    };
    // The consult by a range is the one of another provider of the same model.
    std::vector<DialectService> range = TecnoSistemasDialect(ledger, schemaFile, rangeSchemaFile);
    // TecnoSistemasDialect's rows are built on the same ledger. Its ConsultarNfseFaixa row is
    // copied into this dialect's rows before range goes out of scope.
    rows.push_back(Row(range, "ConsultarNfseFaixa"));
    return rows;
}

std::vector<DialectService> MakerPlanetDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    std::vector<DialectService> rows = Abrasf100Rows(ledger, schemaFolder);
    DialectService& lot = Row(rows, "RecepcionarLoteRps");
    lot.Signed.clear();
    lot.Normalise = [](const RecordedRequest&, std::string& document) {
        // The lot takes out login and senha, reporting each one that is missing or empty.
        return TakeRequired(document, {"login", "senha"});
    };
    Row(rows, "CancelarNfse").Normalise = [](const RecordedRequest&, std::string& document) {
        bool found = false;
        // Both are taken out before the document is read; a missing one reads as empty and fails
        // its check below.
        const std::string controle = Take(document, "NumeroControle", found);
        const std::string data = Take(document, "DataCancelamento", found);
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        std::string check;
        if (controle != platform::Trim(doc.SelectText("//IdentificacaoNfse/Numero"))) {
            check += platform::Format("NumeroControle \"%s\" não é o número da nota; ", controle);
        }
        // Only the length and the slashes are checked, so any ten characters with '/' at positions
        // 2 and 5 pass.
        const bool shaped = data.size() == 10 && data[2] == '/' && data[5] == '/';
        return shaped ? check : check + platform::Format("DataCancelamento \"%s\" fora de dd/mm/aaaa; ", data);
    };
    // A printing operation the model lacks. Its answer is a path built from the request's
    // NumeroNfse, e.g. impressao/nfse12 for note 12.
    DialectService printing;
    printing.Action = "Wsimpnota";
    printing.Request = "ImprimirNfseEnvio";
    printing.AnswerRoot = "WsimpnotaResponse";
    printing.Answer = [](const std::string& document) {
        TmvlXPath doc;
        doc.LoadXML(StripNamespaces(document));
        const std::string numero(platform::Trim(doc.SelectText("//NumeroNfse")));
        return WrappedAnswer("Wsimpnota", "",
                             "<WsimpnotaResponse><WsimpnotaReturn>impressao/nfse" + numero +
                                 "</WsimpnotaReturn></WsimpnotaResponse>");
    };
    rows.push_back(std::move(printing));
    return rows;
}

} // namespace tools
