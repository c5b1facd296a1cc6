/*
 * Collects a record in one growing byte buffer. Every line is encoded at the moment it is added,
 * so the order of calls is the order of lines, and the adders return the object itself so that
 * calls can be chained.
 */
#include "core/gdt/gdt_answer_record.h"

#include <utility>

#include "core/core_settings.h"
#include "core/gdt/gdt_utils.h"

namespace vexo::gdt {

GdtAnswerRecord::GdtAnswerRecord(QString encoding)
    : m_encoding(std::move(encoding)) {
    // Gives "01380006310" and CR LF: 4 characters of content plus 9 make the length 013.
    add(QStringLiteral("8000"), QStringLiteral("6310"));
}

GdtAnswerRecord& GdtAnswerRecord::add(const QString& fieldId, const QString& content) {
    m_bytes += createGdtLineBytes(fieldId, content, m_encoding);
    return *this;
}

GdtAnswerRecord& GdtAnswerRecord::addIf(bool enabled, const QString& fieldId, const QString& content) {
    // Only content of length zero is dropped here; blanks alone still make a line.
    if (enabled && !content.isEmpty())
        add(fieldId, content);
    return *this;
}

GdtAnswerRecord& GdtAnswerRecord::addSettingsHeader(const core::CoreSettings& settings) {
    addIf(settings.gdt_export_version_enabled, QStringLiteral("9218"), settings.gdt_version);
    addIf(settings.gdt_export_receiver_enabled, QStringLiteral("8315"), settings.gdt_receiver);
    addIf(settings.gdt_export_sender_enabled, QStringLiteral("8316"), settings.gdt_sender);
    addIf(settings.gdt_export_software_enabled, QStringLiteral("0102"), settings.gdt_software);
    addIf(settings.gdt_export_software_version_enabled, QStringLiteral("0103"),
          settings.gdt_software_version);
    return *this;
}

} // namespace vexo::gdt
