#include "modules/vivevurududer/vexo_docs_settings.h"

#include <QDir>

#include "core/json_file.h"

namespace vexo::docs {

namespace {

using Json = nlohmann::ordered_json;

bool readKeys(const Json& doc, VexoDocsSettings& s) {
    auto text = [&](const char* key, QString& target) {
        if (!doc.contains(key) || doc[key].is_null())
            return true;
        if (!doc[key].is_string())
            return false;
        target = QString::fromStdString(doc[key].get<std::string>());
        return true;
    };
    auto flag = [&](const char* key, bool& target) {
        if (!doc.contains(key) || doc[key].is_null())
            return true;
        if (!doc[key].is_boolean())
            return false;
        target = doc[key].get<bool>();
        return true;
    };
    if (!text("arzt_folder", s.arztFolder) || !text("personal_folder", s.personalFolder)
        || !text("pvs_folder", s.pvsFolder) || !text("active_mode", s.activeMode))
        return false;
    if (doc.contains("refresh_interval_seconds") && !doc["refresh_interval_seconds"].is_null()) {
        if (!doc["refresh_interval_seconds"].is_number_integer())
            return false;
        s.refreshIntervalSeconds = doc["refresh_interval_seconds"].get<int>();
    }
    return flag("default_include_last_name", s.defaultIncludeLastName)
           && flag("default_include_first_name", s.defaultIncludeFirstName)
           && flag("default_include_dob", s.defaultIncludeDob)
           && flag("default_include_desc", s.defaultIncludeDesc);
}

} // namespace

void VexoDocsSettings::load(const platform::AppPaths& paths) {
    _configFile = paths.appSupportFile(QString::fromLatin1(kFileName));
    core::adoptLegacyFile(paths.appSupportFile(QString::fromLatin1(kLegacyFileName)), _configFile);
    if (const std::optional<Json> doc = core::readJsonFile(_configFile); doc && doc->is_object())
        readKeys(*doc, *this);
    const QDir documents(paths.documents);
    if (arztFolder.isEmpty())
        arztFolder = documents.filePath(QStringLiteral("Vexooffice/VexoDocs/Arzt"));
    if (personalFolder.isEmpty())
        personalFolder = documents.filePath(QStringLiteral("Vexooffice/VexoDocs/Personal"));
    if (pvsFolder.isEmpty())
        pvsFolder = documents.filePath(QStringLiteral("Vexooffice/VexoDocs/Dokumente_Export"));
}

void VexoDocsSettings::save() const {
    Json doc = Json::object();
    doc["arzt_folder"] = arztFolder.toStdString();
    doc["personal_folder"] = personalFolder.toStdString();
    doc["pvs_folder"] = pvsFolder.toStdString();
    doc["active_mode"] = activeMode.toStdString();
    doc["refresh_interval_seconds"] = refreshIntervalSeconds;
    doc["default_include_last_name"] = defaultIncludeLastName;
    doc["default_include_first_name"] = defaultIncludeFirstName;
    doc["default_include_dob"] = defaultIncludeDob;
    doc["default_include_desc"] = defaultIncludeDesc;
    core::writeJsonFile(_configFile, doc);
}

} // namespace vexo::docs
