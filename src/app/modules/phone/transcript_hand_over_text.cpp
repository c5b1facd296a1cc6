/*
 * Turns a transcript into one text with line feeds and into the bytes of a GDT record, both made
 * of the same heading, trimmed body and optional notes. The record's body and notes pass through
 * pieces(), which limits their length; the observation text keeps its lines uncut. Nothing is
 * stored between calls.
 */
#include "modules/phone/transcript_hand_over_text.h"

#include "core/core_settings.h"
#include "core/gdt/gdt_answer_record.h"

namespace vexo::phone {

namespace {

const QString kNotesHeading = QStringLiteral("--- Notizen ---");

} // namespace

QString TranscriptHandOverText::messageHeading(const Transcript& t) {
    QString heading = QStringLiteral("--- Sprachnachricht (Varodozed)");
    if (t.messageTime)
        heading += QStringLiteral(" vom ") + t.messageTime->toString(QStringLiteral("dd.MM.yy HH:mm"));
    return heading + QStringLiteral(" ---");
}

QString TranscriptHandOverText::observationText(const Transcript& t) {
    QString text = messageHeading(t) + QLatin1Char('\n') + t.text.trimmed() + QLatin1Char('\n');
    if (!t.notes.isEmpty()) {
        text += QLatin1Char('\n') + kNotesHeading + QLatin1Char('\n');
        for (const TranscriptNote& note : t.notes)
            text += note.user + QStringLiteral(" um ") + formatNoteTime(note.timestamp) +
                    QStringLiteral(": ") + note.text + QLatin1Char('\n');
    }
    return text;
}

// With a limit of 200, a line of 450 characters gives pieces of 200, 200 and 50. An empty line
// never enters the inner loop.
QStringList TranscriptHandOverText::pieces(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        for (qsizetype at = 0; at < line.size(); at += kMaxPieceLength)
            out << line.mid(at, kMaxPieceLength);
    }
    return out;
}

QByteArray TranscriptHandOverText::gdtRecord(const Transcript& t, const QString& number,
                                             const core::CoreSettings& s) {
    gdt::GdtAnswerRecord record(s.gdt_encoding);
    record.addSettingsHeader(s).add(QStringLiteral("3000"), number);
    const QString text = QStringLiteral("6220");
    record.add(text, messageHeading(t));
    for (const QString& piece : pieces(t.text.trimmed()))
        record.add(text, piece);
    if (!t.notes.isEmpty()) {
        // Added directly because pieces() would drop an empty line, and with it the gap before the
        // notes.
        record.add(text, QString());
        record.add(text, kNotesHeading);
        for (const TranscriptNote& note : t.notes) {
            const QString prefix = note.user + QStringLiteral(" um ") +
                                   formatNoteTime(note.timestamp, QStringLiteral("HH:mm")) +
                                   QStringLiteral(": ");
            // The prefix is cut together with the note, so it counts towards the piece length.
            // Further lines of a note follow without a prefix.
            for (const QString& piece : pieces(prefix + note.text))
                record.add(text, piece);
        }
    }
    return record.bytes();
}

} // namespace vexo::phone
