// What the patient table costs in resident memory at 100,000 and 1,000,000 patients, and how long the
// program takes until it is ready, beside the floor: a plain program reading the same file into a hash
// map from id to the six texts. The file is written with raw sqlite3 so that writing it leaves little
// behind; freed memory is handed back before each measure. For clean figures run each case as its own
// process (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "core/database/patient_db_controller.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "resident_memory.h"
#include "support/test_services.h"

using vexo::core::Patient;
using vexo::core::PatientDbController;
using vexo::platform::runSync;

namespace {

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A practice's table: repeated first names, last names and birth dates, a phone each, an e-mail for
// every third patient.
struct PracticeFile {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/share");
    QString file = folder + QStringLiteral("/") + QString::fromLatin1(PatientDbController::kFileName);

    explicit PracticeFile(int count) {
        {
            // Creates the file with the program's schema.
            PatientDbController db(vexo::platform::AppPaths::underRoot(dir.path()),
                                   vexo::test::quietLogger(vexo::core::kSystemModule));
            runSync(db.init(folder));
        }
        static const char* lastNames[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                          "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann"};
        static const char* firstNames[] = {"Anna", "Jörg", "Lena", "Paul", "Sophie", "Ben", "Emma", "Lukas"};
        sqlite3* db = nullptr;
        check(sqlite3_open(file.toUtf8().constData(), &db), db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO patients VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
              db);
        for (int i = 0; i < count; ++i) {
            const std::string fields[] = {std::to_string(100000 + i),
                                          std::string(firstNames[i % 8]) + (i % 7 == 0 ? "-Marie" : ""),
                                          std::string(lastNames[i % 10]) + std::to_string(i % 5000),
                                          "19" + std::to_string(30 + i % 70) + "-0" +
                                              std::to_string(1 + i % 9) + "-" + std::to_string(10 + i % 19),
                                          "030 " + std::to_string(2000000 + i),
                                          i % 3 == 0 ? "p" + std::to_string(i) + "@praxis-beispiel.de"
                                                     : std::string()};
            for (int f = 0; f < 6; ++f)
                sqlite3_bind_text(insert, f + 1, fields[f].c_str(), int(fields[f].size()), SQLITE_TRANSIENT);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
};

double settledResidentMb() {
    QCoreApplication::processEvents();
    vexo::platform::releaseFreedMemory();
    return residentMb();
}

void report(benchmark::State& state, double before, double after, qint64 readyMs) {
    const double growth = after - before;
    state.counters["rss_growth_mb"] = growth;
    state.counters["bytes_per_patient"] = growth * 1024 * 1024 / double(state.range(0));
    state.counters["ready_ms"] = double(readyMs);
}

// The program's table: opened, loaded and indexed, as every module sees it.
void BM_PatientTableResident(benchmark::State& state) {
    const PracticeFile practice(int(state.range(0)));
    for (auto _ : state) {
        const double before = settledResidentMb();
        QElapsedTimer ready;
        ready.start();
        auto db =
            std::make_unique<PatientDbController>(vexo::platform::AppPaths::underRoot(practice.dir.path()),
                                                  vexo::test::quietLogger(vexo::core::kSystemModule));
        runSync(db->init(practice.folder));
        const qint64 readyMs = ready.elapsed();
        if (db->patients().size() != state.range(0))
            state.SkipWithError("not every patient loaded");
        report(state, before, settledResidentMb(), readyMs);
    }
}
BENCHMARK(BM_PatientTableResident)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The floor: the same rows read with raw sqlite3 into a hash from id to the patient's six texts.
void BM_PatientHashMapFloorResident(benchmark::State& state) {
    const PracticeFile practice(int(state.range(0)));
    for (auto _ : state) {
        const double before = settledResidentMb();
        QElapsedTimer ready;
        ready.start();
        QHash<QString, Patient> byId;
        sqlite3* db = nullptr;
        check(sqlite3_open(practice.file.toUtf8().constData(), &db), db);
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT id, firstName, lastName, dob, phone, email FROM patients", -1,
                                 &select, nullptr),
              db);
        const auto text = [select](int column) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                                     sqlite3_column_bytes(select, column));
        };
        while (sqlite3_step(select) == SQLITE_ROW) {
            Patient p{text(0), text(1), text(2), text(3), text(4), text(5)};
            byId.insert(p.id, p);
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        const qint64 readyMs = ready.elapsed();
        report(state, before, settledResidentMb(), readyMs);
        benchmark::DoNotOptimize(byId.size());
    }
}
BENCHMARK(BM_PatientHashMapFloorResident)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
