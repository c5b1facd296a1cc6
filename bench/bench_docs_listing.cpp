// The re-list the user waits for, screen included: the organizer at 1,000 and 10,000 documents
// (without patient ids, so every row asks the 100,000-patient table by name) and the mail inbox at
// 10,000 and 50,000 files, each re-listed after one sidecar changed until the screen's model shows the
// result. While it runs a
// 5 ms timer records the longest gap between its ticks: how long the window could not answer. The
// floor does the same work plainly: it lists the folder with QDir, reads and parses every sidecar,
// matches every item against a hash of the patients and resets a model with the same rows. The
// patient-change roads store one patient (the table reloads) and wait until the screen's rows are made
// against the new table; their ratio is of the time from the table's change to the rows shown, against
// a floor that looks every row up in a hash of the patients again, puts its shown name together and
// resets a model with the rows. The idle case re-lists a whole practice's folders while nothing changes
// and gives its CPU time as a share of one core beside a plain listing of the same folders.
#include <benchmark/benchmark.h>
#include <functional>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include "ui_gap_probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <memory>

#include "bench_files.h"
#include "core/app_context.h"
#include "core/database/patient_db_controller.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_screen.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/test_services.h"

using vexo::platform::runSync;

namespace {

constexpr int kTablePatients = 100'000;

QList<vexo::core::Patient> makePatients() {
    QList<vexo::core::Patient> patients;
    patients.reserve(kTablePatients);
    for (int i = 0; i < kTablePatients; ++i)
        patients.append(
            vexo::core::Patient{QString::number(100000 + i),
                                QStringLiteral("Vorname%1").arg(i % 997),
                                QStringLiteral("Nachname%1").arg(i % 1000),
                                QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10),
                                {},
                                {}});
    return patients;
}

// The floor does the listing's work plainly: the names of the folder, every sidecar read and parsed,
// every item matched against a hash of the patients (built once per table, as the program's index),
// then a model reset of the same rows. `match` takes a file's name and, for a sidecar, its parsed
// content. The best of three runs.
template <typename Model, typename Row, typename Match>
double floorMs(const QString& folder, const std::vector<Row>& rows, Match match) {
    double best = 1e12;
    for (int i = 0; i < 3; ++i) {
        Model model;
        std::vector<Row> copy = rows;
        QElapsedTimer clock;
        clock.start();
        const QStringList names = QDir(folder).entryList(QDir::Files);
        int matched = 0;
        for (const QString& name : names) {
            if (name.endsWith(QLatin1String(".meta")) || name.endsWith(QLatin1String(".json"))) {
                QFile file(folder + QLatin1Char('/') + name);
                file.open(QIODevice::ReadOnly);
                const QByteArray bytes = file.readAll();
                const nlohmann::ordered_json json =
                    nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
                matched += match(name, &json);
            } else {
                matched += match(name, nullptr);
            }
        }
        benchmark::DoNotOptimize(matched);
        model.setRows(std::move(copy));
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

QString nameKey(const QString& last, const QString& first, const QString& dob) {
    return vexo::core::PatientDbController::normalizeName(last) + QLatin1Char('|') +
           vexo::core::PatientDbController::normalizeName(first) + QLatin1Char('|') + dob.trimmed();
}

struct Practice {
    QTemporaryDir root;
    vexo::platform::AppPaths paths = vexo::platform::AppPaths::underRoot(root.path());
    vexo::core::PatientDbController patients{paths, vexo::test::quietLogger(vexo::core::kSystemModule)};
    vexo::test::FakeDialogService dialogs;
    vexo::core::AppContext context{vexo::test::quietLogger(vexo::core::kSystemModule)};

    Practice() {
        runSync(patients.init(QString()));
        runSync(patients.savePatients(makePatients()));
        context.patientDb = &patients;
        context.dialogs = &dialogs;
    }
};

Practice& practice() {
    static Practice shared;
    return shared;
}

struct Measured {
    double gapMs = 0;   // the longest gap over every run
    double totalMs = 0; // the sum of the runs
    int runs = 0;
};

// Runs one re-list with the probe on.
template <typename Relist> void probed(Measured& measured, Relist relist) {
    UiGapProbe probe;
    QElapsedTimer clock;
    probe.start();
    clock.start();
    runSync(relist());
    measured.totalMs += clock.nsecsElapsed() / 1e6;
    measured.gapMs = std::max(measured.gapMs, probe.stop());
    ++measured.runs;
}

void report(benchmark::State& state, const Measured& measured, double floor, int rows) {
    const double total = measured.runs ? measured.totalMs / measured.runs : 0;
    state.counters["rows"] = rows;
    state.counters["ui_gap_ms"] = measured.gapMs;
    state.counters["total_ms"] = total;
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = floor > 0 ? total / floor : 0;
}

void BM_OrganizerRelist(benchmark::State& state) {
    const int documents = int(state.range(0));
    Practice& at = practice();
    QTemporaryDir root;
    const auto paths = vexo::platform::AppPaths::underRoot(root.path());
    vexo::test::FakeUrlLauncher urls;
    vexo::test::FakeProcessRunner processes;
    vexo::documents::VexoDocsController docs(paths, std::make_shared<vexo::platform::FileWorker>(),
                                             std::make_shared<vexo::platform::SystemClock>(),
                                             std::make_shared<vexo::test::NoMounts>(),
                                             vexo::test::quietLogger("VexoDocs"), urls, processes);
    runSync(docs.initialize());
    const QDir dir(docs.settings().arztFolder);
    for (int i = 0; i < documents; ++i) {
        const QString name = QStringLiteral("Muster%1_Anna_01.02.1980_Befund %2.pdf").arg(i % 500).arg(i);
        writeFile(dir.filePath(name), "%PDF-1.4");
        writeFile(dir.filePath(name + QStringLiteral(".meta")), R"({"sender":"a@b.de"})");
        if (i % 10 == 0)
            writeFile(dir.filePath(name + QStringLiteral(".json")),
                      R"({"diagnoses":[{"text":"Hypertonie","icd10":"i1090"}]})");
    }
    vexo::documents::VexoDocsScreen screen(at.context, docs);
    runSync(docs.refreshFiles());
    // The first listing for the screen also runs the one-time patient assignment pass: left out.
    runSync(docs.refreshFiles());
    QCoreApplication::processEvents();
    Measured measured;
    int round = 0;
    for (auto _ : state) {
        // One document's .meta changed since the last listing, as when a colleague renamed it: the list
        // is made anew (a listing that finds nothing changed leaves the list as it is).
        writeFile(dir.filePath(QStringLiteral("Muster0_Anna_01.02.1980_Befund 0.pdf.meta")),
                  QStringLiteral(R"({"sender":"a@b.de","lastName":"Runde%1"})").arg(++round).toUtf8());
        probed(measured, [&docs]() { return docs.refreshFiles(); });
        benchmark::DoNotOptimize(screen.model().rowCount());
    }
    // A document's name says last name, first name and birth date; its patient is looked up by them.
    QHash<QString, int> byName;
    const QList<vexo::core::Patient>& table = at.patients.patients();
    for (int i = 0; i < table.size(); ++i)
        byName.insert(nameKey(table[i].lastName, table[i].firstName, table[i].dob), i);
    const auto match = [&byName](const QString& name, const nlohmann::ordered_json* sidecar) {
        if (sidecar)
            return int(sidecar->is_object());
        const QStringList parts = name.split(QLatin1Char('_'));
        if (parts.size() < 3)
            return 0;
        const QDate dob = QDate::fromString(parts[2], QStringLiteral("dd.MM.yyyy"));
        return int(byName.contains(nameKey(parts[0], parts[1], dob.toString(Qt::ISODate))));
    };
    const double floor = floorMs<vexo::documents::DokuListModel>(dir.path(), screen.model().rows(), match);
    report(state, measured, floor, screen.model().rowCount());
}
BENCHMARK(BM_OrganizerRelist)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// One patient stored (the table reloads) until the screen shows rows made against the new table; adds
// the time from the table's change to the rows shown to rowsMs.
template <typename Screen> QCoro::Task<> patientChangeShown(Screen& screen, int round, double& rowsMs) {
    Practice& at = practice();
    QElapsedTimer sinceChange;
    const QMetaObject::Connection changed = QObject::connect(
        &at.patients, &vexo::core::PatientDbController::changed, [&sinceChange]() { sinceChange.start(); });
    QCoro::Task<> saving = at.patients.savePatient(vexo::core::Patient{QString::number(900000 + round),
                                                                       QStringLiteral("Neu"),
                                                                       QStringLiteral("Patient%1").arg(round),
                                                                       QStringLiteral("1990-01-01"),
                                                                       {},
                                                                       {}});
    co_await std::move(saving);
    while (screen.rowsPending()) {
        QCoro::Task<> waiting = vexo::platform::sleepFor(1);
        co_await std::move(waiting);
    }
    rowsMs += sinceChange.nsecsElapsed() / 1e6;
    QObject::disconnect(changed);
}

// The floor of a patient change: every listed item looked up in a hash of the patients again and its
// shown name put together, then a model reset of the same rows (which sorts them). rematch(row) does
// one row's work.
template <typename Model, typename Row, typename Rematch>
double rematchFloorMs(const std::vector<Row>& rows, Rematch rematch) {
    double best = 1e12;
    for (int i = 0; i < 3; ++i) {
        Model model;
        std::vector<Row> copy = rows;
        QElapsedTimer clock;
        clock.start();
        int matched = 0;
        for (Row& row : copy)
            matched += rematch(row);
        benchmark::DoNotOptimize(matched);
        model.setRows(std::move(copy));
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

// As report(), the ratio taken of the rows' time after the table changed.
void reportPatientChange(benchmark::State& state, const Measured& measured, double rowsMs, double floor,
                         int rows) {
    report(state, measured, floor, rows);
    const double perRun = measured.runs ? rowsMs / measured.runs : 0;
    state.counters["rows_ms"] = perRun;
    state.counters["ratio"] = floor > 0 ? perRun / floor : 0;
}

// The organizer's rows after a change of the patient table (another workstation stored a patient): made
// on the worker and shown by difference, while the window goes on.
void BM_OrganizerPatientChange(benchmark::State& state) {
    const int documents = int(state.range(0));
    Practice& at = practice();
    QTemporaryDir root;
    const auto paths = vexo::platform::AppPaths::underRoot(root.path());
    vexo::test::FakeUrlLauncher urls;
    vexo::test::FakeProcessRunner processes;
    vexo::documents::VexoDocsController docs(paths, std::make_shared<vexo::platform::FileWorker>(),
                                             std::make_shared<vexo::platform::SystemClock>(),
                                             std::make_shared<vexo::test::NoMounts>(),
                                             vexo::test::quietLogger("VexoDocs"), urls, processes);
    runSync(docs.initialize());
    const QDir dir(docs.settings().arztFolder);
    for (int i = 0; i < documents; ++i)
        writeFile(dir.filePath(QStringLiteral("Muster%1_Anna_01.02.1980_Befund %2.pdf").arg(i % 500).arg(i)),
                  "%PDF-1.4");
    vexo::documents::VexoDocsScreen screen(at.context, docs);
    runSync(docs.refreshFiles());
    runSync(docs.refreshFiles());
    QCoreApplication::processEvents();
    Measured measured;
    double rowsMs = 0;
    int round = 0;
    for (auto _ : state)
        probed(measured, [&]() { return patientChangeShown(screen, ++round, rowsMs); });
    QHash<QString, int> byName;
    const QList<vexo::core::Patient>& table = at.patients.patients();
    for (int i = 0; i < table.size(); ++i)
        byName.insert(nameKey(table[i].lastName, table[i].firstName, table[i].dob), i);
    const double floor = rematchFloorMs<vexo::documents::DokuListModel>(
        screen.model().rows(), [&byName](vexo::documents::DokuRow& row) {
            row.displayName = row.file.lastName + QLatin1Char('_') + row.file.firstName + QLatin1Char('_') +
                              row.file.dob + QLatin1Char('_') + row.file.description + QStringLiteral(".pdf");
            return int(byName.contains(nameKey(row.file.lastName, row.file.firstName, row.file.dob)));
        });
    reportPatientChange(state, measured, rowsMs, floor, screen.model().rowCount());
}
BENCHMARK(BM_OrganizerPatientChange)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A mail controller whose one account's inbox holds `files` PDFs, each with the sidecar `sidecar(i)`.
struct BenchInbox {
    BenchInbox(int files, const std::function<QByteArray(int)>& sidecar)
        : paths(vexo::platform::AppPaths::underRoot(root.path()))
        , mail(paths, secrets, std::make_shared<vexo::platform::FileWorker>(),
               std::make_shared<vexo::platform::SystemClock>(), vexo::test::quietLogger("VexoMail"), opener)
        , inbox(root.path() + QStringLiteral("/Eingang")) {
        runSync(mail.initialize(QString()));
        QDir().mkpath(inbox);
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("Befund_%1.pdf").arg(i);
            writeFile(inbox + QLatin1Char('/') + name, "%PDF");
            writeFile(inbox + QLatin1Char('/') + name + QStringLiteral(".meta"), sidecar(i));
        }
        vexo::mail::EmailAccount account;
        account.emailUser = QStringLiteral("empfang");
        account.folders = {vexo::mail::EmailFolderConfig{QStringLiteral("INBOX"), inbox,
                                                         root.path() + QStringLiteral("/Archiv")}};
        vexo::mail::VexoMailSettings settings = mail.settings();
        settings.accounts = {account};
        runSync(mail.saveSettings(settings));
    }

    QTemporaryDir root;
    vexo::platform::AppPaths paths;
    vexo::test::MemorySecretStore secrets;
    vexo::test::FakeUrlLauncher opener;
    vexo::mail::VexoMailController mail;
    QString inbox;
};

void BM_MailInboxRelist(benchmark::State& state) {
    const int files = int(state.range(0));
    Practice& at = practice();
    BenchInbox at_inbox(files, [](int i) {
        return QStringLiteral(
                   R"({"patientId":"%1","lastName":"Nachname%2","sender":"Labor %3 <labor@example.org>",)"
                   R"("emailDate":"2024-05-01T08:00:00.000Z"})")
            .arg(100000 + i * 2)
            .arg(i % 1000)
            .arg(i % 20)
            .toUtf8();
    });
    vexo::mail::VexoMailController& mail = at_inbox.mail;
    const QString& inbox = at_inbox.inbox;
    vexo::test::FakeUrlLauncher mailOpener;
    vexo::mail::ui::VexoMailScreen screen(at.context, mail, mailOpener);
    runSync(mail.refreshFiles());
    // The first listing for the screen also runs the one-time patient assignment pass: left out.
    runSync(mail.refreshFiles());
    QCoreApplication::processEvents();
    Measured measured;
    int round = 0;
    for (auto _ : state) {
        // One file's .meta changed since the last listing: the list is made anew.
        writeFile(inbox + QStringLiteral("/Befund_0.pdf.meta"),
                  QStringLiteral(R"({"patientId":"100000","sender":"Labor %1 <labor@example.org>"})")
                      .arg(++round)
                      .toUtf8());
        probed(measured, [&mail]() { return mail.refreshFiles(); });
        benchmark::DoNotOptimize(screen.model().rowCount());
    }
    // A mail file's sidecar names its patient's number.
    QSet<QString> ids;
    for (const vexo::core::Patient& p : at.patients.patients())
        ids.insert(p.id);
    const auto match = [&ids](const QString&, const nlohmann::ordered_json* sidecar) {
        if (!sidecar || !sidecar->is_object())
            return 0;
        const auto id = sidecar->find("patientId");
        return int(id != sidecar->end() && id->is_string() &&
                   ids.contains(QString::fromStdString(id->get<std::string>())));
    };
    const double floor = floorMs<vexo::mail::ui::MailListModel>(inbox, screen.model().rows(), match);
    report(state, measured, floor, screen.model().rowCount());
}
BENCHMARK(BM_MailInboxRelist)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The inbox's rows after a change of the patient table, as the organizer's above.
void BM_MailInboxPatientChange(benchmark::State& state) {
    const int files = int(state.range(0));
    Practice& at = practice();
    BenchInbox at_inbox(files, [](int i) {
        return QStringLiteral(R"({"patientId":"%1","sender":"Labor %2 <labor@example.org>"})")
            .arg(100000 + i * 2)
            .arg(i % 20)
            .toUtf8();
    });
    vexo::mail::VexoMailController& mail = at_inbox.mail;
    vexo::test::FakeUrlLauncher mailOpener;
    vexo::mail::ui::VexoMailScreen screen(at.context, mail, mailOpener);
    runSync(mail.refreshFiles());
    runSync(mail.refreshFiles());
    QCoreApplication::processEvents();
    Measured measured;
    double rowsMs = 0;
    int round = 0;
    for (auto _ : state)
        probed(measured, [&]() { return patientChangeShown(screen, ++round, rowsMs); });
    QHash<QString, int> ids;
    const QList<vexo::core::Patient>& table = at.patients.patients();
    for (int i = 0; i < table.size(); ++i)
        ids.insert(table[i].id, i);
    const double floor = rematchFloorMs<vexo::mail::ui::MailListModel>(
        screen.model().rows(), [&ids](vexo::mail::ui::MailRow& row) {
            row.displayName = row.file.lastName + QLatin1Char('_') + row.file.firstName + QLatin1Char('_') +
                              row.file.dob + QLatin1Char('_') + row.file.description + QStringLiteral(".pdf");
            return int(ids.contains(row.file.patientId));
        });
    reportPatientChange(state, measured, rowsMs, floor, screen.model().rowCount());
}
BENCHMARK(BM_MailInboxPatientChange)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The CPU time of the whole process, every thread, in ms.
double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The CPU time of one call of work in ms, the events it leaves for the window included; the best of
// `runs`.
template <typename Work> double bestCpuMs(int runs, Work work) {
    double best = 1e12;
    for (int i = 0; i < runs; ++i) {
        const double before = cpuMs();
        work();
        QCoreApplication::processEvents();
        best = std::min(best, cpuMs() - before);
    }
    return best;
}

// A whole practice's watched folders left alone: the organizer's 10,000 documents (with .meta and, for
// one in ten, a .json), the inbox's 50,000 files with their .meta and 10,000 transcripts, each
// re-listed by its controller with its screen on it while nothing changes, as every few seconds in a
// quiet practice. Each re-list costs CPU time at its interval (organizer 2 s, inbox 5 s, transcripts
// 60 s); idle_core_pct is their sum as a share of one core. The floor lists the same folders by name
// with QDir at the same intervals (floor_core_pct); floor_stat_core_pct adds a look at every file's
// size and time, the least a program must do to see a file change.
void BM_WholePracticeIdleRelist(benchmark::State& state) {
    constexpr int kDocuments = 10'000;
    constexpr int kMailFiles = 50'000;
    constexpr int kTranscripts = 10'000;
    Practice& at = practice();
    QTemporaryDir root;
    const auto paths = vexo::platform::AppPaths::underRoot(root.path());
    vexo::test::FakeUrlLauncher urls;
    vexo::test::FakeProcessRunner processes;
    vexo::documents::VexoDocsController docs(paths, std::make_shared<vexo::platform::FileWorker>(),
                                             std::make_shared<vexo::platform::SystemClock>(),
                                             std::make_shared<vexo::test::NoMounts>(),
                                             vexo::test::quietLogger("VexoDocs"), urls, processes);
    runSync(docs.initialize());
    const QDir docsDir(docs.settings().arztFolder);
    for (int i = 0; i < kDocuments; ++i) {
        const QString name = QStringLiteral("Muster%1_Anna_01.02.1980_Befund %2.pdf").arg(i % 500).arg(i);
        writeFile(docsDir.filePath(name), "%PDF-1.4");
        writeFile(docsDir.filePath(name + QStringLiteral(".meta")), R"({"sender":"a@b.de"})");
        if (i % 10 == 0)
            writeFile(docsDir.filePath(name + QStringLiteral(".json")),
                      R"({"diagnoses":[{"text":"Hypertonie","icd10":"i1090"}]})");
    }
    BenchInbox mailInbox(kMailFiles, [](int i) {
        return QStringLiteral(
                   R"({"patientId":"%1","lastName":"Nachname%2","sender":"Labor %3 <labor@example.org>",)"
                   R"("emailDate":"2024-05-01T08:00:00.000Z"})")
            .arg(100000 + i * 2)
            .arg(i % 1000)
            .arg(i % 20)
            .toUtf8();
    });
    vexo::mail::VexoMailController& mail = mailInbox.mail;
    const QString transcripts = root.filePath(QStringLiteral("Transkripte"));
    const QString audio = root.filePath(QStringLiteral("Audio"));
    QDir().mkpath(transcripts);
    QDir().mkpath(audio);
    for (int i = 0; i < kTranscripts; ++i) {
        const nlohmann::ordered_json transcript{
            {"patientLastName", QStringLiteral("Nachname%1").arg(i % 1000).toStdString()},
            {"patientFirstName", QStringLiteral("Vorname%1").arg(i % 997).toStdString()},
            {"patientBirthDate", "1980-02-01"},
            {"patientPhoneNumber", QStringLiteral("0171 %1").arg(100000 + i).toStdString()},
            {"status", "none"},
            {"emailDate", "2024-05-01T08:00:00"},
            {"text", "Bitte um Rückruf wegen des Befundes, gerne am Vormittag."}};
        writeFile(QDir(transcripts).filePath(QStringLiteral("t%1.json").arg(i)),
                  QByteArray::fromStdString(transcript.dump()));
    }
    const nlohmann::ordered_json phoneSettings{{"input_audio_directory", audio.toStdString()},
                                               {"output_text_directory", transcripts.toStdString()},
                                               {"read_transcripts", nlohmann::ordered_json::array()}};
    writeFile(paths.appSupportFile(QStringLiteral("varodozed.settings.json")),
              QByteArray::fromStdString(phoneSettings.dump()));
    vexo::phone::VarodozedController phone(paths, std::make_shared<vexo::platform::FileWorker>(),
                                           std::make_shared<vexo::platform::SystemClock>(),
                                           vexo::test::quietLogger("Varodozed"), urls);
    runSync(phone.initialize(&at.patients, nullptr));

    vexo::documents::VexoDocsScreen docsScreen(at.context, docs);
    vexo::test::FakeUrlLauncher mailOpener;
    vexo::mail::ui::VexoMailScreen mailScreen(at.context, mail, mailOpener);
    vexo::phone::ui::VarodozedUI phoneScreen(phone, at.context, urls);
    // The files of a quiet practice were written a while ago, not in the last second.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The first listings for the screens read everything and run the one-time assignment pass: left out.
    for (int i = 0; i < 2; ++i) {
        runSync(docs.refreshFiles());
        runSync(mail.refreshFiles());
        runSync(phone.refreshTranscripts());
        QCoreApplication::processEvents();
    }
    double organizerMs = 0;
    double inboxMs = 0;
    double phoneMs = 0;
    for (auto _ : state) {
        organizerMs = bestCpuMs(5, [&docs]() { runSync(docs.refreshFiles()); });
        inboxMs = bestCpuMs(5, [&mail]() { runSync(mail.refreshFiles()); });
        phoneMs = bestCpuMs(3, [&phone]() { runSync(phone.refreshTranscripts()); });
    }
    const QStringList folders{docsDir.path(), mailInbox.inbox, transcripts};
    const double intervals[] = {double(docs.refreshIntervalMs()),
                                double(vexo::mail::MailInboxFiles::kListIntervalMs),
                                double(phone.refreshIntervalMs())};
    double floorPct = 0;
    double floorStatPct = 0;
    for (int i = 0; i < folders.size(); ++i) {
        const QString& folder = folders[i];
        const double names = bestCpuMs(
            5, [&folder]() { benchmark::DoNotOptimize(QDir(folder).entryList(QDir::Files).size()); });
        const double stats = bestCpuMs(5, [&folder]() {
            qint64 sum = 0;
            for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
                sum += info.size() + info.lastModified().toMSecsSinceEpoch();
            benchmark::DoNotOptimize(sum);
        });
        floorPct += 100 * names / intervals[i];
        floorStatPct += 100 * stats / intervals[i];
    }
    state.counters["organizer_cpu_ms"] = organizerMs;
    state.counters["inbox_cpu_ms"] = inboxMs;
    state.counters["transcripts_cpu_ms"] = phoneMs;
    state.counters["idle_core_pct"] =
        100 * (organizerMs / intervals[0] + inboxMs / intervals[1] + phoneMs / intervals[2]);
    state.counters["floor_core_pct"] = floorPct;
    state.counters["floor_stat_core_pct"] = floorStatPct;
    state.counters["rows"] = double(docsScreen.model().rowCount() + mailScreen.model().rowCount());
}
BENCHMARK(BM_WholePracticeIdleRelist)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
