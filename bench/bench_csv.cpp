// Reading a CSV file against the work's floor, a plain pass over the same characters. The crafted
// text (one long unquoted field full of quotes) must cost no more per character than a plain table.
#include <benchmark/benchmark.h>

#include <QString>

#include "core/csv/csv_codec.h"

namespace {

using vexo::core::csv::CsvCodec;

QString quoteHeavy(qsizetype bytes) {
    return QStringLiteral("ID;Name\n1;x") + QString(bytes, u'"') + u'\n';
}

QString plainTable(qsizetype bytes) {
    QString text = QStringLiteral("ID;Name;Vorname;Geburtsdatum\n");
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("%1;Müller;Anna;01.02.1970\n").arg(i);
    return text;
}

void BM_ParseQuoteHeavyField(benchmark::State& state) {
    const QString text = quoteHeavy(state.range(0));
    for (auto _ : state) {
        auto rows = CsvCodec::parse(text);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseQuoteHeavyField)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

void BM_ParsePlainTable(benchmark::State& state) {
    const QString text = plainTable(state.range(0));
    for (auto _ : state) {
        auto rows = CsvCodec::parse(text);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParsePlainTable)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

// The floor: one look at every character.
void BM_CountQuotes(benchmark::State& state) {
    const QString text = quoteHeavy(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(text.count(u'"'));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountQuotes)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

} // namespace

BENCHMARK_MAIN();
