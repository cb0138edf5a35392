/*
 * Gathers an issuer's notes for a period from NFSE_RPS, fills in cancellation documents left on
 * disk, and packs each note's XML, PDF and cancellation, with a semicolon CSV summary, into one
 * zip. NotasDoPeriodo reads the rows, CompletarCancelamentos completes them, and ExportarPeriodo
 * feeds them to ZipWriter, which reserves the target file, queues entries and writes the archive
 * only in Close. Progress runs from 0 to 49 while entries are gathered and from 50 to 100 while
 * libzip writes. A false answer from the callback at either stage raises the interruption message
 * and no archive is written.
 */
#include "app/PeriodExport.h"

#include "app/ZipHandles.h"
#include "framework/data/CmIBSQL.h"
#include "platform/AtomicFile.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/OutsideValue.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <stdexcept>

namespace app {

namespace {

// The message both stop points raise: the loop's check and a cancelled zip_close.
constexpr const char* kInterrompida = "Exportação interrompida: nenhum arquivo foi gravado.";

std::string IsoDate(const framework::SqlValue& value)
{
    if (value.IsNull()) {
        return {};
    }
    return platform::IsoDate(value.AsDateTime());
}

// Turns yyyy-mm-dd into dd/mm/yyyy by slicing fixed positions; shorter text, such as the empty
// date of a standing note, passes unchanged.
std::string BrazilianDate(const std::string& iso)
{
    return iso.size() < 10 ? iso : iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// Plain decimals with a comma, as a Brazilian spreadsheet reads numbers.
std::string Decimal(double value)
{
    return platform::FormatFloat("0.00", value, platform::BrazilianFormatSettings());
}

// Quotes a field only when it holds the separator, a quote or a line break, and doubles inner
// quotes: a"b becomes "a""b".
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(";\"\r\n") == std::string::npos) {
        return text;
    }
    return "\"" + platform::ReplaceAll(text, "\"", "\"\"") + "\"";
}

// The text of the first <name> inside the block that starts at `block`; empty when absent.
std::string ElementText(const std::string& xml, size_t block, const std::string& name)
{
    const size_t open = xml.find("<" + name + ">", block);
    if (open == std::string::npos) {
        return {};
    }
    // Skips the opening tag, the name plus two for the angle brackets: for vCBS the text starts
    // six characters after the tag's start.
    const size_t start = open + name.size() + 2;
    const size_t close = xml.find("</" + name + ">", start);
    return close == std::string::npos ? std::string() : xml.substr(start, close - start);
}

// A file name not used yet in the archive: a second note with the same number keeps its own.
// The part of an entry's name a note gives: its number, or the row's Id where the stored number
// could name a folder of the accountant's disk ("../x") when the zip is opened.
std::string NoteName(const NotaDoPeriodo& nota)
{
    // A row with Id 42 and an unsafe number gives RPS42, so its entry is NFSe_RPS42.xml.
    return platform::IsPlainName(nota.Numero) ? nota.Numero : "RPS" + std::to_string(nota.Id);
}

std::string UniqueName(std::set<std::string>& used, const std::string& name, int id)
{
    std::string candidate = name;
    if (used.count(candidate) != 0) {
        const size_t dot = name.rfind('.');
        candidate = name.substr(0, dot) + "_" + std::to_string(id) + name.substr(dot);
    }
    used.insert(candidate);
    return candidate;
}

// Shared by Close and both libzip callbacks through the state pointer; Stopped is how the progress
// callback tells the cancel callback to end the write.
struct ZipState
{
    const std::function<bool(int, const std::string&)>* Progresso = nullptr;
    bool Stopped = false;
};

// Maps libzip's fraction written onto the upper half of the bar: 0.5 done reports 75. An exception
// must not cross back into libzip, so one from the callback counts as a stop, like a false answer.
void WriteProgress(zip_t*, double done, void* state) noexcept
{
    auto* zipState = static_cast<ZipState*>(state);
    try {
        if (!(*zipState->Progresso)(50 + static_cast<int>(done * 50), "Gravando o arquivo compactado...")) {
            zipState->Stopped = true;
        }
    } catch (...) {
        zipState->Stopped = true;
    }
}

// A nonzero answer makes libzip abandon zip_close, which then fails, and Close raises the
// interruption message.
int WriteCancelled(zip_t*, void* state) noexcept
{
    return static_cast<ZipState*>(state)->Stopped ? 1 : 0;
}

class ZipWriter
{
public:
    // The target is reserved before libzip opens it, so its mode is set first; a failed open
    // removes the reservation and raises libzip's reason.
    explicit ZipWriter(const std::string& destino)
        : m_destino(destino)
    {
        Reserve();
        int error = 0;
        m_archive.reset(zip_open(destino.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
        if (!m_archive) {
            Unreserve();
            zip_error_t detail;
            zip_error_init_with_code(&detail, error);
            const std::string text = zip_error_strerror(&detail);
            zip_error_fini(&detail);
            throw std::runtime_error(platform::Format("Não foi possível criar %s: %s", destino, text));
        }
    }

    void AddText(const std::string& name, std::string bytes)
    {
        // A deque keeps earlier strings in place as more are appended, so each buffer handed to
        // libzip stays valid until Close writes it.
        m_texts.push_back(std::move(bytes));
        const std::string& kept = m_texts.back();
        Add(name, zip_source_buffer(m_archive.get(), kept.data(), kept.size(), 0));
    }

    void AddFile(const std::string& name, const std::string& fileName)
    {
        // Offset 0 and length -1 take the whole file.
        Add(name, zip_source_file(m_archive.get(), fileName.c_str(), 0, -1));
    }

    // libzip writes the archive beside the target under a temporary name and renames it only
    // once it is whole; a stop or a failure here discards it.
    void Close(const std::function<bool(int, const std::string&)>& progresso)
    {
        // The state lives on this frame; both callbacks are registered just before zip_close,
        // which calls them while it writes, with progress reported at steps of 1%.
        ZipState state {&progresso, false};
        zip_register_progress_callback_with_state(m_archive.get(), 0.01, &WriteProgress, nullptr, &state);
        zip_register_cancel_callback_with_state(m_archive.get(), &WriteCancelled, nullptr, &state);
        if (zip_close(m_archive.get()) != 0) {
            const std::string text = zip_strerror(m_archive.get());
            m_archive.reset();
            Unreserve();
            // A stop shows the user's interruption message rather than libzip's cancel error.
            if (state.Stopped) {
                throw std::runtime_error(kInterrompida);
            }
            throw std::runtime_error(platform::Format("Não foi possível gravar %s: %s", m_destino, text));
        }
        (void)m_archive.release();
        m_created = false;
    }

    ~ZipWriter() { Unreserve(); }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

private:
    // libzip gives the archive the mode of the file it replaces, and a new one the umask's: the
    // target exists first, 0600, since the archive holds the takers' documents.
    void Reserve()
    {
        // O_EXCL tells whether the file is new, and only a new one is later removed by Unreserve;
        // O_NOFOLLOW refuses a symbolic link at the target.
        int fd = ::open(m_destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        m_created = fd >= 0;
        // An existing file is opened instead so its mode can be narrowed too; m_created stays
        // false, so it is never removed.
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(m_destino.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0 || ::fchmod(fd, platform::kPrivateFileMode) != 0) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            Unreserve();
            throw std::runtime_error(
                platform::Format("Não foi possível criar %s: %s.", m_destino, platform::WriteErrorText(error)));
        }
        ::close(fd);
    }

    // An archive that was not written leaves no empty file where there was none.
    void Unreserve()
    {
        if (m_created) {
            ::unlink(m_destino.c_str());
            m_created = false;
        }
    }

    // The source is owned here until zip_file_add accepts it; on failure the guard frees it, on
    // success the archive owns it.
    void Add(const std::string& name, zip_source_t* raw)
    {
        ZipSourcePtr source(raw);
        if (!source || zip_file_add(m_archive.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error(
                platform::Format("Não foi possível incluir %s no arquivo: %s", name, zip_strerror(m_archive.get())));
        }
        (void)source.release(); // the archive owns it now
    }

    std::string m_destino;
    bool m_created = false;
    ZipPtr m_archive;
    // The bytes of the text entries, read only when the archive is written.
    std::deque<std::string> m_texts;
};

} // namespace

// A note issued earlier but cancelled in the period is listed too, since either date inside
// [inicio, proximo) admits the row; a row with both dates inside still appears once.
std::vector<NotaDoPeriodo> NotasDoPeriodo(TCmDatabase& database, TCmTransaction& transaction, const std::string& cnpj,
                                          const std::string& inicio, const std::string& proximo)
{
    TCmIBSQL sql(&database, &transaction);
    sql.SetSQL("select ID, LOT_NUMEROLOTE, RET_NFSE_NUMERO, RET_NFSE_DATA_EMISSAO, RET_NFSE_DATA_CANCELAMENTO, "
               "TOM_RAZAOSOCIALTOMADOR, TOM_CPFCNPJTOMADOR, RPS_VALORSERVICOS, RPS_VALORISS, RET_NFSE_XML, "
               "RET_NFSE_XML_EVENTO from NFSE_RPS where PRE_CPFCNPJPRESTADOR = :CNPJ and RET_NFSE_NUMERO is not null "
               "and ((RET_NFSE_DATA_EMISSAO >= :INICIO and RET_NFSE_DATA_EMISSAO < :PROXIMO) or "
               "(RET_NFSE_DATA_CANCELAMENTO >= :INICIO and RET_NFSE_DATA_CANCELAMENTO < :PROXIMO)) "
               "order by RET_NFSE_DATA_EMISSAO, ID");
    sql.SetParam("CNPJ", framework::SqlValue::Text(cnpj));
    sql.SetParam("INICIO", framework::SqlValue::Text(inicio));
    sql.SetParam("PROXIMO", framework::SqlValue::Text(proximo));
    sql.ExecQuery();
    std::vector<NotaDoPeriodo> notas;
    for (; !sql.Eof(); sql.Next()) {
        // Text columns are trimmed; the two XML columns below are kept as stored.
        const auto text = [&sql](const char* name) {
            return std::string(platform::Trim(sql.FieldByName(name).AsString()));
        };
        NotaDoPeriodo nota;
        nota.Id = static_cast<int>(sql.FieldByName("ID").AsInteger());
        const std::string lote = text("LOT_NUMEROLOTE");
        // An empty lot gives 0; atoi also gives 0 for text that does not start with a digit.
        nota.Lote = lote.empty() ? 0 : std::atoi(lote.c_str());
        nota.Numero = text("RET_NFSE_NUMERO");
        nota.DataEmissao = IsoDate(sql.FieldByName("RET_NFSE_DATA_EMISSAO"));
        nota.DataCancelamento = IsoDate(sql.FieldByName("RET_NFSE_DATA_CANCELAMENTO"));
        nota.Tomador = text("TOM_RAZAOSOCIALTOMADOR");
        nota.DocumentoTomador = text("TOM_CPFCNPJTOMADOR");
        // Null amounts count as 0, so the CSV shows 0,00.
        nota.Valor =
            sql.FieldByName("RPS_VALORSERVICOS").IsNull() ? 0 : sql.FieldByName("RPS_VALORSERVICOS").AsDouble();
        nota.ValorIss = sql.FieldByName("RPS_VALORISS").IsNull() ? 0 : sql.FieldByName("RPS_VALORISS").AsDouble();
        nota.Xml = sql.FieldByName("RET_NFSE_XML").AsString();
        nota.Evento = sql.FieldByName("RET_NFSE_XML_EVENTO").AsString();
        notas.push_back(std::move(nota));
    }
    sql.Close();
    return notas;
}

void CompletarCancelamentos(std::vector<NotaDoPeriodo>& notas, const std::string& pastaLotes)
{
    for (NotaDoPeriodo& nota : notas) {
        // Only cancelled notes with no stored document are looked up on disk.
        if (nota.DataCancelamento.empty() || !nota.Evento.empty()) {
            continue;
        }
        // A number that is not a plain name could point outside the lot folder, so such a note
        // keeps no document.
        if (!platform::IsPlainName(nota.Numero)) {
            continue;
        }
        // For lot 7 and number 100 this is Lote7/Cancelamento_NFSe_100.xml under pastaLotes; a
        // missing file leaves Evento empty.
        const std::string file = platform::JoinPath(
            pastaLotes, "Lote" + std::to_string(nota.Lote) + "/Cancelamento_NFSe_" + nota.Numero + ".xml");
        if (platform::FileExists(file)) {
            nota.Evento = platform::ReadFileBytes(file);
        }
    }
}

IbsCbs IbsCbsDaNota(const std::string& xml)
{
    // The note's totals, not the DPS's rates: the group the service computed.
    const size_t totals = xml.find("<totCIBS>");
    // No totCIBS group gives two empty strings, so both tax columns stay blank; each search then
    // runs forward from the group's start.
    if (totals == std::string::npos) {
        return {};
    }
    return {ElementText(xml, totals, "vIBSTot"), ElementText(xml, totals, "vCBS")};
}

std::string ResumoCsv(const std::vector<NotaDoPeriodo>& notas)
{
    // The header's ten columns follow the order each row is built in below.
    std::string csv = "\xEF\xBB\xBF"
                      "Número;Data de emissão;Tomador;CPF/CNPJ do tomador;Valor dos serviços;Valor do ISS;Situação;"
                      "Data de cancelamento;Valor do IBS;Valor da CBS\r\n";
    for (const NotaDoPeriodo& nota : notas) {
        const IbsCbs taxes = IbsCbsDaNota(nota.Xml);
        // The tax values keep the dot as written in the XML; this turns it into a comma, matching
        // what Decimal gives the amounts.
        const auto comma = [](const std::string& dotted) { return platform::ReplaceAll(dotted, ".", ","); };
        // Situação is Cancelada whenever a cancellation date exists, and that date goes in the
        // column after it.
        csv += CsvField(nota.Numero) + ";" + BrazilianDate(nota.DataEmissao) + ";" + CsvField(nota.Tomador) + ";" +
            CsvField(nota.DocumentoTomador) + ";" + Decimal(nota.Valor) + ";" + Decimal(nota.ValorIss) + ";" +
            (nota.DataCancelamento.empty() ? "Emitida" : "Cancelada") + ";" + BrazilianDate(nota.DataCancelamento) +
            ";" + comma(taxes.Ibs) + ";" + comma(taxes.Cbs) + "\r\n";
    }
    return csv;
}

ExportacaoPeriodo ExportarPeriodo(const std::vector<NotaDoPeriodo>& notas, const std::string& destino,
                                  const std::function<std::string(const NotaDoPeriodo&)>& pdfDaNota,
                                  const std::function<bool(int, const std::string&)>& progresso)
{
    ExportacaoPeriodo resultado;
    // Reserves the target at once, so a path that cannot be created fails before any note is
    // packed.
    ZipWriter zip(destino);
    std::set<std::string> used;
    const int total = static_cast<int>(notas.size());
    for (int i = 0; i < total; ++i) {
        const NotaDoPeriodo& nota = notas[static_cast<size_t>(i)];
        // Gathering spans 0 to 49: note 3 of 10 (i = 2) reports 2 * 50 / 10 = 10.
        if (!progresso(total == 0 ? 0 : i * 50 / total,
                       platform::Format("Reunindo a NFS-e %s (%d de %d)...", nota.Numero, i + 1, total))) {
            throw std::runtime_error(kInterrompida);
        }
        // Every entry name passes through NoteName and UniqueName, so two notes with one number
        // keep separate entries.
        zip.AddText(UniqueName(used, "NFSe_" + NoteName(nota) + ".xml", nota.Id), nota.Xml);
        const std::string pdf = pdfDaNota(nota);
        // An empty answer or a path that does not exist puts the note's number in SemPdf, and the
        // export goes on.
        if (!pdf.empty() && platform::FileExists(pdf)) {
            zip.AddFile(UniqueName(used, "NFSe_" + NoteName(nota) + ".pdf", nota.Id), pdf);
            ++resultado.Pdfs;
        } else {
            resultado.SemPdf.push_back(nota.Numero);
        }
        if (!nota.Evento.empty()) {
            zip.AddText(UniqueName(used, "Cancelamento_NFSe_" + NoteName(nota) + ".xml", nota.Id), nota.Evento);
        }
        ++resultado.Notas;
    }
    // The summary comes last and lists every note, those without a PDF too; with no notes it holds
    // only the header.
    zip.AddText("resumo.csv", ResumoCsv(notas));
    zip.Close(progresso);
    // Reached only after the archive was written; the answer is not checked, since nothing is left
    // to stop.
    progresso(100, "Exportação concluída.");
    return resultado;
}

} // namespace app
