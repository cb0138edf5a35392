#pragma once

#include "print/PrintData.h"
#include "print/PrintTemplate.h"

#include <QString>

#include <map>

class QPainter;
class QPagedPaintDevice;

namespace print {

// IBGE codes and the names people read ("3550308=São Paulo/SP" lines).
class Municipios
{
public:
    // A missing or unreadable file leaves the codes as they are.
    static Municipios Load(const QString& fileName);
    QString Name(const QString& code) const;

private:
    std::map<QString, QString> m_names;
};

// What a template box shows, evaluated for one record: every "{Dataset.Campo}" and
// "{Dataset.Campo:formato}" replaced; unknown datasets and fields give empty text, as a note
// carries only the groups it has. A placeholder without a dataset ("{Pagina}") is kept.
struct Scope
{
    const PrintData* Data = nullptr;
    const PrintRecord* Main = nullptr;
    const PrintRecord* Repeat = nullptr;
    QString RepeatName;
    const Municipios* Names = nullptr;

    QString Evaluate(const QString& text) const;
};

// A layout filled with print data. Paint lays it out for the device it paints on and paints it:
// one routine behind the PDF, the printer and the preview, so the three never differ.
class PrintDocument
{
public:
    PrintDocument(PrintTemplate layout, PrintData data, Municipios names, QString imageFolder);

    // Returns the number of pages painted; the painter must be active on the device.
    int Paint(QPainter& painter, QPagedPaintDevice& device) const;
    // The document's title: the number of its first note, when it has one.
    QString Title() const;
    QPageSize PageSize() const { return QPageSize(m_layout.PageSize); }

private:
    PrintTemplate m_layout;
    PrintData m_data;
    Municipios m_names;
    QString m_imageFolder;
};

} // namespace print
