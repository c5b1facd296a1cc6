#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::forms::tablet {

// A member of a JSON object read as text, as the tablet protocol reads its members: a text as it
// stands, any other value in its JSON form, a missing or null member as the empty text.
QString jsonText(const nlohmann::ordered_json& object, const char* key);

} // namespace vexo::forms::tablet
