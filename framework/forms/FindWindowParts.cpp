/*
 * Helpers the find windows share: a named button that does not take the dialog's Enter key, and
 * the Ctrl+Enter test.
 */
#include "framework/forms/FindWindowParts.h"

#include <QKeyEvent>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace framework {

QPushButton* Button(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

bool IsCtrlEnter(const QKeyEvent* key)
{
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // A key event whose text is a line feed also counts.
    return (enter && (key->modifiers() & Qt::ControlModifier)) || key->text() == u"\n"_s;
}

} // namespace framework
