// Reading a GDT request and writing the forms answer, against the same work done plainly: split the
// Latin-1 lines, take field id and value into a hash, and build the answer lines with their lengths.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QHash>
#include <QString>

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

// The floor: the same parse and answer without the program's checks and encodings — lines split at
// CR LF, "LLLFFFF value" taken apart, and the answer's lines written as length + id + value + CR LF.
QByteArray plainLine(const QByteArray& id, const QByteArray& value) {
    const QByteArray body = id + value + "\r\n";
    return QByteArray::number(body.size() + 3).rightJustified(3, '0') + body;
}

void BM_PlainParseAndAnswerFloor(benchmark::State& state) {
    const QByteArray request = request100();
    for (auto _ : state) {
        QHash<QByteArray, QByteArray> fields;
        for (const QByteArray& line : request.split('\n')) {
            const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
            if (trimmed.size() >= 7)
                fields.insert(trimmed.mid(3, 4), trimmed.mid(7));
        }
        QByteArray out = plainLine("8000", "6310") + plainLine("3000", fields.value("3001")) +
                         plainLine("6220", "Befund Formulare") + plainLine("6301", "Anamnese.pdf") +
                         plainLine("6302", "/srv/praxis/archiv") + plainLine("6303", "PDF") +
                         plainLine("6304", "Schmerz 5 Punkte, Gr\xF6\xDF"
                                           "e 1,80 m") +
                         plainLine("6305", "\\\\server\\praxis\\archiv\\Anamnese.pdf") +
                         plainLine("8315", fields.value("3002")) + plainLine("8316", fields.value("3003")) +
                         plainLine("8402", "ALLG00");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * request.size());
}
BENCHMARK(BM_PlainParseAndAnswerFloor);

} // namespace

BENCHMARK_MAIN();
