// The phone screen at 1,000 and 10,000 transcripts (a 10,000-patient table to match against): the
// list built for the screen, a refresh pass with one transcript changed, 20 added and 20 removed, and
// a row selected. A 5 ms timer records the longest gap between its ticks while a pass runs: how long
// the window could not answer. Resident memory is taken before and after the screen. The floor is a
// plain QListView over a QStringListModel of the same names (build) and a QDir listing with a read
// of every file (refresh). The screen opens in a main window, as in the program; what any Qt program
// pays once for its first window (fonts, style, backing store, the painter's helper threads) is taken
// apart from the screen and reported as set-up.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "resident_memory.h"
#include "support/fixed_clock.h"
#include "ui_gap_probe.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "bench_files.h"
#include "core/app_context.h"
#include "core/database/patient_db_controller.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/test_services.h"

using vexo::platform::runSync;

namespace {

constexpr int kTablePatients = 10'000;

QByteArray transcript(int i, const char* text = "Bitte um Rückruf wegen des Befundes, gerne am Vormittag.") {
    const nlohmann::ordered_json object{
        {"patientLastName", QStringLiteral("Nachname%1").arg(i % 1000).toStdString()},
        {"patientFirstName", QStringLiteral("Vorname%1").arg(i % 997).toStdString()},
        {"patientBirthDate",
         QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10).toStdString()},
        {"patientPhoneNumber", QStringLiteral("0171 %1").arg(100000 + i).toStdString()},
        {"status", i % 7 == 0 ? "in_progress" : "none"},
        {"emailDate",
         QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i * 60).toString(Qt::ISODate).toStdString()},
        {"text", text}};
    return QByteArray::fromStdString(object.dump());
}

constexpr QSize kWindow(1400, 900);

// The main window the screens are opened in, as in the program. Made, with the kinds of controls
// every screen has, shown and painted once by the process's first call; set-up is its time in ms.
struct MainWindow {
    QWidget* window = nullptr;
    double setUpMs = 0;
};

const MainWindow& mainWindow() {
    static const MainWindow made = []() {
        QElapsedTimer clock;
        clock.start();
        auto* window = new QWidget; // lives as long as the process, like the program's main window
        auto* page = new QWidget(window);
        auto* column = new QVBoxLayout(page);
        auto* title = new QLabel(QStringLiteral("Überschrift"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        column->addWidget(new QPushButton(QStringLiteral("Knopf")));
        auto* box = new QComboBox;
        box->addItem(QStringLiteral("Alle"));
        column->addWidget(box);
        column->addWidget(new QPlainTextEdit(QStringLiteral("Text")));
        auto* names = new QStringListModel(QStringList(200, QStringLiteral("Name")), page);
        auto* list = new QListView;
        list->setModel(names);
        column->addWidget(list, 1);
        window->resize(kWindow);
        page->resize(kWindow);
        window->show();
        QApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        page->hide(); // the screens take its place
        return MainWindow{window, ms};
    }();
    return made;
}

struct Phone {
    QTemporaryDir root;
    vexo::platform::AppPaths paths = vexo::platform::AppPaths::underRoot(root.path());
    QString out = root.filePath(QStringLiteral("out"));
    QString in = root.filePath(QStringLiteral("in"));
    vexo::core::PatientDbController patients{paths, vexo::test::quietLogger(vexo::core::kSystemModule)};
    vexo::test::FakeDialogService dialogs;
    vexo::core::AppContext context{vexo::test::quietLogger(vexo::core::kSystemModule)};
    vexo::test::FakeUrlLauncher urls;
    std::unique_ptr<vexo::phone::VarodozedController> controller;

    explicit Phone(int transcripts) {
        mainWindow();
        QDir().mkpath(out);
        QDir().mkpath(in);
        QDir().mkpath(paths.appSupport);
        const nlohmann::ordered_json settings{{"input_audio_directory", in.toStdString()},
                                              {"output_text_directory", out.toStdString()},
                                              {"refresh_interval_seconds", 3600},
                                              {"read_transcripts", nlohmann::ordered_json::array()}};
        writeFile(paths.appSupportFile(QStringLiteral("varodozed.settings.json")),
                  QByteArray::fromStdString(settings.dump()));
        for (int i = 0; i < transcripts; ++i)
            writeFile(QDir(out).filePath(QStringLiteral("t%1.json").arg(i)), transcript(i));
        runSync(patients.init(QString()));
        QList<vexo::core::Patient> table;
        for (int i = 0; i < kTablePatients; ++i)
            table.append(vexo::core::Patient{
                QString::number(100000 + i),
                QStringLiteral("Vorname%1").arg(i % 997),
                QStringLiteral("Nachname%1").arg(i % 1000),
                QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10),
                {},
                {}});
        runSync(patients.savePatients(table));
        context.patientDb = &patients;
        context.dialogs = &dialogs;
        controller = std::make_unique<vexo::phone::VarodozedController>(
            paths, std::make_shared<vexo::platform::FileWorker>(),
            std::make_shared<vexo::test::FixedClock>(QDateTime(QDate(2024, 7, 1), QTime(12, 0))),
            vexo::test::quietLogger("Varodozed"), urls);
        runSync(controller->initialize(&patients, nullptr));
    }
};

std::unique_ptr<vexo::phone::ui::VarodozedUI> openScreen(Phone& phone) {
    auto screen =
        std::make_unique<vexo::phone::ui::VarodozedUI>(*phone.controller, phone.context, phone.urls);
    screen->setParent(mainWindow().window);
    screen->resize(kWindow);
    screen->show();
    QApplication::processEvents();
    return screen;
}

double buildFloorMs(const vexo::phone::VarodozedController& controller) {
    QStringList names;
    for (const vexo::phone::Transcript& t : controller.transcripts())
        names << t.getPatientName();
    QElapsedTimer clock;
    clock.start();
    QStringListModel model(names);
    QListView view(mainWindow().window);
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(500, 800);
    view.show();
    QApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

double refreshFloorMs(const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll().size();
    }
    benchmark::DoNotOptimize(bytes);
    return clock.nsecsElapsed() / 1e6;
}

void report(benchmark::State& state, int rows, double totalMs, double gapMs, double floorMs,
            double memoryMb) {
    state.counters["setup_ms"] = mainWindow().setUpMs;
    state.counters["rows"] = rows;
    state.counters["total_ms"] = totalMs;
    state.counters["ui_gap_ms"] = gapMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = floorMs > 0 ? totalMs / floorMs : 0;
    state.counters["gap_to_50ms"] = gapMs / 50.0;
    state.counters["memory_mb"] = memoryMb;
}

// The screen built over the listed transcripts until it has painted: one block of the UI thread.
void BM_PhoneListBuild(benchmark::State& state) {
    Phone phone(int(state.range(0)));
    double longest = 0;
    double total = 0;
    double memory = 0;
    int runs = 0;
    for (auto _ : state) {
        const double before = residentMb();
        QElapsedTimer clock;
        clock.start();
        auto screen = openScreen(phone);
        const double ms = clock.nsecsElapsed() / 1e6;
        memory = std::max(memory, residentMb() - before);
        longest = std::max(longest, ms);
        total += ms;
        ++runs;
    }
    report(state, int(phone.controller->transcripts().size()), total / runs, longest,
           buildFloorMs(*phone.controller), memory);
}
BENCHMARK(BM_PhoneListBuild)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A refresh pass with one transcript changed, 20 new and 20 gone, the screen open.
void BM_PhoneRefresh(benchmark::State& state) {
    const int count = int(state.range(0));
    Phone phone(count);
    auto screen = openScreen(phone);
    const double before = residentMb();
    double longest = 0;
    double total = 0;
    int runs = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        writeFile(QDir(phone.out).filePath(QStringLiteral("t5.json")),
                  transcript(5, round % 2 ? "geändert" : "wieder"));
        for (int i = 0; i < 20; ++i) {
            QFile::remove(
                QDir(phone.out).filePath(QStringLiteral("t%1.json").arg(count - 1 - i - 20 * round)));
            writeFile(QDir(phone.out).filePath(QStringLiteral("n%1_%2.json").arg(round).arg(i)),
                      transcript(count + i));
        }
        state.ResumeTiming();
        UiGapProbe probe;
        QElapsedTimer clock;
        probe.start();
        clock.start();
        runSync(phone.controller->refreshTranscripts());
        QApplication::processEvents();
        total += clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, probe.stop());
        ++runs;
    }
    report(state, int(phone.controller->transcripts().size()), total / runs, longest,
           refreshFloorMs(phone.out), residentMb() - before);
}
BENCHMARK(BM_PhoneRefresh)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A row selected (marked read, the detail pane filled): one block of the UI thread. The read mark
// is written on the file worker meanwhile.
void BM_PhoneSelect(benchmark::State& state) {
    Phone phone(int(state.range(0)));
    auto screen = openScreen(phone);
    const double before = residentMb();
    double longest = 0;
    double total = 0;
    int runs = 0;
    int i = 0;
    for (auto _ : state) {
        const QString id = phone.controller->transcripts().at(i++ % 50).id;
        QElapsedTimer clock;
        clock.start();
        phone.controller->setSelected(id);
        QApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        total += ms;
        ++runs;
    }
    report(state, int(phone.controller->transcripts().size()), total / runs, longest, 0,
           residentMb() - before);
}
BENCHMARK(BM_PhoneSelect)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
