#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

#include <nlohmann/json.hpp>

#include "modules/forms/pdf_formula_def.h"
#include "modules/forms/pdf_phone_mapping.h"

namespace vexo::forms {

// The configuration of one form, stored in config.json under the form's template key. Every reader
// and writer of those objects goes through fromJson/toJson, which fix the members and their order.
struct PdfFormConfig {
    static constexpr const char* kDefaultEmailCategory = "home";
    // A form has at most this many results; a larger stored number (a hand-edited file) is read as it.
    static constexpr int kMaxResults = 100;

    bool printOnly = false;
    int results = 0;
    QString customName;
    QString aktenFormat; // record text with {Ergebnis} or {Ergebnis1}, {Ergebnis2} …
    QString mappingLastName;
    QString mappingFirstName;
    QString mappingDob;
    QString mappingPatientId;
    QString mappingEmail;
    QString mappingEmailCategory = QString::fromUtf8(kDefaultEmailCategory);
    QList<PdfPhoneMapping> mappingPhones;
    QList<PdfFormulaDef> formulas;
    QStringList exportFields;
    // Field name → fixed text, in the order of the stored object.
    QList<std::pair<QString, QString>> fieldValues;

    // Throws platform::ConfigurationError when a member holds the wrong kind of value.
    static PdfFormConfig fromJson(const nlohmann::ordered_json& json);
    // All fourteen members, always, in their fixed order; nothing else.
    nlohmann::ordered_json toJson() const;

    bool operator==(const PdfFormConfig&) const = default;
};

} // namespace vexo::forms
