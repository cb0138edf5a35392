/*
 * Reads the "Impressao" XML into a generic tree of elements first, then sorts that tree into
 * datasets, records and fields. The sorting waits until each element's children are known, because
 * only its content tells a dataset from a field. The lookups on records, datasets and the whole
 * data match names without regard to case. The parameter list is read separately, as lines of
 * text, and keeps every key in the order it came.
 */
#include "print/PrintData.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace print {
namespace {

constexpr QStringView kRoot = u"Impressao";
constexpr QStringView kRecord = u"Registro";

// A small tree of the print data: the datasets are told from the fields only once an element's
// content is known.
struct Node
{
    QString Name;
    QString Text;
    std::vector<Node> Children;
};

// Expects the reader to sit on a start element, and consumes everything up to the matching end
// element. Nested elements recurse into it. Character events, including indentation whitespace,
// are appended to Text, so text on either side of child elements runs together. On a parse error
// atEnd() turns true and the loop stops, so the caller must check hasError().
Node ReadElement(QXmlStreamReader& reader)
{
    Node node;
    node.Name = reader.name().toString();
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            node.Children.push_back(ReadElement(reader));
        } else if (reader.isCharacters()) {
            node.Text += reader.text();
        } else if (reader.isEndElement()) {
            break;
        }
    }
    return node;
}

bool HoldsRecords(const Node& node)
{
    for (const Node& child : node.Children) {
        if (child.Name == kRecord) {
            return true;
        }
    }
    return false;
}

// Only direct children named "Registro" become records; any other child of the dataset element is
// ignored. For example, a record holding a Numero element with text 12 and an Itens element
// holding its own "Registro" gets field Numero="12" and child dataset Itens. Because Fields is a
// std::map, emplace keeps the first of any repeated field names.
PrintDataSet ToDataSet(const Node& node)
{
    PrintDataSet dataSet;
    dataSet.Name = node.Name;
    for (const Node& record : node.Children) {
        if (record.Name != kRecord) {
            continue;
        }
        PrintRecord out;
        for (const Node& item : record.Children) {
            if (HoldsRecords(item)) {
                out.Children.push_back(ToDataSet(item));
            } else if (item.Children.empty()) {
                // The engine indents its print data, so an empty field arrives as a line break.
                out.Fields.emplace(item.Name, item.Text.trimmed().isEmpty() ? QString() : item.Text);
            } else {
                // An empty child dataset looks like a field with children: keep it as a dataset.
                out.Children.push_back(ToDataSet(item));
            }
        }
        dataSet.Records.push_back(std::move(out));
    }
    return dataSet;
}

} // namespace

// An exact lookup comes first. The fallback walks the map in key order and returns the first key
// equal to the name when case is ignored. A missing field yields a null QString, which later
// formatting treats as empty.
QString PrintRecord::Field(const QString& name) const
{
    const auto found = Fields.find(name);
    if (found != Fields.end()) {
        return found->second;
    }
    for (const auto& [key, value] : Fields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

const PrintDataSet* PrintRecord::Child(const QString& name) const
{
    for (const PrintDataSet& child : Children) {
        if (child.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return &child;
        }
    }
    return nullptr;
}

const PrintDataSet* PrintData::Find(const QString& name) const
{
    for (const PrintDataSet& dataSet : DataSets) {
        if (dataSet.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return &dataSet;
        }
    }
    return nullptr;
}

const PrintDataSet* PrintData::Main() const
{
    for (const PrintDataSet& dataSet : DataSets) {
        if (dataSet.Name.compare(u"Config"_s, Qt::CaseInsensitive) != 0) {
            return &dataSet;
        }
    }
    return nullptr;
}

PrintData ParsePrintData(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    // Returns false on empty input or on an error before the first element, so both cases report
    // the reader's own message.
    if (!reader.readNextStartElement()) {
        throw PrintError("Dados de impressão inválidos: " + reader.errorString().toStdString());
    }
    if (reader.name() != kRoot) {
        throw PrintError("Dados de impressão inválidos: o elemento raiz deve ser Impressao.");
    }
    const Node root = ReadElement(reader);
    if (reader.hasError()) {
        throw PrintError("Dados de impressão inválidos: " + reader.errorString().toStdString());
    }
    PrintData data;
    for (const Node& child : root.Children) {
        data.DataSets.push_back(ToDataSet(child));
    }
    // Only requires some dataset other than "Config"; that dataset may still hold zero records.
    if (data.Main() == nullptr) {
        throw PrintError("Dados de impressão sem registros para imprimir.");
    }
    return data;
}

PrintParams PrintParams::Parse(const QString& text)
{
    PrintParams params;
    // Splitting on LF and then dropping a trailing CR accepts both CR LF and bare LF lines.
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const qsizetype equals = line.indexOf(u'=');
        // A result of -1 (no '=') or 0 (empty key) skips the line. The key is trimmed, but the
        // value keeps everything after the first '=' verbatim. For example, "Copias = 2" gives key
        // "Copias" and value " 2". Repeated keys are all stored, and Value returns the first one.
        if (equals <= 0) {
            continue;
        }
        params.m_lines.emplace_back(line.left(equals).trimmed(), line.mid(equals + 1));
    }
    return params;
}

QString PrintParams::Value(const QString& key) const
{
    for (const auto& [name, value] : m_lines) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace print
