#pragma once

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>

#include <QCoro/QCoroSignal>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/ui/screen_run_context.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "platform/one_shot.h"
#include "startup/startup_state.h"
#include "support/fixed_clock.h"
#include "support/mount_tables.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

// A forms controller with real core settings, GDT folders in a temp folder, a real socket for the
// wake-up and a scripted form run.
namespace vexo::forms {

using test_files::writeFile;

// The real file layer, except that reads fail while failReads is set (a share that lists but won't read).
class FlakyReadLayer final : public platform::FileLayer {
public:
    std::optional<QByteArray> read(const QString& path, QString* error = nullptr, qint64 offset = 0,
                                   qint64 maxBytes = -1) const override {
        if (failReads) {
            if (error)
                *error = QStringLiteral("Zugriff verweigert");
            return std::nullopt;
        }
        return FileLayer::read(path, error, offset, maxBytes);
    }
    std::atomic<bool> failReads{false};
};

inline QByteArray gdtLine(const QByteArray& id, const QByteArray& value) {
    return QByteArray::number(3 + 4 + value.size() + 2).rightJustified(3, '0') + id + value + "\r\n";
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the injected form run saw and what it gives back.
struct ScriptedRun {
    std::function<std::optional<VexoformResult>()> outcome = [] {
        return std::nullopt;
    };
    QList<fhir::VexoformPatientFields> patients;
    QList<std::optional<QString>> tablets;
    QList<bool> pcOnly;
    platform::OneShot* gate = nullptr; // when set, the run waits for it before giving its outcome
};

class FormJobsTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(
            m_paths.paths(), m_store, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
        test::runSync(m_settings->load());
        m_forms.gdtImportDir = m_dir.filePath(QStringLiteral("import"));
        m_forms.gdtExportDir = m_dir.filePath(QStringLiteral("export"));
        QDir().mkpath(m_forms.gdtImportDir);
        QDir().mkpath(m_forms.gdtExportDir);
        build(scriptedParts());
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        m_screen.show();
    }

    // The parts of the controller under test: real core settings, no mounts and the scripted run.
    VexoformsController::RequestParts scriptedParts() {
        VexoformsController::RequestParts parts;
        parts.coreSettings = m_settings.get();
        parts.patientDb = m_patients.get();
        parts.dialogs = &m_dialogs;
        parts.mounts = std::make_shared<test::NoMounts>();
        parts.makeRun = [this](FormsCatalog&, tablet::TabletLink&, const core::Logger&) -> FormJobs::Run {
            return [this](run::FormRun::Job job) -> QCoro::Task<std::optional<VexoformResult>> {
                m_run.patients << job.patient;
                m_run.tablets << job.tabletId;
                m_run.pcOnly << job.pcOnly;
                if (m_run.gate)
                    co_await qCoro(m_run.gate, &platform::OneShot::fired);
                co_return m_run.outcome();
            };
        };
        return parts;
    }

    // This PC as the jobs see it, whatever the machine running the test has: loopback and one LAN
    // address that no tablet of these tests uses, so the tablets they name are always remote.
    static std::shared_ptr<const platform::NetworkInterfaces> thisPcsInterfaces() {
        class Fixed final : public platform::NetworkInterfaces {
        public:
            QList<platform::NetworkInterfaceEntry> list() const override {
                return {{QStringLiteral("lo"), {QHostAddress(QHostAddress::LocalHost)}},
                        {QStringLiteral("eth0"), {QHostAddress(QStringLiteral("10.77.0.5"))}}};
            }
        };
        return std::make_shared<Fixed>();
    }

    // (Re)builds the controller under test with these parts.
    void build(VexoformsController::RequestParts parts) {
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_forms; }, m_files, m_clock, logger("Vexoforms"),
            std::move(parts));
        m_controller->tablets().setServices({nullptr, thisPcsInterfaces(), m_clock});
    }

    // A second process's wake-up: the client end stays here, the server end goes to the controller.
    std::unique_ptr<QTcpSocket> wakeUp() {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        EXPECT_TRUE(test::waitUntil([this]() { return m_server.hasPendingConnections(); }));
        test::runSync(
            m_controller->requests().takeGdtRequest(vexo::startup::StartupState::answerDoneWhenFinished(
                m_server.nextPendingConnection(), &m_server)));
        return client;
    }

    static bool answeredDone(QTcpSocket& client) {
        if (!test::waitUntil([&client]() { return client.canReadLine(); }))
            return false;
        return client.readLine() == "DONE\n";
    }

    QStringList answers() const { return QDir(m_forms.gdtImportDir).entryList(QDir::Files); }

    void writeRequest(const QString& name, const QByteArray& body, int secondsAgo) {
        const QString path = QDir(m_forms.gdtExportDir).filePath(name);
        writeFile(path, body);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                                  QFileDevice::FileModificationTime));
    }

    VexoformResult completedForm(bool printOnly = false) {
        VexoformResult result;
        result.key = QStringLiteral("Anamnese");
        result.pdfFile = m_dir.filePath(QStringLiteral("archiv/Anamnese.pdf"));
        result.recordText = QStringLiteral("Schmerz 5");
        result.printOnly = printOnly;
        writeFile(result.pdfFile, "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
        return result;
    }

    void process(const QString& key = QStringLiteral("Anamnese")) {
        test::runSync(m_controller->requests().processForm(
            key, std::make_shared<ui::ScreenRunContext>(&m_screen, nullptr, m_dialogs), false, std::nullopt));
    }

    QTemporaryDir m_dir;
    test::MemorySecretStore m_store;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<core::PatientDbController> m_patients;
    FormsCoreSettings m_forms;
    std::shared_ptr<FlakyReadLayer> m_layer = std::make_shared<FlakyReadLayer>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>(m_layer);
    std::shared_ptr<test::FixedClock> m_clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 42), Qt::LocalTime));
    std::unique_ptr<VexoformsController> m_controller;
    ScriptedRun m_run;
    QTcpServer m_server;
    QWidget m_screen;
};

} // namespace vexo::forms
