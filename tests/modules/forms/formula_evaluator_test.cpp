/*
 * Pins down what FormulaEvaluator returns for formulas given as text, malformed ones included.
 * Errors are never thrown in these cases: the result is 0 or the value read up to the point where
 * the text stops making sense. Besides operators and functions, the tests cover nesting depth,
 * exact number reading and non-ASCII input.
 */
#include "modules/forms/editor/formula_evaluator.h"

#include <gtest/gtest.h>

#include <string>

namespace vexo::forms::editor {
namespace {

struct FormulaCase {
    const char* formula;
    double value;
};

TEST(FormulaEvaluator, Table) {
    // Comparisons chain from the left and yield 1 or 0: "3 > 2 > 1" becomes 1 > 1, which is 0. "0
    // && 1 OR 1" is 1, as (0 && 1) OR 1; grouped from the right it would be 0. Division by zero
    // gives 0, and a missing closing bracket or comma is tolerated.
    const FormulaCase cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"10/4", 2.5},
        {"5/0", 0},
        {"5/-0", 0},
        {"8-3-2", 3},
        {"-2*3", -6},
        {"2*-3", -6},
        {"1 < 2 < 3", 1},
        {"3 > 2 > 1", 0},
        {"1 == 1.0", 1},
        {"2 != 2", 0},
        {"1 && 0", 0},
        {"0 && 1 OR 1", 1},
        {"1 and 0", 0},
        {"0 OR 2", 1},
        {"max(3, 7)", 7},
        {"MIN(3 7)", 3},
        {"IF(1 > 2, 10, 20)", 20},
        {"IF(0.5, 1, 2)", 1},
        {"(1+2", 3},
        {"1.2.3", 0},
        {".", 0},
        {"3 4", 3},
        {"abc", 0},
        {"", 0},
        {"1 + ", 1},
        {"2 <= 2", 1},
        {"3 >= 4", 0},
        {"1 || 0", 1},
        {"\t2\n*\r3 ", 6},
        {"5.", 5},
        // The digit run ends at "e": the rest is ignored.
        {"1e5", 1},
        // MAX without its parentheses: the arguments read as 0.
        {"MAXIMUM(1,2)", 0},
        {"-(-2)", 2},
        {"3 - -2", 5},
        {"0.1 + 0.2 > 0.3", 1},
        {"0.0000001 * 10000000", 1},
        {"IF(1 2 3)", 2},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string(c.formula)), c.value) << c.formula;
}

// The balanced text would be 1 and the MAX chain at least 1 if evaluated, so the expected 0 shows
// a depth limit at work. Recursion without one could exhaust the stack.
TEST(FormulaEvaluator, DeepNestingGivesZeroWithoutCrashing) {
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(100000, '(')), 0);
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(100000, '(') + "1" + std::string(100000, ')')), 0);
    std::string maxes;
    for (int i = 0; i < 50000; ++i)
        maxes += "MAX(1,";
    EXPECT_EQ(FormulaEvaluator::evaluate(maxes), 0);
}

// The counterpart to the test above: the depth limit must leave room for 50 nested brackets.
TEST(FormulaEvaluator, ModerateNestingStillEvaluates) {
    EXPECT_EQ(FormulaEvaluator::evaluate(std::string(50, '(') + "7" + std::string(50, ')')), 7);
}

TEST(FormulaEvaluator, LongDigitRunsAreReadWhole) {
    // A locale or a fixed-size buffer must not cut the run: 1e21 written out in full.
    EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string("1000000000000000000000")), 1e21);
    EXPECT_DOUBLE_EQ(FormulaEvaluator::evaluate(std::string("0.0000001")), 1e-7);
}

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
    // EXPECT_EQ allows no rounding difference, unlike EXPECT_DOUBLE_EQ in the table. Building 0.3
    // as 3 * 0.1 would already fail, since that gives 0.30000000000000004.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(FormulaEvaluator::evaluate(std::string(text)), value) << text;
}

TEST(FormulaEvaluator, NonAsciiTextEndsTheExpression) {
    EXPECT_EQ(FormulaEvaluator::evaluate(QStringLiteral("4 ÷ 2")), 4);
    EXPECT_EQ(FormulaEvaluator::evaluate(QStringLiteral("4 / 2")), 2);
}

} // namespace
} // namespace vexo::forms::editor
