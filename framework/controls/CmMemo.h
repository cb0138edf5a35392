/*
 * Declares the memo control, which keeps a field's text in a QPlainTextEdit, writes through its
 * FieldDataLink and reloads on the link's refresh.
 */
#pragma once

#include "framework/controls/FieldDataLink.h"

#include <QPlainTextEdit>

class TCmDataSource;

// A multi-line text bound to a field. Enter breaks the line here; Ctrl+Enter leaves the memo.
class TCmMemo : public QPlainTextEdit, public framework::DataAware
{
    Q_OBJECT

public:
    explicit TCmMemo(QWidget* parent = nullptr);
    ~TCmMemo() override;

    TCmDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TCmDataSource* source) { m_link.SetDataSource(source); }
    QString DataField() const { return QString::fromStdString(m_link.DataField()); }
    void SetDataField(const QString& field) { m_link.SetDataField(field.toStdString()); }
    TField* Field() const override { return m_link.Field(); }

    void UpdateRecord() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Reload();
    void UserTyped();

    framework::FieldDataLink m_link;
    bool m_loading = false;
    // Set by typing and cleared once the text is written or reloaded. While it is set in an edited
    // record, refreshes leave the text alone.
    bool m_dirty = false;
};
