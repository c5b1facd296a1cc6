#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::forms {

// A form field that receives (and reports back) the patient's phone number of one contact category.
struct PdfPhoneMapping {
    static constexpr const char* kDefaultCategory = "Telefon (beliebig)";

    QString pdfFieldName;
    QString category = QString::fromUtf8(kDefaultCategory);

    // Members present and not null are taken in their text form; others keep the defaults.
    static PdfPhoneMapping fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const PdfPhoneMapping&) const = default;
};

} // namespace vexo::forms
