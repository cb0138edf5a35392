/*
 * Turns an NFS-e, and optionally its RPS, into print data and hands that data to a print driver
 * loaded at run time. CarregarXml normalizes the text and runs the engine's GerarRegisterXml
 * command. It then wraps the register so the mapping datasets can load it, fills Config and any
 * missing verification URL, and keeps the datasets' XML in m_dadosImpressao. The later field
 * setters edit those loaded datasets and refresh m_dadosImpressao, so they belong after
 * CarregarXml. Executar builds a key=value parameter list, finds the requested entry point in the
 * driver, and passes it the parameters and the data; driver handles are cached process-wide under
 * a mutex.
 */
#include "transmission/mvlNfsePrint.h"

#include "engine/base/EnginePaths.h"
#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/EngineFiles.h"
#include "engine/datasets/mvlMappingDataset.h"
#include "engine/mvlCollectionItem.h"
#include "engine/mvlNFSe.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "print/GrafivoDriver.h"
#include "transmission/SharedLibraryHandles.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

constexpr std::string_view kDocumentKind = "NFSe";
constexpr std::string_view kDataSetConfig = "Config";
// Name of the mapping file that CarregarXml looks for among the city's print templates.
constexpr std::string_view kPrintMapping = "MappingImpressao.txt";
// Openers of the two comments a note may carry. Between reads the text that runs from an opener up
// to kCommentEnd.
constexpr std::string_view kCamposMark = "<!--#CAMPOS:";
constexpr std::string_view kParametroMark = "<!--#PARAMETRO:";
constexpr std::string_view kCommentEnd = "#-->";
// Size of the zero-filled buffer the driver writes its error text into. The driver is told this
// size alongside the buffer.
constexpr size_t kErrorBufferSize = 4096;

// Gives "DadosNFSe", the name of the dataset that holds the notes.
std::string DataSetName()
{
    return "Dados" + std::string(kDocumentKind);
}

// The drivers of the process, by full path: loaded once and kept until the process ends, as
// loading a Qt library again for every note would cost more than the note.
std::mutex s_driversLock;
std::map<std::string, transmission::SharedLibraryHandle> s_drivers;

// Returns the cached handle for this exact path. Otherwise it opens the library with RTLD_NOW, so
// unresolved symbols fail here and not at the first call, and with RTLD_LOCAL, then caches it. The
// lock covers both the lookup and the insertion, so two threads never open the same path twice. A
// failure throws with dlerror's text.
void* LoadDriver(const std::string& fileName)
{
    const std::lock_guard lock(s_driversLock);
    auto found = s_drivers.find(fileName);
    if (found != s_drivers.end()) {
        return found->second.get();
    }
    // Clears any earlier dlerror, so the message read after a failure belongs to this dlopen.
    dlerror();
    transmission::SharedLibraryHandle handle(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        const char* reason = dlerror();
        throw EmvlNFSeImpressaoException(platform::Format("Não foi possível carregar o driver de impressão %s: %s",
                                                          fileName, reason ? reason : "motivo desconhecido"));
    }
    void* raw = handle.get();
    // The map takes ownership of the handle. Nothing here erases an entry, so the raw pointer
    // returned stays usable for the life of the process.
    s_drivers.emplace(fileName, std::move(handle));
    return raw;
}

// The settings name the driver as it was called where it was first written ("Grafivo.dll").
std::string DriverFileName(std::string_view configured)
{
    // The suffix is compared ignoring case. For example, " Grafivo.dll " becomes "Grafivo.so" and
    // "GRAFIVO.DLL" becomes "GRAFIVO.so". A bare ".dll" (size 4) is left unchanged.
    std::string name = platform::NativePath(platform::Trim(configured));
    if (name.size() > 4 && platform::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".dll")) {
        name.replace(name.size() - 4, 4, ".so");
    }
    return name;
}

// An answer that carries the note escaped inside one element ("<string>&lt;CompNfse…") has no
// element of its own under the root; a note that merely holds "&lt;" in one of its texts does,
// and must not be replaced by the piece of text after that "&lt;".
bool HoldsEscapedDocument(std::string_view text)
{
    TmvlXPath doc;
    // Text that does not parse as XML at all also counts as escaped. For example,
    // "<string>&lt;CompNfse…</string>" parses, but its root has no child elements.
    return !doc.TryLoadXML(text) || doc.DocumentElement().Children().empty();
}

// Returns the text between the first `open` and the next `close` after it, and empty when either
// is missing. For example, "x<!--#CAMPOS:Count=1#-->" with kCamposMark and kCommentEnd gives
// "Count=1".
std::string Between(std::string_view text, std::string_view open, std::string_view close)
{
    const size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    return end == std::string_view::npos ? std::string() : std::string(text.substr(from, end - from));
}

} // namespace

TmvlNfsePrint::TmvlNfsePrint(TmvlNFSeAbrasf& engine)
    : m_engine(engine)
{ }

std::string TmvlNfsePrint::SemComentarios(std::string_view xml)
{
    // Cuts at the first CAMPOS mark, so everything from there on is dropped, including a PARAMETRO
    // comment that follows it.
    const size_t mark = xml.find(kCamposMark);
    return std::string(mark == std::string_view::npos ? xml : xml.substr(0, mark));
}

// Accepts XML text or a file path. A text under 4096 characters with no '<' that names an existing
// file is replaced by that file's content. The method then unwraps a CDATA section or an escaped
// document. It returns the result when it is well-formed. Otherwise it logs the error and returns
// the content from before the unwrapping for an NFS-e, so the city's own text still reaches the
// print, or empty for an RPS.
std::string TmvlNfsePrint::NormalizarXml(std::string_view text, bool nfse) const
{
    std::string content(text);
    if (!content.empty() && content.size() < 4096 && content.find('<') == std::string::npos &&
        platform::FileExists(platform::NativePath(content))) {
        content = engine::ReadTextFile(platform::NativePath(content));
    }
    std::string normal = content;
    if (const size_t cdata = normal.find("<![CDATA["); cdata != std::string::npos) {
        const size_t end = normal.find("]]>", cdata);
        // 9 is the length of "<![CDATA[". An unclosed section keeps everything after the opener.
        normal = normal.substr(cdata + 9, end == std::string::npos ? std::string::npos : end - cdata - 9);
    } else if (const size_t escaped = normal.find("&lt;");
               escaped != std::string::npos && HoldsEscapedDocument(normal)) {
        // Takes the text from the first "&lt;" up to the next real '<' and unescapes it. For
        // example, "<string>&lt;a&gt;1&lt;/a&gt;</string>" gives "<a>1</a>".
        const size_t next = normal.find('<', escaped);
        normal = UnescapeXml(normal.substr(escaped, next == std::string::npos ? std::string::npos : next - escaped));
    }
    if (XmlIsWellFormed(normal)) {
        return normal;
    }
    EmvlNFSeException::WriteErrorLog("EmvlNFSeImpressaoException",
                                     nfse ? "XML da NFSe é inválido." : "XML do RPS é inválido.");
    return nfse ? content : std::string();
}

void TmvlNfsePrint::CarregarXml(std::string_view xmlNFSe, std::string_view xmlRps)
{
    TmvlPrintNfseDatasets& datasets = m_engine.PrintDatasets();
    // Clearing first means a failed load leaves no data from the previous note behind.
    datasets.Clear();
    m_dadosImpressao.clear();
    m_register.clear();
    // Only logged: the load goes on with both texts empty.
    if (platform::Trim(xmlNFSe).empty() && platform::Trim(xmlRps).empty()) {
        EmvlNFSeException::WriteErrorLog("EmvlNFSeImpressaoException", "Xml não possui valor");
    }
    // The mapping file lookup just below depends on the collection name, so the locals are loaded
    // when that name is not known yet.
    if (m_engine.ConfiguracoesWebService().CollectionName.empty()) {
        m_engine.CarregarLocais();
    }
    datasets.SetMappingFileName(FindEngineFile(m_engine.DiretorioTemplates(), m_engine.DiretorioEsquemas(),
                                               m_engine.Cidade(), TEngineFileKind::efkPrintTemplate, kPrintMapping,
                                               m_engine.ConfiguracoesWebService().CollectionName,
                                               m_engine.BaseFolder()));
    // The notes dataset is built before Config; the code below reads the notes through
    // DataSets().front().
    datasets.BuildDataSets(DataSetName());
    datasets.BuildDataSets(std::string(kDataSetConfig));

    // Escaped line breaks are turned into real newlines first. Otherwise the unescaping in
    // NormalizarXml would turn them into tags.
    std::string nfse = platform::ReplaceIgnoringCase(std::string(xmlNFSe), "&lt;br /&gt;", "\n");
    nfse = NormalizarXml(platform::ReplaceIgnoringCase(nfse, "&lt;/br&gt;", "\n"), true);
    // A blank RPS stays empty and skips NormalizarXml, along with its error log.
    const std::string rps = platform::Trim(xmlRps).empty() ? std::string() : NormalizarXml(xmlRps, false);
    // The note is well-formed XML by now (or the city's own text): only the ampersands a
    // city left raw are escaped, so "&lt;" and "&#231;" reach the print as they were written.
    nfse = platform::ReplaceIgnoringCase(EscapeBareAmpersands(nfse), "<br>", "\n");

    TmvlCollectionItem& item = m_engine.ObterComando("GerarRegisterXml");
    item.Parametros().SetValue("XML", nfse);
    item.Parametros().SetValue("RpsLogEnvio", rps);
    // Clearing the response keeps an answer from an earlier run from being read back as this
    // register.
    item.ClearResponse();
    // Printing needs no certificate: the operation runs without the engine's certificate check.
    item.Executar(m_engine);
    m_register = item.GetResponse();

    // The register lists the notes right under its root; the datasets read them under the
    // dataset's own element.
    const std::string root = "<" + std::string(TmvlMappingDatasets::kRootName) + ">";
    const std::string close = "</" + std::string(TmvlMappingDatasets::kRootName) + ">";
    // Using rfind for the closing tag keeps an inner element of the same name inside the body.
    const size_t open = m_register.find(root);
    const size_t end = m_register.rfind(close);
    if (open == std::string::npos || end == std::string::npos || end < open) {
        throw EmvlNFSeImpressaoException("Não foi possível gerar os dados de impressão da NFSe.");
    }
    // For example, with root R, "<R><Nota/></R>" is reloaded as
    // "<R><DadosNFSe><Nota/></DadosNFSe></R>".
    const std::string body = m_register.substr(open + root.size(), end - open - root.size());
    datasets.LoadXml(root + "<" + DataSetName() + ">" + body + "</" + DataSetName() + ">" + close);
    // Config is filled first, and the missing URLs after it.
    PreencherConfig();
    PreencherUrlVerificacao();
    // Rewound before the XML is taken and again afterwards, which leaves the cursor on the first
    // note for callers.
    datasets.DataSets().front()->First();
    m_dadosImpressao = datasets.GetXml();
    datasets.DataSets().front()->First();
}

void TmvlNfsePrint::PreencherConfig()
{
    // Adds an empty record when Config has none, because DefinirConfig edits the first record.
    // Each DefinirConfig call below also refreshes m_dadosImpressao.
    TMvlXSDClientDataSet& config = m_engine.PrintDatasets().DataSet(kDataSetConfig);
    if (config.IsEmpty()) {
        config.InsertRecord();
        config.Post();
    }
    // The print mode is stored as its integer value.
    DefinirConfig("ModoImpressao", std::to_string(static_cast<int>(m_engine.ConfiguracoesImpressao().ModoImpressao)));
    DefinirConfig("DiretorioTemplates", m_engine.DiretorioTemplates());
    DefinirConfig("SecretariaResponsavel", "SECRETARIA MUNICIPAL DE FINANÇAS PÚBLICAS");
    DefinirConfig("SubtituloNFSe", "NOTA FISCAL DE SERVIÇOS ELETRÔNICA - NFS-e");
    DefinirConfig("SubtituloRPS", "RECIBO PROVISÓRIO DE SERVIÇO - RPS");
    DefinirConfig("NomeCidade", m_engine.Cidade());
    DefinirConfig("CodigoMunicipio", m_engine.CodigoIBGECidade());
    DefinirConfig("NomePadrao", m_engine.ConfiguracoesWebService().CollectionName);
}

// A city whose notes carry no verification address may publish one that the note's number
// and code complete ("UrlVerificacaoNFSe" of its section in the locals file); the print shows
// it as text and as a QR code.
void TmvlNfsePrint::PreencherUrlVerificacao()
{
    const std::string pattern = m_engine.ValorLocal("UrlVerificacaoNFSe");
    TMvlXSDClientDataSet& notes = *m_engine.PrintDatasets().DataSets().front();
    ImvlXSDField* url = notes.FindField("UrlVerificacao");
    // Does nothing when no pattern is configured or when the notes dataset has no UrlVerificacao
    // field.
    if (platform::Trim(pattern).empty() || url == nullptr) {
        return;
    }
    for (notes.First(); !notes.Eof(); notes.Next()) {
        // A URL the note already carries is kept.
        if (!url->AsString().empty()) {
            continue;
        }
        std::string text = pattern;
        // For example, the pattern "v?n={Numero}&c={CodigoVerificacao}" with Numero 15 and code
        // AB12 gives "v?n=15&c=AB12". A field the dataset lacks turns its placeholder into empty
        // text.
        for (const char* key : {"Numero", "CodigoVerificacao", "PrestadorCnpj", "PrestadorInscricaoMunicipal"}) {
            const ImvlXSDField* field = notes.FindField(key);
            text = platform::ReplaceAll(text, "{" + std::string(key) + "}", field ? field->AsString() : std::string());
        }
        notes.Edit();
        url->SetAsString(text);
        notes.Post();
    }
}

void TmvlNfsePrint::DefinirConfig(std::string_view campo, std::string_view valor)
{
    TMvlXSDClientDataSet* config = nullptr;
    // Matches by name ignoring case; if more than one dataset matches, the last one wins.
    for (const auto& dataSet : m_engine.PrintDatasets().DataSets()) {
        if (platform::EqualsIgnoreCase(dataSet->Name(), kDataSetConfig)) {
            config = dataSet.get();
        }
    }
    if (config == nullptr) {
        throw EmvlNFSeImpressaoException("Dataset de configurações de impressão não foi criado");
    }
    TConfiguracoesImpressao& settings = m_engine.ConfiguracoesImpressao();
    // These three settings are copied before the field check. MontarParametros therefore sends
    // them even when Config has no field of that name.
    if (platform::EqualsIgnoreCase(campo, "LogotipoEmitente")) {
        settings.LogotipoEmitente = valor;
    } else if (platform::EqualsIgnoreCase(campo, "BrasaoMunicipio")) {
        settings.BrasaoMunicipio = valor;
    } else if (platform::EqualsIgnoreCase(campo, "ArquivoMunicipios")) {
        settings.ArquivoMunicipios = valor;
    }
    ImvlXSDField* field = config->FindField(campo);
    if (field == nullptr) {
        return;
    }
    // Always writes to the first record of Config.
    config->First();
    config->Edit();
    field->SetAsString(valor);
    config->Post();
    m_dadosImpressao = m_engine.PrintDatasets().GetXml();
}

void TmvlNfsePrint::DefinirSituacao(std::string_view situacao)
{
    PreencherOndeVazio("Situacao", situacao);
}

void TmvlNfsePrint::DefinirCancelamento(std::string_view data)
{
    PreencherOndeVazio("DataCancelamento", data);
}

// A field that is blank after trimming counts as empty. For example, with three notes where only
// one has Situacao "1", the other two receive the value. A missing field or an empty value changes
// nothing, and m_dadosImpressao is left as it was.
void TmvlNfsePrint::PreencherOndeVazio(std::string_view campo, std::string_view valor)
{
    TMvlXSDClientDataSet& notes = *m_engine.PrintDatasets().DataSets().front();
    ImvlXSDField* field = notes.FindField(campo);
    if (field == nullptr || valor.empty()) {
        return;
    }
    for (notes.First(); !notes.Eof(); notes.Next()) {
        if (platform::Trim(field->AsString()).empty()) {
            notes.Edit();
            field->SetAsString(valor);
            notes.Post();
        }
    }
    m_dadosImpressao = m_engine.PrintDatasets().GetXml();
}

void TmvlNfsePrint::AbrirCampos()
{
    if (m_engine.PrintDatasets().DataSets().empty()) {
        throw EmvlNFSeImpressaoException("Datasets ainda não foram gerados");
    }
    // Puts the notes dataset in edit mode, so Campo(...).SetAsString writes to its current record
    // until FecharCampos posts it and refreshes the data.
    m_engine.PrintDatasets().DataSets().front()->Edit();
}

void TmvlNfsePrint::FecharCampos()
{
    m_engine.PrintDatasets().DataSets().front()->Post();
    m_dadosImpressao = m_engine.PrintDatasets().GetXml();
}

ImvlXSDField& TmvlNfsePrint::Campo(std::string_view nome)
{
    // Searches the datasets in order and returns the first field of that name with the Data role;
    // fields with other roles are skipped.
    for (const auto& dataSet : m_engine.PrintDatasets().DataSets()) {
        ImvlXSDField* field = dataSet->FindField(nome);
        if (field != nullptr && field->Role() == ImvlXSDField::TRole::Data) {
            return *field;
        }
    }
    throw EmvlNFSeImpressaoException(platform::Format("Campo \"%s\" não encontrado", nome));
}

void TmvlNfsePrint::AplicarComentarios(std::string_view xml)
{
    const std::string campos = Between(xml, kCamposMark, kCommentEnd);
    const std::string parametros = Between(xml, kParametroMark, kCommentEnd);
    if (campos.empty() || parametros.empty()) {
        return;
    }
    // The CAMPOS comment gives Count plus the names Campo1 to CampoN, and the PARAMETRO comment
    // gives a value under each of those names. A Count that is not a number reads as 0, so no
    // field is set, yet the edit is still opened and posted. A name with no data field makes Campo
    // throw.
    const int count = std::atoi(platform::ParamStringValue(campos, "Count", "0").c_str());
    AbrirCampos();
    for (int k = 1; k <= count; ++k) {
        const std::string name = platform::ParamStringValue(campos, "Campo" + std::to_string(k));
        Campo(name).SetAsString(platform::ParamStringValue(parametros, name));
    }
    FecharCampos();
}

std::string TmvlNfsePrint::Resolver(std::string_view path) const
{
    // A blank path yields empty rather than the base folder.
    if (platform::Trim(path).empty()) {
        return {};
    }
    return ResolvePath(path, m_engine.BaseFolder());
}

std::string TmvlNfsePrint::MontarParametros(std::string_view modelo, std::string_view destino)
{
    TConfiguracoesImpressao& settings = m_engine.ConfiguracoesImpressao();
    const std::string& collection = m_engine.ConfiguracoesWebService().CollectionName;
    // Only a file that is not found is turned into empty; any other error propagates.
    const auto locate = [&](std::string_view name) -> std::string {
        if (platform::Trim(name).empty()) {
            return {};
        }
        try {
            return FindEngineFile(m_engine.DiretorioTemplates(), m_engine.DiretorioEsquemas(), m_engine.Cidade(),
                                  TEngineFileKind::efkPrintTemplate, name, collection, m_engine.BaseFolder());
        } catch (const EmvlNFSeFileNotFoundException&) {
            return {};
        }
    };
    // Uses the given model, or NomeArquivoRTM when none is given, searched among the templates.
    // When that search fails, it falls back to ArquivoRtm resolved against the base folder.
    std::string rtm = locate(platform::Trim(modelo).empty() ? std::string_view(m_NomeArquivoRTM) : modelo);
    if (rtm.empty()) {
        rtm = Resolver(settings.ArquivoRtm);
    }
    std::string mapping;
    try {
        mapping =
            FindEngineFile(m_engine.DiretorioTemplates(), m_engine.DiretorioEsquemas(), m_engine.Cidade(),
                           TEngineFileKind::efkSchema, m_engine.MappingFileName(), collection, m_engine.BaseFolder());
    } catch (const EmvlNFSeFileNotFoundException&) {
        mapping = Resolver(m_engine.MappingFileName());
    }
    std::string list;
    // Each entry becomes a "key=value" line ending in CRLF, for example "QtdeCopias=1\r\n".
    const auto line = [&list](std::string_view key, std::string_view value) {
        list += std::string(key) + "=" + std::string(value) + "\r\n";
    };
    line("ArquivoRtm", rtm);
    line("QtdeCopias", std::to_string(settings.QtdeCopias));
    line("ArquivoMunicipios", Resolver(settings.ArquivoMunicipios));
    line("DiretorioImagens", Resolver(settings.DiretorioImagens));
    line("ModoImpressao", std::to_string(static_cast<int>(settings.ModoImpressao)));
    line("LogotipoEmitente", Resolver(settings.LogotipoEmitente));
    line("BrasaoMunicipio", Resolver(settings.BrasaoMunicipio));
    line("FormatoExportacao", std::to_string(settings.FormatoExportacao));
    line("MappingFile", mapping);
    const auto& dataSets = m_engine.PrintDatasets().DataSets();
    if (!dataSets.empty()) {
        // Sent only when the note's DebugMode field trims to "true" in any letter case.
        if (const ImvlXSDField* debug = dataSets.front()->FindField("DebugMode");
            debug != nullptr && platform::EqualsIgnoreCase(platform::Trim(debug->AsString()), "true")) {
            line("DebugMode", "true");
        }
    }
    line("SalvarComo", destino.empty() ? std::string_view(m_NomeArquivoPDF) : destino);
    line("Impressora", m_NomeImpressora);
    return list;
}

void TmvlNfsePrint::Executar(const char* operacao, std::string_view modelo, std::string_view destino)
{
    const std::string driver = DriverFileName(m_engine.DriverImpressao());
    if (driver.empty()) {
        throw EmvlNFSeImpressaoException("Driver de impressão não está configurado.");
    }
    const std::string folder = m_pastaDriver.empty() ? m_engine.BaseFolder() : m_pastaDriver;
    // An absolute driver path is used as it is. Otherwise the name is joined to m_pastaDriver, or
    // to the base folder when that is unset, and the file is matched ignoring case.
    const std::string path =
        driver.starts_with('/') ? driver : platform::FindFileIgnoringCase(platform::JoinPath(folder, driver));
    void* library = LoadDriver(path);
    // Cleared so that a null result from dlsym can be told apart by dlerror.
    dlerror();
    const auto operation = reinterpret_cast<grafivo::Operation>(dlsym(library, operacao));
    if (operation == nullptr) {
        const char* reason = dlerror();
        throw EmvlNFSeImpressaoException(reason ? reason : platform::Format("%s: função %s ausente", path, operacao));
    }
    // Kept in the member, so ListaParametros reports exactly what the driver received.
    m_listaParametros = MontarParametros(modelo, destino);
    // Zero-filled, so a buffer the driver leaves untouched reads as an empty string.
    std::array<char, kErrorBufferSize> error {};
    const int32_t result = operation(m_listaParametros.c_str(), m_dadosImpressao.c_str(), error.data(),
                                     static_cast<int32_t>(error.size()));
    // A model error gets the "Erro no RTM" prefix. Any other result besides success uses the
    // driver's text, or a generic message when that text is empty.
    if (result == grafivo::kErroModelo) {
        throw EmvlNFSeImpressaoException("Erro no RTM: " + std::string(error.data()));
    }
    if (result != grafivo::kSucesso) {
        throw EmvlNFSeImpressaoException(error[0] != '\0' ? std::string(error.data())
                                                          : "O driver de impressão não concluiu a operação.");
    }
}

void TmvlNfsePrint::ExportarArquivo(std::string_view xml, std::string_view modelo, int formato,
                                    std::string_view destino)
{
    // Stored in the settings, from where it becomes the FormatoExportacao line of the parameters.
    // A blank xml reuses the data loaded last.
    m_engine.ConfiguracoesImpressao().FormatoExportacao = formato;
    if (!platform::Trim(xml).empty()) {
        CarregarXml(xml);
    }
    const std::string target = destino.empty() ? m_NomeArquivoPDF : std::string(destino);
    if (!target.empty() && platform::FileExists(target)) {
        // A file that cannot be written over (held read-only by another program) would make
        // the driver fail half-way; it is told apart before anything is touched.
        if (access(target.c_str(), W_OK) != 0) {
            throw EmvlNFSeImpressaoException(
                platform::Format("A ação não pode ser concluída porque o arquivo \"%s\" encontra-se em uso. Feche o "
                                 "arquivo e tente novamente",
                                 target));
        }
    }
    Executar(grafivo::kExportar, modelo, target);
}

// With no model and no destination, printing uses NomeArquivoRTM and NomeArquivoPDF, and so do
// Visualizar and Editar below.
void TmvlNfsePrint::Imprimir()
{
    Executar(grafivo::kImprimir, {}, {});
}

void TmvlNfsePrint::Visualizar()
{
    Executar(grafivo::kVisualizar, {}, {});
}

void TmvlNfsePrint::Editar()
{
    Executar(grafivo::kEditar, {}, {});
}
