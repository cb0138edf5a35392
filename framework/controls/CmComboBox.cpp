/*
 * Binds a combo box's choice to a field through item data. Reloading selects the item whose data
 * equals the field's text, and enables the box only for an active, writable field. A user's pick
 * puts the record into edit and writes that item's data.
 */
#include "framework/controls/CmComboBox.h"

#include <QKeyEvent>

TCmComboBox::TCmComboBox(QWidget* parent)
    : QComboBox(parent)
    , m_link([this] { Reload(); })
{
    connect(this, &QComboBox::activated, this, &TCmComboBox::UserChose);
}

TCmComboBox::~TCmComboBox() = default;

void TCmComboBox::AddItem(const QString& caption, const QString& value)
{
    m_loading = true;
    addItem(caption, value.isEmpty() ? caption : value);
    m_loading = false;
    // A new item can make the stored value findable, so the selection is worked out again after
    // adding.
    Reload();
}

void TCmComboBox::Reload()
{
    m_loading = true;
    const TField* field = Field();
    const bool shown = field && m_link.Active() && !m_link.DataSet()->IsEmpty();
    setCurrentIndex(shown ? findData(QString::fromStdString(field->AsString())) : -1);
    setEnabled(field && m_link.Active() && !field->ReadOnly());
    m_loading = false;
}

void TCmComboBox::UserChose(int index)
{
    if (m_loading) {
        return;
    }
    if (index < 0 || !m_link.Edit()) {
        Reload();
        return;
    }
    m_link.Write(itemData(index).toString());
}

void TCmComboBox::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        showPopup();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}
