// A 200-term formula evaluated by the template editor's evaluator, beside the same arithmetic
// written in C++ (the floor). The evaluator should stay within 50 times the floor.
#include "modules/forms/editor/formula_evaluator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Terms of the shape "MAX(a, b) * c + …" cycling through the operators and a comparison.
struct Formula {
    std::string text;
    std::vector<double> values;
};

Formula makeFormula() {
    Formula formula;
    for (int i = 0; i < 200; ++i) {
        const double value = 1.25 + i % 7;
        formula.values.push_back(value);
        if (i > 0)
            formula.text += i % 3 == 0 ? " - " : " + ";
        formula.text +=
            i % 5 == 0 ? "MAX(" + std::to_string(value) + ", 2) * 3" : std::to_string(value) + " * 2";
    }
    return formula;
}

double floorArithmetic(const std::vector<double>& values) {
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double term = i % 5 == 0 ? (values[i] > 2 ? values[i] : 2) * 3 : values[i] * 2;
        sum = i == 0 ? term : (i % 3 == 0 ? sum - term : sum + term);
    }
    return sum;
}

void BM_FormulaEvaluator(benchmark::State& state) {
    const Formula formula = makeFormula();
    for (auto _ : state)
        benchmark::DoNotOptimize(vexo::forms::editor::FormulaEvaluator::evaluate(formula.text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaEvaluator)->Iterations(100000);

void BM_FormulaFloor(benchmark::State& state) {
    const Formula formula = makeFormula();
    for (auto _ : state) {
        benchmark::DoNotOptimize(formula.values.data());
        benchmark::DoNotOptimize(floorArithmetic(formula.values));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaFloor)->Iterations(100000);

} // namespace

BENCHMARK_MAIN();
