#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::forms {

// A formula of the template editor and the field that receives its value.
struct PdfFormulaDef {
    QString expression;
    QString targetField;

    // Throws platform::ConfigurationError when a member is neither text nor null.
    static PdfFormulaDef fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const PdfFormulaDef&) const = default;
};

} // namespace vexo::forms
