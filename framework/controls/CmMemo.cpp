/*
 * Binds a plain-text editor to a field. Each typed change puts the record into edit and writes the
 * whole text. Link refreshes reload the text unless unwritten typing is pending in an edited
 * record. The editor starts read-only until a reload finds a writable field.
 */
#include "framework/controls/CmMemo.h"

#include <QKeyEvent>

TCmMemo::TCmMemo(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_link([this] {
        if (!(m_dirty && m_link.Editing())) {
            Reload();
        }
    })
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &TCmMemo::UserTyped);
    setReadOnly(true);
}

TCmMemo::~TCmMemo() = default;

void TCmMemo::Reload()
{
    m_loading = true;
    const TField* field = Field();
    const bool shown = field && m_link.Active() && !m_link.DataSet()->IsEmpty();
    setPlainText(shown ? QString::fromStdString(field->AsString()) : QString());
    setReadOnly(!field || !m_link.Active() || field->ReadOnly());
    m_dirty = false;
    m_loading = false;
}

void TCmMemo::UserTyped()
{
    if (m_loading) {
        return;
    }
    m_dirty = true; // before the edit's notification, which would reload the text otherwise
    if (!m_link.Edit()) {
        Reload();
        return;
    }
    UpdateRecord();
}

void TCmMemo::UpdateRecord()
{
    if (!m_dirty) {
        return;
    }
    // When the record is no longer in edit, the pending text is dropped, not written.
    if (m_link.Editing()) {
        m_link.Write(toPlainText());
    }
    m_dirty = false;
}

void TCmMemo::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        focusNextChild();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TCmMemo::focusOutEvent(QFocusEvent* event)
{
    // Leaving the memo writes whatever typing is still pending.
    QPlainTextEdit::focusOutEvent(event);
    UpdateRecord();
}
