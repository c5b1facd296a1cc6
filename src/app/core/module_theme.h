#pragma once

#include <QColor>

namespace vexo::core {

// The seven colours that give one module its look: 0 blue (Varodozed), 1 grey (VexoMail),
// 2 green (VexoDocs), 3 orange (Vexoforms and the template editor).
struct ModuleTheme {
    QColor backgroundTint;
    QColor primary;
    QColor accent;
    QColor lightTint;
    QColor surface;
    QColor text;
    QColor mutedText;

    // Blue for any index outside 0..3.
    static const ModuleTheme& byIndex(int index);
};

// The colours of a message's kind, the same in every module.
struct StatusColours {
    QColor error;
    QColor errorTint;
    QColor success;
    QColor warning;
    QColor info;
    QColor warningTint; // amber behind dark text: a status that asks for attention

    static const StatusColours& standard();
};

} // namespace vexo::core
