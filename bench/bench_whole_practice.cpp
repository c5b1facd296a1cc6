// A whole practice on one workstation, as the program runs it: 100,000 patients, 10,000 organizer
// documents with sidecars, 50,000 mail-inbox files and 10,000 phone transcripts, all at once. The root
// starts with its real modules (forms without its tablet port), a user signs in through the sign-in
// card, every module tab is visited and the window idles. A 5 ms timer records the longest gap of the
// event loop, once for the sign-in itself and once from its end through the visits and the idle time;
// the resident memory is taken before the program starts and at the end. The idle time in seconds is
// the argument (60 for the full measure).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "bench_files.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/users/login_gate.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/heap.h"
#include "platform/preferences.h"
#include "resident_memory.h"
#include "root/vexooffice_root.h"
#include "startup/startup_state.h"
#include "support/fakes.h"
#include "support/test_modules.h"
#include "support/test_services.h"
#include "ui_gap_probe.h"

using vexo::platform::runSync;

namespace {

constexpr int kPatients = 100'000;
constexpr int kDocuments = 10'000;
constexpr int kMailFiles = 50'000;
constexpr int kTranscripts = 10'000;

// Runs the event loop for this long.
void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Done> void spinUntil(Done done, int limitMs = 120'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The practice's files, written once under one root, where the program started on it finds them:
// VEXO_PRACTICE_DIR when set (written there by the first run and reused by the next, whose memory
// figures then hold nothing of the writing), else a temporary folder.
struct PracticeData {
    QTemporaryDir temporary;
    QDir dir{qEnvironmentVariableIsEmpty("VEXO_PRACTICE_DIR") ? temporary.path()
                                                              : qEnvironmentVariable("VEXO_PRACTICE_DIR")};
    vexo::platform::AppPaths paths = vexo::platform::AppPaths::underRoot(dir.path());
    vexo::test::MemorySecretStore secrets;
    bool writtenHere = false;

    PracticeData() {
        const QString written = dir.filePath(QStringLiteral("practice-written"));
        if (QFile::exists(written))
            return;
        QDir().mkpath(paths.appSupport);
        writePatients();
        writeDocuments();
        writeMail();
        writeTranscripts();
        writeFile(written, "");
        writtenHere = true;
    }

    void writePatients() {
        static const char* lastNames[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                          "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann"};
        QList<vexo::core::Patient> patients;
        patients.reserve(kPatients);
        for (int i = 0; i < kPatients; ++i)
            patients.append(vexo::core::Patient{
                QString::number(100000 + i), QStringLiteral("Vorname%1").arg(i % 997),
                QString::fromUtf8(lastNames[i % 10]) + QString::number(i % 1000),
                QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10),
                QStringLiteral("030 %1").arg(2000000 + i),
                i % 3 == 0 ? QStringLiteral("p%1@praxis-beispiel.de").arg(i) : QString()});
        vexo::core::PatientDbController db(paths, vexo::test::quietLogger(vexo::core::kSystemModule));
        runSync(db.init(QString()));
        runSync(db.savePatients(patients));
    }

    void writeDocuments() {
        vexo::test::FakeUrlLauncher urls;
        vexo::test::FakeProcessRunner processes;
        vexo::documents::VexoDocsController docs(paths, std::make_shared<vexo::platform::FileWorker>(),
                                                 std::make_shared<vexo::platform::SystemClock>(),
                                                 std::make_shared<vexo::test::NoMounts>(),
                                                 vexo::test::quietLogger("VexoDocs"), urls, processes);
        runSync(docs.initialize());
        const QDir folder(docs.settings().arztFolder);
        for (int i = 0; i < kDocuments; ++i) {
            const QString name = QStringLiteral("Müller%1_Vorname%2_01.02.1980_Befund %3.pdf")
                                     .arg(i % 1000)
                                     .arg(i % 997)
                                     .arg(i);
            writeFile(folder.filePath(name), "%PDF-1.4");
            writeFile(folder.filePath(name + QStringLiteral(".meta")), R"({"sender":"labor@example.org"})");
            if (i % 10 == 0)
                writeFile(folder.filePath(name + QStringLiteral(".json")),
                          R"({"diagnoses":[{"text":"Hypertonie","icd10":"i1090"}]})");
        }
    }

    void writeMail() {
        vexo::test::FakeUrlLauncher opener;
        vexo::mail::VexoMailController mail(paths, secrets, std::make_shared<vexo::platform::FileWorker>(),
                                            std::make_shared<vexo::platform::SystemClock>(),
                                            vexo::test::quietLogger("VexoMail"), opener);
        runSync(mail.initialize(QString()));
        const QString inbox = dir.filePath(QStringLiteral("Eingang"));
        QDir().mkpath(inbox);
        for (int i = 0; i < kMailFiles; ++i) {
            const QString name = QStringLiteral("Befund_%1.pdf").arg(i);
            writeFile(inbox + QLatin1Char('/') + name, "%PDF");
            writeFile(inbox + QLatin1Char('/') + name + QStringLiteral(".meta"),
                      QStringLiteral(
                          R"({"patientId":"%1","lastName":"Müller%2","sender":"Labor <labor@example.org>",)"
                          R"("emailDate":"2024-05-01T08:00:00.000Z"})")
                          .arg(100000 + i * 2)
                          .arg(i % 1000)
                          .toUtf8());
        }
        vexo::mail::EmailAccount account;
        account.emailUser = QStringLiteral("empfang");
        account.folders = {vexo::mail::EmailFolderConfig{QStringLiteral("INBOX"), inbox,
                                                         dir.filePath(QStringLiteral("Archiv"))}};
        vexo::mail::VexoMailSettings settings = mail.settings();
        settings.accounts = {account};
        runSync(mail.saveSettings(settings));
    }

    void writeTranscripts() {
        const QString out = dir.filePath(QStringLiteral("Transkripte"));
        const QString in = dir.filePath(QStringLiteral("Audio"));
        QDir().mkpath(out);
        QDir().mkpath(in);
        const nlohmann::ordered_json settings{{"input_audio_directory", in.toStdString()},
                                              {"output_text_directory", out.toStdString()},
                                              {"read_transcripts", nlohmann::ordered_json::array()}};
        writeFile(paths.appSupportFile(QStringLiteral("varodozed.settings.json")),
                  QByteArray::fromStdString(settings.dump()));
        for (int i = 0; i < kTranscripts; ++i) {
            const nlohmann::ordered_json transcript{
                {"patientLastName", QStringLiteral("Müller%1").arg(i % 1000).toStdString()},
                {"patientFirstName", QStringLiteral("Vorname%1").arg(i % 997).toStdString()},
                {"patientBirthDate", "1980-02-01"},
                {"patientPhoneNumber", QStringLiteral("0171 %1").arg(100000 + i).toStdString()},
                {"status", "none"},
                {"emailDate", "2024-05-01T08:00:00"},
                {"text", "Bitte um Rückruf wegen des Befundes, gerne am Vormittag."}};
            writeFile(QDir(out).filePath(QStringLiteral("t%1.json").arg(i)),
                      QByteArray::fromStdString(transcript.dump()));
        }
    }
};

void BM_WholePracticeSignInAndModules(benchmark::State& state) {
    const int idleMs = int(state.range(0)) * 1000;
    PracticeData data;
    vexo::platform::releaseFreedMemory();
    for (auto _ : state) {
        const double before = residentMb();
        vexo::platform::SettingsFilePreferences preferences(data.dir.filePath(QStringLiteral("prefs.ini")));
        vexo::startup::StartupState startup(vexo::test::quietLogger(vexo::core::kMainModule));
        vexo::root::RootEnvironment env;
        env.paths = data.paths;
        env.preferences = &preferences;
        env.clock = std::make_shared<vexo::platform::SystemClock>();
        env.startup = &startup;
        env.secrets = &data.secrets;
        env.quit = []() {
        };
        env.modules = vexo::test::rootModulesWithoutTabletServer();
        vexo::root::VexoofficeRoot root(std::move(env), vexo::test::quietLogger(vexo::core::kMainModule));
        root.resize(1400, 900);
        root.show();
        spinUntil([&root]() { return root.face() != vexo::root::VexoofficeRoot::Face::Loading; });
        vexo::core::ui::users::LoginGate* gate = root.loginGate();
        if (!gate) {
            state.SkipWithError("the program did not reach the sign-in card");
            return;
        }
        if (gate->face() == vexo::core::ui::users::LoginGate::Face::Setup)
            runSync(root.context().userDb->addUser(QStringLiteral("Anna"), QStringLiteral("pw")));
        spinUntil([gate]() { return gate->face() == vexo::core::ui::users::LoginGate::Face::SignIn; });
        // The patient table is in before the sign-in, as after a minute at the card.
        spinUntil([&root]() { return root.context().patientDb && root.context().patientDb->isLoaded(); });
        spin(500);

        UiGapProbe signIn;
        signIn.start();
        gate->findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
        runSync(gate->login());
        const double signInGap = signIn.stop();
        auto* shell = root.findChild<vexo::core::ui::shell::AppShell*>();
        if (!shell) {
            state.SkipWithError("the sign-in did not open the shell");
            return;
        }
        // The tabs in their order on screen, each named for its own counter.
        QList<vexo::root::ModuleFactory> tabs = vexo::root::standardModules();
        std::stable_sort(tabs.begin(), tabs.end(),
                         [](const auto& a, const auto& b) { return a.tabPosition < b.tabPosition; });
        std::vector<double> perTab(size_t(tabs.size()), 0.0);
        UiGapProbe afterwards;
        afterwards.start();
        double longest = 0;
        for (int round = 0; round < 2; ++round)
            for (int tab = 0; tab < int(tabs.size()); ++tab) {
                shell->selectTab(tab);
                spin(3000);
                const double lap = afterwards.lap();
                perTab[size_t(tab)] = std::max(perTab[size_t(tab)], lap);
                longest = std::max(longest, lap);
            }
        spin(idleMs);
        const double idle = afterwards.stop();
        longest = std::max(longest, idle);
        state.counters["sign_in_block_ms"] = signInGap;
        state.counters["longest_block_ms"] = longest;
        // Where the longest block was: each tab's visits (3 s each, twice), then the idle time.
        for (qsizetype tab = 0; tab < tabs.size(); ++tab)
            state.counters["block_" + tabs[tab].name.toLower().toStdString() + "_ms"] = perTab[size_t(tab)];
        state.counters["block_idle_ms"] = idle;
        state.counters["rss_mb"] = residentMb();
        QApplication::processEvents();
        vexo::platform::releaseFreedMemory();
        // After freed memory was handed back, as the other memory figures are.
        state.counters["rss_settled_mb"] = residentMb();
        // The peak of the whole process, the writing of the practice included when this run wrote it.
        state.counters["rss_peak_mb"] = peakResidentMb();
        state.counters["practice_written_here"] = data.writtenHere ? 1 : 0;
        state.counters["rss_growth_mb"] = residentMb() - before;
    }
}
BENCHMARK(BM_WholePracticeSignInAndModules)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
