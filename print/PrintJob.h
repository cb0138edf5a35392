#pragma once

#include "print/PrintDocument.h"

#include <QByteArray>
#include <QString>

namespace print {

// The driver's operations, as the exports run them; failures raise PrintError (TemplateError
// when the layout is at fault).

// The template of "ArquivoRtm" (the built-in one when that is blank or names no file), filled
// with the print data, with the municipalities of "ArquivoMunicipios" and the images of
// "DiretorioImagens".
PrintDocument MakeDocument(const PrintParams& params, const QByteArray& data);

// Writes the PDF to "SalvarComo". The file appears whole or not at all: it is written beside the
// target under a temporary name and renamed when complete, so a failure never leaves a partial PDF
// that someone would trust later.
void ExportDocument(const PrintParams& params, const QByteArray& data);
// To the printer of "Impressora" (the default one when blank), "QtdeCopias" copies.
void PrintDocumentTo(const PrintParams& params, const QByteArray& data);
// The print preview window; needs a widget application.
void PreviewDocument(const PrintParams& params, const QByteArray& data);
// Layouts are data written by hand; there is no designer.
[[noreturn]] void EditTemplate();

} // namespace print
