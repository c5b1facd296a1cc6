#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "core/ui/shell/dialog_parts.h"

namespace vexo::forms::ui {

// A wrapping label; role names its look in the style sheet ("muted", "warning", …), empty: none.
inline QLabel* roleLabel(const QString& text, const QString& role) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("role", role);
    return label;
}

// A named button that Enter does not press: only the dialog's own default button takes Enter.
inline QPushButton* button(const QString& text, const QString& objectName) {
    QPushButton* b = core::ui::shell::namedButton(text, objectName);
    b->setAutoDefault(false);
    return b;
}

} // namespace vexo::forms::ui
