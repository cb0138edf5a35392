#pragma once

class QKeyEvent;
class QPushButton;
class QString;
class QWidget;

namespace framework {

// What the find windows share: the height of their rows, their buttons, Ctrl+Enter as "&OK".
constexpr int kRowHeight = 17;

QPushButton* Button(QWidget* parent, const QString& name, const QString& text);

bool IsCtrlEnter(const QKeyEvent* key);

} // namespace framework
