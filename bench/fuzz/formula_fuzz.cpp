// The template editor's formula language: never fails, whatever the text.
#include "fuzz_input.h"
#include "modules/forms/editor/formula_evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vexo::forms::editor::FormulaEvaluator;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FormulaEvaluator::evaluate(text);
    FormulaEvaluator::evaluate(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return 0;
}
