#pragma once

#include <QPageSize>
#include <QString>

#include <vector>

namespace print {

enum class BoxKind
{
    Text,
    Image,
    QrCode
};

// One box of a band. Texts may hold "{Dataset.Campo}" and "{Dataset.Campo:formato}".
struct TemplateBox
{
    BoxKind Kind = BoxKind::Text;
    double Width = 100; // percent of the printable width
    double Height = 0;  // millimetres; images and QR codes, or the least a text box takes
    QString Label;      // small caption above the value
    QString Value;      // the text, or the image file, or the QR code's content
    Qt::Alignment Align = Qt::AlignLeft;
    double FontSize = 0; // points; 0 takes the page's
    bool Bold = false;
    bool Border = true;
    QString Fill;      // a background colour, "#rrggbb"
    QString LineBreak; // a mark in the text that stands for a line break ("|" in the register)
};

// A row of boxes across the page, laid out top to bottom in the order written.
struct TemplateBand
{
    bool Header = false; // repeated on top of every page of the document
    QString Repeat;      // once per record of this child dataset
    QString When;        // only when this text comes out non-blank
    std::vector<TemplateBox> Boxes;
};

struct TemplateWatermark
{
    QString Text;
    QString When;
};

struct PrintTemplate
{
    QPageSize::PageSizeId PageSize = QPageSize::A4;
    double Margin = 10; // millimetres
    QString FontFamily = QStringLiteral("DejaVu Sans");
    double FontSize = 8;
    QString Footer;
    // What a labelled text box shows when its value holds nothing but blanks and separators.
    QString EmptyValue;
    std::vector<TemplateWatermark> Watermarks;
    std::vector<TemplateBand> Bands;
};

// Raises TemplateError naming the line of a statement it cannot read.
PrintTemplate ParseTemplate(const QString& text);
// The layout built into the driver, used when no template file is given or found.
const QString& DefaultTemplateText();

} // namespace print
