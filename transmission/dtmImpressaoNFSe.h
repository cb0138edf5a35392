#pragma once

#include "transmission/DownloadNFSe.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TmvlNFSe;
class TmvlNfsePrint;
class QWidget;

namespace transmission {

struct CompanyLogo;
struct StoredNote;

// Where a lot's PDFs go: <program>NFSe/Engine/PadraoTx2/Lote<n>/NFSe_<número>.pdf (the folder
// is created). An empty number has no file: it raises instead of writing "NFSe_.pdf"; so does a
// number that could name another folder ("../x"), whoever stored it.
std::string PdfTarget(const std::string& programFolder, int lot, const std::string& number);
// The company's logo written for the print (replacing an older one); empty when there is none.
std::string WriteLogoFile(const std::string& programFolder, const CompanyLogo& logo);

// The addresses that mark a provider whose notes are printed by the city itself: its note
// carries a link to the PDF. They are settings (section IMPRESSAO of nfseConfig.ini), as a
// provider changes its domain more often than this program is released.
struct PrintLinks
{
    std::string DominioLinkImpressao; // the note's <LinkImpressao>
    std::string DominioLink;          // the note's <link>
    static PrintLinks Load(const std::string& programFolder);
    // Whether the note carries a link of that domain; an unset domain never matches.
    bool HasImpressaoLink(std::string_view xml) const { return Carries(xml, DominioLinkImpressao); }
    bool HasLink(std::string_view xml) const { return Carries(xml, DominioLink); }

private:
    static bool Carries(std::string_view xml, const std::string& domain)
    {
        return !domain.empty() && xml.find(domain) != std::string_view::npos;
    }
};

// The link between the tags, from its first "https" on, with "&amp;" as "&"; empty when the
// note has none.
std::string PrintLink(std::string_view xml, std::string_view open, std::string_view close);

// How one note becomes its PDF.
struct NoteRender
{
    std::string Xml;
    std::string Logo;                // the logo file, empty when none
    std::string Target;              // the PDF to write
    bool Brasao = true;              // the city's coat of arms
    bool Comentarios = true;         // the print-data comments of the note fill their fields
    std::string Situacao {};         // what the row knows of the note's fate and the note may not say
    std::string DataCancelamento {}; // the row's cancel date, for a note whose XML does not record it
};

// What a stored note prints with: its XML and the fate its row records (replaced, cancelled).
NoteRender StoredRender(const StoredNote& note, std::string logo, std::string target);

// Renders the note through the print wrapper and checks the result: true when the target is a
// PDF written now. Errors of the engine and the driver raise.
bool RenderNote(TmvlNfsePrint& print, TmvlNFSe& engine, const NoteRender& note);
// Downloads a note printed by link; an empty link fails.
bool DownloadNote(const std::string& link, const std::string& target, const DownloadSettings& settings, QWidget* owner);
// A file that starts like a PDF and is not empty.
bool IsPdf(const std::string& fileName);

} // namespace transmission

// The data module behind ExportaPDF: the stored note of one RPS row becomes NFSe_<número>.pdf in
// the lot's folder, the file the desktop program opens.
class TdmImpressaoNFSe
{
public:
    explicit TdmImpressaoNFSe(std::string programFolder, QWidget* owner = nullptr);
    ~TdmImpressaoNFSe();
    TdmImpressaoNFSe(const TdmImpressaoNFSe&) = delete;
    TdmImpressaoNFSe& operator=(const TdmImpressaoNFSe&) = delete;

    void SetIdUsuario(int value) { m_idUsuario = value; }
    // True when the PDF exists afterwards. Every failure but the connection's is silent.
    bool ExportarPDF(int idRps);
    const std::string& ArquivoPDF() const { return m_arquivoPDF; }
    // Why the last export failed, for the log; empty after a success.
    const std::string& Erro() const { return m_erro; }

    // How the connection failure is shown; a message box unless replaced.
    std::function<void(const std::string& title, const std::string& text)> OnErroConexao;

private:
    bool Exportar(int idRps);

    std::string m_programFolder;
    QWidget* m_owner;
    int m_idUsuario = 0;
    std::string m_arquivoPDF;
    std::string m_erro;
};
