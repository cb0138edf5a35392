/*
 * Shared steps of the proxy operations: they build the fixed result documents the batch reads,
 * read "Extras" values and TX2 files, and tie each sent RPS to its request log. WritePointerFiles
 * writes one small file per RPS that leads to the send log. LoggedRequest reads that log back, and
 * RpsInLog pulls an RPS out of it, which is what ConsultRegister's `rpsOf` callback uses to pair
 * each consulted note with its RPS. The result builders only wrap their text: `canceladas` and
 * both `xml` arguments go in as given, and only `obs` is escaped.
 */
#include "providers/ProxyResults.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/datasets/PointerFiles.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

namespace providers {

std::string FailedSend(const std::string& logPath)
{
    // Example: an empty path gives "-1"; "envio.log" gives "-1;envio.log".
    return logPath.empty() ? std::string("-1") : "-1;" + logPath;
}

std::string CleanAnswer(std::string_view answer)
{
    // The SOAP body is taken first, then the XML embedded in it is unwrapped.
    return ExtractEmbeddedXml(ExtractSoapBody(answer));
}

bool WantsHeader(const TmvlParams& params)
{
    // ExtrasValue trims and this comparison ignores case, so " TRUE " asks for the header; an
    // absent key or any other value does not.
    return platform::EqualsIgnoreCase(ExtrasValue(params, "Cabecalho"), "true");
}

std::string ExtrasValue(const TmvlParams& params, std::string_view name)
{
    return params.Exists("Extras") ? std::string(platform::Trim(ReadExtra(params.Value("Extras"), name)))
                                   : std::string();
}

std::string LotConsultResult(bool notas, bool erros, std::string_view canceladas, std::string_view xml)
{
    return platform::Format("<ConsultarLote><Header><TipoRetorno>%s</TipoRetorno><SituacaoLote>%s</SituacaoLote>"
                            "<NotasCanceladas>%s</NotasCanceladas></Header><ConsultaLote>%s</ConsultaLote>"
                            "</ConsultarLote>",
                            notas       ? "LoteNotas"
                                : erros ? "ListaErros"
                                        : "undefined",
                            notas       ? "4"
                                : erros ? "3"
                                        : "1",
                            canceladas, xml);
}

std::string CancelResult(bool cancelada, bool erro, std::string_view obs, std::string_view xml)
{
    return platform::Format("<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header>"
                            "<Cancelamento>%s</Cancelamento></CancelarNota>",
                            cancelada  ? "true"
                                : erro ? "false"
                                       : "undefined",
                            EscapeXml(obs), xml);
}

nacional::Tx2Batch ReadTx2Batch(const std::string& file)
{
    if (!platform::FileExists(file)) {
        throw EmvlNFSeCheckParams(platform::Format("Arquivo TX2 não foi encontrado no caminho \"%s\"", file));
    }
    // Existence is checked first, so a wrong path fails with its own message rather than a read
    // error.
    nacional::Tx2Batch batch = nacional::ParseTx2(engine::ReadTextFile(file));
    if (batch.Rps.empty()) {
        throw EmvlNFSeCheckParams(platform::Format("O arquivo TX2 \"%s\" não tem RPS.", file));
    }
    return batch;
}

void WritePointerFiles(TmvlNFSeAbrasf& engine, std::string_view request, std::string_view rpsXPath,
                       const char* const (&names)[4],
                       const std::function<std::string(const std::string (&parts)[4])>& key,
                       const std::string& logEnvio)
{
    TmvlXPath doc;
    doc.LoadXML(request);
    std::vector<std::string> keys;
    // An XPath that selects nothing yields no RPS, so no pointer file is written and no error is
    // raised.
    const std::vector<engine::XmlNode> rpsList =
        doc.SelectNodes(rpsXPath) ? doc.CurrentNodeList() : std::vector<engine::XmlNode>();
    for (const engine::XmlNode& rps : rpsList) {
        std::string parts[4];
        for (int i = 0; i < 4; ++i) {
            // The search is relative to the RPS node and matches by local name, so namespace
            // prefixes do not matter; the first match below the RPS is taken.
            if (!doc.SelectNode(platform::Format(R"(.//*[local-name()="%s"])", names[i]), rps)) {
                throw EmvlNFSeException(platform::Format(
                    "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", names[i]));
            }
            parts[i] = doc.CurrentNode().Text();
        }
        keys.push_back(key(parts));
    }
    // Files are written only after every RPS has given its four fields, so a field missing in any
    // RPS leaves no pointer files for the others.
    const std::string folder = ResolvePath(engine.DiretorioXmlImpressao(), engine.BaseFolder());
    for (const std::string& fileName : keys) {
        engine::WritePointerFile(folder, fileName, logEnvio);
    }
}

std::string ConsultRegister(std::string_view answer, std::string_view noteXPath,
                            const std::function<std::string(TmvlXPath& doc, const engine::XmlNode& note)>& rpsOf)
{
    TmvlXPath doc;
    // An answer that does not parse and one without notes fail alike, as a print error.
    if (!doc.TryLoadXML(ExtractEmbeddedXml(answer)) || !doc.SelectNodes(noteXPath)) {
        throw EmvlNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
    }
    const std::vector<engine::XmlNode> notes = doc.CurrentNodeList();
    std::string result = R"(<?xml version="1.0" encoding="utf-8"?><Impressao>)";
    for (const engine::XmlNode& note : notes) {
        // Each note is stripped of namespaces and kept as its root element's outer XML; `rpsOf`
        // runs once per note, in document order.
        result += "<Registro><Rps>" + rpsOf(doc, note) + "</Rps><Nfse>" + RootOuterXml(StripNamespaces(note.Xml())) +
            "</Nfse></Registro>";
    }
    return FormatXml(result + "</Impressao>");
}

std::vector<std::string> NoteFields(TmvlXPath& doc, const engine::XmlNode& note,
                                    std::initializer_list<const char*> names)
{
    std::vector<std::string> fields;
    for (const char* name : names) {
        if (!doc.SelectNode(platform::Format(R"(.//*[local-name()="%s"])", name), note)) {
            throw EmvlNFSeImpressaoException(platform::Format("Não foi possível encontrar o nó \"%s\" na NFSe", name));
        }
        // Fields come back trimmed, in the order of `names`.
        fields.emplace_back(platform::Trim(doc.CurrentNode().Text()));
    }
    return fields;
}

std::string LoggedRequest(const std::string& folder, const std::string& pointerName)
{
    const std::string logFile = engine::ReadPointerFile(folder, pointerName);
    // An empty pointer and a log file that no longer exists both give an empty string rather than
    // an error.
    return !logFile.empty() && platform::FileExists(logFile) ? engine::ReadTextFile(logFile) : std::string();
}

std::string RpsInLog(std::string_view log, const std::string& xpath)
{
    TmvlXPath logged;
    // The log goes through CleanAnswer before parsing, the same as a city's answer.
    if (!logged.TryLoadXML(CleanAnswer(log)) || !logged.SelectNode(xpath)) {
        throw EmvlNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
    }
    return RootOuterXml(StripNamespaces(logged.CurrentNode().Xml()));
}

void WritePointerFilesOfAcceptedLot(std::string_view lote, const std::function<void()>& write)
{
    // An empty lot number means the city did not take the lot, so `write` is never called.
    if (lote.empty()) {
        return;
    }
    // Any std::exception from `write` is caught and not rethrown, so the caller's result does not
    // depend on the pointer files; other exception types still propagate.
    try {
        write();
    } catch (const std::exception& error) {
        const EmvlNFSeException recorded(std::string("Lote aceito (número ") + std::string(lote) +
                                         "), mas os arquivos-ponteiros não foram gravados: " + error.what());
        (void)recorded;
    }
}

} // namespace providers
