#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace print {

// A failure of the driver; its text is the user's message.
class PrintError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The template cannot be used as it stands: the caller reports it as a layout error.
class TemplateError : public PrintError
{
public:
    using PrintError::PrintError;
};

struct PrintRecord;

// One print dataset: its records in order.
struct PrintDataSet
{
    QString Name;
    std::vector<PrintRecord> Records;
};

// One record: its fields by name and the child datasets that hang under it.
struct PrintRecord
{
    std::map<QString, QString> Fields;
    std::vector<PrintDataSet> Children;

    QString Field(const QString& name) const;
    const PrintDataSet* Child(const QString& name) const;
};

// The print data the engine hands over: "Impressao", then one element per dataset holding its
// "Registro" elements; an element of a record that holds "Registro" elements itself is a child
// dataset, any other is a field.
struct PrintData
{
    std::vector<PrintDataSet> DataSets;

    // By name, ignoring case; null when absent.
    const PrintDataSet* Find(const QString& name) const;
    // The dataset that is printed, one document per record: the first that is not "Config".
    const PrintDataSet* Main() const;
};

// Raises PrintError when the text is not well-formed or not print data.
PrintData ParsePrintData(const QByteArray& xml);

// The print parameter list: "key=value" lines, keys without case, the first one wins.
class PrintParams
{
public:
    static PrintParams Parse(const QString& text);
    QString Value(const QString& key) const;

private:
    std::vector<std::pair<QString, QString>> m_lines;
};

} // namespace print
