/*
 * Provides the fixture for phone tests that work on real files. SetUp() creates the folders and a
 * settings file pointing at them. A test then calls withCore() if it needs core settings or
 * patients, writes its transcripts, and calls start() last, since that is when the controller
 * receives those pointers and loads its data. TearDown() releases them in the opposite order.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "modules/phone/varodozed_controller.h"
#include "platform/file_worker.h"
#include "support/fixed_clock.h"
#include "support/phone_docs_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::test {

// A phone controller over real temporary folders: the transcripts in "out", the audio in "in", a
// fixed clock, a recording launcher and, on request, the real core settings and patient database.
class PhoneTest : public LoggedTest {
protected:
    using Json = nlohmann::ordered_json;

    // The base class comes first, because the paths used below are its own.
    void SetUp() override {
        LoggedTest::SetUp();
        out = QDir(m_paths.root()).filePath("share/out");
        in = QDir(m_paths.root()).filePath("share/in");
        QDir().mkpath(out);
        QDir().mkpath(in);
        QDir().mkpath(m_paths.paths().appSupport);
        writeSettings(out, in);
    }
    void TearDown() override {
        // The controller was given raw pointers to the patients and the core settings, so it must
        // be destroyed before them.
        controller.reset();
        patients.reset();
        core.reset();
        LoggedTest::TearDown();
    }

    // The output folder is the first argument and the input folder the second. Both are strings,
    // so the compiler does not notice a swap.
    void writeSettings(const QString& output, const QString& input, int interval = 60) {
        Json s = {{"input_audio_directory", input.toStdString()},
                  {"output_text_directory", output.toStdString()},
                  {"refresh_interval_seconds", interval},
                  {"read_transcripts", Json::array()}};
        writeFile(m_paths.paths().appSupportFile("varodozed.settings.json"),
                  QByteArray::fromStdString(s.dump()));
    }
    // Creates missing parent folders and replaces an existing file. A failed ASSERT leaves only
    // this function, and the calling test runs on.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    // A file that cannot be opened gives an empty array, just like an empty file, so a test should
    // compare against real content.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeTranscript(const QString& name, const Json& object) {
        writeFile(QDir(out).filePath(name), QByteArray::fromStdString(object.dump()));
    }
    QString outFile(const QString& name) const { return QDir(out).filePath(name); }
    QString inFile(const QString& name) const { return QDir(in).filePath(name); }

    // The real core settings (pipeline path, GDT settings) and patient database.
    void withCore() {
        // Must run before start(), which passes on whatever pointers exist then; without it the
        // controller gets null for both.
        core = std::make_unique<core::CoreSettingsController>(
            m_paths.paths(), secrets, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
        test::runSync(core->load());
        patients = std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        test::runSync(patients->init(QString()));
    }
    // The controller on the test's log, where logLines reads its lines.
    phone::VarodozedController& start() { return start(logger("Varodozed")); }
    // A second call replaces the controller, as after a program restart, and references from the
    // first call are then invalid.
    phone::VarodozedController& start(core::Logger log) {
        controller =
            std::make_unique<phone::VarodozedController>(m_paths.paths(), files, clock, log, *launcher);
        test::runSync(controller->initialize(patients.get(), core.get()));
        return *controller;
    }
    QStringList ids() const {
        // This local list hides the fixture's folder path of the same name.
        QStringList out;
        for (const phone::Transcript& t : controller->transcripts())
            out << t.id;
        return out;
    }

    QString out;
    QString in;
    MemorySecretStore secrets;
    std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>();
    // Time stands still at noon on 1 July 2024, so names and stamps built from it can be written
    // out in a test.
    std::shared_ptr<test::FixedClock> clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2024, 7, 1), QTime(12, 0)));
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::unique_ptr<core::CoreSettingsController> core;
    std::unique_ptr<core::PatientDbController> patients;
    // Declared after the objects it points to, so it would also be destroyed before them without
    // TearDown().
    std::unique_ptr<phone::VarodozedController> controller;
};

} // namespace vexo::test
