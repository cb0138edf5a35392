#pragma once

#include "framework/controls/FieldDataLink.h"

#include <QComboBox>

class TCmDataSource;

// A list edit bound to a field: the user picks one of the items, the field stores the item's
// value ("1" shown as "Produção"). A stored value that is no item shows nothing selected.
class TCmComboBox : public QComboBox, public framework::DataAware
{
    Q_OBJECT

public:
    explicit TCmComboBox(QWidget* parent = nullptr);
    ~TCmComboBox() override;

    TCmDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TCmDataSource* source) { m_link.SetDataSource(source); }
    QString DataField() const { return QString::fromStdString(m_link.DataField()); }
    void SetDataField(const QString& field) { m_link.SetDataField(field.toStdString()); }
    TField* Field() const override { return m_link.Field(); }

    // `value` is what the field stores; the caption itself when empty.
    void AddItem(const QString& caption, const QString& value = {});

    void UpdateRecord() override { }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Reload();
    void UserChose(int index);

    framework::FieldDataLink m_link;
    bool m_loading = false;
};
