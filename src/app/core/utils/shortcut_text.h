#pragma once

#include <QString>
#include <Qt>

class QKeyEvent;

namespace vexo::core::utils {

// The printed label of a key, trimmed and in upper case ("G", "1", "F5"); empty for a key without
// one (the space bar).
QString getKeyLabel(int key);
// Control, Shift, Alt, Meta (also AltGr and the Super keys) and Caps Lock.
bool isModifierKey(int key);
// "Ctrl", "Alt", "Shift", "Meta" as held, then the key's label, joined by "+"; for example
// "Ctrl+Shift+G", "Alt+Meta+F5", "F9".
QString buildShortcutString(int key, Qt::KeyboardModifiers modifiers);
// The same for a key press. With Shift held, a key of the digit row counts as its digit, not as the
// character the layout puts on it ("Ctrl+Shift+1", never "Ctrl+Shift+!"), so a stored shortcut
// means the same keys on every keyboard layout.
QString buildShortcutString(const QKeyEvent& event);

} // namespace vexo::core::utils
