/*
 * Pins down what FormulaEvaluator::evaluate returns for a formula text, with no object or state
 * kept between calls. A table covers precedence, chaining, logic, functions and the lenient
 * reading of broken input, where the usual outcome is a number rather than an error. Further tests
 * cover extreme nesting, exact number reading and the QString overload.
 */
#include "modules/forms/editor/formula_evaluator.h"

#include <gtest/gtest.h>

#include <string>

namespace vexo::forms::editor {
namespace {

// why: for a row whose value surprises, the rule it shows; printed when the row fails.
struct FormulaCase {
    const char* formula;
    double value;
    // Empty by default, never null, because the failure message looks at its first character to
    // decide on the parentheses.
    const char* why = "";
};

TEST(FormulaEvaluator, Table) {
    const FormulaCase cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"10/4", 2.5},
        {"5/0", 0, "division by zero gives 0, never infinity"},
        {"5/-0", 0, "division by zero gives 0, also by minus zero"},
        {"8-3-2", 3},
        {"-2*3", -6},
        {"2*-3", -6},
        {"1 < 2 < 3", 1, "comparisons chain from the left: (1 < 2) is 1, and 1 < 3"},
        {"3 > 2 > 1", 0, "comparisons chain from the left: (3 > 2) is 1, and 1 > 1 is not"},
        {"1 == 1.0", 1},
        {"2 != 2", 0},
        {"1 && 0", 0},
        {"0 && 1 OR 1", 1, "AND binds closer than OR"},
        {"1 and 0", 0, "keywords in any letter case"},
        {"0 OR 2", 1, "a logical result is 0 or 1, not the operand"},
        {"max(3, 7)", 7},
        {"MIN(3 7)", 3, "the comma between arguments may be left out"},
        {"IF(1 > 2, 10, 20)", 20},
        {"IF(0.5, 1, 2)", 1, "any condition other than 0 is true"},
        {"(1+2", 3, "a missing closing parenthesis is forgiven"},
        {"1.2.3", 0, "a run of digits and points with two points is malformed, never 1.2"},
        {".", 0, "a point alone is no number"},
        {"3 4", 3, "text after the first complete expression is ignored"},
        {"abc", 0, "what is no number reads as 0"},
        {"", 0, "an empty formula reads as 0"},
        {"1 + ", 1, "a missing operand reads as 0"},
        {"2 <= 2", 1},
        {"3 >= 4", 0},
        {"1 || 0", 1},
        {"\t2\n*\r3 ", 6, "tabs and line breaks are blanks"},
        {"5.", 5, "a number may end in its point"},
        {"1e5", 1, "no exponents: the digit run ends at \"e\" and the rest is ignored"},
        {"MAXIMUM(1,2)", 0,
         "keywords need no word boundary: MAX, then no parenthesis, so both arguments read as 0"},
        {"-(-2)", 2},
        {"3 - -2", 5},
        {"0.1 + 0.2 > 0.3", 1, "binary floating point: 0.1 + 0.2 lies a hair above 0.3"},
        {"0.0000001 * 10000000", 1},
        {"IF(1 2 3)", 2, "IF's commas may be left out as well"},
    };
    // Compared with a few units of rounding tolerance, so rows such as 0.0000001 * 10000000 need
    // not hit 1 to the last bit.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string(c.formula)), c.value)
            << c.formula << (*c.why ? " (" : "") << c.why << (*c.why ? ")" : "");
}

TEST(FormulaEvaluator, DeepNestingGivesZeroWithoutCrashing) {
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(100000, '(')), 0);
    // Balanced, so plain arithmetic would give 1. The expected 0 shows that too deep a formula is
    // given up as a whole, not cut to a partial value.
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(100000, '(') + "1" + std::string(100000, ')')), 0);
    // Function arguments nest as well as parentheses, so the depth has to be limited on this path
    // too. Forgiving the missing parentheses would give 1.
    std::string maxes;
    for (int i = 0; i < 50000; ++i)
        maxes += "MAX(1,";
    EXPECT_EQ(FormulaEvaluator::evaluate(maxes), 0);
}

// The lower bound for any depth limit: 50 levels must still give the inner value.
TEST(FormulaEvaluator, ModerateNestingStillEvaluates) {
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(50, '(') + "7" + std::string(50, ')')), 7);
}

TEST(FormulaEvaluator, LongDigitRunsAreReadWhole) {
    // A locale or a fixed-size buffer must not cut the run: 1e21 written out in full.
    EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string("1000000000000000000000")), 1e21);
    EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string("0.0000001")), 1e-7);
}

// EXPECT_EQ allows no rounding tolerance, so the text must convert to the nearest double.
// 9007199254740993 is 2^53 + 1, which no double can hold; the literal and the parsed text must
// both round to 9007199254740992.
TEST(FormulaEvaluator, NumbersReadExactlyAsTheCompilerReadsThem) {
    const std::pair<const char*, double> cases[] = {
        {"0.1", 0.1},
        {".5", .5},
        {"0.3", 0.3},
        {"123456789.123456789", 123456789.123456789},
        {"0000000000000000000001.5", 1.5},
        {"9007199254740993", 9007199254740993.0},
        {"2.2250738585072014", 2.2250738585072014},
        {"0.00000000000000000000000001", 0.00000000000000000000000001},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(FormulaEvaluator::evaluate(std::string(text)), value) << text;
}

TEST(FormulaEvaluator, NonAsciiTextEndsTheExpression) {
    // The sign is no operator here, so reading stops after 4. The same formula with a slash gives
    // 2, which shows that the sign makes the difference.
    EXPECT_EQ(FormulaEvaluator::evaluate(QStringLiteral("4 ÷ 2")), 4);
    EXPECT_EQ(FormulaEvaluator::evaluate(QStringLiteral("4 / 2")), 2);
}

} // namespace
} // namespace vexo::forms::editor
