#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "platform/app_paths.h"

namespace vexo::documents {

// The document organizer's settings, kept in vexodocs.settings.json (core::SettingsFile); an older
// vivevurududer.settings.json is taken over.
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
    // The practice's own licensed ICD-10-GM SQLite file; blank: the catalog that comes with the program.
    QString icdCatalogFile;

    // Empty folders (zero length; blanks count as content) get their defaults under the documents
    // folder (not written back).
    void fillDefaultFolders(const platform::AppPaths& paths);

    static void readJson(const nlohmann::ordered_json& object, VexoDocsSettings& value);
    static nlohmann::ordered_json toJson(const VexoDocsSettings& value);

    bool operator==(const VexoDocsSettings&) const = default;
};

} // namespace vexo::documents
