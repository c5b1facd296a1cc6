/*
 * Exercises SettingsFile with a small settings struct whose key table binds JSON keys to fields,
 * and beside it the parsing of typed numbers and the depth limit for JSON. The settings tests put
 * raw bytes into a temporary app support folder, load them through a fresh SettingsFile and
 * compare the fields. Fields that still hold the struct's defaults show which keys were not taken
 * over. Keys are read in table order, which decides what survives a value of the wrong type.
 */
#include <QDir>
#include <QFile>

#include "core/settings_file.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

namespace vexo::test {
namespace {

using Json = nlohmann::ordered_json;

// A settings value with one field of every kind a module settings file holds.
struct SampleSettings {
    // SettingsFile takes both names from the settings type. It reads and writes the first, and
    // turns to the second while the first doesn't exist.
    static constexpr const char* kFileName = "sample.settings.json";
    static constexpr const char* kLegacyFileName = "older.settings.json";

    // These initialisers are the defaults. A key that is missing, null or placed after a value of
    // the wrong type leaves its field as it stands here.
    QString folder = QStringLiteral("/default");
    int interval = 60;
    bool flag = true;
    QStringList ids;

    // One table drives both readJson and toJson, so an entry added to it is read and written
    // alike. The size is spelled out here and at the definition, and both must change together.
    static const core::SettingsKey<SampleSettings> kKeys[4];
    static void readJson(const Json& object, SampleSettings& value) {
        core::readSettingsKeys(object, kKeys, value);
    }
    static Json toJson(const SampleSettings& value) {
        Json object = Json::object();
        core::writeSettingsKeys(object, kKeys, value);
        return object;
    }
};

// The order matters twice: it is the order of the keys in the written file and the order of
// reading. If "interval" has the wrong type, "folder" has already been taken over, while "flag"
// and "ids" keep their defaults. The range holds a number to -10 to 1000 and doesn't end the
// reading.
const core::SettingsKey<SampleSettings> SampleSettings::kKeys[4] = {
    {"folder", &SampleSettings::folder},
    {"interval", &SampleSettings::interval, core::IntRange{-10, 1000}},
    {"flag", &SampleSettings::flag},
    {"ids", &SampleSettings::ids},
};

class SettingsFileTest : public ::testing::Test {
protected:
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper, not
    // the test that called it.
    void write(const char* name, const QByteArray& content) {
        QFile f(m_paths.paths().appSupportFile(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A file that can't be opened reads as empty bytes, so a missing file shows up as a failed
    // comparison in the test.
    QByteArray read(const char* name) {
        QFile f(m_paths.paths().appSupportFile(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Starts from a new value and a new SettingsFile, so nothing but the files on disk carries
    // over between two loads.
    SampleSettings load() {
        SampleSettings value;
        core::SettingsFile<SampleSettings>(m_paths.paths()).read(value);
        return value;
    }

    TempPaths m_paths;
};

TEST_F(SettingsFileTest, WritesCompactInKeyOrderAndReadsItBack) {
    core::SettingsFile<SampleSettings> file(m_paths.paths());
    EXPECT_EQ(file.path(), m_paths.paths().appSupportFile("sample.settings.json"));
    SampleSettings value;
    value.folder = QStringLiteral("/praxis/Müller \"A\"");
    value.interval = -3;
    value.flag = false;
    value.ids = {"a.json", "b.json"};
    file.write(value);
    EXPECT_EQ(
        read("sample.settings.json"),
        QByteArray(
            R"({"folder":"/praxis/Müller \"A\"","interval":-3,"flag":false,"ids":["a.json","b.json"]})"));
    const SampleSettings back = load();
    EXPECT_EQ(back.folder, value.folder);
    EXPECT_EQ(back.interval, -3);
    EXPECT_FALSE(back.flag);
    EXPECT_EQ(back.ids, value.ids);
    // The wildcard would also match a temporary file left beside the settings, so a count of 1
    // shows that writing leaves none under such a name.
    EXPECT_EQ(QDir(m_paths.paths().appSupport).entryList({"sample.settings.json*"}, QDir::Files).size(), 1);
}

TEST_F(SettingsFileTest, AnOlderFileIsCopiedOnlyWhileTheNewOneIsMissing) {
    write("older.settings.json", R"({"folder":"/alt"})");
    EXPECT_EQ(load().folder, "/alt");
    EXPECT_EQ(read("sample.settings.json"), QByteArray(R"({"folder":"/alt"})"));
    EXPECT_TRUE(QFile::exists(m_paths.paths().appSupportFile("older.settings.json")));

    // The first load has created sample.settings.json, so a later change to the older file no
    // longer has an effect.
    write("older.settings.json", R"({"folder":"/noch-aelter"})");
    EXPECT_EQ(load().folder, "/alt");
}

// Only a value of the wrong type ends the reading; a number out of range is the nearest end of it.
TEST_F(SettingsFileTest, WrongTypesEndTheReadingAtTheirKey) {
    // Rows give the file's content and the four fields it must lead to. In "int as text" the flag
    // stays true although the file says false, because it comes after the failing key. 4294967296
    // is 2^32 and would wrap to 0 in 32 bits; it must become 1000, and the reading goes on to the
    // flag.
    const struct {
        const char* name;
        QByteArray content;
        QString folder;
        int interval;
        bool flag;
        QStringList ids;
    } cases[] = {
        {"all read", R"({"folder":"/a","interval":5,"flag":false,"ids":["x"]})", "/a", 5, false, {"x"}},
        {"missing and null keep defaults", R"({"interval":null,"flag":false})", "/default", 60, false, {}},
        {"int as text", R"({"folder":"/a","interval":"5","flag":false})", "/a", 60, true, {}},
        {"int with a fraction", R"({"folder":"/a","interval":5.5,"flag":false})", "/a", 60, true, {}},
        {"whole number with a zero fraction", R"({"interval":5.0,"flag":false})", "/default", 5, false, {}},
        {"int below its range is its lowest",
         R"({"interval":-11,"flag":false,"ids":["x"]})",
         "/default",
         -10,
         false,
         {"x"}},
        {"int above its range is its highest",
         R"({"interval":1001,"flag":false})",
         "/default",
         1000,
         false,
         {}},
        {"int beyond the int range", R"({"interval":4294967296,"flag":false})", "/default", 1000, false, {}},
        {"int below the int range",
         R"({"interval":-9223372036854775808,"flag":false})",
         "/default",
         -10,
         false,
         {}},
        {"int beyond every integer", R"({"interval":1e300,"flag":false})", "/default", 1000, false, {}},
        {"bool as number", R"({"folder":"/a","flag":0,"ids":["x"]})", "/a", 60, true, {}},
        {"text as number", R"({"folder":7,"interval":5})", "/default", 60, true, {}},
        {"list with a number", R"({"flag":false,"ids":["x",1]})", "/default", 60, false, {}},
        {"list as text", R"({"ids":"x"})", "/default", 60, true, {}},
        {"not JSON", R"({"folder":"/a")", "/default", 60, true, {}},
        {"not an object", R"(["/a"])", "/default", 60, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("sample.settings.json", c.content);
        const SampleSettings value = load();
        EXPECT_EQ(value.folder, c.folder);
        EXPECT_EQ(value.interval, c.interval);
        EXPECT_EQ(value.flag, c.flag);
        // A list is taken whole or not at all: ["x",1] leaves ids empty and doesn't keep the "x".
        EXPECT_EQ(value.ids, c.ids);
    }
}

TEST(TypedWholeNumberTest, WholeDecimalNumbersOnlyHeldToTheIntRange) {
    // Space around the number and a leading sign are accepted, space inside it is not. Numbers
    // beyond int become the nearest limit, even one too long for 64 bits. The lowest int is
    // written as -2147483647 - 1 because the literal 2147483648 doesn't fit an int.
    const struct {
        const char* typed;
        std::optional<int> number;
    } cases[] = {
        {" 120 ", 120},
        {"+5", 5},
        {"-5", -5},
        {"0", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"99999999999999999999999999", 2147483647},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"zehn", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1 000", std::nullopt},
        {"\u0661\u0662", std::nullopt}, // digits of another script
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::typedWholeNumber(QString::fromUtf8(c.typed)), c.number) << c.typed;
}

TEST(JsonDepthTest, OutsideJsonNestedDeeperThanTheLimitIsRefused) {
    // nested(3, "[", "]") gives [[[]]], so the number of levels is the depth of the JSON.
    const auto nested = [](int levels, const char* open, const char* close) {
        return QByteArray(open).repeated(levels) + QByteArray(close).repeated(levels);
    };
    EXPECT_TRUE(core::parseJson(nested(core::kMaxJsonDepth, "[", "]")).has_value());
    EXPECT_FALSE(core::parseJson(nested(core::kMaxJsonDepth + 1, "[", "]")).has_value());
    // Plain repetition ends in {"a":} with no value in the innermost object. Replacing that with
    // {} makes the text valid without changing its depth.
    EXPECT_TRUE(
        core::parseJson(nested(core::kMaxJsonDepth, "{\"a\":", "}").replace("{\"a\":}", "{}")).has_value());
    // An answer of 120 KB nested 60,000 levels deep: refused, and nothing copies it recursively.
    const QByteArray attack = nested(60000, "[", "]");
    EXPECT_FALSE(core::parseJson(attack).has_value());
    EXPECT_FALSE(core::parseJson(nested(60000, "{\"k\":", "}")).has_value());
    EXPECT_FALSE(core::parseJson("{\"a\":").has_value());
    EXPECT_EQ(core::parseJson(R"({"a":[1,{"b":null}]})")->dump(), R"({"a":[1,{"b":null}]})");
}

TEST_F(SettingsFileTest, ADeeplyNestedFileKeepsTheDefaults) {
    write("sample.settings.json", "{\"folder\":\"/a\",\"ids\":" + QByteArray("[").repeated(60000) +
                                      QByteArray("]").repeated(60000) + "}");
    // "folder" is valid and comes first, yet it keeps its default: text nested too deeply is
    // refused as a whole, unlike a wrong type, which spares the keys before it.
    const SampleSettings value = load();
    EXPECT_EQ(value.folder, "/default");
}

TEST_F(SettingsFileTest, AFailedWriteThrowsStorageError) {
    // Creates a directory at the very path of the settings file, so the write can't put a file
    // there.
    ASSERT_TRUE(QDir().mkpath(m_paths.paths().appSupportFile("sample.settings.json")));
    core::SettingsFile<SampleSettings> file(m_paths.paths());
    EXPECT_THROW(file.write(SampleSettings()), platform::StorageError);
}

} // namespace
} // namespace vexo::test
