#pragma once

#include "framework/controls/FieldDataLink.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

class TCmDataSet;
class TCmDataSource;

enum class TEditKind
{
    ekNone,
    ekList,
    ekLookup,
};

// The framework's edit bound to a field: text, numbers and dates in the regional conventions,
// an input mask for documents (CPF, CNPJ), a caption label, a focus colour, and, for key fields,
// the window's key check when the user leaves it. A lookup edit holds a key of another dataset and
// shows the matching record's result field beside it; Ctrl+Enter searches that dataset.
class TCmSpockEdit : public QLineEdit, public framework::DataAware
{
    Q_OBJECT

public:
    explicit TCmSpockEdit(QWidget* parent = nullptr);
    ~TCmSpockEdit() override;

    TCmDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TCmDataSource* source) { m_link.SetDataSource(source); }
    QString DataField() const { return QString::fromStdString(m_link.DataField()); }
    void SetDataField(const QString& field) { m_link.SetDataField(field.toStdString()); }
    TField* Field() const override { return m_link.Field(); }

    // Shows the field's display label and focuses this edit on its accelerator.
    QLabel* CaptionLabel() const { return m_captionLabel; }
    void SetCaptionLabel(QLabel* label);
    QColor FocusColor() const { return m_FocusColor; }
    void SetFocusColor(const QColor& colour) { m_FocusColor = colour; }

    // A key field asks its window to check the value when the user leaves it.
    bool KeyField() const { return m_KeyField; }
    void SetKeyField(bool keyField) { m_KeyField = keyField; }
    bool SaveEarly() const { return m_SaveEarly; }
    void SetSaveEarly(bool saveEarly) { m_SaveEarly = saveEarly; }

    // A Qt input mask ("000.000.000-00"); the text stored keeps the mask's literals.
    void SetEditMask(const QString& mask);
    static QString CpfMask() { return QStringLiteral("000.000.000-00"); }
    static QString CnpjMask() { return QStringLiteral("00.000.000/0000-00"); }

    TEditKind EditKind() const { return m_EditKind; }
    void SetEditKind(TEditKind kind) { m_EditKind = kind; }
    TCmDataSet* LookUpDataSet() const { return m_LookUpDataSet; }
    void SetLookUpDataSet(TCmDataSet* dataSet) { m_LookUpDataSet = dataSet; }
    QString LookUpKeyField() const { return m_LookUpKeyField; }
    void SetLookUpKeyField(const QString& field) { m_LookUpKeyField = field; }
    QString LookUpResultField() const { return m_LookUpResultField; }
    void SetLookUpResultField(const QString& field) { m_LookUpResultField = field; }
    // The fields the search offers, ";"-separated.
    QString LookUpShowFields() const { return m_LookUpShowFields; }
    void SetLookUpShowFields(const QString& fields) { m_LookUpShowFields = fields; }
    QString LookUpCaption() const { return m_LookUpCaption; }
    void SetLookUpCaption(const QString& caption) { m_LookUpCaption = caption; }
    // Where the lookup shows the result field of the matching record.
    QLabel* ResultLabel() const { return m_resultLabel; }
    void SetResultLabel(QLabel* label) { m_resultLabel = label; }
    // Opens the locate window over the lookup dataset; the chosen key becomes the field's value.
    bool Search();

    void UpdateRecord() override;
    // Shows the field's value again, dropping what was typed and not written.
    void Reload();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void TextEdited();
    bool TextIsEmpty() const;
    void ShowLookupResult();
    void Paint(bool focused);

    framework::FieldDataLink m_link;
    QPointer<QLabel> m_captionLabel;
    QColor m_FocusColor = QColor(255, 255, 204);
    bool m_KeyField = false;
    bool m_SaveEarly = false;
    bool m_dirty = false;
    bool m_loading = false;
    TEditKind m_EditKind = TEditKind::ekNone;
    TCmDataSet* m_LookUpDataSet = nullptr;
    QString m_LookUpKeyField;
    QString m_LookUpResultField;
    QString m_LookUpShowFields;
    QString m_LookUpCaption;
    QPointer<QLabel> m_resultLabel;
};
