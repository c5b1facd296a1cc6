// Reading a GDT request and writing the forms answer, against a plain byte copy of the same size.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstring>

#include "core/gdt/gdt_utils.h"

namespace {

using namespace vexo::gdt;

QByteArray request100() {
    QByteArray bytes = createGdtLineBytes("8000", "6311", "2");
    for (int i = 1; i < 100; ++i)
        bytes += createGdtLineBytes(QString::number(3000 + i),
                                    QStringLiteral("Wert Nummer %1 für Müller").arg(i), "2");
    return bytes;
}

QByteArray answer(const GdtFieldMap& fields) {
    const QString record = createGdtLine("8000", "6310") + createGdtLine("3000", fields.value("3001")) +
                           createGdtLine("6220", "Befund Formulare") + createGdtLine("6301", "Anamnese.pdf") +
                           createGdtLine("6302", "/srv/praxis/archiv") + createGdtLine("6303", "PDF") +
                           createGdtLine("6304", "Schmerz 5 Punkte, Größe 1,80 m") +
                           createGdtLine("6305", "\\\\server\\praxis\\archiv\\Anamnese.pdf") +
                           createGdtLine("8315", fields.value("3002")) +
                           createGdtLine("8316", fields.value("3003")) + createGdtLine("8402", "ALLG00");
    return encodeString(record, "2");
}

void BM_ParseRequestAndEncodeAnswer(benchmark::State& state) {
    const QByteArray request = request100();
    for (auto _ : state) {
        const GdtFieldMap fields = parseGdtBytes(request);
        QByteArray out = answer(fields);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * request.size());
}
BENCHMARK(BM_ParseRequestAndEncodeAnswer);

// The floor: copying as many bytes as the request and the answer hold together.
void BM_PlainCopySameSize(benchmark::State& state) {
    const QByteArray request = request100();
    const QByteArray source = request + answer(parseGdtBytes(request));
    for (auto _ : state) {
        QByteArray copy(source.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), source.constData(), size_t(source.size()));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * request.size());
}
BENCHMARK(BM_PlainCopySameSize);

} // namespace

BENCHMARK_MAIN();
