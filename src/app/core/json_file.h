#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::core {

// Reads a JSON document from a file; none when the file is missing, unreadable or no valid JSON.
std::optional<nlohmann::ordered_json> readJsonFile(const QString& path);
// Writes the document compact and in UTF-8 over the whole file, atomically; throws
// std::runtime_error with a German text when that fails.
void writeJsonFile(const QString& path, const nlohmann::ordered_json& document);
// Typed reads of one key of a settings document: a missing or null key leaves the target as it is
// and counts as read; a value of another type leaves it too and answers false, so the reader stops.
bool readJsonText(const nlohmann::ordered_json& doc, const char* key, QString& target);
bool readJsonFlag(const nlohmann::ordered_json& doc, const char* key, bool& target);
bool readJsonInt(const nlohmann::ordered_json& doc, const char* key, int& target);
// Copies an older settings file to its new name when only the older one exists; a failure is ignored.
void adoptLegacyFile(const QString& legacyPath, const QString& path);

} // namespace vexo::core
