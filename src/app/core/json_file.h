#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vexo::core {

// Reads a JSON document from a file; none when the file is missing, unreadable or no valid JSON.
std::optional<nlohmann::ordered_json> readJsonFile(const QString& path);
// Writes the document compact and in UTF-8 over the whole file, atomically (the old file stays whole
// until the new one is complete); throws platform::StorageError when that fails.
void writeJsonFile(const QString& path, const nlohmann::ordered_json& document);
// Copies an older settings file to its new name when only the older one exists; a failure is ignored.
void adoptLegacyFile(const QString& legacyPath, const QString& path);

// Takes one JSON value of a settings file into its typed target; false, with the target untouched,
// when the JSON type does not fit. The one number rule of every settings file: an int takes a JSON
// integer in range, also one written with a zero fraction ("5433.0"), never "5432.5" or "5432".
bool takeJsonValue(const nlohmann::ordered_json& value, bool& target);
bool takeJsonValue(const nlohmann::ordered_json& value, int& target);
bool takeJsonValue(const nlohmann::ordered_json& value, QString& target);
bool takeJsonValue(const nlohmann::ordered_json& value, QStringList& target);

} // namespace vexo::core
