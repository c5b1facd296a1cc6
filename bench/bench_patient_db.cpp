// Patient table at practice scale: loading and matching over 100,000 patients and a batch save of
// 10,000, beside the same work in raw sqlite3 (one transaction) and, for the lookups, a plain hash
// lookup as the floor.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/patient_db_controller.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "resident_memory.h"
#include "support/test_services.h"
#include "ui_gap_probe.h"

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
        PatientDbController db(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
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
        PatientDbController db(f.paths, vexo::test::quietLogger(vexo::core::kSystemModule));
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

// Another workstation saves one patient; this one notices and reloads the whole table. The window's
// cost is what the UI-loop probe sees: the swap of the table and the old table's release. Memory
// after the reload is compared with before it (goal: back within 10 %).
void BM_ReloadAfterForeignChange(benchmark::State& state) {
    const int size = int(state.range(0));
    QTemporaryDir dir;
    const AppPaths paths = AppPaths::underRoot(dir.path());
    const QString folder = dir.path() + QStringLiteral("/share");
    auto here =
        std::make_unique<PatientDbController>(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
    runSync(here->init(folder));
    runSync(here->savePatients(makePatients(size)));
    const QString file = folder + QStringLiteral("/vexooffice_patients.db");
    const double before = residentMb();
    double longestGap = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The other workstation: one row through its own connection, and a later modification time.
        sqlite3* foreign = nullptr;
        checkOk(sqlite3_open(file.toUtf8().constData(), &foreign), foreign);
        sqlite3_busy_timeout(foreign, 10000);
        const std::string insert =
            "INSERT INTO patients (id, firstName, lastName, dob, phone, email) VALUES ('x" +
            std::to_string(round) + "', 'Neu', 'Patient', '1970-01-01', '', '')";
        checkOk(sqlite3_exec(foreign, insert.c_str(), nullptr, nullptr, nullptr), foreign);
        sqlite3_close(foreign);
        QFile touched(file);
        touched.open(QIODevice::ReadWrite);
        touched.setFileTime(QDateTime::currentDateTime().addSecs(++round), QFileDevice::FileModificationTime);
        touched.close();
        state.ResumeTiming();
        UiGapProbe probe;
        probe.start();
        runSync(here->pollNow());
        // The old table is released on the worker meanwhile; the probe keeps watching the loop.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        longestGap = std::max(longestGap, probe.stop());
    }
    // The last released table may still be on its way out.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    state.counters["ui_block_ms"] = longestGap;
    state.counters["rss_before_mb"] = before;
    state.counters["rss_after_mb"] = residentMb();
}
BENCHMARK(BM_ReloadAfterForeignChange)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Saving one patient with 100k (or 1M) in the table: written, the table read again on the worker, the
// new one swapped in and the old one released on the worker. The window's cost is the probe's.
void BM_SaveOnePatientUiBlock(benchmark::State& state) {
    const int size = int(state.range(0));
    QTemporaryDir dir;
    const AppPaths paths = AppPaths::underRoot(dir.path());
    const QString folder = dir.path() + QStringLiteral("/share");
    PatientDbController db(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
    runSync(db.init(folder));
    runSync(db.savePatients(makePatients(size)));
    double longestGap = 0;
    int round = 0;
    for (auto _ : state) {
        UiGapProbe probe;
        probe.start();
        runSync(db.savePatient(makePatients(1, size + round++).first()));
        longestGap = std::max(longestGap, probe.stop());
    }
    state.counters["ui_block_ms"] = longestGap;
}
BENCHMARK(BM_SaveOnePatientUiBlock)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The match rules on the full table, one benchmark per rule, as the document and mail screens run
// them per listed item.
const Patient kByName{QString(),
                      QStringLiteral("Vorname5"),
                      QStringLiteral("Mueller990"),
                      QStringLiteral("1990-01-10"),
                      QString(),
                      QString()};
const Patient kByNumber{QStringLiteral("x-199999"), QString(), QString(), QString(), QString(), QString()};

PatientDbController& loadedController() {
    static PatientDbController* db = []() {
        auto* controller =
            new PatientDbController(fixture().paths, vexo::test::quietLogger(vexo::core::kSystemModule));
        runSync(controller->init(fixture().folder));
        return controller;
    }();
    return *db;
}

void BM_FindMatchByName100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.findMatch(kByName));
}
BENCHMARK(BM_FindMatchByName100k)->Unit(benchmark::kMicrosecond);

void BM_FindMatchByNumberDigits100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.findMatch(kByNumber));
}
BENCHMARK(BM_FindMatchByNumberDigits100k)->Unit(benchmark::kMicrosecond);

void BM_FindExactMatch100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.findExactMatch(kByName.firstName, kByName.lastName, kByName.dob));
}
BENCHMARK(BM_FindExactMatch100k)->Unit(benchmark::kMicrosecond);

void BM_FindPartialMatches100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.findPartialMatches(kByName.firstName, kByName.lastName, kByName.dob));
}
BENCHMARK(BM_FindPartialMatches100k)->Unit(benchmark::kMicrosecond);

// The floor for a lookup: the query's names normalised as any lookup must, then one hash probe for a
// ready-made key, returning the patient.
void BM_HashLookupFloor100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    QHash<QString, int> byKey;
    const QList<Patient>& patients = db.patients();
    for (int i = 0; i < patients.size(); ++i)
        byKey.insert(PatientDbController::normalizeName(patients[i].firstName) + QLatin1Char('|') +
                         PatientDbController::normalizeName(patients[i].lastName) + QLatin1Char('|') +
                         patients[i].dob.trimmed(),
                     i);
    for (auto _ : state) {
        const QString key = PatientDbController::normalizeName(kByName.firstName) + QLatin1Char('|') +
                            PatientDbController::normalizeName(kByName.lastName) + QLatin1Char('|') +
                            kByName.dob.trimmed();
        const auto it = byKey.constFind(key);
        benchmark::DoNotOptimize(it == byKey.constEnd() ? std::optional<Patient>() : patients[*it]);
    }
}
BENCHMARK(BM_HashLookupFloor100k)->Unit(benchmark::kMicrosecond);

// The lookup every listed document, transcript and mail does for its patient id: 10,000 ids (every
// tenth one unknown) against the 100k table, through the id index.
QStringList listedIds() {
    QStringList ids;
    for (int i = 0; i < 10'000; ++i)
        ids << (i % 10 == 0 ? QStringLiteral("unbekannt%1").arg(i) : QString::number(100000 + i * 7));
    return ids;
}

void BM_FindById10kOf100k(benchmark::State& state) {
    PatientDbController& db = loadedController();
    const QStringList ids = listedIds();
    for (auto _ : state) {
        int found = 0;
        for (const QString& id : ids)
            found += db.findById(id) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindById10kOf100k)->Unit(benchmark::kMicrosecond);

// Its floor: the same 10,000 probes into a plain hash from id to position, built beforehand.
void BM_FindById10kOf100kHashFloor(benchmark::State& state) {
    PatientDbController& db = loadedController();
    QHash<QString, int> byId;
    const QList<Patient>& patients = db.patients();
    for (int i = 0; i < patients.size(); ++i)
        byId.insert(patients[i].id, i);
    const QStringList ids = listedIds();
    for (auto _ : state) {
        int found = 0;
        for (const QString& id : ids)
            found += byId.contains(id) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindById10kOf100kHashFloor)->Unit(benchmark::kMicrosecond);

// Not a floor: the same name lookup as one full-table scan inside SQLite, to show what leaving the
// match to the file would cost.
void BM_Match100kRawSqliteScan(benchmark::State& state) {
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
BENCHMARK(BM_Match100kRawSqliteScan)->Unit(benchmark::kMicrosecond);

void BM_SaveBatch10k(benchmark::State& state) {
    const QList<Patient> batch = makePatients(kBatchPatients);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const AppPaths paths = AppPaths::underRoot(dir.path());
        PatientDbController db(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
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
