#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace vexo::forms {

// Reads the forms configuration file: UTF-8, one leading byte-order mark skipped, a JSON object.
// Nothing when the file is missing, unreadable or not a JSON object; the reason goes to *error.
std::optional<nlohmann::ordered_json> readFormsConfig(const QString& file, QString* error = nullptr);

} // namespace vexo::forms
