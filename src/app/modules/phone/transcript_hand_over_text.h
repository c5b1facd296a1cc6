#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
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
    // Field id and content of every line of the record, in order.
    static QList<QPair<QString, QString>>
    gdtFields(const Transcript& transcript, const QString& patientNumber, const core::CoreSettings& settings);
    // The record encoded line by line by the GDT utilities, in the configured code page.
    static QByteArray gdtRecord(const Transcript& transcript, const QString& patientNumber,
                                const core::CoreSettings& settings);
};

} // namespace vexo::phone
