#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core {

// How deep JSON from outside (practice-system answers, settings, sidecars, imported configurations) may
// nest. Every document we read stays within a dozen levels; a deeper one is refused before a recursive
// copy or dump of it could exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// Parses JSON from outside; none when it is no valid JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::ordered_json> parseJson(const QByteArray& bytes);

// Reads a JSON document from a file; none when the file is missing, unreadable, no valid JSON or
// nested too deep.
std::optional<nlohmann::ordered_json> readJsonFile(const QString& path);
// The same through the file layer, for files in folders from settings (call on the file worker).
std::optional<nlohmann::ordered_json> readJsonFile(const platform::FileLayer& files, const QString& path);
// Who may read a file we write: OwnerOnly for a file that still carries a secret.
enum class FileAccess { Default, OwnerOnly };

// Writes the document compact and in UTF-8 over the whole file, atomically (the old file stays whole
// until the new one is complete); throws platform::StorageError when that fails. With OwnerOnly the new
// file is readable by its owner alone before it takes the name.
void writeJsonFile(const QString& path, const nlohmann::ordered_json& document,
                   FileAccess access = FileAccess::Default);
void writeJsonFile(const platform::FileLayer& files, const QString& path,
                   const nlohmann::ordered_json& document, FileAccess access = FileAccess::Default);
// Makes an existing file readable and writable by its owner alone; false when that fails.
bool restrictToOwner(const QString& path);
// Copies an older settings file to its new name when only the older one exists; a failure is ignored.
void adoptLegacyFile(const QString& legacyPath, const QString& path);

// Takes one JSON value of a settings file into its typed target; false, with the target untouched,
// when the JSON type does not fit. The one number rule of every settings file: an int takes a JSON
// whole number, also one written with a zero fraction ("5433.0"), never "5432.5" or "5432"; a number
// beyond what an int holds is the nearest one it holds.
bool takeJsonValue(const nlohmann::ordered_json& value, bool& target);
bool takeJsonValue(const nlohmann::ordered_json& value, int& target);
// The same, a number outside min..max being the nearest end of it.
bool takeJsonValue(const nlohmann::ordered_json& value, int& target, int min, int max);
bool takeJsonValue(const nlohmann::ordered_json& value, QString& target);
bool takeJsonValue(const nlohmann::ordered_json& value, QStringList& target);

// The one rule for a JSON value read where text is expected: a text as it stands, null as the empty
// text, any other value in its JSON form (2 → "2", 2.5 → "2.5", true → "true", arrays and objects as
// written).
QString jsonText(const nlohmann::ordered_json& value);
// The same for a member of an object; the empty text when there is no such member or value is no
// object.
QString jsonText(const nlohmann::ordered_json& object, const char* key);

} // namespace vexo::core
