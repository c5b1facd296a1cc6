#pragma once

#include <QString>

#include <string_view>

namespace vexo::forms::editor {

// The template editor's formula language: numbers, + - * /, comparisons, && || (AND OR), MAX, MIN,
// IF and parentheses. Field placeholders are replaced by numbers before a formula gets here.
// Evaluation never fails: anything malformed yields 0, and so does nesting deeper than the parser
// allows (instead of exhausting the stack). Text after the first complete expression is ignored.
class FormulaEvaluator {
public:
    static double evaluate(std::string_view formula);
    static double evaluate(const QString& formula);
};

} // namespace vexo::forms::editor
