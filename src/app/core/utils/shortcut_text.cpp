/*
 * Builds shortcut text in one fixed order, so the same keys give the same string whichever was
 * pressed first; the key-event overload only settles which key counts and leaves the rest to the
 * other.
 */
#include "core/utils/shortcut_text.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>

namespace vexo::core::utils {

QString getKeyLabel(int key) {
    if (key == Qt::Key_Space || key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return {};
    return QKeySequence(key).toString(QKeySequence::PortableText).trimmed().toUpper();
}

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

QString buildShortcutString(int key, Qt::KeyboardModifiers modifiers) {
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Meta");
    const QString label = getKeyLabel(key);
    // An empty label would leave a trailing plus: Ctrl with the space bar gives "Ctrl", not
    // "Ctrl+".
    if (!label.isEmpty())
        parts << label;
    return parts.join(QLatin1Char('+'));
}

namespace {

// X11 and Wayland key codes (evdev + 8) of the digit row, "1" to "0".
constexpr quint32 kFirstDigitRowCode = 10;
constexpr quint32 kLastDigitRowCode = 19;

int digitRowKey(quint32 scanCode) {
    if (scanCode < kFirstDigitRowCode || scanCode > kLastDigitRowCode)
        return 0;
    // The 0 sits after 9 on the row but before 1 in Qt's codes, so it can't follow the sum: 12
    // gives Key_1 + 2 = Key_3, 19 gives Key_0.
    return scanCode == kLastDigitRowCode ? Qt::Key_0 : int(Qt::Key_1 + (scanCode - kFirstDigitRowCode));
}

} // namespace

QString buildShortcutString(const QKeyEvent& event) {
    int key = event.key();
    if (event.modifiers() & Qt::ShiftModifier) {
        // Zero means no digit-row key, and the key Qt reported stays.
        if (const int digit = digitRowKey(event.nativeScanCode()))
            key = digit;
    }
    return buildShortcutString(key, event.modifiers());
}

} // namespace vexo::core::utils
