#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "modules/phone/transcript.h"

namespace vexo::core {
struct CoreSettings;
}

namespace vexo::phone {

// What the practice system receives of a transcript: the free text of the FHIR observation and the
// GDT record 6310.
class TranscriptHandOverText {
public:
    static constexpr int kMaxPieceLength = 200;

    // "--- Sprachnachricht (Varodozed) vom dd.MM.yy HH:mm ---" (without " vom …" when undated).
    static QString messageHeading(const Transcript& transcript);
    static QString observationText(const Transcript& transcript);
    // The text split at line feeds, each line cut into pieces of at most kMaxPieceLength characters;
    // empty lines give none.
    static QStringList pieces(const QString& text);
    // The answer record (gdt::GdtAnswerRecord) in the configured code page: the sender lines of the
    // settings, the patient number, then the heading, the text and the notes as 6220 lines.
    static QByteArray gdtRecord(const Transcript& transcript, const QString& patientNumber,
                                const core::CoreSettings& settings);
};

} // namespace vexo::phone
