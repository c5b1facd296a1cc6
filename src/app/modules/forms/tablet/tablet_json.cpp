/*
 * Reads one member of a JSON object as text: strings come without quotes, while 12 or true becomes
 * "12" or "true" through dump().
 */
#include "modules/forms/tablet/tablet_json.h"

namespace vexo::forms::tablet {

QString jsonText(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

} // namespace vexo::forms::tablet
