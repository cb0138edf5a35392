/*
 * Reads the text layout format into a PrintTemplate. Each non-blank line that does not start with
 * # is one statement: a keyword, then key=value attributes, split by ParseStatement. ParseTemplate
 * picks the handling by keyword, and Reader turns attribute text into numbers, flags and
 * alignments while refusing attributes the keyword does not know. A banda statement opens a band,
 * and the texto, imagem and qrcode statements after it add boxes to the latest band. Every error
 * raises TemplateError through Fail, carrying the 1-based line number in the file.
 */
#include "print/PrintTemplate.h"

#include "print/PrintData.h"

#include <QStringList>

#include <map>

using namespace Qt::StringLiterals;

// The built-in layout's text, declared outside the namespace; DefaultTemplateText reads it as
// UTF-8.
extern const char kNotaviaDefaultTemplate[];

namespace print {
namespace {

// One parsed line: the keyword exactly as written and the attributes keyed by lower-cased name; a
// key written twice keeps its last value.
struct Statement
{
    QString Keyword;
    std::map<QString, QString> Attributes;
};

// Never returns, which lets Flag, Alignment and PageSizeNamed end with a call to it instead of a
// return value.
[[noreturn]] void Fail(int line, const QString& reason)
{
    throw TemplateError(u"Modelo de impressão, linha %1: %2"_s.arg(line).arg(reason).toStdString());
}

// `palavra chave=valor chave="valor com espaços"`; inside quotes \" is a quote, \n a line
// break and \\ a backslash.
Statement ParseStatement(const QString& text, int line)
{
    // Example: texto rotulo="Dados do tomador" largura=50 gives the keyword texto, rotulo Dados do
    // tomador and largura 50.
    Statement statement;
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && text.at(at).isSpace()) {
            ++at;
        }
    };
    skipBlanks();
    // The keyword is the first run of non-blank characters with its case kept, so Texto is later
    // an unknown instruction.
    while (at < text.size() && !text.at(at).isSpace()) {
        statement.Keyword += text.at(at++);
    }
    while (true) {
        skipBlanks();
        if (at >= text.size()) {
            break;
        }
        QString key;
        // A key stops at = or a blank; an empty key, as in =x, passes here and is refused later by
        // Reader::Only.
        while (at < text.size() && text.at(at) != u'=' && !text.at(at).isSpace()) {
            key += text.at(at++);
        }
        // A key followed by a blank or by the end of the line, as in largura 50, is an error.
        if (at >= text.size() || text.at(at) != u'=') {
            Fail(line, u"esperado chave=valor depois de \"%1\""_s.arg(key));
        }
        ++at;
        QString value;
        if (at < text.size() && text.at(at) == u'"') {
            ++at;
            bool closed = false;
            while (at < text.size()) {
                const QChar c = text.at(at++);
                if (c == u'"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character yields that character; a backslash that
                // ends the line is kept as is and leaves the quote unclosed.
                if (c == u'\\' && at < text.size()) {
                    const QChar next = text.at(at++);
                    value += next == u'n' ? QChar(u'\n') : next;
                    continue;
                }
                value += c;
            }
            if (!closed) {
                Fail(line, u"aspas sem fechamento no valor de \"%1\""_s.arg(key));
            }
        } else {
            // An unquoted value runs to the next blank and may be empty, as in largura= followed
            // by a blank.
            while (at < text.size() && !text.at(at).isSpace()) {
                value += text.at(at++);
            }
        }
        // Lower-casing makes LARGURA and largura the same attribute; values keep their case.
        statement.Attributes[key.toLower()] = value;
    }
    return statement;
}

// Typed access to one statement's attributes; it keeps a reference, so it must not outlive the
// Statement it reads.
class Reader
{
public:
    Reader(const Statement& statement, int line)
        : m_statement(statement)
        , m_line(line)
    { }

    // Only an absent key gives the fallback; a key written with an empty value gives empty text,
    // so fonte= leaves the font family empty.
    QString Text(const QString& key, const QString& fallback = {}) const
    {
        const auto found = m_statement.Attributes.find(key);
        return found == m_statement.Attributes.end() ? fallback : found->second;
    }
    // Here empty counts as absent. A comma is read as the decimal point, so 12,5 gives 12.5;
    // negatives and non-numbers fail, while zero passes.
    double Number(const QString& key, double fallback) const
    {
        const QString text = Text(key);
        if (text.isEmpty()) {
            return fallback;
        }
        bool ok = false;
        const double value = QString(text).replace(u',', u'.').toDouble(&ok);
        if (!ok || value < 0) {
            Fail(m_line, u"número inválido em %1=%2"_s.arg(key, text));
        }
        return value;
    }
    bool Flag(const QString& key, bool fallback) const
    {
        // Case-insensitive, so SIM and NÃO are accepted; an empty value takes the fallback.
        const QString text = Text(key).toLower();
        if (text.isEmpty()) {
            return fallback;
        }
        if (text == u"sim"_s) {
            return true;
        }
        if (text == u"nao"_s || text == u"não"_s) {
            return false;
        }
        Fail(m_line, u"use sim ou nao em %1=%2"_s.arg(key, text));
    }
    Qt::Alignment Alignment() const
    {
        // Defaults to esquerda and ignores case; the error message shows the lower-cased text.
        const QString text = Text(u"alinhamento"_s, u"esquerda"_s).toLower();
        if (text == u"esquerda"_s) {
            return Qt::AlignLeft;
        }
        if (text == u"centro"_s) {
            return Qt::AlignHCenter;
        }
        if (text == u"direita"_s) {
            return Qt::AlignRight;
        }
        Fail(m_line, u"alinhamento desconhecido: %1"_s.arg(text));
    }
    // Every attribute must be one the statement knows: a misspelt one would be ignored silently.
    void Only(std::initializer_list<const char16_t*> known) const
    {
        // Known names are compared with the lower-cased keys, so each list passed in must be
        // written in lower case.
        for (const auto& [key, value] : m_statement.Attributes) {
            bool ok = false;
            for (const char16_t* name : known) {
                ok = ok || key == QStringView(name);
            }
            if (!ok) {
                Fail(m_line, u"atributo desconhecido em %1: %2"_s.arg(m_statement.Keyword, key));
            }
        }
    }

private:
    const Statement& m_statement;
    int m_line;
};

QPageSize::PageSizeId PageSizeNamed(const QString& name, int line)
{
    // Case-insensitive: a4, A5 and carta are accepted.
    const QString upper = name.toUpper();
    if (upper == u"A4"_s) {
        return QPageSize::A4;
    }
    if (upper == u"A5"_s) {
        return QPageSize::A5;
    }
    if (upper == u"CARTA"_s) {
        return QPageSize::Letter;
    }
    Fail(line, u"tamanho de página desconhecido: %1"_s.arg(name));
}

TemplateBox ReadBox(const Statement& statement, int line)
{
    const Reader reader(statement, line);
    TemplateBox box;
    // These three are read for every kind before the kind's attribute check, so a bad number here
    // fails before an unknown attribute is reported.
    box.Width = reader.Number(u"largura"_s, 100);
    box.Height = reader.Number(u"altura"_s, 0);
    box.Border = reader.Flag(u"borda"_s, true);
    if (statement.Keyword == u"texto"_s) {
        reader.Only({u"largura", u"altura", u"borda", u"rotulo", u"valor", u"alinhamento", u"corpo", u"negrito",
                     u"fundo", u"quebra"});
        box.Kind = BoxKind::Text;
        box.Label = reader.Text(u"rotulo"_s);
        box.Value = reader.Text(u"valor"_s);
        box.Align = reader.Alignment();
        box.FontSize = reader.Number(u"corpo"_s, 0);
        box.Bold = reader.Flag(u"negrito"_s, false);
        box.Fill = reader.Text(u"fundo"_s);
        box.LineBreak = reader.Text(u"quebra"_s);
    } else {
        reader.Only({u"largura", u"altura", u"borda", u"origem", u"valor", u"rotulo"});
        // Any keyword other than texto that reaches this point is imagem or qrcode, the only other
        // ones ParseTemplate passes in.
        box.Kind = statement.Keyword == u"imagem"_s ? BoxKind::Image : BoxKind::QrCode;
        // An image takes its file from origem and a QR code its content from valor; both keys pass
        // the check for either kind.
        box.Value = reader.Text(box.Kind == BoxKind::Image ? u"origem"_s : u"valor"_s);
        box.Label = reader.Text(u"rotulo"_s);
        // Images and QR codes need a height above zero, because the default of 0 would leave them
        // no size; text boxes may keep 0.
        if (box.Height <= 0) {
            Fail(line, statement.Keyword + u" precisa de altura"_s);
        }
    }
    // Example: largura=0 fails here, 100 passes and 100.5 fails; negatives were already refused by
    // Number.
    if (box.Width <= 0 || box.Width > 100) {
        Fail(line, u"largura deve estar entre 0 e 100 (por cento da página)"_s);
    }
    return box;
}

} // namespace

PrintTemplate ParseTemplate(const QString& text)
{
    PrintTemplate result;
    int line = 0;
    // Splits on \n only; trimming then drops a trailing \r, so CRLF files parse the same.
    for (const QString& raw : text.split(u'\n')) {
        // Counted before the skips below, so blank and comment lines keep error numbers equal to
        // the file's own lines.
        ++line;
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
            continue;
        }
        const Statement statement = ParseStatement(trimmed, line);
        // The Reader borrows statement, which lives until the end of this iteration.
        const Reader reader(statement, line);
        if (statement.Keyword == u"pagina"_s) {
            reader.Only({u"tamanho", u"margem", u"fonte", u"corpo", u"vazio"});
            // Every pagina statement sets each field again: tamanho and vazio fall back to A4 and
            // empty text, while margem, fonte and corpo keep the values set so far.
            result.PageSize = PageSizeNamed(reader.Text(u"tamanho"_s, u"A4"_s), line);
            result.Margin = reader.Number(u"margem"_s, result.Margin);
            result.FontFamily = reader.Text(u"fonte"_s, result.FontFamily);
            result.FontSize = reader.Number(u"corpo"_s, result.FontSize);
            result.EmptyValue = reader.Text(u"vazio"_s);
        } else if (statement.Keyword == u"marca"_s) {
            reader.Only({u"texto", u"quando"});
            // Watermarks accumulate in file order, whereas a later rodape replaces an earlier
            // footer.
            result.Watermarks.push_back({reader.Text(u"texto"_s), reader.Text(u"quando"_s)});
        } else if (statement.Keyword == u"rodape"_s) {
            reader.Only({u"texto"});
            result.Footer = reader.Text(u"texto"_s);
        } else if (statement.Keyword == u"banda"_s) {
            reader.Only({u"cabecalho", u"repete", u"quando"});
            TemplateBand band;
            band.Header = reader.Flag(u"cabecalho"_s, false);
            band.Repeat = reader.Text(u"repete"_s);
            band.When = reader.Text(u"quando"_s);
            result.Bands.push_back(band);
        } else if (statement.Keyword == u"texto"_s || statement.Keyword == u"imagem"_s ||
                   statement.Keyword == u"qrcode"_s) {
            // Boxes belong to the most recent band, so a box written before the first banda fails.
            if (result.Bands.empty()) {
                Fail(line, statement.Keyword + u" fora de uma banda"_s);
            }
            TemplateBand& band = result.Bands.back();
            band.Boxes.push_back(ReadBox(statement, line));
            // The widths are summed again after each box, so the error names the line of the box
            // that crosses the limit: widths 50, 30 and 25 fail at the third box with 105.
            double width = 0;
            for (const TemplateBox& box : band.Boxes) {
                width += box.Width;
            }
            // The 0.001 allowance absorbs rounding: three boxes of 33.3334 (100.0002) pass, three
            // of 33.34 (100.02) fail.
            if (width > 100.001) {
                Fail(line, u"as caixas da banda passam de 100% da largura"_s);
            }
        } else {
            Fail(line, u"instrução desconhecida: %1"_s.arg(statement.Keyword));
        }
    }
    // Reports the last line read; even empty text counts as one line, since split yields one empty
    // string.
    if (result.Bands.empty()) {
        Fail(line, u"o modelo não tem nenhuma banda"_s);
    }
    return result;
}

const QString& DefaultTemplateText()
{
    // Converted once, on the first call, as a thread-safe local static; later calls return the
    // same reference.
    static const QString text = QString::fromUtf8(kNotaviaDefaultTemplate);
    return text;
}

} // namespace print
