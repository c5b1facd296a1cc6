// The start of the program up to the sign-in card, with an empty patient table and with a large one:
// the card needs the user table only, so the patient table must not hold it up. The empty table is
// the floor. The longest UI-thread block is the UI-loop probe's, from the first frame to the card; the
// resident memory of the process is taken once the table is in (freed memory handed back first).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "core/database/patient_db_controller.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "platform/preferences.h"
#include "resident_memory.h"
#include "root/vexooffice_root.h"
#include "startup/startup_state.h"
#include "support/fakes.h"
#include "support/test_modules.h"
#include "support/test_services.h"
#include "ui_gap_probe.h"

namespace {

using vexo::core::Patient;
using vexo::platform::runSync;

QList<Patient> makePatients(int count) {
    QList<Patient> patients;
    patients.reserve(count);
    for (int i = 0; i < count; ++i)
        patients.append(Patient{QString::number(100000 + i), QStringLiteral("Vorname%1").arg(i % 997),
                                QStringLiteral("Nachname%1").arg(i % 1000), QStringLiteral("1970-01-01"),
                                QStringLiteral("030%1").arg(i), QString()});
    return patients;
}

struct StartFigures {
    double cardMs = 0;
    double longestGapMs = 0;
    double tableMs = 0;
    double residentMb = 0;
    double residentGrowthMb = 0;
};

// The root started as the program starts it, until the sign-in card shows and the patient table is in.
StartFigures startOnce(const vexo::platform::AppPaths& paths, const QDir& dir) {
    vexo::platform::SettingsFilePreferences preferences(dir.filePath(QStringLiteral("prefs.ini")));
    vexo::test::MemorySecretStore secrets;
    vexo::startup::StartupState startup(vexo::test::quietLogger(vexo::core::kMainModule));
    vexo::root::RootEnvironment env;
    env.paths = paths;
    env.preferences = &preferences;
    env.clock = std::make_shared<vexo::platform::SystemClock>();
    env.startup = &startup;
    env.secrets = &secrets;
    env.quit = []() {
    };
    // The tablet port of a real installation stays free.
    env.modules = vexo::test::rootModulesWithoutTabletServer();
    StartFigures figures;
    QApplication::processEvents();
    vexo::platform::releaseFreedMemory();
    const double residentBefore = residentMb();
    QElapsedTimer clock;
    UiGapProbe probe;
    clock.start();
    probe.start();
    vexo::root::VexoofficeRoot root(std::move(env), vexo::test::quietLogger(vexo::core::kMainModule));
    root.show();
    while (root.face() == vexo::root::VexoofficeRoot::Face::Loading)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.cardMs = clock.nsecsElapsed() / 1e6;
    figures.longestGapMs = probe.stop();
    // The table arrives after the card; how much later is shown beside it.
    while (!root.context().patientDb || !root.context().patientDb->isLoaded())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.tableMs = clock.nsecsElapsed() / 1e6;
    QApplication::processEvents();
    vexo::platform::releaseFreedMemory();
    figures.residentMb = residentMb();
    figures.residentGrowthMb = figures.residentMb - residentBefore;
    return figures;
}

void BM_SignInCardAfterStart(benchmark::State& state) {
    const int patients = int(state.range(0));
    // VEXO_STARTUP_DIR/<patients>: the table is written there by the first run and reused by the next,
    // whose memory figures then hold nothing of the writing; else a temporary folder.
    QTemporaryDir temporary;
    const QDir dir(qEnvironmentVariableIsEmpty("VEXO_STARTUP_DIR")
                       ? temporary.path()
                       : qEnvironmentVariable("VEXO_STARTUP_DIR") + QLatin1Char('/') +
                             QString::number(patients));
    QDir().mkpath(dir.path());
    const vexo::platform::AppPaths paths = vexo::platform::AppPaths::underRoot(dir.path());
    const QString written = dir.filePath(QStringLiteral("table-written"));
    if (patients > 0 && !QFile::exists(written)) {
        vexo::core::PatientDbController seed(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
        runSync(seed.init(QString()));
        runSync(seed.savePatients(makePatients(patients)));
    }
    QFile(written).open(QIODevice::WriteOnly);
    // One start before the measured one pays Qt's one-time set-up (fonts, style, plugins), so that the
    // floor, which runs first, is not charged with it.
    startOnce(paths, dir);
    StartFigures figures;
    for (auto _ : state) {
        figures = startOnce(paths, dir);
        state.SetIterationTime(figures.cardMs / 1e3);
    }
    state.counters["ui_block_ms"] = figures.longestGapMs;
    state.counters["table_loaded_ms"] = figures.tableMs;
    // The whole process (with what writing the table here left behind) and what this start added.
    state.counters["rss_mb"] = figures.residentMb;
    state.counters["rss_growth_mb"] = figures.residentGrowthMb;
}
BENCHMARK(BM_SignInCardAfterStart)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
