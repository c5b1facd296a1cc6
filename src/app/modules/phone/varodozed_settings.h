#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "platform/app_paths.h"

namespace vexo::phone {

// The phone module's settings, kept in varodozed.settings.json (core::SettingsFile).
struct VarodozedSettings {
    static constexpr const char* kFileName = "varodozed.settings.json";
    static constexpr int kDefaultRefreshIntervalSeconds = 60;

    QString inputAudioDirectory;
    QString outputTextDirectory;
    int refreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
    // Transcripts opened on this installation; only grows.
    QStringList readTranscripts;

    // Empty folders get their defaults under the documents folder (not written back).
    void fillDefaultFolders(const platform::AppPaths& paths);
    static QString defaultOutputFolder(const platform::AppPaths& paths);

    static void readJson(const nlohmann::ordered_json& object, VarodozedSettings& value);
    static nlohmann::ordered_json toJson(const VarodozedSettings& value);

    bool operator==(const VarodozedSettings&) const = default;
};

} // namespace vexo::phone
