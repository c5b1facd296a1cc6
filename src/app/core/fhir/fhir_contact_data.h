#pragma once

#include <QString>

#include "core/fhir/fhir_json.h"
#include "core/fhir/vexoform_result.h"

namespace vexo::fhir {

// The contact points of a Patient resource: what counts as a stored number, and how new numbers and
// an e-mail address are merged into the telecom list.
namespace contactdata {

// The category label and code of a telecom element from the practice system's category extension,
// read from its own extensions, else from those of its "_use"; both stay untouched when none has one.
void telecomCategory(const Json& element, QString& label, QString& code);

// A contact value as stored: trimmed; "-" (the placeholder of empty fields) counts as none.
QString cleanContactValue(const QString& value);

// Whether the resource holds a telecom entry of exactly this system ("phone", "email") whose value
// is not empty after cleanContactValue. The one rule for "has a phone" and "has an e-mail".
bool hasContact(const Json& resource, const QString& system);
inline bool hasPhone(const Json& resource) {
    return hasContact(resource, QStringLiteral("phone"));
}
inline bool hasEmail(const Json& resource) {
    return hasContact(resource, QStringLiteral("email"));
}

// German mobile numbers: the digits begin with 01, 491 or 00491.
bool isMobileNumber(const QString& number);

// meta.versionId, the part after the last "/_history/" when it holds one; empty when missing.
QString versionTag(const Json& resource);
// The weak entity tag of a version: W/"7".
QByteArray ifMatch(const QString& version);

// Trimmed, lower case, without whitespace, "_" and "-": "Mobil privat" and "mobilprivat" are one.
QString normalizedLabel(const QString& label);

struct TelecomMerge {
    Json telecom = Json::array();
    bool changed = false;
};

// The telecom list with the numbers (by contact category label, in order) and the e-mail merged in:
// an entry of the label's category gets the new value, else one is appended. Entries are never
// removed or reordered; labels of no known category are skipped.
TelecomMerge mergeTelecom(const Json& telecom, const PhoneNumbersByLabel& numbers, const QString& email);

} // namespace contactdata

} // namespace vexo::fhir
