#include "core/json_file.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/app_error.h"

namespace vexo::core {

using Json = nlohmann::ordered_json;

std::optional<Json> readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

void writeJsonFile(const QString& path, const Json& document) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const std::string text = document.dump();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw platform::StorageError(QStringLiteral("Datei konnte nicht geschrieben werden: ") + path +
                                     QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
}

void adoptLegacyFile(const QString& legacyPath, const QString& path) {
    if (QFileInfo::exists(legacyPath) && !QFileInfo::exists(path))
        QFile::copy(legacyPath, path);
}

bool takeJsonValue(const Json& value, bool& target) {
    if (!value.is_boolean())
        return false;
    target = value.get<bool>();
    return true;
}

bool takeJsonValue(const Json& value, int& target) {
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(kMax))
            return false;
        target = int(u);
        return true;
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < kMin || i > kMax)
            return false;
        target = int(i);
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < kMin || d > kMax)
            return false;
        target = int(d);
        return true;
    }
    return false;
}

bool takeJsonValue(const Json& value, QString& target) {
    if (!value.is_string())
        return false;
    target = QString::fromStdString(value.get<std::string>());
    return true;
}

bool takeJsonValue(const Json& value, QStringList& target) {
    if (!value.is_array())
        return false;
    QStringList list;
    for (const Json& item : value) {
        if (!item.is_string())
            return false;
        list << QString::fromStdString(item.get<std::string>());
    }
    target = list;
    return true;
}

} // namespace vexo::core
