#pragma once

#include <QString>

namespace vexo::forms::editor {

// One formula row of the template editor.
struct CalculationRow {
    QString formula;
    // The cursor in the formula box; -1: no cursor (counts as the end of the text).
    int selectionStart = -1;
    int selectionEnd = -1;
    int target = -1; // index into the editor's fields; -1: none
    double result = 0;
};

} // namespace vexo::forms::editor
