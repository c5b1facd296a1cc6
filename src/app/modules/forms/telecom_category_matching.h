#pragma once

#include "core/fhir/vexoform_patient_fields.h"

#include <QList>
#include <QString>

#include <optional>

namespace vexo::forms {

// Lower case without blanks, underscores or hyphens: "Mobil privat", "mobil-privat" and "MOBIL_PRIVAT"
// all give "mobilprivat".
QString normalizePhoneCategoryKey(const QString& text);

// The trimmed number of the entry that fits a German category label best ("Mobil", "Festnetz
// dienstlich", "Telefon (beliebig)", ...), or nothing. The practice system's own category (ext,
// extCode) is the strongest evidence, the standard use the next; faxes and rows that allow it fall
// back to any fax or to a number without use. Missing keys count as empty.
std::optional<QString> getPhoneValueForCategory(const QList<fhir::TelecomEntry>& entries,
                                                const QString& category);

} // namespace vexo::forms
