#include "modules/phone/transcript_hand_over_text.h"

#include "core/core_settings.h"
#include "core/gdt/gdt_utils.h"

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

QStringList TranscriptHandOverText::pieces(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        for (qsizetype at = 0; at < line.size(); at += kMaxPieceLength)
            out << line.mid(at, kMaxPieceLength);
    }
    return out;
}

QList<QPair<QString, QString>> TranscriptHandOverText::gdtFields(const Transcript& t, const QString& number,
                                                                 const core::CoreSettings& s) {
    QList<QPair<QString, QString>> fields{{QStringLiteral("8000"), QStringLiteral("6310")}};
    const auto optional = [&fields](bool enabled, const char* id, const QString& value) {
        if (enabled && !value.isEmpty())
            fields.append({QString::fromLatin1(id), value});
    };
    optional(s.gdt_export_version_enabled, "9218", s.gdt_version);
    optional(s.gdt_export_receiver_enabled, "8315", s.gdt_receiver);
    optional(s.gdt_export_sender_enabled, "8316", s.gdt_sender);
    optional(s.gdt_export_software_enabled, "0102", s.gdt_software);
    optional(s.gdt_export_software_version_enabled, "0103", s.gdt_software_version);
    fields.append({QStringLiteral("3000"), number});
    const QString text = QStringLiteral("6220");
    fields.append({text, messageHeading(t)});
    for (const QString& piece : pieces(t.text.trimmed()))
        fields.append({text, piece});
    if (!t.notes.isEmpty()) {
        fields.append({text, QString()});
        fields.append({text, kNotesHeading});
        for (const TranscriptNote& note : t.notes) {
            const QString prefix = note.user + QStringLiteral(" um ") +
                                   formatNoteTime(note.timestamp, QStringLiteral("HH:mm")) +
                                   QStringLiteral(": ");
            for (const QString& piece : pieces(prefix + note.text))
                fields.append({text, piece});
        }
    }
    return fields;
}

QByteArray TranscriptHandOverText::gdtRecord(const Transcript& t, const QString& number,
                                             const core::CoreSettings& s) {
    QByteArray record;
    for (const auto& [id, content] : gdtFields(t, number, s))
        record += gdt::createGdtLineBytes(id, content, s.gdt_encoding);
    return record;
}

} // namespace vexo::phone
