/*
 * Sums a TX2 batch's values and date range for a lot header, takes the note number from a cancel
 * key, and reshapes a lot consult's answer when the batch asks for the header. It also holds the
 * shared steps of the proxy, TX2 and print-register operations and registers the reading
 * operations. For each consulted note, RegisterFromConsult builds a key from the model's key
 * fields, finds a request log and asks the model for that note's RPS.
 */
#include "providers/OwnModel.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollection.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/TextRules.h"
#include "providers/CollectionTraits.h"
#include "providers/ProxyResults.h"
#include "providers/mvlThinCollections.h"

namespace providers::own {

LotSummary SummarizeLot(const nacional::Tx2Batch& batch)
{
    LotSummary summary;
    for (const nacional::Tx2Record& rps : batch.Rps) {
        // An empty value counts as zero, so the call never gets empty text.
        summary.Servicos += DotDecimalToFloat(rps.Get("ValorServicos").empty() ? "0" : rps.Get("ValorServicos"));
        summary.Deducoes += DotDecimalToFloat(rps.Get("ValorDeducoes").empty() ? "0" : rps.Get("ValorDeducoes"));
        const std::string data = rps.Get("DataEmissao").substr(0, 10);
        // Inicio starts empty, so the first RPS's date seeds it; after that it is replaced only by
        // a date that sorts lower as text.
        summary.Inicio = summary.Inicio.empty() || data < summary.Inicio ? data : summary.Inicio;
        // Fim starts empty, so any non-empty date replaces it; text order matches time order only
        // for year-first dates.
        summary.Fim = data > summary.Fim ? data : summary.Fim;
    }
    return summary;
}

std::string CancelKeyNumber(const TmvlParams& params)
{
    const std::string chave = params.Value("ChaveNota");
    // "123_x" gives "123"; a key with no '_' makes find return npos, so the whole trimmed key is
    // the number.
    std::string numero(platform::Trim(chave.substr(0, chave.find('_'))));
    if (numero.empty()) {
        throw EmvlNFSeCheckParams("Erro ao obter valor da chave do Cancelamento de NFSe");
    }
    return numero;
}

std::string LotConsultAnswer(const TmvlParams& params, std::string_view answer, std::string_view canceledXPath,
                             std::string_view noteXPath)
{
    // Without the header request the answer is returned exactly as received.
    if (!WantsHeader(params)) {
        return std::string(answer);
    }
    const std::string xml = RootOuterXml(CleanAnswer(answer));
    std::string canceladas;
    TmvlXPath doc;
    // An answer that fails to load, or has no matches, leaves canceladas empty rather than
    // failing.
    if (doc.TryLoadXML(xml) && doc.SelectNodes(canceledXPath)) {
        for (const engine::XmlNode& numero : doc.CurrentNodeList()) {
            canceladas += platform::Format("<NumeroNfse>%s</NumeroNfse>", EscapeXml(numero.Text()));
        }
    }
    // An empty noteXPath skips the second test, so Sucesso true alone means notes.
    const bool notas =
        NodeExists(xml, R"(//*[local-name()="Cabecalho"]/*[local-name()="Sucesso" and text()="true"])") &&
        (noteXPath.empty() || NodeExists(xml, noteXPath));
    // Both flags are false when the answer has no Cabecalho/Sucesso.
    const bool erros = NodeExists(xml, R"(//*[local-name()="Cabecalho"]/*[local-name()="Sucesso" and text()="false"])");
    return LotConsultResult(notas, erros, canceladas, xml);
}

void ProxyItem::RegisterParams()
{
    for (const char* name : m_parameters) {
        Parametros().Add(name);
    }
    // "Extras" always follows the constructor's names, which keep their order.
    Parametros().Add("Extras");
}

std::string LotFromTx2Item::Deliver(TmvlNFSeAbrasf& engine, std::string xml, const std::string& lineDelimiter)
{
    const std::string& delimiter = engine.ConfiguracoesImpressao().LineDelimiter;
    if (!delimiter.empty()) {
        // The print configuration's delimiter is matched case-insensitively and replaced by the
        // collection's line-break text.
        xml = platform::ReplaceIgnoringCase(xml, delimiter, engine.ExecutarComando("RetornaStringQuebraDeLinha"));
    }
    // An empty caller delimiter returns the text with only the line breaks replaced.
    return lineDelimiter.empty() ? xml : Delimit(xml, lineDelimiter);
}

std::string RegisterItem::RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                              const std::string& rpsLogEnvio)
{
    const std::string folder = ResolvePath(engine.DiretorioXmlImpressao(), engine.BaseFolder());
    return ConsultRegister(xml, NoteXPath(), [&](TmvlXPath& doc, const engine::XmlNode& note) {
        std::vector<std::string> key;
        for (const char* field : m_keyFields) {
            // Each key field contributes the first value NoteFields returns, so the key follows
            // the order of m_keyFields.
            key.push_back(NoteFields(doc, note, {field}).front());
        }
        std::string log = rpsLogEnvio;
        // A log the caller passes wins; otherwise pointer files are tried in order and the first
        // non-empty log stops the search.
        if (log.empty()) {
            for (const std::string& pointer : PointerNames(engine, key)) {
                log = LoggedRequest(folder, pointer);
                if (!log.empty()) {
                    break;
                }
            }
        }
        // A note whose log is not found gets an empty RPS.
        return log.empty() ? std::string() : RpsOfLog(log, key);
    });
}

std::vector<std::string> RegisterItem::PointerNames(TmvlNFSeAbrasf&, const std::vector<std::string>&) const
{
    // The default names no pointer file, so only a caller-given log can lead to an RPS.
    return {};
}

std::string RegisterItem::RpsOfLog(const std::string&, const std::vector<std::string>&) const
{
    // The default finds no RPS in any log.
    return {};
}

void RegisterReadingOperations(TmvlCollection& collection, std::unique_ptr<TmvlCollectionItem> registerItem,
                               const char* fieldsModel, std::string_view lineBreak)
{
    // The registration order is the order in which the registry lists these operations.
    collection.Registrar(std::move(registerItem), "GerarRegisterXml");
    collection.Registrar(std::make_unique<TmvlRetornaChaveAbrasf>(), "RetornaChave");
    collection.Registrar(std::make_unique<TmvlRetornaCampoComumAbrasf>(fieldsModel), "RetornaCampoComum");
    collection.Registrar(std::make_unique<TmvlRetornaStringQuebraDeLinhaTabela>(lineBreak),
                         "RetornaStringQuebraDeLinha");
    collection.Registrar(std::make_unique<TmvlExtractEscapedContentAbrasf>(), "ExtractEscapedContent");
}

} // namespace providers::own
