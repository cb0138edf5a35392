#pragma once

#include "framework/controls/FieldDataLink.h"

#include <QCheckBox>

class TCmDataSource;

// A check box bound to a field that stores its state as two texts ("T"/"F", "S"/"N"); any other
// stored value shows unchecked.
class TCmCheckBox : public QCheckBox, public framework::DataAware
{
    Q_OBJECT

public:
    explicit TCmCheckBox(const QString& caption = {}, QWidget* parent = nullptr);
    ~TCmCheckBox() override;

    TCmDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TCmDataSource* source) { m_link.SetDataSource(source); }
    QString DataField() const { return QString::fromStdString(m_link.DataField()); }
    void SetDataField(const QString& field) { m_link.SetDataField(field.toStdString()); }
    TField* Field() const override { return m_link.Field(); }

    const QString& ValueForTrue() const { return m_ValueForTrue; }
    void SetValueForTrue(const QString& value);
    const QString& ValueForFalse() const { return m_ValueForFalse; }
    void SetValueForFalse(const QString& value);

    // The state is written the moment the user changes it.
    void UpdateRecord() override { }

private:
    void Reload();
    void UserToggled(bool checked);

    framework::FieldDataLink m_link;
    QString m_ValueForTrue = QStringLiteral("T");
    QString m_ValueForFalse = QStringLiteral("F");
    bool m_loading = false;
};
