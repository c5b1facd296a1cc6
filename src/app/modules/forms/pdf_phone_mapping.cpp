/*
 * Converts a phone mapping between its JSON object and the struct, starting from a default-built
 * mapping so that an incomplete entry still yields a usable one.
 */
#include "modules/forms/pdf_phone_mapping.h"

#include "core/json_file.h"
#include "modules/forms/pdf_form_config.h"
#include "platform/app_error.h"

namespace vexo::forms {

PdfPhoneMapping PdfPhoneMapping::fromJson(const nlohmann::ordered_json& json) {
    PdfPhoneMapping mapping;
    if (!json.is_object())
        throw platform::ConfigurationError(QStringLiteral("mapping_phones: Eintrag ist kein Objekt"));
    if (const auto it = json.find("pdfFieldName"); it != json.end() && !it->is_null())
        mapping.pdfFieldName = core::jsonText(*it);
    // Only absence or null keeps "Telefon (beliebig)"; a stored empty text goes through jsonText
    // like other values.
    if (const auto it = json.find("category"); it != json.end() && !it->is_null())
        mapping.category = core::jsonText(*it);
    return mapping;
}

nlohmann::ordered_json PdfPhoneMapping::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["pdfFieldName"] = pdfFieldName.toStdString();
    json["category"] = category.toStdString();
    return json;
}

} // namespace vexo::forms
