#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::forms {

// Reads the forms configuration file: UTF-8 with one leading byte-order mark skipped (Latin-1 of
// older installations), a JSON object. Nothing when the file is missing, unreadable or not a JSON object; the
// reason goes to *error. The file lies in a folder named by a setting: call on the file worker.
std::optional<nlohmann::ordered_json> readFormsConfig(const platform::FileLayer& files, const QString& file,
                                                      QString* error = nullptr);

// Writes the whole configuration: UTF-8, four-space indent, atomically (the old file stays whole
// until the new one is complete), creating the folder when missing. Returns the file's new
// modification time; throws platform::StorageError with the reason when the write fails.
// Call on the file worker.
QDateTime writeFormsConfig(const platform::FileLayer& files, const QString& file,
                           const nlohmann::ordered_json& config);

// config.json as an editor of the whole file loads it. A missing file is an empty configuration;
// a file that cannot be read or holds no JSON object is Failed, and nobody may write over it (its
// content would be lost). UTF-8 with one leading byte-order mark skipped, else Latin-1.
struct FormsConfigLoad {
    enum class State { Missing, Loaded, Failed };
    State state = State::Missing;
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    QString error; // why it failed
};
// Call on the file worker.
FormsConfigLoad loadFormsConfigForEdit(const platform::FileLayer& files, const QString& file);

} // namespace vexo::forms
