/*
 * Checks that the JSON parser answers deeply nested input with an empty result and still reads an
 * ordinary patient.
 */
#include <gtest/gtest.h>

#include "core/fhir/fhir_json.h"

namespace vexo::fhir {
namespace {

TEST(FhirJsonDepthTest, AnAnswerNestedTooDeepIsNoJson) {
    const QString deep = QString(60000, QLatin1Char('[')) + QString(60000, QLatin1Char(']'));
    EXPECT_FALSE(fhirjson::parse(deep).has_value());
    // The brackets balance, so only depth can refuse it: 256 arrays inside one object make 257
    // levels.
    const QString bundle = QStringLiteral(R"({"resourceType":"Bundle","entry":)") +
                           QString(256, QLatin1Char('[')) + QString(256, QLatin1Char(']')) + QLatin1Char('}');
    EXPECT_FALSE(fhirjson::parse(bundle).has_value());
    const std::optional<Json> patient =
        fhirjson::parse(QStringLiteral(R"({"resourceType":"Patient","id":"7"})"));
    ASSERT_TRUE(patient.has_value());
    EXPECT_EQ(fhirjson::text(*patient, "id"), "7");
}

} // namespace
} // namespace vexo::fhir
