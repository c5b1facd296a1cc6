// Patient table at practice scale: loading and matching over 100,000 patients and a batch save of
// 10,000, each beside the same work in raw sqlite3 (one transaction) as the floor.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "core/database/patient_db_controller.h"
#include "platform/app_paths.h"
#include "platform/async.h"

using vexo::core::Patient;
using vexo::core::PatientDbController;
using vexo::platform::AppPaths;
using vexo::platform::runSync;

namespace {

constexpr int kTablePatients = 100'000;
constexpr int kBatchPatients = 10'000;

QList<Patient> makePatients(int count, int offset = 0) {
    static const char* lastNames[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                      "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann"};
    QList<Patient> patients;
    patients.reserve(count);
    for (int i = offset; i < offset + count; ++i)
        patients.append(Patient{QString::number(100000 + i), QStringLiteral("Vorname%1").arg(i % 997),
                                QString::fromUtf8(lastNames[i % 10]) + QString::number(i % 1000),
                                QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10),
                                QStringLiteral("030%1").arg(i), QString()});
    return patients;
}

// One file with the full table, shared by the load and match benchmarks.
struct Fixture {
    QTemporaryDir dir;
    AppPaths paths = AppPaths::underRoot(dir.path());
    QString folder = dir.path() + QStringLiteral("/share");
    QString file = folder + QStringLiteral("/vexooffice_patients.db");

    Fixture() {
        PatientDbController db(paths);
        runSync(db.init(folder));
        runSync(db.savePatients(makePatients(kTablePatients)));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void checkOk(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_Load100k(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        PatientDbController db(f.paths);
        runSync(db.init(f.folder));
        benchmark::DoNotOptimize(db.patients().size());
    }
}
BENCHMARK(BM_Load100k)->Unit(benchmark::kMillisecond);

void BM_Load100kRawFloor(benchmark::State& state) {
    Fixture& f = fixture();
    struct Row {
        std::string id, firstName, lastName, dob, phone, email;
    };
    auto text = [](sqlite3_stmt* s, int c) {
        const auto* t = sqlite3_column_text(s, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    for (auto _ : state) {
        sqlite3* db = nullptr;
        checkOk(sqlite3_open(f.file.toUtf8().constData(), &db), db);
        sqlite3_stmt* stmt = nullptr;
        checkOk(sqlite3_prepare_v2(db,
                                   "SELECT id, firstName, lastName, dob, phone, email FROM patients "
                                   "ORDER BY lastName ASC",
                                   -1, &stmt, nullptr),
                db);
        std::vector<Row> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.push_back(
                {text(stmt, 0), text(stmt, 1), text(stmt, 2), text(stmt, 3), text(stmt, 4), text(stmt, 5)});
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_Load100kRawFloor)->Unit(benchmark::kMillisecond);

// The match rules on the full table, as the document and mail screens run them per listed item.
void BM_Match100k(benchmark::State& state) {
    Fixture& f = fixture();
    PatientDbController db(f.paths);
    runSync(db.init(f.folder));
    const Patient byName{QString(),
                         QStringLiteral("Vorname5"),
                         QStringLiteral("Mueller990"),
                         QStringLiteral("1990-01-10"),
                         QString(),
                         QString()};
    const Patient byNumber{QStringLiteral("x-199999"), QString(), QString(), QString(), QString(), QString()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.findMatch(byName));
        benchmark::DoNotOptimize(db.findMatch(byNumber));
        benchmark::DoNotOptimize(db.findExactMatch(byName.firstName, byName.lastName, byName.dob));
        benchmark::DoNotOptimize(db.findPartialMatches(byName.firstName, byName.lastName, byName.dob));
        benchmark::DoNotOptimize(db.isPatientUpToDate(byName));
    }
}
BENCHMARK(BM_Match100k)->Unit(benchmark::kMillisecond);

// The floor for a name lookup: one full-table scan inside SQLite.
void BM_Match100kRawFloor(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = nullptr;
    checkOk(sqlite3_open(f.file.toUtf8().constData(), &db), db);
    sqlite3_stmt* stmt = nullptr;
    checkOk(sqlite3_prepare_v2(db,
                               "SELECT id FROM patients WHERE lower(trim(lastName)) = ? AND trim(dob) = ?",
                               -1, &stmt, nullptr),
            db);
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, "müller990", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "1990-01-10", -1, SQLITE_STATIC);
        int hits = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ++hits;
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(hits);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_Match100kRawFloor)->Unit(benchmark::kMillisecond);

void BM_SaveBatch10k(benchmark::State& state) {
    const QList<Patient> batch = makePatients(kBatchPatients);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const AppPaths paths = AppPaths::underRoot(dir.path());
        PatientDbController db(paths);
        runSync(db.init(dir.path() + QStringLiteral("/share")));
        state.ResumeTiming();
        runSync(db.savePatients(batch));
        benchmark::DoNotOptimize(db.patients().size());
    }
}
BENCHMARK(BM_SaveBatch10k)->Unit(benchmark::kMillisecond);

void BM_SaveBatch10kRawFloor(benchmark::State& state) {
    const QList<Patient> batch = makePatients(kBatchPatients);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        checkOk(sqlite3_open((dir.path() + QStringLiteral("/raw.db")).toUtf8().constData(), &db), db);
        checkOk(
            sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; CREATE TABLE patients (id TEXT PRIMARY KEY, firstName "
                         "TEXT, lastName TEXT, dob TEXT, phone TEXT, email TEXT)",
                         nullptr, nullptr, nullptr),
            db);
        state.ResumeTiming();
        checkOk(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* stmt = nullptr;
        checkOk(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO patients VALUES (?, ?, ?, ?, ?, ?)", -1, &stmt,
                                   nullptr),
                db);
        for (const Patient& p : batch) {
            const QByteArray fields[] = {p.id.toUtf8(),  p.firstName.toUtf8(), p.lastName.toUtf8(),
                                         p.dob.toUtf8(), p.phone.toUtf8(),     p.email.toUtf8()};
            for (int i = 0; i < 6; ++i)
                sqlite3_bind_text(stmt, i + 1, fields[i].constData(), int(fields[i].size()),
                                  SQLITE_TRANSIENT);
            checkOk(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        checkOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveBatch10kRawFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
