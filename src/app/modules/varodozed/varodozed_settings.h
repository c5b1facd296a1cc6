#pragma once

#include <QString>
#include <QStringList>

#include "platform/app_paths.h"

namespace vexo::varodozed {

// The phone module's settings, kept in varodozed.settings.json in the application-support folder.
struct VarodozedSettings {
    static constexpr const char* kFileName = "varodozed.settings.json";
    static constexpr int kDefaultRefreshIntervalSeconds = 60;

    QString inputAudioDirectory;
    QString outputTextDirectory;
    int refreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
    // Transcripts opened on this installation; only grows.
    QStringList readTranscripts;
    QString _configFile;

    // Never fails: a missing or broken file keeps the defaults; reading stops at the first value of
    // the wrong type. Empty folders get their defaults under the documents folder.
    void load(const platform::AppPaths& paths);
    // Writes the whole file; throws when that fails.
    void save() const;
};

} // namespace vexo::varodozed
