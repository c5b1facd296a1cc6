#pragma once

#include <QString>

#include "platform/app_paths.h"

namespace vexo::docs {

// The document organizer's settings, kept in vexodocs.settings.json in the application-support folder.
struct VexoDocsSettings {
    static constexpr const char* kFileName = "vexodocs.settings.json";
    static constexpr const char* kLegacyFileName = "vivevurududer.settings.json";
    static constexpr int kDefaultRefreshIntervalSeconds = 2;

    QString arztFolder;
    QString personalFolder;
    QString pvsFolder;
    QString activeMode = QStringLiteral("arzt");
    int refreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
    bool defaultIncludeLastName = true;
    bool defaultIncludeFirstName = true;
    bool defaultIncludeDob = true;
    bool defaultIncludeDesc = true;
    QString _configFile;

    // Never fails: adopts an older file, keeps defaults for a missing or broken file and stops
    // reading at the first value of the wrong type; empty folders get their defaults.
    void load(const platform::AppPaths& paths);
    // Writes the whole file; throws when that fails.
    void save() const;
};

} // namespace vexo::docs
