/*
 * Moves JSON between files, bytes and typed values. Reading goes through the file layer into
 * parseJson, which reports bad input as an empty optional, while writing throws on failure. The
 * takeJsonValue overloads check the JSON type before they assign, so a refused value leaves the
 * target alone; jsonText instead accepts every type. The overloads without a FileLayer make a
 * temporary one for the call.
 */
#include "core/json_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::core {

using Json = nlohmann::ordered_json;

std::optional<Json> parseJson(const QByteArray& bytes) {
    bool tooDeep = false;
    // The parser itself keeps its own stack; only the containers it is about to build are counted.
    const Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        // The parser passes the number of containers already open, so the outermost has depth 0:
        // 256 nested arrays pass, the 257th is refused.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            // Returning false only drops this container and parsing goes on, so without the flag
            // the caller would get a document with a part silently missing.
            tooDeep = true;
            return false;
        }
        return true;
    };
    // The last argument turns exceptions off: a syntax error yields a discarded value, tested
    // below.
    Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), limitDepth, false);
    if (tooDeep || document.is_discarded())
        return std::nullopt;
    return document;
}

std::optional<Json> readJsonFile(const platform::FileLayer& files, const QString& path) {
    const std::optional<QByteArray> bytes = files.read(path);
    return bytes ? parseJson(*bytes) : std::nullopt;
}

std::optional<Json> readJsonFile(const QString& path) {
    return readJsonFile(platform::FileLayer(), path);
}

void writeJsonFile(const platform::FileLayer& files, const QString& path, const Json& document,
                   FileAccess access) {
    // The whole text is built before the file is touched, so a string that is not valid UTF-8
    // makes dump() throw a json exception with the old file intact.
    const std::string text = document.dump();
    QString error;
    if (!files.writeAtomic(path, QByteArray::fromStdString(text), &error,
                           access == FileAccess::OwnerOnly ? platform::FileLayer::Access::OwnerOnly
                                                           : platform::FileLayer::Access::Default))
        throw platform::StorageError(QStringLiteral("Datei konnte nicht geschrieben werden: ") + path +
                                     QStringLiteral(" (") + error + QStringLiteral(")"));
}

void writeJsonFile(const QString& path, const Json& document, FileAccess access) {
    writeJsonFile(platform::FileLayer(), path, document, access);
}

bool restrictToOwner(const QString& path) {
    return platform::FileLayer().restrictToOwner(path);
}

void adoptLegacyFile(const QString& legacyPath, const QString& path) {
    const platform::FileLayer files;
    // Once the new file exists the older one is not copied again, so later changes are kept.
    if (files.stat(legacyPath).exists && !files.stat(path).exists)
        files.copy(legacyPath, path);
}

bool takeJsonValue(const Json& value, bool& target) {
    if (!value.is_boolean())
        return false;
    target = value.get<bool>();
    return true;
}

bool takeJsonValue(const Json& value, int& target) {
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    // A whole number beyond what an int holds is still a number: the nearest one an int holds.
    if (value.is_number_unsigned()) {
        // This case must come before is_number_integer(), which is also true for unsigned values:
        // read as int64, 18446744073709551615 would become -1 instead of the largest int.
        const auto u = value.get<std::uint64_t>();
        target = u > std::uint64_t(kMax) ? kMax : int(u);
        return true;
    }
    if (value.is_number_integer()) {
        target = int(std::clamp<std::int64_t>(value.get<std::int64_t>(), kMin, kMax));
        return true;
    }
    if (value.is_number_float()) {
        // The parser also stores whole numbers too big for 64 bits as doubles, so they end up here
        // and are clamped like the others.
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d)
            return false;
        // The limits are compared as doubles first, because casting a double outside the int range
        // is undefined.
        target = d <= double(kMin) ? kMin : d >= double(kMax) ? kMax : int(d);
        return true;
    }
    return false;
}

bool takeJsonValue(const Json& value, int& target, int min, int max) {
    // Clamped twice, first to int and then to the range: with 1..86400, 3000000000 becomes
    // 2147483647, then 86400. min must not exceed max.
    int number = 0;
    if (!takeJsonValue(value, number))
        return false;
    target = std::clamp(number, min, max);
    return true;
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
    // Collected apart from target, so ["a", 1] fails at the second item without leaving "a"
    // behind.
    QStringList list;
    for (const Json& item : value) {
        if (!item.is_string())
            return false;
        list << QString::fromStdString(item.get<std::string>());
    }
    target = list;
    return true;
}

QString jsonText(const Json& value) {
    if (value.is_null())
        return {};
    // Strings skip dump(), which would add quotes and escapes.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString jsonText(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? QString() : jsonText(*it);
}

} // namespace vexo::core
