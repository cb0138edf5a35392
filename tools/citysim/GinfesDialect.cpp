/*
 * Describes the provider's version 3 web service as service rows backed by a 1.00-model ledger.
 * Each row names the provider's action, request root, schema and answer root, and carries a check
 * on how the request arguments were packed plus an answer function. The answer path strips
 * namespaces from the request document and hands it to the ledger under the model's call name. It
 * then rewrites the ledger's response wrapper into the element the provider's RPC service uses.
 * Five calls share one table, while cancellation is a separate version 2 row whose document is
 * first rebuilt in the model's cancel shape.
 */
#include "tools/citysim/GinfesDialect.h"

#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/AbrasfSoap.h"

#include <regex>

namespace tools {
namespace {

// Namespace of the version 3 header; its presence anywhere in the request text is one of the two
// tests for a version 3 call.
constexpr std::string_view kHeader = "http://www.ginfes.com.br/cabecalho_v03.xsd";

// Joins the provider's base address and a schema file name, extension included, so each call's
// namespace follows its schema file.
std::string Namespace(std::string_view file)
{
    return "http://www.ginfes.com.br/" + std::string(file);
}

// The ledger's answer in the call's own response element, as the provider's RPC service writes it.
CityAnswer AsCallAnswer(std::string_view call, CityAnswer answer)
{
    // The back-reference lets the pattern match only when the Response and Result elements carry
    // the same name. With format_first_only just the first wrapper is rewritten, and a body
    // without this shape comes back unchanged.
    static const std::regex open(R"(<(\w+)Response xmlns="[^"]*"><\1Result>)");
    static const std::regex close(R"(</\w+Result></\w+Response>)");
    // For the call "ConsultarNfseV3" the wrapper becomes ns1:ConsultarNfseV3Response with a return
    // element in place of the Result element, whatever name the ledger used.
    const std::string response = std::string(call) + "Response";
    answer.Body = std::regex_replace(answer.Body, open,
                                     "<ns1:" + response + " xmlns:ns1=\"http://homologacao.ginfes.com.br\"><return>",
                                     std::regex_constants::format_first_only);
    answer.Body = std::regex_replace(answer.Body, close, "</return></ns1:" + response + ">",
                                     std::regex_constants::format_first_only);
    return answer;
}

// Version 3 calls carry the header first and the document, escaped once, as the next argument;
// a document escaped twice reaches the service as text, not as a request.
std::string CheckArguments(const RecordedRequest& request, std::string_view root)
{
    const std::string body = request.Text();
    // Messages are appended with "; " after each, and an empty result means the arguments pass.
    std::string check;
    if (!platform::ContainsIgnoringCase(body, "&lt;versaoDados&gt;3&lt;/versaoDados&gt;") ||
        body.find(kHeader) == std::string::npos) {
        check += "cabeçalho da versão 3 ausente; ";
    }
    // The root must follow arg1 directly as escaped markup; for the root ConsultarNfseEnvio the
    // text must hold "<arg1>&lt;ConsultarNfseEnvio".
    if (body.find("<arg1>&lt;" + std::string(root)) == std::string::npos) {
        check += platform::Format("arg1 não traz %s escapado uma vez; ", root);
    }
    return check;
}

// The version 2 cancel in the model's shape the ledger reads.
std::string AsModelCancel(const std::string& document)
{
    TmvlXPath doc;
    // Namespaces are stripped first so the unprefixed paths below match.
    doc.LoadXML(StripNamespaces(document));
    // Only the note number, CNPJ and municipal registration come from the request, and each is
    // escaped because it is pasted into XML text. The city code and cancel code are fixed at 0.
    return platform::Format("<CancelarNfseEnvio><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>%s</Numero>"
                            "<Cnpj>%s</Cnpj><InscricaoMunicipal>%s</InscricaoMunicipal><CodigoMunicipio>0"
                            "</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>0</CodigoCancelamento>"
                            "</InfPedidoCancelamento></Pedido></CancelarNfseEnvio>",
                            EscapeXml(doc.SelectText("/CancelarNfseEnvio/NumeroNfse")),
                            EscapeXml(doc.SelectText("/CancelarNfseEnvio/Prestador/Cnpj")),
                            EscapeXml(doc.SelectText("/CancelarNfseEnvio/Prestador/InscricaoMunicipal")));
}

} // namespace

std::vector<DialectService> GinfesDialect(Abrasf100City& ledger, const std::string& schemaFolder)
{
    // One provider call: the provider's action name, the ledger call it maps to, the request root,
    // its schema file, the answer root and the elements that must be signed.
    struct Call
    {
        const char* Action;
        const char* Model;
        const char* Request;
        const char* Schema;
        const char* Answer;
        std::vector<std::string> Signed;
    };
    const Call calls[] = {
        {"RecepcionarLoteRpsV3",
         "RecepcionarLoteRps",
         "EnviarLoteRpsEnvio",
         "servico_enviar_lote_rps_envio_v03.xsd",
         "EnviarLoteRpsResposta",
         {"EnviarLoteRpsEnvio"}},
        {"ConsultarSituacaoLoteRpsV3",
         "ConsultarSituacaoLoteRps",
         "ConsultarSituacaoLoteRpsEnvio",
         "servico_consultar_situacao_lote_rps_envio_v03.xsd",
         "ConsultarSituacaoLoteRpsResposta",
         {"ConsultarSituacaoLoteRpsEnvio"}},
        {"ConsultarLoteRpsV3",
         "ConsultarLoteRps",
         "ConsultarLoteRpsEnvio",
         "servico_consultar_lote_rps_envio_v03.xsd",
         "ConsultarLoteRpsResposta",
         {"ConsultarLoteRpsEnvio"}},
        {"ConsultarNfsePorRpsV3",
         "ConsultarNfsePorRps",
         "ConsultarNfseRpsEnvio",
         "servico_consultar_nfse_rps_envio_v03.xsd",
         "ConsultarNfseRpsResposta",
         {"ConsultarNfseRpsEnvio"}},
        {"ConsultarNfseV3",
         "ConsultarNfse",
         "ConsultarNfseEnvio",
         "servico_consultar_nfse_envio_v03.xsd",
         "ConsultarNfseResposta",
         {"ConsultarNfseEnvio"}},
    };
    std::vector<DialectService> rows;
    for (const Call& call : calls) {
        const std::string schema(call.Schema);
        const std::string nameSpace = Namespace(schema);
        // The strings are copied out of the loop-local row so the lambdas below can capture them
        // by value.
        const std::string action = call.Action;
        const std::string model = call.Model;
        // The rows hold the ledger by reference, so they must not be used after the ledger is
        // gone. The answer namespace comes from the request schema's name with "envio" replaced by
        // "resposta": servico_consultar_nfse_envio_v03.xsd gives
        // servico_consultar_nfse_resposta_v03.xsd.
        rows.push_back(
            {.Action = action,
             .Request = call.Request,
             .RootNamespace = nameSpace,
             .Schema = platform::IncludeTrailingSeparator(schemaFolder) + schema,
             .SchemaNamespace = nameSpace,
             .Signed = call.Signed,
             .Normalise = [request = std::string(call.Request)](const RecordedRequest& sent,
                                                                std::string&) { return CheckArguments(sent, request); },
             .Answer =
                 [&ledger, action, model](const std::string& document) {
                     // The ledger sees the document without namespaces and under the model's call
                     // name, for example ConsultarNfse for ConsultarNfseV3. Its reply is then
                     // rewrapped under the provider's action.
                     return AsCallAnswer(action, ledger.Respond(model, StripNamespaces(document)));
                 },
             .AnswerRoot = call.Answer,
             .AnswerNamespace = Namespace(platform::ReplaceAll(schema, "envio", "resposta"))});
    }
    // Cancellation stays on the provider's version 2 schema, whose namespace, unlike the version 3
    // ones, carries no file extension.
    const std::string cancelNamespace = "http://www.ginfes.com.br/servico_cancelar_nfse_envio";
    rows.push_back({.Action = "CancelarNfse",
                    .Request = "CancelarNfseEnvio",
                    .RootNamespace = cancelNamespace,
                    .Schema = platform::IncludeTrailingSeparator(schemaFolder) + "servico_cancelar_nfse_envio_v02.xsd",
                    .SchemaNamespace = cancelNamespace,
                    .Signed = {"CancelarNfseEnvio"},
                    .Normalise =
                        [](const RecordedRequest& sent, std::string&) {
                            // The version 2 cancel takes the document in arg0 and needs no version
                            // 3 header, so only the once-escaped root is checked.
                            return sent.Text().find("<arg0>&lt;CancelarNfseEnvio") == std::string::npos
                                ? std::string("arg0 não traz CancelarNfseEnvio escapado uma vez; ")
                                : std::string();
                        },
                    .Answer =
                        [&ledger](const std::string& document) {
                            // The request is first rebuilt as the model's cancel, since the ledger
                            // reads only the 1.00 shape.
                            return AsCallAnswer("CancelarNfse",
                                                ledger.Respond("CancelarNfse", AsModelCancel(document)));
                        },
                    .AnswerRoot = "CancelarNfseResposta",
                    .AnswerNamespace = "http://www.ginfes.com.br/servico_cancelar_nfse_resposta"});
    return rows;
}

} // namespace tools
