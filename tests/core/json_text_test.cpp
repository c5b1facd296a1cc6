/*
 * Pins how jsonText turns a JSON value into a QString, both for a bare value and for a member
 * looked up by key. Text comes back without quotes, null as empty text, and numbers, booleans,
 * arrays and objects as compact JSON.
 */
#include <QString>

#include <gtest/gtest.h>

#include "core/json_file.h"

namespace vexo::core {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonText, OneRuleForEveryKindOfValue) {
    struct Row {
        Json value;
        const char* text;
    };
    // 18446744073709551615 is 2^64 - 1, so a detour through a signed integer or a double would
    // change its digits.
    const Row rows[] = {
        {Json(), ""},
        {Json("Müller"), "Müller"},
        {Json(""), ""},
        {Json(42), "42"},
        {Json(-7), "-7"},
        {Json(18446744073709551615ULL), "18446744073709551615"},
        {Json(2.5), "2.5"},
        {Json(true), "true"},
        {Json::array({1, "a"}), R"([1,"a"])"},
        {Json{{"k", nullptr}}, R"({"k":null})"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(jsonText(row.value), QString::fromUtf8(row.text)) << row.value.dump();
}

TEST(JsonText, AMemberMissingOrOfNoObjectIsEmpty) {
    const Json object = {{"text", "a"}, {"number", 3}, {"none", nullptr}};
    EXPECT_EQ(jsonText(object, "text"), QStringLiteral("a"));
    EXPECT_EQ(jsonText(object, "number"), QStringLiteral("3"));
    // QString treats a null and an empty string as equal, so these comparisons don't tell the two
    // apart.
    EXPECT_EQ(jsonText(object, "none"), QString());
    EXPECT_EQ(jsonText(object, "missing"), QString());
    // The array contains the string "text" but has no members, so the lookup yields empty text and
    // doesn't throw.
    EXPECT_EQ(jsonText(Json::array({"text"}), "text"), QString());
    EXPECT_EQ(jsonText(Json(), "text"), QString());
}

} // namespace
} // namespace vexo::core
