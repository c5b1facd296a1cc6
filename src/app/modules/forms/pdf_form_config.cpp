/*
 * Translates a form's configuration between JSON and PdfFormConfig. Reading goes through small
 * helpers that treat a missing key and a null alike and raise ConfigurationError for a value of
 * the wrong kind; the result count is the lenient exception and falls back to 0. Phone mappings
 * and formulas convert themselves, one array element at a time. Writing puts out each key that
 * reading looks for, defaults included.
 */
#include "modules/forms/pdf_form_config.h"

#include <algorithm>
#include <limits>

#include "core/json_file.h"
#include "platform/app_error.h"

namespace vexo::forms {

using nlohmann::ordered_json;

namespace {

// Points into `json`, which must outlive the result. Null means absent, so callers get their
// default for both.
const ordered_json* member(const ordered_json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

// Names the offending key in the message, as in "custom_name ist kein Text". Because it never
// returns, the callers can go on to use the value without another check.
[[noreturn]] void wrongKind(const char* key, const char* expected) {
    throw platform::ConfigurationError(QStringLiteral("Formularkonfiguration: %1 ist kein %2")
                                           .arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

// The fallback stands in for a missing or null key; an empty string in the JSON stays empty.
QString text(const ordered_json& json, const char* key, const QString& fallback = {}) {
    const ordered_json* value = member(json, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        wrongKind(key, "Text");
    return QString::fromStdString(value->get<std::string>());
}

// Null when the key is missing, so the caller's loop is skipped and its list stays empty.
const ordered_json* list(const ordered_json& json, const char* key) {
    const ordered_json* value = member(json, key);
    if (value && !value->is_array())
        wrongKind(key, "Liste");
    return value;
}

// An integer is taken as it is; anything else is parsed from its text form, 0 when that fails
// (so "3" gives 3 and 2.5 gives 0).
int resultsValue(const ordered_json& value) {
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // A number outside the range of int, such as 9999999999, gives 0 rather than a truncated
        // value.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return int(n);
        return 0;
    }
    bool ok = false;
    const int n = core::jsonText(value).toInt(&ok);
    return ok ? n : 0;
}

} // namespace

PdfFormConfig PdfFormConfig::fromJson(const ordered_json& json) {
    if (!json.is_object())
        throw platform::ConfigurationError(QStringLiteral("Formularkonfiguration ist kein Objekt"));
    PdfFormConfig config;

    // Must come before the results, whose default is counted from this list. Blank entries are
    // kept, because readFormValues pairs names with results by position.
    if (const ordered_json* fields = list(json, "export_fields"))
        for (const ordered_json& field : *fields)
            config.exportFields << core::jsonText(field);

    if (const ordered_json* results = member(json, "results")) {
        config.results = resultsValue(*results);
    } else {
        // Without a count, each name that is not blank stands for one result: "A", "B" and "" give
        // 2. An explicit 0 is not replaced by this count.
        config.results = int(std::count_if(config.exportFields.cbegin(), config.exportFields.cend(),
                                           [](const QString& f) { return !f.trimmed().isEmpty(); }));
    }
    // Covers both sources: a negative count becomes 0, and a long list of export fields cannot
    // exceed kMaxResults either.
    config.results = std::clamp(config.results, 0, kMaxResults);

    if (const ordered_json* printOnly = member(json, "print_only")) {
        if (!printOnly->is_boolean())
            wrongKind("print_only", "Wahrheitswert");
        config.printOnly = printOnly->get<bool>();
    }

    config.customName = text(json, "custom_name");
    config.aktenFormat = text(json, "akten_format");
    config.mappingLastName = text(json, "mapping_last_name");
    config.mappingFirstName = text(json, "mapping_first_name");
    config.mappingDob = text(json, "mapping_dob");
    config.mappingPatientId = text(json, "mapping_patient_id");
    config.mappingEmail = text(json, "mapping_email");
    // The one text with a default of its own; it applies when the key is missing or null, not when
    // the text is empty.
    config.mappingEmailCategory =
        text(json, "mapping_email_category", QString::fromUtf8(kDefaultEmailCategory));

    if (const ordered_json* phones = list(json, "mapping_phones"))
        for (const ordered_json& phone : *phones)
            config.mappingPhones << PdfPhoneMapping::fromJson(phone);

    if (const ordered_json* formulas = list(json, "formulas"))
        for (const ordered_json& formula : *formulas)
            config.formulas << PdfFormulaDef::fromJson(formula);

    if (const ordered_json* values = member(json, "field_values")) {
        if (!values->is_object())
            wrongKind("field_values", "Objekt");
        // ordered_json keeps the order of the keys, so fieldValues follows the order in the file.
        for (auto it = values->begin(); it != values->end(); ++it)
            config.fieldValues.append({QString::fromStdString(it.key()), core::jsonText(it.value())});
    }
    return config;
}

// Writes the count as it stands, so after a round trip `results` is explicit and no longer follows
// from the export fields. Empty lists are written as empty arrays, which read back as the same
// empty lists.
ordered_json PdfFormConfig::toJson() const {
    ordered_json json = ordered_json::object();
    json["print_only"] = printOnly;
    json["results"] = results;
    json["custom_name"] = customName.toStdString();
    json["akten_format"] = aktenFormat.toStdString();
    json["mapping_last_name"] = mappingLastName.toStdString();
    json["mapping_first_name"] = mappingFirstName.toStdString();
    json["mapping_dob"] = mappingDob.toStdString();
    json["mapping_patient_id"] = mappingPatientId.toStdString();
    json["mapping_email"] = mappingEmail.toStdString();
    json["mapping_email_category"] = mappingEmailCategory.toStdString();
    ordered_json phones = ordered_json::array();
    for (const PdfPhoneMapping& phone : mappingPhones)
        phones.push_back(phone.toJson());
    json["mapping_phones"] = std::move(phones);
    ordered_json formulaList = ordered_json::array();
    for (const PdfFormulaDef& formula : formulas)
        formulaList.push_back(formula.toJson());
    json["formulas"] = std::move(formulaList);
    ordered_json fields = ordered_json::array();
    for (const QString& field : exportFields)
        fields.push_back(field.toStdString());
    json["export_fields"] = std::move(fields);
    ordered_json values = ordered_json::object();
    // Names become object keys, so if a name occurs twice in fieldValues the later value replaces
    // the earlier one.
    for (const auto& [name, value] : fieldValues)
        values[name.toStdString()] = value.toStdString();
    json["field_values"] = std::move(values);
    return json;
}

} // namespace vexo::forms
