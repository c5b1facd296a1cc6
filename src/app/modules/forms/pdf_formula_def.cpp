/*
 * Converts a formula entry between its JSON object and the struct: a missing or null member reads
 * as empty text, and a value of another kind raises an error that names its key.
 */
#include "modules/forms/pdf_formula_def.h"

#include "platform/app_error.h"

namespace vexo::forms {

namespace {

QString optionalText(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw platform::ConfigurationError(
            QStringLiteral("formulas: %1 ist kein Text").arg(QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

PdfFormulaDef PdfFormulaDef::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object())
        throw platform::ConfigurationError(QStringLiteral("formulas: Eintrag ist kein Objekt"));
    return {optionalText(json, "expression"), optionalText(json, "targetField")};
}

nlohmann::ordered_json PdfFormulaDef::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Both members are written even when empty, so an entry read with a null targetField comes
    // back as "".
    json["expression"] = expression.toStdString();
    json["targetField"] = targetField.toStdString();
    return json;
}

} // namespace vexo::forms
