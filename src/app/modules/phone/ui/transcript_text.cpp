/*
 * Walks the text once and copies it line by line, splitting lines longer than kLineChars. A text
 * within both limits comes out unchanged and with an empty note.
 */
#include "modules/phone/ui/transcript_text.h"

namespace vexo::phone::ui {

TranscriptText TranscriptText::forDisplay(const QString& full) {
    TranscriptText shown;
    const bool cut = full.size() > kShownChars;
    const QString text = cut ? full.left(kShownChars) : full;
    if (cut)
        shown.note =
            QStringLiteral("… gekürzt: nur die ersten %1 KB werden angezeigt").arg(kShownChars / 1024);
    // A break at a blank replaces that blank, so only hard breaks lengthen the text, by one
    // character per 2000 taken.
    shown.text.reserve(text.size() + text.size() / kLineChars + 1);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), i);
        const qsizetype lineEnd = newline < 0 ? text.size() : newline;
        if (lineEnd - i <= kLineChars) {
            shown.text += QStringView(text).mid(i, lineEnd - i);
            if (newline >= 0)
                shown.text += QLatin1Char('\n');
            i = lineEnd + 1;
            continue;
        }
        // Break at the last blank of the piece when there is one in its second half, else hard.
        qsizetype blank = i + kLineChars;
        while (blank > i + kLineChars / 2 && !text.at(blank - 1).isSpace())
            --blank;
        const bool atBlank = blank > i + kLineChars / 2;
        // A blank at offset 1990 ends the line there and is dropped, and the next piece starts at
        // 1991. A hard break drops nothing.
        const qsizetype end = atBlank ? blank - 1 : i + kLineChars;
        shown.text += QStringView(text).mid(i, end - i);
        shown.text += QLatin1Char('\n');
        i = atBlank ? end + 1 : end;
    }
    return shown;
}

} // namespace vexo::phone::ui
