/*
 * Turns one stored RPS row into its note's PDF in the lot's folder. Exportar reads the database
 * name from connection.ini and opens the batch store. It then writes the company logo, loads the
 * engine configuration and reads the stored note, and closes the store before any download or
 * print work. A note whose XML carries a link of a configured print domain is downloaded from that
 * link; any other note is rendered from its XML by the print wrapper. ExportarPDF wraps this, so
 * every error except the connection's ends up in Erro instead of propagating.
 */
#include "transmission/dtmImpressaoNFSe.h"

#include "engine/mvlNFSe.h"
#include "platform/AtomicFile.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/OutsideValue.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "transmission/BatchStore.h"
#include "transmission/NacionalBatch.h"
#include "transmission/mvlNfsePrint.h"

#include <QMessageBox>

#include <array>
#include <filesystem>
#include <fstream>

namespace transmission {
namespace {

constexpr const char* kLotsFolder = "NFSe/Engine/PadraoTx2/";

std::string LotsFolder(const std::string& programFolder)
{
    return platform::FindFileIgnoringCase(platform::JoinPath(programFolder, kLotsFolder));
}

} // namespace

std::string PdfTarget(const std::string& programFolder, int lot, const std::string& number)
{
    if (platform::Trim(number).empty()) {
        throw std::runtime_error("A NFS-e não tem número gravado: não há PDF a gerar.");
    }
    // The number came from the city: one that could name another folder names no file here.
    if (!platform::IsPlainName(platform::Trim(number))) {
        throw std::runtime_error("O número da NFS-e \"" + platform::QuotedValue(number) +
                                 "\" não é um número de nota: nenhum arquivo foi gravado com ele. Consulte a NFS-e na "
                                 "prefeitura.");
    }
    // Example: lot 12 gives the lots folder plus Lote12 with a trailing separator, so the file
    // name below is appended by plain concatenation.
    const std::string folder =
        platform::IncludeTrailingSeparator(LotsFolder(programFolder) + "Lote" + std::to_string(lot));
    if (!platform::ForceDirectories(folder)) {
        throw std::runtime_error("Não foi possível criar a pasta " + folder);
    }
    // The trimmed number names the file, so a stored " 345 " writes NFSe_345.pdf.
    return folder + "NFSe_" + std::string(platform::Trim(number)) + ".pdf";
}

std::string WriteLogoFile(const std::string& programFolder, const CompanyLogo& logo)
{
    // A logo without an extension counts as no logo, and the print then gets an empty
    // LogotipoEmitente.
    if (platform::Trim(logo.Extension).empty()) {
        return {};
    }
    const std::string folder = LotsFolder(programFolder);
    platform::ForceDirectories(folder);
    const std::string fileName = platform::JoinPath(folder, "Logo" + std::string(platform::Trim(logo.Extension)));
    platform::WriteFileAtomically(fileName, logo.Bytes);
    return fileName;
}

PrintLinks PrintLinks::Load(const std::string& programFolder)
{
    PrintLinks links;
    const std::string config = platform::JoinPath(programFolder, "nfseConfig.ini");
    // With no config file both domains stay empty, and an empty domain never matches, so every
    // note is rendered locally.
    if (!platform::FileExists(config)) {
        return links;
    }
    const platform::IniFile ini(config);
    links.DominioLinkImpressao = std::string(platform::Trim(ini.ReadString("IMPRESSAO", "DominioLinkImpressao", "")));
    links.DominioLink = std::string(platform::Trim(ini.ReadString("IMPRESSAO", "DominioLink", "")));
    return links;
}

std::string PrintLink(std::string_view xml, std::string_view open, std::string_view close)
{
    // Both tags are searched from the start of the XML, so only the first of each counts, and a
    // close tag found before the open tag yields nothing.
    const size_t start = xml.find(open);
    const size_t end = xml.find(close);
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return {};
    }
    const std::string_view inside = xml.substr(start, end - start);
    // Whatever comes before the first "https" inside the slice is dropped, including the rest of
    // the open tag and its attributes. A link starting with plain "http" yields nothing.
    const size_t https = inside.find("https");
    if (https == std::string_view::npos) {
        return {};
    }
    return platform::ReplaceAll(std::string(inside.substr(https)), "&amp;", "&");
}

bool IsPdf(const std::string& fileName)
{
    // Only the first four bytes are read; a missing or shorter file leaves gcount below 4 and
    // answers false.
    std::ifstream in(fileName, std::ios::binary);
    std::array<char, 4> head {};
    in.read(head.data(), head.size());
    return in.gcount() == 4 && std::string_view(head.data(), head.size()) == "%PDF";
}

NoteRender StoredRender(const StoredNote& note, std::string logo, std::string target)
{
    // A stored note always prints with the coat of arms and its comments. The situation reads
    // SUBSTITUÍDA only for a replaced row, and the row's cancel date is passed on unchanged.
    return {PrintableNote(note), std::move(logo), std::move(target), true, true, note.Replaced ? "SUBSTITUÍDA" : "",
            note.CancelDate};
}

bool RenderNote(TmvlNfsePrint& print, TmvlNFSe& engine, const NoteRender& note)
{
    if (platform::Trim(note.Xml).empty()) {
        throw std::runtime_error("A NFS-e não tem XML gravado: não há PDF a gerar.");
    }
    std::error_code ignored;
    // The old PDF is removed first so that IsPdf at the end judges only a file written by this
    // call; a missing file is not an error.
    std::filesystem::remove(note.Target, ignored);
    engine.ConfiguracoesImpressao().ModoImpressao = TmvlModoImpressaoNFSe::printNFSe;
    const std::string templates = engine.DiretorioTemplates();
    // With Comentarios on, the wrapper loads the XML without its comments, and the comments are
    // applied afterwards as field data from the original XML.
    print.CarregarXml(note.Comentarios ? TmvlNfsePrint::SemComentarios(note.Xml) : note.Xml);
    if (note.Brasao) {
        // Example: for a city named X this is the templates folder plus Impressao/X/Brasao.jpg.
        print.DefinirConfig("BrasaoMunicipio", templates + "Impressao/" + engine.Cidade() + "/Brasao.jpg");
    }
    print.DefinirConfig("LogotipoEmitente", note.Logo);
    print.DefinirConfig("ArquivoMunicipios", templates + "Impressao/municipios.txt");
    if (note.Comentarios) {
        print.AplicarComentarios(note.Xml);
    }
    print.DefinirSituacao(note.Situacao);
    print.DefinirCancelamento(note.DataCancelamento);
    print.ExportarArquivo({}, {}, 1, note.Target);
    // Success is judged by the file on disk starting with %PDF, not by the export call returning.
    return IsPdf(note.Target);
}

bool DownloadNote(const std::string& link, const std::string& target, const DownloadSettings& settings, QWidget* owner)
{
    if (link.empty()) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    TfrmDownloadNFSe window(target, settings, owner);
    // The window's own success is not enough: the saved file must also start with %PDF, so a page
    // of another kind saved to the target fails.
    return window.Baixar(link) && IsPdf(target);
}

} // namespace transmission

// The folder gets a trailing separator so names such as connection.ini can be appended by
// concatenation.
TdmImpressaoNFSe::TdmImpressaoNFSe(std::string programFolder, QWidget* owner)
    : m_programFolder(platform::IncludeTrailingSeparator(programFolder))
    , m_owner(owner)
{
    // By default a connection failure shows a critical message box over the owner; a caller can
    // replace this handler.
    OnErroConexao = [this](const std::string& title, const std::string& text) {
        QMessageBox::critical(m_owner, QString::fromStdString(title), QString::fromStdString(text));
    };
}

TdmImpressaoNFSe::~TdmImpressaoNFSe() = default;

bool TdmImpressaoNFSe::ExportarPDF(int idRps)
{
    // Both results are cleared first, so a failed export never leaves the previous PDF name or
    // error behind.
    m_arquivoPDF.clear();
    m_erro.clear();
    try {
        return Exportar(idRps);
    } catch (const std::exception& error) {
        m_erro = error.what();
    } catch (...) {
        m_erro = "Erro desconhecido na exportação do PDF.";
    }
    return false;
}

bool TdmImpressaoNFSe::Exportar(int idRps)
{
    using namespace transmission;
    const platform::IniFile connection(m_programFolder + "connection.ini");
    const std::string databaseName = connection.ReadString("CONNECTION", "DATABASENAME", "");
    std::unique_ptr<BatchStore> store;
    try {
        store = std::make_unique<BatchStore>(databaseName);
    } catch (const std::exception&) {
        OnErroConexao("Erro Banco de Dados", "Atenção!\nNão foi possível conectar ao banco de dados.");
        return false;
    }
    // A store that reports no connection raises here, so this case reaches Erro instead of a
    // message box.
    if (!store->Connected()) {
        throw std::runtime_error("O arquivo connection.ini não informa o banco de dados.");
    }
    const std::string logo = WriteLogoFile(m_programFolder, store->Logo());
    providers::RegisterCollections();
    TmvlNFSe engine(m_programFolder);
    engine.LoadConfig();
    engine.SetNomesCertificado({});
    const StoredNote note = store->Note(idRps);
    // The store is committed and released before the download or render, so no database connection
    // stays open during network or print work.
    store->Commit();
    store.reset();

    if (platform::Trim(note.Xml).empty()) {
        throw std::runtime_error("A NFS-e não tem XML gravado: não há PDF a gerar.");
    }
    const std::string target = PdfTarget(m_programFolder, note.Lot, note.Number);
    const PrintLinks links = PrintLinks::Load(m_programFolder);
    DownloadSettings settings;
    settings.Http = engine.ConfiguracoesHttp();
    bool byLink = false;
    bool done = false;
    // Both checks run in turn. When a note matches both domains, the <link> download runs last and
    // its result alone decides done.
    if (links.HasImpressaoLink(note.Xml)) {
        byLink = true;
        done = DownloadNote(PrintLink(note.Xml, "<LinkImpressao", "</LinkImpressao>"), target, settings, m_owner);
    }
    if (links.HasLink(note.Xml)) {
        byLink = true;
        done = DownloadNote(PrintLink(note.Xml, "<link", "</link>"), target, settings, m_owner);
    }
    // Only a note matching no configured domain is rendered; a failed download does not fall back
    // to rendering.
    if (!byLink) {
        TmvlNfsePrint print(engine);
        done = RenderNote(print, engine, StoredRender(note, logo, target));
    }
    if (done) {
        m_arquivoPDF = target;
    } else if (m_erro.empty()) {
        m_erro = "O PDF da NFS-e não foi gerado.";
    }
    return done;
}
