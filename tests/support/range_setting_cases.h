#pragma once

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings_file.h"
#include "platform/app_paths.h"

namespace vexo::test {

// One value a practice (or an older version) may have left in an int setting that has a range.
struct RangeSettingCase {
    const char* name;
    QByteArray json;         // as it stands in the file
    std::optional<int> read; // what the reader makes of it; none: a wrong type, the reading ends there
};

inline std::vector<RangeSettingCase> rangeSettingCases(core::IntRange range) {
    const auto nearest = [range](long long n) {
        return int(std::clamp<long long>(n, range.min, range.max));
    };
    return {
        {"0", "0", nearest(0)},
        {"-1", "-1", nearest(-1)},
        {"above the maximum", QByteArray::number(qint64(range.max) + 1), range.max},
        {"above the int range", "4294967297", range.max}, // once read as 1
        {"below the int range", "-9223372036854775808", range.min},
        {"a whole number in exponent form", "1e300", range.max},
        {"text", "\"30\"", std::nullopt},
    };
}

// Writes the practice's settings with the ranged key set to each case, reads the file through the
// module's reader and writes it back: a number out of range is the nearest allowed one and every other
// key is the practice's; written back, the file holds the practice's values with the value read, and
// reading that gives the same again. A wrong type ends the reading at its key (`afterWrongType`: what
// the settings are then).
template <typename T>
void expectRangedKeyCostsNothingElse(const platform::AppPaths& paths, const T& practice, const char* key,
                                     int T::*field, core::IntRange range, const T& afterWrongType,
                                     std::function<nlohmann::ordered_json(const T&)> toJson) {
    const core::SettingsFile<T> file(paths);
    const nlohmann::ordered_json written = toJson(practice);
    for (const RangeSettingCase& c : rangeSettingCases(range)) {
        SCOPED_TRACE(std::string(T::kFileName) + ": " + c.name);
        nlohmann::ordered_json content = written;
        content[key] = nlohmann::ordered_json::parse(c.json.toStdString());
        {
            QFile out(file.path());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QByteArray::fromStdString(content.dump()));
        }
        T value;
        file.read(value);
        T expected = afterWrongType;
        if (c.read) {
            expected = practice;
            expected.*field = *c.read;
        }
        EXPECT_EQ(value.*field, expected.*field);
        EXPECT_TRUE(value == expected) << "another key lost its value";

        core::writeJsonFile(file.path(), toJson(value));
        QFile back(file.path());
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        const nlohmann::json saved = nlohmann::json::parse(back.readAll().toStdString());
        nlohmann::json wanted = nlohmann::json::parse(toJson(expected).dump());
        EXPECT_EQ(saved, wanted);
        if (c.read) {
            wanted = nlohmann::json::parse(written.dump());
            wanted[key] = *c.read;
            EXPECT_EQ(saved, wanted) << "written back: the practice's values with the one read";
        }
        T again;
        file.read(again);
        EXPECT_TRUE(again == value) << "read back";
    }
}

} // namespace vexo::test
