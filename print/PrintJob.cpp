/*
 * Turns the driver's parameters and print data into a PrintDocument and sends it to one of three
 * outputs: a PDF file, a printer or a preview window. MakeDocument loads the layout, parses the
 * data and reads the municipality names. Each output first checks its own parameters, then builds
 * the document, gives the device the template's page size and the document's title, and lets
 * PrintDocument::Paint draw the pages. The PDF is drawn into memory and only then written to disk
 * with the owner-only file mode. Failures leave as PrintError, or as TemplateError when the layout
 * cannot be read.
 */
#include "print/PrintJob.h"

#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"
#include "print/GrafivoDriver.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace print {
namespace {

// Dots per inch given to the PDF writer; this sets how many device units the painter has per inch
// of the page.
constexpr int kPdfResolution = 300;

PrintTemplate LoadTemplate(const QString& fileName)
{
    // A blank name, or a path that is not an existing regular file, falls back to the built-in
    // layout; only a file that exists but cannot be opened raises.
    if (fileName.trimmed().isEmpty() || !QFileInfo(fileName).isFile()) {
        return ParseTemplate(DefaultTemplateText());
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TemplateError("Não foi possível ler o modelo de impressão " + fileName.toStdString() + ": " +
                            file.errorString().toStdString());
    }
    // The whole file is read as UTF-8 and parsed at once, so ParseTemplate's errors name the
    // failing line of this file.
    return ParseTemplate(QString::fromUtf8(file.readAll()));
}

int Copies(const PrintParams& params)
{
    bool ok = false;
    // Example: " 3 " gives 3, while "0", "-2", "dois" or an empty value all give one copy.
    const int copies = params.Value(u"QtdeCopias"_s).trimmed().toInt(&ok);
    return ok && copies > 0 ? copies : 1;
}

void PaintOn(const PrintDocument& document, QPagedPaintDevice& device, QPainter& painter)
{
    // Zero painted pages raise, so the PDF export never reaches its write and the caller learns
    // there was nothing to print.
    if (document.Paint(painter, device) == 0) {
        throw PrintError("Não há nada para imprimir nos dados de impressão.");
    }
}

} // namespace

PrintDocument MakeDocument(const PrintParams& params, const QByteArray& data)
{
    // The layout is read before the data is parsed, so a bad template fails before bad data would.
    PrintTemplate layout = LoadTemplate(params.Value(u"ArquivoRtm"_s));
    PrintData parsed = ParsePrintData(data);
    return PrintDocument(std::move(layout), std::move(parsed), Municipios::Load(params.Value(u"ArquivoMunicipios"_s)),
                         params.Value(u"DiretorioImagens"_s));
}

// A full disk is the failure the user can mend: it is named first, since logs cut long texts.
PrintError NotWritten(const std::string& fileName, const std::string& reason)
{
    constexpr std::uintmax_t kLittleRoom = 1024 * 1024;
    std::error_code error;
    // The target's folder is asked, since the file itself may not exist yet; when the query fails,
    // the writer's own reason is kept.
    const std::filesystem::space_info room =
        std::filesystem::space(std::filesystem::path(fileName).parent_path(), error);
    // Example: 512 KiB free is under the 1 MiB threshold and gives the disk message; 2 MiB free
    // passes the writer's reason on.
    if (!error && room.available < kLittleRoom) {
        return PrintError("Não há espaço livre no disco para gravar o arquivo " + fileName + ".");
    }
    return PrintError(reason);
}

void ExportDocument(const PrintParams& params, const QByteArray& data)
{
    const QString format = params.Value(u"FormatoExportacao"_s).trimmed();
    // An empty format means PDF; any other code is refused before the data is parsed.
    if (!format.isEmpty() && format != QString::number(grafivo::kFormatoPdf)) {
        throw PrintError("Formato de exportação não suportado: " + format.toStdString() + " (apenas 1, PDF).");
    }
    const QString target = params.Value(u"SalvarComo"_s).trimmed();
    if (target.isEmpty()) {
        throw PrintError("Arquivo de destino da exportação não informado.");
    }
    // Built only after both parameters pass, so a bad format or a missing target costs no parsing.
    const PrintDocument document = MakeDocument(params, data);
    // Drawn in memory and written whole: the writer does not report a failed write, and a PDF
    // cut by a full disk would be taken for the note's.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and destroys the writer before the buffer's bytes are
        // read, so the PDF is complete when it is handed on.
        QPdfWriter writer(&pdf);
        writer.setPageSize(document.PageSize());
        // With zero margins the painter's origin is the paper's corner, the same as the full-page
        // printer below.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(kPdfResolution);
        writer.setCreator(u"Notavia"_s);
        writer.setTitle(document.Title());
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw PrintError("Não foi possível criar o arquivo " + target.toStdString() + ".");
        }
        PaintOn(document, writer, painter);
        // end() finishes the PDF into the buffer; false means the document was not completed, and
        // nothing is written.
        if (!painter.end()) {
            throw PrintError("Não foi possível gravar o arquivo " + target.toStdString() + ".");
        }
    }
    const std::string fileName = target.toStdString();
    // Any runtime_error from the atomic write goes through NotWritten, which may replace its text
    // with the full-disk message.
    try {
        // A note's PDF shows the taker's documents and address: its owner only.
        platform::WriteFileAtomically(fileName,
                                      std::string_view(pdf.data().constData(), static_cast<size_t>(pdf.data().size())),
                                      platform::kPrivateFileMode);
    } catch (const std::runtime_error& error) {
        throw NotWritten(fileName, error.what());
    }
}

void PrintDocumentTo(const PrintParams& params, const QByteArray& data)
{
    const PrintDocument document = MakeDocument(params, data);
    QPrinter printer(QPrinter::HighResolution);
    const QString name = params.Value(u"Impressora"_s).trimmed();
    // A blank name keeps the printer that QPrinter picks by default.
    if (!name.isEmpty()) {
        printer.setPrinterName(name);
    }
    // Invalid means the named printer was not found or, with no name given, that no printer is
    // available.
    if (!printer.isValid()) {
        throw PrintError(name.isEmpty() ? std::string("Nenhuma impressora disponível.")
                                        : "Impressora não encontrada: " + name.toStdString());
    }
    // Full-page mode puts the origin at the paper's corner, matching the zero-margin PDF.
    printer.setFullPage(true);
    printer.setPageSize(document.PageSize());
    printer.setCopyCount(Copies(params));
    printer.setDocName(document.Title());
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw PrintError("Não foi possível iniciar a impressão.");
    }
    PaintOn(document, printer, painter);
    painter.end();
}

void PreviewDocument(const PrintParams& params, const QByteArray& data)
{
    // The preview is a widget, so an application without widgets is refused before anything is
    // parsed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        throw PrintError("A visualização da impressão precisa de uma aplicação com janelas.");
    }
    const PrintDocument document = MakeDocument(params, data);
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageSize(document.PageSize());
    printer.setDocName(document.Title());
    // The active window, when there is one, parents the dialog so that it opens over it.
    QPrintPreviewDialog dialog(&printer, QApplication::activeWindow());
    dialog.setWindowTitle(u"Visualizar "_s + document.Title());
    // The dialog asks for pages through this slot whenever it redraws, for instance after a zoom
    // or a page-setup change; capturing document by reference holds because exec blocks until the
    // dialog closes.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&document](QPrinter* target) {
        QPainter painter(target);
        document.Paint(painter, *target);
    });
    dialog.exec();
}

void EditTemplate()
{
    throw PrintError("A edição de modelos de impressão não é suportada: o modelo ModeloImpressao.rtm é um arquivo "
                     "de texto.");
}

} // namespace print
