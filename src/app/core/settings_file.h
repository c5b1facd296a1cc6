#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <variant>

#include <QFile>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "platform/app_paths.h"

namespace vexo::core {

// The numbers an int setting may hold. A number outside is read as the nearest end and the reading
// goes on: one key out of range never costs the keys after it.
struct IntRange {
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();

    constexpr bool holds(int value) const { return value >= min && value <= max; }
};
// Seconds between two runs of a periodic task: at least one, at most a day (0 or less would run it
// without pause, more would overflow the timer's milliseconds).
inline constexpr IntRange kIntervalSeconds{1, 24 * 60 * 60};
// What a settings dialog says when the refresh interval typed there is outside kIntervalSeconds.
inline QString intervalRangeText() {
    return QStringLiteral("Das Refresh-Intervall muss zwischen %1 und %2 Sekunden liegen.")
        .arg(kIntervalSeconds.min)
        .arg(kIntervalSeconds.max);
}

// A whole decimal number as typed in a settings dialog (blanks around it and a sign allowed); one beyond
// what an int holds is the nearest one it holds. None for any other text.
inline std::optional<int> typedWholeNumber(const QString& text) {
    const QString typed = text.trimmed();
    const bool negative = typed.startsWith(QLatin1Char('-'));
    qsizetype at = negative || typed.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (at == typed.size())
        return std::nullopt;
    constexpr qint64 kBeyond = qint64(std::numeric_limits<int>::max()) + 2;
    qint64 value = 0;
    for (; at < typed.size(); ++at) {
        const char16_t c = typed.at(at).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = std::min(value * 10 + (c - u'0'), kBeyond);
    }
    return int(std::clamp<qint64>(negative ? -value : value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// One key of a settings file bound to the field of the settings value that holds it.
template <typename T> struct SettingsKey {
    const char* name;
    std::variant<bool T::*, int T::*, QString T::*, QStringList T::*> field;
    IntRange range = {}; // int fields only
};

// Takes the keys in their order: a missing or null key keeps the field as it is, an int outside its
// range is the nearest end of it; the first value of the wrong type ends the reading (false), so that
// key and the ones after it keep theirs.
template <typename T, std::size_t N>
bool readSettingsKeys(const nlohmann::ordered_json& document, const SettingsKey<T> (&keys)[N], T& value) {
    for (const SettingsKey<T>& key : keys) {
        const auto it = document.find(key.name);
        if (it == document.end() || it->is_null())
            continue;
        const bool taken = std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), int T::*>)
                    return takeJsonValue(*it, value.*member, key.range.min, key.range.max);
                else
                    return takeJsonValue(*it, value.*member);
            },
            key.field);
        if (!taken)
            return false;
    }
    return true;
}

// Adds the keys in their order to the object: texts as strings, lists of texts as arrays.
template <typename T, std::size_t N>
void writeSettingsKeys(nlohmann::ordered_json& object, const SettingsKey<T> (&keys)[N], const T& value) {
    for (const SettingsKey<T>& key : keys) {
        std::visit(
            [&](auto member) {
                using Field = std::remove_cvref_t<decltype(value.*member)>;
                if constexpr (std::is_same_v<Field, QString>) {
                    object[key.name] = (value.*member).toStdString();
                } else if constexpr (std::is_same_v<Field, QStringList>) {
                    nlohmann::ordered_json list = nlohmann::ordered_json::array();
                    for (const QString& item : value.*member)
                        list.push_back(item.toStdString());
                    object[key.name] = list;
                } else {
                    object[key.name] = value.*member;
                }
            },
            key.field);
    }
}

// A module's settings file in the application-support folder, named T::kFileName; when T names a
// T::kLegacyFileName, an older file of that name is taken over. T brings its own encoding:
//   static void readJson(const nlohmann::ordered_json& object, T& value);
//   static nlohmann::ordered_json toJson(const T& value, ...);
template <typename T> class SettingsFile {
public:
    explicit SettingsFile(const platform::AppPaths& paths)
        : m_path(paths.appSupportFile(QString::fromLatin1(T::kFileName)))
        , m_legacyPath(legacyPath(paths)) {}

    const QString& path() const { return m_path; }

    // Reads the file over value, which holds the defaults. Never fails: a missing, unreadable or
    // broken file leaves value as it is, and a value of the wrong type ends the reading there (a
    // number out of range does not).
    void read(T& value) const {
        if (!m_legacyPath.isEmpty())
            adoptLegacyFile(m_legacyPath, m_path);
        const std::optional<nlohmann::ordered_json> document = readJsonFile(m_path);
        if (!document || !document->is_object())
            return;
        try {
            T::readJson(*document, value);
        } catch (const nlohmann::ordered_json::exception&) {
            // What was read before the malformed part stays.
        }
    }

    // Writes the whole file, compact and atomically; throws platform::StorageError when that fails.
    template <typename... Extra> void write(const T& value, const Extra&... extra) const {
        writeJsonFile(m_path, T::toJson(value, extra...));
    }
    // The same for a file that still carries a secret: readable by its owner alone.
    template <typename... Extra> void writeOwnerOnly(const T& value, const Extra&... extra) const {
        writeJsonFile(m_path, T::toJson(value, extra...), FileAccess::OwnerOnly);
    }
    // Makes the file, and the older file it was taken over from, readable by the owner alone.
    void restrictToOwner() const {
        core::restrictToOwner(m_path);
        if (!m_legacyPath.isEmpty() && QFile::exists(m_legacyPath))
            core::restrictToOwner(m_legacyPath);
    }

private:
    static QString legacyPath(const platform::AppPaths& paths) {
        if constexpr (requires { T::kLegacyFileName; })
            return paths.appSupportFile(QString::fromLatin1(T::kLegacyFileName));
        else
            return {};
    }

    QString m_path;
    QString m_legacyPath;
};

} // namespace vexo::core
