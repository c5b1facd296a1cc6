#pragma once

#include <QByteArray>
#include <QString>

namespace vexo::core {
struct CoreSettings;
}

namespace vexo::gdt {

// The one builder of the record a module hands to the practice system (record type 6310, "Daten
// einer Untersuchung übermitteln"): it starts with 8000 6310, each further line is added in the order
// the caller gives, and every line is formed and encoded as createGdtLineBytes does (umlauts spelled
// out, control characters blanked, long content continued in further lines of its field).
class GdtAnswerRecord {
public:
    // encoding as the core setting gdt_encoding names it: "1" code page 437, anything else Latin-1.
    explicit GdtAnswerRecord(QString encoding);

    GdtAnswerRecord& add(const QString& fieldId, const QString& content);
    // The line only when enabled and content is not empty.
    GdtAnswerRecord& addIf(bool enabled, const QString& fieldId, const QString& content);
    // The sender lines the core settings switch on, in this order: 9218 GDT version, 8315 receiver,
    // 8316 sender, 0102 software, 0103 software version; each only when switched on and not empty.
    GdtAnswerRecord& addSettingsHeader(const core::CoreSettings& settings);

    const QByteArray& bytes() const { return m_bytes; }

private:
    QString m_encoding;
    QByteArray m_bytes;
};

} // namespace vexo::gdt
