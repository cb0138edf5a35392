/*
 * Turns a template and parsed print data into painted pages in two passes. Layouter first walks
 * each record of the main dataset. It evaluates the placeholders in each band through Scope and
 * Formatted, wraps text into lines, and flows bands down the page, splitting tall text boxes
 * across pages. The result is a list of pages whose boxes already have device-unit rectangles.
 * Paint then draws those boxes, along with their labels, images, QR codes, footers and watermarks,
 * onto the paged device, starting a new device page between them. Municipios supplies the names
 * printed by the "municipio" format.
 */
#include "print/PrintDocument.h"

#include "print/QrCodeHandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace print {
namespace {

// Keeps digits only. For example, "12.345.678/0001-90" becomes "12345678000190".
QString Digits(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits += c;
        }
    }
    return digits;
}

// Accepts either a comma or a dot as the decimal separator, so " 1234,5 " reads as 1234.5. A
// grouped "1.234,56" becomes "1.234.56" and fails to parse.
bool ToNumber(const QString& text, double& value)
{
    bool ok = false;
    value = QString(text).trimmed().replace(u',', u'.').toDouble(&ok);
    return ok;
}

// Uses the Brazilian locale, so "1234.5" prints as "1.234,50". Anything that does not parse is
// printed unchanged.
QString Money(const QString& text)
{
    double value = 0;
    if (!ToNumber(text, value)) {
        return text;
    }
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 2);
}

QString PercentText(double value)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 2) + u" %"_s;
}

// ABRASF rates come as a fraction (0.05) from some cities and as a percentage (5.00) from others.
QString Percent(const QString& text)
{
    double value = 0;
    if (!ToNumber(text, value)) {
        return text;
    }
    // Only values strictly between 0 and 1 are scaled. So "0.05" gives "5,00 %", while "1" and
    // "5.00" print as "1,00 %" and "5,00 %".
    return PercentText(value > 0 && value < 1 ? value * 100 : value);
}

// The national note writes every rate in percent, and its IBS/CBS rates of 2026 are below one
// (0.90 % CBS): read as a fraction they would print a hundred times too large.
QString ExactPercent(const QString& text)
{
    double value = 0;
    return ToNumber(text, value) ? PercentText(value) : text;
}

// "2026-12-13T10:00:00": the date, the date and time, or the month.
QString IsoDate(const QString& text, const QString& format)
{
    // Anchored only at the start, so a trailing time-zone offset is ignored. "2026-12-13T10:00:00"
    // gives "13/12/2026" for data, "13/12/2026 10:00:00" for datahora and "12/2026" for
    // competencia. Text that does not match is returned as is.
    static const QRegularExpression iso(uR"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?))?)"_s);
    const QRegularExpressionMatch match = iso.match(text.trimmed());
    if (!match.hasMatch()) {
        return text;
    }
    if (format == u"competencia"_s) {
        return match.captured(2) + u'/' + match.captured(1);
    }
    QString date = match.captured(3) + u'/' + match.captured(2) + u'/' + match.captured(1);
    if (format == u"datahora"_s && !match.captured(4).isEmpty()) {
        date += u' ' + match.captured(4);
    }
    return date;
}

// Fourteen digits take the CNPJ mask, giving "12.345.678/0001-90". Eleven take the CPF mask,
// giving "123.456.789-01". Any other count prints the original text.
QString CpfCnpj(const QString& text)
{
    const QString d = Digits(text);
    if (d.size() == 14) {
        return u"%1.%2.%3/%4-%5"_s.arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
    }
    if (d.size() == 11) {
        return u"%1.%2.%3-%4"_s.arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3), d.mid(9, 2));
    }
    return text;
}

// The code is a 1-based index into the list, so simnao with "2" gives "Não". Zero, out-of-range or
// non-integer input is printed unchanged.
QString Coded(const QString& text, std::initializer_list<const char16_t*> names)
{
    bool ok = false;
    const int code = text.trimmed().toInt(&ok);
    if (!ok || code < 1 || code > static_cast<int>(names.size())) {
        return text;
    }
    return QString::fromUtf16(*(names.begin() + (code - 1)));
}

// For codes that do not run from 1: each code with its description; an unknown one prints as is.
QString CodedByKey(const QString& text, std::initializer_list<std::pair<const char16_t*, const char16_t*>> names)
{
    const QString code = text.trimmed();
    for (const auto& [key, name] : names) {
        if (code == QStringView(key)) {
            return QString::fromUtf16(name);
        }
    }
    return text;
}

// The format is the lowercase suffix of a placeholder. An empty value, no format, or an unknown
// format leaves the value untouched.
QString Formatted(const QString& value, const QString& format, const Municipios* names)
{
    if (value.isEmpty() || format.isEmpty()) {
        return value;
    }
    if (format == u"moeda"_s) {
        return Money(value);
    }
    if (format == u"percentual"_s) {
        return Percent(value);
    }
    if (format == u"percentualexato"_s) {
        return ExactPercent(value);
    }
    if (format == u"data"_s || format == u"datahora"_s || format == u"competencia"_s) {
        return IsoDate(value, format);
    }
    if (format == u"cpfcnpj"_s) {
        return CpfCnpj(value);
    }
    // Only exactly eight digits are masked, so "01310100" becomes "01310-100".
    if (format == u"cep"_s) {
        const QString d = Digits(value);
        return d.size() == 8 ? d.left(5) + u'-' + d.mid(5) : value;
    }
    if (format == u"municipio"_s) {
        return names ? names->Name(value.trimmed()) : value;
    }
    if (format == u"simnao"_s) {
        return Coded(value, {u"Sim", u"Não"});
    }
    if (format == u"natureza"_s) {
        return Coded(value,
                     {u"Tributação no município", u"Tributação fora do município", u"Isenção", u"Imune",
                      u"Exigibilidade suspensa por decisão judicial",
                      u"Exigibilidade suspensa por procedimento administrativo"});
    }
    if (format == u"regime"_s) {
        return Coded(value,
                     {u"Microempresa municipal", u"Estimativa", u"Sociedade de profissionais", u"Cooperativa",
                      u"Microempreendedor individual (MEI)", u"Microempresa ou empresa de pequeno porte"});
    }
    // The coded fields of the national NFS-e, printed by their meaning as its DANFSe asks.
    if (format == u"emitente"_s) {
        return Coded(value, {u"Prestador", u"Tomador", u"Intermediário"});
    }
    if (format == u"simplesnacional"_s) {
        return Coded(value,
                     {u"Não optante", u"Optante - Microempreendedor Individual (MEI)",
                      u"Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)"});
    }
    if (format == u"apuracaosn"_s) {
        return Coded(value,
                     {u"Tributos federais e municipal pelo SN", u"Tributos federais pelo SN e ISSQN pela NFS-e",
                      u"Tributos federais e municipal pela NFS-e"});
    }
    if (format == u"tributacaoissqn"_s) {
        return Coded(value, {u"Operação tributável", u"Imunidade", u"Exportação de serviço", u"Não incidência"});
    }
    if (format == u"retencaoissqn"_s) {
        return Coded(value, {u"Não retido", u"Retido pelo tomador", u"Retido pelo intermediário"});
    }
    if (format == u"situacaonfse"_s) {
        return CodedByKey(value, {{u"100", u"NFS-e Gerada"}});
    }
    if (format == u"finalidade"_s) {
        return CodedByKey(value, {{u"0", u"NFS-e regular"}});
    }
    if (format == u"regimeespecial"_s) {
        return CodedByKey(value,
                          {{u"0", u"Nenhum"},
                           {u"1", u"Ato Cooperado (Cooperativa)"},
                           {u"2", u"Estimativa"},
                           {u"3", u"Microempresa Municipal"},
                           {u"4", u"Notário ou Registrador"},
                           {u"5", u"Profissional Autônomo"},
                           {u"6", u"Sociedade de Profissionais"},
                           {u"9", u"Outros"}});
    }
    if (format == u"retencaopiscofins"_s) {
        // Printed with its code in front, as the national DANFSe shows it.
        const QString name = CodedByKey(value,
                                        {{u"0", u"PIS/COFINS/CSLL Não Retidos"},
                                         {u"1", u"PIS/COFINS Retidos"},
                                         {u"2", u"PIS/COFINS Não Retidos"},
                                         {u"3", u"PIS/COFINS/CSLL Retidos"},
                                         {u"4", u"PIS/COFINS Retidos, CSLL Não Retido"},
                                         {u"5", u"PIS Retido, COFINS/CSLL Não Retido"},
                                         {u"6", u"COFINS Retido, PIS/CSLL Não Retido"},
                                         {u"7", u"PIS Não Retido, COFINS/CSLL Retidos"},
                                         {u"8", u"PIS/COFINS Não Retidos, CSLL Retido"},
                                         {u"9", u"COFINS Não Retido, PIS/CSLL Retidos"}});
        // An unknown code comes back from CodedByKey as the value itself, so it prints alone. A
        // known one such as "3" prints as "3 - PIS/COFINS/CSLL Retidos".
        return name == value ? value : value.trimmed() + u" - "_s + name;
    }
    return value;
}

// Ligatures would put "ﬁ" in the PDF's text where the note says "fi": a search for
// "verificação" in the file, or a copied address, would then fail.
QFont TextFont(const QString& family, double size)
{
    QFont font(family);
    font.setPointSizeF(size);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Padding is the inner margin on each side of a box. The label font is this fraction of the
// template's size. The border is the pen width; all sizes are in millimetres.
constexpr double kPaddingMm = 0.8;
constexpr double kLabelScale = 0.8;
constexpr double kBorderMm = 0.2;

// One box of a band after its placeholders have been evaluated but before it is placed. When a
// band is split across pages, Next advances past the lines already printed, so the next part
// resumes there.
struct BoxContent
{
    const TemplateBox* Box = nullptr;
    QString Label;
    QFont Font;
    double LineHeight = 0;
    std::vector<QString> Lines;
    size_t Next = 0; // the first line not yet placed
    QString Source;  // image file or QR content
};

struct PlacedBox
{
    QRectF Rect;
    const TemplateBox* Box = nullptr;
    QString Label;
    QFont Font;
    double LineHeight = 0;
    std::vector<QString> Lines;
    QString Source;
};

// All pages of one record share RecordFirst. Run counts the pages that carry the same value to
// fill in the total page count.
struct Page
{
    std::vector<PlacedBox> Boxes;
    QString Watermark;
    QString Footer;
    int RecordPage = 1;
    size_t RecordFirst = 0; // index of the record's first page
};

// Lays out every record of the main dataset, each from a new page, on one device.
class Layouter
{
public:
    // Both m_mm and m_mmX are device units per millimetre, taken from the vertical and horizontal
    // logical DPI respectively. At 72 dpi one millimetre is about 2.83 units, so a 10 mm margin is
    // about 28.3 units.
    Layouter(const PrintTemplate& layout, const PrintData& data, const Municipios& names, QPagedPaintDevice& device)
        : m_layout(layout)
        , m_data(data)
        , m_names(names)
        , m_device(device)
        , m_mm(device.logicalDpiY() / 25.4)
        , m_mmX(device.logicalDpiX() / 25.4)
    {
        m_baseFont = TextFont(layout.FontFamily, layout.FontSize);
        m_labelFont = m_baseFont;
        m_labelFont.setPointSizeF(layout.FontSize * kLabelScale);
        m_left = layout.Margin * m_mmX;
        m_width = device.width() - 2 * m_left;
        m_top = layout.Margin * m_mm;
        // When the template has a footer, one and a half label lines are kept free above the
        // bottom margin, so body bands never reach the footer drawn by Paint.
        const double footer = layout.Footer.isEmpty() ? 0 : QFontMetricsF(m_labelFont, &device).lineSpacing() * 1.5;
        m_bottom = device.height() - layout.Margin * m_mm - footer;
    }

    // Assumes the data has a main dataset. Because m_pages is moved out at the end, each Layouter
    // is meant for a single Run, and Paint builds a new one per call.
    std::vector<Page> Run()
    {
        const PrintDataSet* main = m_data.Main();
        for (const PrintRecord& record : main->Records) {
            m_scope = Scope {&m_data, &record, nullptr, {}, &m_names};
            m_watermark.clear();
            // Every watermark whose condition is empty or evaluates to non-blank text overwrites
            // the previous one, so the last matching watermark wins.
            for (const TemplateWatermark& mark : m_layout.Watermarks) {
                if (mark.When.isEmpty() || !m_scope.Evaluate(mark.When).trimmed().isEmpty()) {
                    m_watermark = m_scope.Evaluate(mark.Text);
                }
            }
            m_recordFirst = m_pages.size();
            NewPage();
            for (const TemplateBand& band : m_layout.Bands) {
                if (band.Header) {
                    continue; // laid by NewPage
                }
                LayBand(band);
            }
        }
        // Evaluate only replaces "{DataSet.Field}" patterns, so "{Pagina}" and "{Paginas}" survive
        // into the footer text and are filled here. On the second of a record's three pages,
        // "{Pagina}/{Paginas}" becomes "2/3".
        for (Page& page : m_pages) {
            int count = 0;
            for (const Page& other : m_pages) {
                count += other.RecordFirst == page.RecordFirst ? 1 : 0;
            }
            page.Footer.replace(u"{Paginas}"_s, QString::number(count));
            page.Footer.replace(u"{Pagina}"_s, QString::number(page.RecordPage));
        }
        return std::move(m_pages);
    }

private:
    // Every page of a record starts with the header bands.
    void NewPage()
    {
        // The footer is evaluated against the scope that is current when the page is opened, which
        // may include a repeated record in the middle of a band.
        Page page;
        page.Watermark = m_watermark;
        page.RecordFirst = m_recordFirst;
        page.RecordPage = static_cast<int>(m_pages.size() - m_recordFirst) + 1;
        page.Footer = m_scope.Evaluate(m_layout.Footer);
        m_pages.push_back(std::move(page));
        m_y = m_top;
        // Header bands are placed at their full height without Flow, so a header is never split
        // across pages.
        for (const TemplateBand& band : m_layout.Bands) {
            if (band.Header) {
                const std::vector<BoxContent> contents = Contents(band);
                Place(contents, Height(contents));
            }
        }
        // Marks where the body starts. Flow compares m_y against it to tell whether the page holds
        // any body yet.
        m_pageTop = m_y;
    }

    void LayBand(const TemplateBand& band)
    {
        if (!band.When.isEmpty() && m_scope.Evaluate(band.When).trimmed().isEmpty()) {
            return;
        }
        if (band.Repeat.isEmpty()) {
            std::vector<BoxContent> contents = Contents(band);
            Flow(contents);
            return;
        }
        // The repeated dataset is looked up under the current main record, ignoring case. If it is
        // absent, the band is skipped entirely.
        const PrintDataSet* child = m_scope.Main->Child(band.Repeat);
        if (child == nullptr) {
            return;
        }
        for (const PrintRecord& record : child->Records) {
            m_scope.Repeat = &record;
            m_scope.RepeatName = child->Name;
            std::vector<BoxContent> contents = Contents(band);
            Flow(contents);
        }
        // Cleared so that later bands resolve that dataset name through the main record or the
        // data instead of the last repeated record.
        m_scope.Repeat = nullptr;
        m_scope.RepeatName.clear();
    }

    std::vector<BoxContent> Contents(const TemplateBand& band) const
    {
        std::vector<BoxContent> contents;
        for (const TemplateBox& box : band.Boxes) {
            BoxContent content;
            content.Box = &box;
            content.Label = m_scope.Evaluate(box.Label);
            content.Font = m_baseFont;
            if (box.FontSize > 0) {
                content.Font.setPointSizeF(box.FontSize);
            }
            content.Font.setBold(box.Bold);
            content.LineHeight = QFontMetricsF(content.Font, &m_device).lineSpacing();
            if (box.Kind == BoxKind::Text) {
                QString text = m_scope.Evaluate(box.Value);
                // LineBreak is a marker in the value that the template wants turned into a line
                // break, and it is replaced before wrapping.
                if (!box.LineBreak.isEmpty()) {
                    text.replace(box.LineBreak, u"\n"_s);
                }
                // A labelled box whose value is empty or only spaces and slashes prints the
                // template's EmptyValue instead of a blank.
                if (!box.Label.isEmpty() && HoldsNothing(text)) {
                    text = m_layout.EmptyValue;
                }
                content.Lines = BreakLines(text, content.Font, InnerWidth(box));
            } else {
                content.Source = m_scope.Evaluate(box.Value).trimmed();
            }
            contents.push_back(std::move(content));
        }
        return contents;
    }

    // A field whose parts are all missing still carries the separators between them ("  / ").
    static bool HoldsNothing(const QString& text)
    {
        // Also true for an empty string, because std::all_of holds on an empty range.
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c == u'/'; });
    }

    // Box widths are percentages of the usable width. For example, 25 % of 500 units is 125 units,
    // less the padding on both sides.
    double InnerWidth(const TemplateBox& box) const { return m_width * box.Width / 100 - 2 * kPaddingMm * m_mmX; }

    std::vector<QString> BreakLines(const QString& text, const QFont& font, double width) const
    {
        std::vector<QString> lines;
        if (text.isEmpty()) {
            return lines;
        }
        QTextOption option;
        // Breaks at word boundaries, and falls back to breaking anywhere when a single word is
        // wider than the box.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (const QString& paragraph : text.split(u'\n')) {
            // A blank paragraph still takes one empty line, so blank lines in the value keep their
            // height.
            if (paragraph.trimmed().isEmpty()) {
                lines.emplace_back();
                continue;
            }
            QTextLayout layout(paragraph, font, &m_device);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                QString piece = paragraph.mid(line.textStart(), line.textLength());
                // The space at which a line wrapped stays at that line's end, and it is removed so
                // that right and centred alignment measure only the visible text.
                while (!piece.isEmpty() && piece.back().isSpace()) {
                    piece.chop(1);
                }
                lines.push_back(piece);
            }
            layout.endLayout();
        }
        return lines;
    }

    double LabelHeight(const BoxContent& content) const
    {
        return content.Label.isEmpty() ? 0 : QFontMetricsF(m_labelFont, &m_device).lineSpacing();
    }

    // Every box in a band gets the same height: the tallest of all boxes' padding plus label plus
    // remaining lines, and each box's minimum height in mm. For example, with padding of about
    // 4.5, a label of 3 and two lines of 4, the content needs 15.5. A 10 mm minimum, about 28.3
    // units, wins.
    double Height(const std::vector<BoxContent>& contents) const
    {
        double height = 0;
        for (const BoxContent& content : contents) {
            double box = 2 * kPaddingMm * m_mm + LabelHeight(content);
            if (content.Box->Kind == BoxKind::Text) {
                box += static_cast<double>(content.Lines.size() - content.Next) * content.LineHeight;
            }
            height = std::max({height, box, content.Box->Height * m_mm});
        }
        return height;
    }

    // Places the band, across as many pages as its texts need.
    void Flow(std::vector<BoxContent>& contents)
    {
        while (true) {
            const double need = Height(contents);
            const double room = m_bottom - m_y;
            if (need <= room) {
                Place(contents, need);
                return;
            }
            // The band moves to a new page when it would fit whole on an empty page, or when it
            // cannot be split. A band taller than a whole page body is split starting on the
            // current page instead.
            const bool pageHasBody = m_y > m_pageTop;
            if (pageHasBody && (need <= m_bottom - m_pageTop || !Splittable(contents))) {
                NewPage();
                continue;
            }
            if (!Splittable(contents)) {
                Place(contents, room); // taller than a page: the page cuts it
                return;
            }
            // False means not even one line fits in the remaining room, so the band starts over on
            // a new page. Otherwise the part placed here fills the page, and the rest continues on
            // the next page.
            if (!PlacePart(contents, room)) {
                NewPage();
                continue;
            }
            NewPage();
        }
    }

    // A single remaining line cannot be divided, so only text boxes with two or more lines left
    // make the band splittable.
    static bool Splittable(const std::vector<BoxContent>& contents)
    {
        for (const BoxContent& content : contents) {
            if (content.Box->Kind == BoxKind::Text && content.Lines.size() - content.Next > 1) {
                return true;
            }
        }
        return false;
    }

    // The lines that fit in `room`; false when not even one line of any text fits.
    bool PlacePart(std::vector<BoxContent>& contents, double room)
    {
        std::vector<size_t> fits;
        bool any = false;
        for (const BoxContent& content : contents) {
            // The space for lines in each box is the room minus its padding and label. A negative
            // or zero result fits no lines at all.
            const double free = room - 2 * kPaddingMm * m_mm - LabelHeight(content);
            const size_t n = free <= 0 ? 0 : static_cast<size_t>(std::floor(free / content.LineHeight));
            fits.push_back(n);
            any = any || (content.Box->Kind == BoxKind::Text && n > 0 && content.Next < content.Lines.size());
        }
        if (!any) {
            return false;
        }
        // The part placed here is a copy holding only the fitted lines. The originals advance
        // Next, so the next page resumes after them. Non-text boxes are left as they are and are
        // placed again with each part.
        std::vector<BoxContent> part = contents;
        for (size_t i = 0; i < contents.size(); ++i) {
            if (contents[i].Box->Kind != BoxKind::Text) {
                continue;
            }
            const size_t end = std::min(contents[i].Lines.size(), contents[i].Next + fits[i]);
            part[i].Lines.assign(contents[i].Lines.begin() + static_cast<std::ptrdiff_t>(contents[i].Next),
                                 contents[i].Lines.begin() + static_cast<std::ptrdiff_t>(end));
            part[i].Next = 0;
            contents[i].Next = end;
            // The remaining part's label gains " (continuação)" for the next page; unlabelled
            // boxes stay unlabelled.
            contents[i].Label = contents[i].Label.isEmpty() ? QString() : contents[i].Label + u" (continuação)"_s;
        }
        Place(part, room);
        return true;
    }

    // Boxes are laid out left to right from the left margin, each getting its percentage of the
    // usable width and the shared band height. Only the lines from Next onward are kept, and m_y
    // moves down by the height.
    void Place(const std::vector<BoxContent>& contents, double height)
    {
        double x = m_left;
        for (const BoxContent& content : contents) {
            const double width = m_width * content.Box->Width / 100;
            PlacedBox placed;
            placed.Rect = QRectF(x, m_y, width, height);
            placed.Box = content.Box;
            placed.Label = content.Label;
            placed.Font = content.Font;
            placed.LineHeight = content.LineHeight;
            placed.Lines.assign(content.Lines.begin() + static_cast<std::ptrdiff_t>(content.Next), content.Lines.end());
            placed.Source = content.Source;
            m_pages.back().Boxes.push_back(std::move(placed));
            x += width;
        }
        m_y += height;
    }

    const PrintTemplate& m_layout;
    const PrintData& m_data;
    const Municipios& m_names;
    QPagedPaintDevice& m_device;
    double m_mm;
    double m_mmX;
    QFont m_baseFont;
    QFont m_labelFont;
    double m_left = 0;
    double m_width = 0;
    double m_top = 0;
    double m_bottom = 0;
    double m_y = 0;
    // The y position below the header bands on the current page.
    double m_pageTop = 0;
    Scope m_scope;
    QString m_watermark;
    size_t m_recordFirst = 0;
    std::vector<Page> m_pages;
};

void PaintQrCode(QPainter& painter, const QRectF& area, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the encoder choose the smallest symbol that fits the text, using error
    // correction level M and 8-bit mode.
    const QrCodePtr code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        return; // too long for a QR code: the address stays readable in the text beside it
    }
    // The symbol is a square as large as the shorter side of the area allows, centred in it. Each
    // module is that side divided by the symbol's width in modules.
    const double side = std::min(area.width(), area.height());
    const double module = side / code->width;
    const QPointF origin(area.center().x() - side / 2, area.center().y() - side / 2);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // The lowest bit of each byte marks a dark module.
            if (code->data[row * code->width + column] & 1) {
                painter.drawRect(QRectF(origin.x() + column * module, origin.y() + row * module, module, module));
            }
        }
    }
    painter.restore();
}

// A relative path is resolved inside the image folder. An absolute path, an empty source or an
// empty folder is returned unchanged.
QString ImagePath(const QString& source, const QString& folder)
{
    if (source.isEmpty() || QFileInfo(source).isAbsolute() || folder.isEmpty()) {
        return source;
    }
    return QDir(folder).filePath(source);
}

} // namespace

// An empty file name or a file that cannot be opened gives an empty table, so the "municipio"
// format then prints the raw codes.
Municipios Municipios::Load(const QString& fileName)
{
    Municipios result;
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        // Lines starting with '#', lines without '=', and lines with an empty key are skipped;
        // both key and value are trimmed.
        if (line.startsWith(u'#') || equals <= 0) {
            continue;
        }
        result.m_names.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return result;
}

QString Municipios::Name(const QString& code) const
{
    const auto found = m_names.find(code);
    return found == m_names.end() ? code : found->second;
}

QString Scope::Evaluate(const QString& text) const
{
    // Matches "{DataSet.Field}" or "{DataSet.Field:format}", where names are ASCII letters, digits
    // or underscores and the format is lowercase. Other braces, such as "{Pagina}", are copied
    // through unchanged.
    static const QRegularExpression placeholder(uR"(\{([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)(?::([a-z]+))?\})"_s);
    QString out;
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(at, match.capturedStart() - at);
        at = match.capturedEnd();
        const QString dataSet = match.captured(1);
        const QString field = match.captured(2);
        const PrintRecord* record = nullptr;
        // Resolves the dataset in order: the repeated record when the name matches it, then the
        // main record when it names the main dataset, then the first record of any other dataset,
        // such as "Config".
        if (Repeat != nullptr && dataSet.compare(RepeatName, Qt::CaseInsensitive) == 0) {
            record = Repeat;
        } else if (Main != nullptr && Data->Main()->Name.compare(dataSet, Qt::CaseInsensitive) == 0) {
            record = Main;
        } else if (const PrintDataSet* other = Data->Find(dataSet); other != nullptr && !other->Records.empty()) {
            record = &other->Records.front();
        }
        // An unknown dataset yields an empty string. A missing field gives an empty value, which
        // Formatted leaves empty. So with value "1500", "{Servico.Valor:moeda}" prints "1.500,00".
        out += record == nullptr ? QString() : Formatted(record->Field(field), match.captured(3), Names);
    }
    out += text.mid(at);
    return out;
}

PrintDocument::PrintDocument(PrintTemplate layout, PrintData data, Municipios names, QString imageFolder)
    : m_layout(std::move(layout))
    , m_data(std::move(data))
    , m_names(std::move(names))
    , m_imageFolder(std::move(imageFolder))
{ }

QString PrintDocument::Title() const
{
    const PrintDataSet* main = m_data.Main();
    // Uses the Numero field of the first main record and falls back to plain "NFS-e" when there is
    // none.
    const QString number = main->Records.empty() ? QString() : main->Records.front().Field(u"Numero"_s);
    return number.isEmpty() ? u"NFS-e"_s : u"NFS-e %1"_s.arg(number);
}

int PrintDocument::Paint(QPainter& painter, QPagedPaintDevice& device) const
{
    // Layout runs first against the same device, so the positions computed there match the device
    // units used for drawing.
    const std::vector<Page> pages = Layouter(m_layout, m_data, m_names, device).Run();
    const double mm = device.logicalDpiY() / 25.4;
    const double padding = kPaddingMm * mm;
    const QFont labelFont = TextFont(m_layout.FontFamily, m_layout.FontSize * kLabelScale);
    const QFontMetricsF labelMetrics(labelFont, &device);
    QPen border(QColor(0x40, 0x40, 0x40));
    border.setWidthF(kBorderMm * mm);
    for (size_t index = 0; index < pages.size(); ++index) {
        // The device already holds an open first page, so a new page is requested only from the
        // second one on.
        if (index > 0 && !device.newPage()) {
            throw PrintError("Não foi possível iniciar uma nova página do documento.");
        }
        const Page& page = pages[index];
        for (const PlacedBox& placed : page.Boxes) {
            const TemplateBox& box = *placed.Box;
            if (!box.Fill.isEmpty()) {
                painter.fillRect(placed.Rect, QColor(box.Fill));
            }
            if (box.Border) {
                painter.setPen(border);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(placed.Rect);
            }
            double y = placed.Rect.top() + padding;
            const double left = placed.Rect.left() + padding;
            const double inner = placed.Rect.width() - 2 * padding;
            if (!placed.Label.isEmpty()) {
                painter.setFont(labelFont);
                painter.setPen(QColor(0x55, 0x55, 0x55));
                painter.drawText(QPointF(left, y + labelMetrics.ascent()), placed.Label);
                y += labelMetrics.lineSpacing();
            }
            // The content area begins below the label and ends at the bottom padding of the box.
            const QRectF content(left, y, inner, placed.Rect.bottom() - padding - y);
            if (box.Kind == BoxKind::Image) {
                if (placed.Source.isEmpty()) {
                    continue; // no logo, no coat of arms: the box stays blank
                }
                const QImage image(ImagePath(placed.Source, m_imageFolder));
                if (!image.isNull() && content.width() > 0 && content.height() > 0) {
                    // The image is scaled to fit the content area while keeping its aspect ratio,
                    // then centred. An image that cannot be loaded leaves the box empty.
                    const QSizeF size = QSizeF(image.size()).scaled(content.size(), Qt::KeepAspectRatio);
                    const QRectF target(content.center().x() - size.width() / 2,
                                        content.center().y() - size.height() / 2, size.width(), size.height());
                    painter.drawImage(target, image);
                }
                continue;
            }
            if (box.Kind == BoxKind::QrCode) {
                if (!placed.Source.isEmpty()) {
                    PaintQrCode(painter, content, placed.Source);
                }
                continue;
            }
            painter.setFont(placed.Font);
            painter.setPen(Qt::black);
            const QFontMetricsF metrics(placed.Font, &device);
            for (const QString& line : placed.Lines) {
                double x = left;
                // Right alignment pushes the line against the inner right edge. Any other value
                // except left centres it within the inner width.
                if (box.Align != Qt::AlignLeft) {
                    const double width = metrics.horizontalAdvance(line);
                    x += box.Align == Qt::AlignRight ? inner - width : (inner - width) / 2;
                }
                painter.drawText(QPointF(x, y + metrics.ascent()), line);
                y += placed.LineHeight;
            }
        }
        if (!page.Footer.isEmpty()) {
            painter.setFont(labelFont);
            painter.setPen(QColor(0x55, 0x55, 0x55));
            const double margin = m_layout.Margin * mm;
            // The footer is drawn right-aligned in the strip that the Layouter kept free above the
            // bottom margin.
            painter.drawText(QRectF(margin, device.height() - margin - labelMetrics.lineSpacing(),
                                    device.width() - 2 * margin, labelMetrics.lineSpacing()),
                             Qt::AlignRight | Qt::AlignVCenter, page.Footer);
        }
        if (!page.Watermark.isEmpty()) {
            painter.save();
            QFont font = TextFont(m_layout.FontFamily, 72);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(QColor(200, 0, 0, 90));
            // The watermark is painted after the content, so it lies over it. It is turned 40
            // degrees around the page centre and centred on its own width, with its ascent split
            // around that centre.
            painter.translate(device.width() / 2.0, device.height() / 2.0);
            painter.rotate(-40);
            const QFontMetricsF metrics(font, &device);
            const double width = metrics.horizontalAdvance(page.Watermark);
            painter.drawText(QPointF(-width / 2, metrics.ascent() / 2), page.Watermark);
            painter.restore();
        }
    }
    return static_cast<int>(pages.size());
}

} // namespace print
