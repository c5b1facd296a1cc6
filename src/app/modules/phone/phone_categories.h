#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace vexo::phone {

// The practice system's phone categories and how a caller's number goes into a Patient resource's
// telecom list: over an existing phone or fax entry, or appended as a new entry with its category.
class PhoneCategories {
public:
    static constexpr const char* kCategoryExtension =
        "https://fhir.t2med.de/fhir/StructureDefinition/FhirApiTelefonnummerKategorie";
    static constexpr const char* kDefaultLabel = "Mobil";

    struct Category {
        QString label;
        QString system;
        QString use;  // empty: none
        QString text; // written into the category extension
    };
    // An existing phone or fax entry of the resource.
    struct Existing {
        int position = 0;
        QString value;
        QString category;
        nlohmann::ordered_json entry;
    };

    static const QList<Category>& table();
    static std::optional<Category> byLabel(const QString& label);
    // The label of the table row with the entry's system, use and category text (compared in lower
    // case); else the category text, the use, or "Unbekannte Kategorie".
    static QString displayCategory(const nlohmann::ordered_json& entry);
    static QList<Existing> existingPhones(const nlohmann::ordered_json& patient);
    // The patient with the number put in: over the entry at position, or (position out of range) as a
    // new entry of the category label. Every other key and entry stays as it came.
    static nlohmann::ordered_json withNumber(const nlohmann::ordered_json& patient, const QString& number,
                                             int position, const QString& label);
};

} // namespace vexo::phone
