#include "core/json_file.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vexo::core {

std::optional<nlohmann::ordered_json> readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

void writeJsonFile(const QString& path, const nlohmann::ordered_json& document) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const std::string text = document.dump();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw std::runtime_error(
            (QStringLiteral("Datei konnte nicht geschrieben werden: ") + path).toStdString());
}

void adoptLegacyFile(const QString& legacyPath, const QString& path) {
    if (QFileInfo::exists(legacyPath) && !QFileInfo::exists(path))
        QFile::copy(legacyPath, path);
}

namespace {
bool present(const nlohmann::ordered_json& doc, const char* key) {
    return doc.contains(key) && !doc[key].is_null();
}
} // namespace

bool readJsonText(const nlohmann::ordered_json& doc, const char* key, QString& target) {
    if (!present(doc, key))
        return true;
    if (!doc[key].is_string())
        return false;
    target = QString::fromStdString(doc[key].get<std::string>());
    return true;
}

bool readJsonFlag(const nlohmann::ordered_json& doc, const char* key, bool& target) {
    if (!present(doc, key))
        return true;
    if (!doc[key].is_boolean())
        return false;
    target = doc[key].get<bool>();
    return true;
}

bool readJsonInt(const nlohmann::ordered_json& doc, const char* key, int& target) {
    if (!present(doc, key))
        return true;
    if (!doc[key].is_number_integer())
        return false;
    target = doc[key].get<int>();
    return true;
}

} // namespace vexo::core
