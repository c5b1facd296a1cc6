#pragma once

#include <QString>

namespace vexo::phone::ui {

// A transcript's text as the detail pane shows it. Laying out one line of a megabyte takes the text
// view minutes, so long lines are broken into lines it lays out at once, and only the beginning of
// a very long text is shown, with a note saying so.
class TranscriptText {
public:
    static constexpr qsizetype kShownChars = 256 * 1024;
    static constexpr qsizetype kLineChars = 2000;

    QString text;
    QString note; // empty when the whole text is shown

    static TranscriptText forDisplay(const QString& text);
};

} // namespace vexo::phone::ui
