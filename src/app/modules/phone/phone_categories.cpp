/*
 * Maps the phone and fax entries of a Patient's telecom list to category labels and back through
 * one fixed table. Reading goes from existingPhones to displayCategory, which compares an entry
 * with the rows; writing goes from withNumber to byLabel, which picks the row for a new entry. The
 * position existingPhones reports is the one withNumber takes to overwrite an entry, so both must
 * be given the same telecom list. The patient passed in is not changed, as withNumber works on a
 * copy.
 */
#include "modules/phone/phone_categories.h"

#include "core/json_file.h"
#include "modules/phone/transcript.h"

namespace vexo::phone {

using Json = nlohmann::ordered_json;

namespace {} // namespace

// Rows can share system and use and differ only in text, as the three phone/mobile rows do.
// "Arbeit" is the one label whose text differs ("Dienstlich"). The list is built on the first
// call, so the returned reference stays valid.
const QList<PhoneCategories::Category>& PhoneCategories::table() {
    static const QList<Category> rows{
        {"Privat", "phone", "home", "Privat"},
        {"Mobil", "phone", "mobile", "Mobil"},
        {"Arbeit", "phone", "work", "Dienstlich"},
        {"Fax", "fax", "", "Fax"},
        {"Mobil privat", "phone", "mobile", "Mobil privat"},
        {"Mobil dienstlich", "phone", "mobile", "Mobil dienstlich"},
        {"Festnetz privat", "phone", "home", "Festnetz privat"},
        {"Festnetz dienstlich", "phone", "work", "Festnetz dienstlich"},
        {"Durchwahl dienstlich", "phone", "work", "Durchwahl dienstlich"},
        {"Fax privat", "fax", "home", "Fax privat"},
        {"Fax dienstlich", "fax", "work", "Fax dienstlich"},
    };
    return rows;
}

std::optional<PhoneCategories::Category> PhoneCategories::byLabel(const QString& label) {
    for (const Category& row : table())
        if (row.label == label)
            return row;
    return std::nullopt;
}

QString PhoneCategories::displayCategory(const Json& entry) {
    const QString use = core::jsonText(entry, "use");
    QString category;
    if (entry.is_object()) {
        const auto extensions = entry.find("extension");
        if (extensions != entry.end() && extensions->is_array()) {
            for (const Json& element : *extensions) {
                if (core::jsonText(element, "url") != QLatin1String(kCategoryExtension))
                    continue;
                const QString string = core::jsonText(element, "valueString");
                // The loop does not stop at a hit, so the last category extension counts;
                // valueCode serves only where valueString is empty.
                category = !string.isEmpty() ? string : core::jsonText(element, "valueCode");
            }
        }
    }
    const QString system = core::jsonText(entry, "system");
    for (const Category& row : table()) {
        // The text must match as well: phone, work and "dienstlich" gives "Arbeit", while phone,
        // home and no extension hits no row and falls through to "home".
        if (row.system == system && row.use == use && row.text.toLower() == category.toLower())
            return row.label;
    }
    if (!category.isEmpty())
        return category;
    if (!use.isEmpty())
        return use;
    return QStringLiteral("Unbekannte Kategorie");
}

QList<PhoneCategories::Existing> PhoneCategories::existingPhones(const Json& patient) {
    QList<Existing> out;
    if (!patient.is_object())
        return out;
    const auto telecom = patient.find("telecom");
    if (telecom == patient.end() || !telecom->is_array())
        return out;
    for (size_t i = 0; i < telecom->size(); ++i) {
        const Json& entry = (*telecom)[i];
        const QString system = core::jsonText(entry, "system");
        if (!entry.is_object() || (system != QLatin1String("phone") && system != QLatin1String("fax")))
            continue;
        const auto value = entry.find("value");
        const QString number = value == entry.end() || value->is_null() ? QStringLiteral("Unbekannte Nummer")
                                                                        : core::jsonText(*value);
        // The index counts the whole telecom list: with an e-mail entry first and a phone second,
        // the phone gets position 1.
        out.append({int(i), number, displayCategory(entry), entry});
    }
    return out;
}

Json PhoneCategories::withNumber(const Json& patient, const QString& number, int position,
                                 const QString& label) {
    Json answer = patient;
    Json telecom = Json::array();
    if (const auto it = patient.find("telecom"); it != patient.end() && it->is_array())
        telecom = *it;
    // A position of -1 or past the end appends. An unknown label then adds no entry, but the
    // telecom array is still written back.
    if (position < 0 || position >= int(telecom.size())) {
        const std::optional<Category> row = byLabel(label);
        if (row) {
            Json entry = Json::object();
            entry["system"] = row->system.toStdString();
            entry["value"] = number.toStdString();
            if (!row->use.isEmpty())
                entry["use"] = row->use.toStdString();
            if (!row->text.isEmpty())
                entry["extension"] = Json::array(
                    {Json{{"url", kCategoryExtension}, {"valueString", row->text.toStdString()}}});
            telecom.push_back(entry);
        }
    } else {
        // Only the value is replaced, so the use and category extension of the entry stay.
        Json& entry = telecom[size_t(position)];
        if (entry.is_object())
            entry["value"] = number.toStdString();
    }
    answer["telecom"] = telecom;
    return answer;
}

} // namespace vexo::phone
