/*
 * Mirrors a bound field in a check box. Each link refresh ticks the box when the field's text
 * equals the true value. A user click puts the record into edit and writes the true or false text.
 */
#include "framework/controls/CmCheckBox.h"

TCmCheckBox::TCmCheckBox(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent)
    , m_link([this] { Reload(); })
{
    connect(this, &QCheckBox::clicked, this, &TCmCheckBox::UserToggled);
}

TCmCheckBox::~TCmCheckBox() = default;

void TCmCheckBox::SetValueForTrue(const QString& value)
{
    m_ValueForTrue = value;
    Reload();
}

void TCmCheckBox::SetValueForFalse(const QString& value)
{
    m_ValueForFalse = value;
    Reload();
}

void TCmCheckBox::Reload()
{
    m_loading = true;
    const TField* field = Field();
    setChecked(field && m_link.Active() && QString::fromStdString(field->AsString()) == m_ValueForTrue);
    m_loading = false;
}

void TCmCheckBox::UserToggled(bool checked)
{
    if (m_loading) {
        return;
    }
    // When the record cannot be put into edit, the tick returns to the stored state.
    if (!m_link.Edit()) {
        Reload();
        return;
    }
    m_link.Write(checked ? m_ValueForTrue : m_ValueForFalse);
}
