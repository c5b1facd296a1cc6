/*
 * Takes one GDT request from the wake-up to the answer, with a real run::FormRun in place of a
 * scripted result. SetUp writes the template, the form config and the folders, then builds the
 * controller and initializes it last. The test drops a request file, wakes the controller through
 * a local socket and processes the form while a save hook plays the person at the viewer. Patient
 * data goes in through the GDT lines, and the outcome is read from the archive folder, the answer
 * file and the socket.
 */
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include "modules/forms/form_jobs_fixture.h"
#include "modules/forms/pdf_fixture.h"
#include "startup/startup_state.h"
#include "support/run_sync.h"

namespace vexo::forms {
namespace {

using nlohmann::ordered_json;

// A GDT request answered through the real form run on the local-viewer road: the template is filled,
// "saved" by the viewer, read back and archived, and the answer file names the archived form.
class RealRunJobsTest : public pdf::test::FormRunTest {
protected:
    void SetUp() override {
        FormRunTest::SetUp();
        vexo::test::runSync(m_settings->load());
        pdf::test::writeAll(templatePath(QStringLiteral("anamnese")), anamneseTemplate());
        ordered_json config = ordered_json::object();
        config["Anamnese"] = anamneseConfig();
        writeConfig(config);
        // The folders are named from the practice system's side: requests are picked up from its
        // export folder, and answers are left in its import folder.
        m_forms.gdtImportDir = QDir(m_paths.root()).filePath(QStringLiteral("import"));
        m_forms.gdtExportDir = QDir(m_paths.root()).filePath(QStringLiteral("export"));
        QDir().mkpath(m_forms.gdtImportDir);
        QDir().mkpath(m_forms.gdtExportDir);
        VexoformsController::RequestParts parts;
        parts.coreSettings = m_settings.get();
        parts.dialogs = &m_dialogs;
        parts.mounts = std::make_shared<test::NoMounts>();
        // Called by the controller with its own catalog and tablet link, so the real run works on
        // the same configuration and tablets as the jobs around it.
        parts.makeRun = [this](FormsCatalog& catalog, tablet::TabletLink& tablets, const core::Logger&) {
            return FormJobs::through(
                std::make_shared<run::FormRun>(tablets, *m_settings, catalog.configStore(), m_options.secrets,
                                               m_options.interfaces, m_options.processes, m_options.opener,
                                               m_options.files, m_options.clock, m_options.timings, m_log));
        };
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_forms; }, m_files, m_clock, logger("Vexoforms"),
            std::move(parts));
        m_controller->tablets().setServices({&m_secrets, m_interfaces, m_clock});
        vexo::test::runSync(m_controller->initialize());
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    vexo::test::FakeDialogService m_dialogs;
    FormsCoreSettings m_forms;
    std::unique_ptr<VexoformsController> m_controller;
    QTcpServer m_server;
};

TEST_F(RealRunJobsTest, ViewerRoadAnswersTheGdtRequestWithTheArchivedForm) {
    // Each line starts with its own length in bytes, counting the three digits, the four-digit
    // field id and the line end. In Latin-1 "Müller" has 6 bytes, so its line is 3 + 4 + 6 + 2 =
    // 15 long and begins with 0153101; in UTF-8 it would be 16.
    test_files::writeFile(QDir(m_forms.gdtExportDir).filePath(QStringLiteral("T2MDVI.GDT")),
                          gdtLine("8000", "6302") + gdtLine("3000", "4711") +
                              gdtLine("3101", QStringLiteral("Müller").toLatin1()) +
                              gdtLine("3102", QStringLiteral("Jürgen").toLatin1()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    ASSERT_TRUE(vexo::test::waitUntil([this]() { return m_server.hasPendingConnections(); }));
    vexo::test::runSync(m_controller->requests().takeGdtRequest(
        vexo::startup::StartupState::answerDoneWhenFinished(m_server.nextPendingConnection(), &m_server)));
    ASSERT_TRUE(m_controller->requests().gdtSession());

    QMap<QString, QString> filled;
    // Stands in for the user: it notes the field values the PDF was opened with, then returns the
    // PDF with Summe set to 12. The first shows the prefilling, the second has to turn up in the
    // answer.
    m_viewer->save = [&filled](const QByteArray& opened) {
        filled = pdf::test::fieldValues(opened);
        return pdf::test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("12")}});
    };
    QWidget screen;
    screen.show();
    vexo::test::runSync(m_controller->requests().processForm(
        QStringLiteral("anamnese"), std::make_shared<ui::ScreenRunContext>(&screen, nullptr, m_dialogs),
        false, std::nullopt));

    EXPECT_TRUE(m_dialogs.messages.isEmpty()) << m_dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(filled.value(QStringLiteral("Nachname")), QStringLiteral("Müller"));
    const QStringList answers = QDir(m_forms.gdtImportDir).entryList(QDir::Files);
    ASSERT_EQ(answers.size(), 1);
    const QByteArray answer = readAll(QDir(m_forms.gdtImportDir).filePath(answers.first()));
    // The part of the name after "anamnese_" is not fixed here, so the file is found by pattern
    // and its actual name is then looked up in the answer.
    const QStringList archived =
        QDir(QDir(m_controller->catalog().baseDir()).filePath(QStringLiteral("archiv")))
            .entryList({QStringLiteral("anamnese_*.pdf")}, QDir::Files);
    ASSERT_EQ(archived.size(), 1);
    // The text is 35 bytes long, so the whole expected line is 3 + 4 + 35 + 2 = 44 and starts with
    // 0446304.
    EXPECT_TRUE(answer.contains(gdtLine("6304", "Summe 12, Raucher Ja, Schmerz stark")))
        << answer.toStdString();
    EXPECT_TRUE(answer.contains("6305")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(archived.first().toLatin1())) << answer.toStdString();
    ASSERT_TRUE(vexo::test::waitUntil([&client]() { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine(), "DONE\n");
}

} // namespace
} // namespace vexo::forms
