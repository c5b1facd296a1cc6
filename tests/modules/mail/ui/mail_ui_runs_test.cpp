// The mail screen's hand-over runs over real inbox files, with the practice system faked on a socket.
#include <QDir>
#include <QFile>
#include <QLabel>

#include "core/database/patient_db_controller.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/mail_actions.h"
#include "modules/mail/vexo_mail_controller.h"
#include "support/fakes.h"
#include "support/fhir_test_support.h"
#include "support/real_dialogs.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"

namespace vexo::mail::ui {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using test::Json;
using test::runSync;

// Runs the GDT and FHIR exports of MailActions against an inbox folder on disk and checks what was
// handed over, logged, told and asked. A test writes files with their metadata, refreshes the
// listing, fills m_selection and starts a run. Where a dialog is expected, it is cancelled while
// the run is suspended, and only then is the run awaited to its end. The Done callback takes names
// out of m_selection, so the names left are the files that were not handed over.
class MailRunsTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        m_inbox = m_paths.root() + "/Eingang";
        // The controller gets m_log here, so a derived fixture that wants another logger must have
        // set it before SetUp runs.
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, m_log, {}, &m_opener);
        runSync(m_ctrl->initialize(QString()));
        EmailAccount account;
        account.emailUser = "empfang";
        account.folders = {EmailFolderConfig{"INBOX", m_inbox, m_paths.root() + "/Archiv"}};
        VexoMailSettings mailSettings = m_ctrl->settings();
        mailSettings.accounts = {account};
        runSync(m_ctrl->saveSettings(mailSettings));
        // Documents end in the recorder, where written() lists them as "file=patient id".
        m_ctrl->setHandOver(&m_handOver);
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(QString()));

        // A bare widget stands in for the mail screen, since the runs are called directly.
        m_screen = std::make_unique<QWidget>();
        m_context.screen = m_screen.get();
        m_context.dialogs = &m_dialogs;
        m_context.fhir = session.get();
        m_context.patients = m_patients.get();
        // Keeps the text alone; the message's kind and the number are dropped, so tests can't
        // check them through m_messages.
        m_context.notify = [this](const QString& text, core::ui::shell::MessageBar::Kind, int) {
            m_messages << text;
        };
    }
    void put(const QString& name, const QByteArray& meta) { test::putInboxFile(m_inbox, name, meta); }
    // Reads m_selection only after the run has ended, when its Done calls have been made.
    QStringList selectionAfter(QCoro::Task<> run) {
        runSync(std::move(run));
        return m_selection;
    }
    // Waits for the real dialog the run opened, keeps its title and text, and cancels it.
    void cancelDialog(const QString& id, const QString& cancelButton) {
        QDialog* dialog = test::openDialog(id);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(dialog, nullptr) << id.toStdString();
        m_dialogTitles << dialog->windowTitle();
        // The search also covers nested labels, and the texts are taken before the button is
        // pressed, while the dialog is surely still there.
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            m_dialogTexts << label->text();
        ASSERT_TRUE(test::press(dialog, cancelButton));
    }
    // The callback holds the fixture's this pointer, so it must not be called after the test has
    // ended.
    MailActions::Done deselect() {
        return [this](const QString& name) {
            m_selection.removeAll(name);
        };
    }

    test::MemorySecretStore m_secrets;
    test::FakeUrlLauncher m_opener;
    test::FakeDialogService m_dialogs;
    // Declared before m_ctrl, which is given its address, and therefore destroyed after it; the
    // same holds for m_opener and m_secrets.
    test::RecordingHandOver m_handOver;
    QString m_inbox;
    // The controller's logger: the module's own on the application log unless a test hands another.
    core::Logger m_log = logger("VexoMail");
    std::unique_ptr<VexoMailController> m_ctrl;
    std::unique_ptr<core::PatientDbController> m_patients;
    std::unique_ptr<QWidget> m_screen;
    // Points at the screen, the dialogs and the patient database declared above, and so goes
    // before them.
    MailActionContext m_context{logger(core::kPatientsModule)};
    QStringList m_messages;
    QStringList m_dialogTitles;
    QStringList m_dialogTexts;
    QStringList m_selection;
};

// Only the file without a patient id asks; cancelled, it stays selected and the run goes on.
TEST_F(MailRunsTest, GdtSelectionRunSkipsTheCancelledFileOnly) {
    put("a.pdf", R"({"patientId":"1"})");
    put("b.pdf", R"({"lastName":"Muster"})");
    put("c.pdf", R"({"patientId":"3"})");
    runSync(m_ctrl->refreshFiles());
    m_selection = {"a.pdf", "b.pdf", "c.pdf"};
    // Has this dialog opened for real, so that cancelDialog can find it and press its button.
    m_dialogs.real << "gdtIdDialog";
    // The task is held, not awaited: awaiting it first would block on a dialog that nobody
    // answers.
    QCoro::Task<> run =
        MailActions::exportToGdt(m_context, *m_ctrl, QStringLiteral("Anna"), m_selection, deselect());
    cancelDialog("gdtIdDialog", "gdtIdCancelButton");
    const QStringList left = selectionAfter(std::move(run));
    // a.pdf and c.pdf were handed over and deselected; b.pdf was cancelled, so its name stays.
    EXPECT_EQ(left, QStringList{"b.pdf"});
    EXPECT_EQ(m_dialogs.askedIds, QStringList{"gdtIdDialog"}) << "only the file without an id asks";
    // The display name puts the last name before the file name; with no first name in the
    // metadata, the patient line ends after the comma and space.
    EXPECT_TRUE(m_dialogTexts.contains("Datei: Muster_b.pdf\nPatient: Muster, "))
        << "asked under its display name";
    EXPECT_EQ(m_handOver.written(), (QStringList{"a.pdf=1", "c.pdf=3"}));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
}

// A file that left the inbox is reported; the files after it are still handed over.
TEST_F(MailRunsTest, AVanishedFileIsReportedAndTheRunGoesOn) {
    put("a.pdf", R"({"patientId":"1"})");
    put("c.pdf", R"({"patientId":"3"})");
    runSync(m_ctrl->refreshFiles());
    // weg.pdf was never put in the inbox, and it comes first, so the run has to get past it to
    // reach the other two.
    m_selection = {"weg.pdf", "a.pdf", "c.pdf"};
    const QStringList left = selectionAfter(
        MailActions::exportToGdt(m_context, *m_ctrl, QStringLiteral("Anna"), m_selection, deselect()));
    EXPECT_EQ(left, QStringList{"weg.pdf"});
    EXPECT_EQ(m_handOver.written(), (QStringList{"a.pdf=1", "c.pdf=3"}));
    EXPECT_EQ(m_messages, QStringList{"Datei nicht mehr im Posteingang: weg.pdf"});
}

// The search goes by the names first; when they find nobody the file's id is read directly, and the one
// patient found is handed over without a dialog.
TEST_F(MailRunsTest, FhirSearchesByTheNamesThenReadsTheId) {
    put("a.pdf", R"({"patientId":"77","lastName":"Muster","firstName":"Anna"})");
    runSync(m_ctrl->refreshFiles());
    // A successful answer without entries means that nobody was found, unlike the 500 in the
    // failing search below.
    const Json empty = {{"resourceType", "Bundle"}};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, empty));
    // The patient returned has the id p-77 although 77 was asked for, so the hand-over shows which
    // of the two is used.
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/77"), FakeReply::json(200, patient("p-77")));
    m_selection = {"a.pdf"};
    const QStringList left = selectionAfter(
        MailActions::exportToFhir(m_context, *m_ctrl, QStringLiteral("Anna"), m_selection, deselect()));
    EXPECT_TRUE(left.isEmpty());
    const auto searches = fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient"));
    // Must be an ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(searches.size(), 1);
    EXPECT_EQ(searches.front().query.queryItemValue(QStringLiteral("family")), QStringLiteral("Muster"));
    EXPECT_EQ(searches.front().query.queryItemValue(QStringLiteral("given")), QStringLiteral("Anna"));
    EXPECT_FALSE(searches.front().query.hasQueryItem(QStringLiteral("birthdate")))
        << "a file without a birth date searches without one";
    // The file's id is not mixed into the search by name; it is used only in the direct read of
    // Patient/77.
    EXPECT_FALSE(searches.front().query.hasQueryItem(QStringLiteral("identifier")));
    EXPECT_EQ(fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/77")).size(), 1);
    EXPECT_TRUE(m_dialogs.askedIds.isEmpty());
    // The id is the found patient's, not the 77 from the file. The file goes by its real name
    // here, while the message below uses the display name Muster_Anna_a.pdf.
    EXPECT_EQ(m_handOver.written(), QStringList{"a.pdf=p-77"});
    EXPECT_EQ(m_messages, QStringList{"Datei 'Muster_Anna_a.pdf' erfolgreich per FHIR an T2med übertragen."});
}

// A failed search is logged as ERROR and the user resolves the patient; cancelled, nothing goes over.
TEST_F(MailRunsTest, FhirFailedSearchLogsAndOpensNoMatch) {
    put("a.pdf", R"({"lastName":"Muster","firstName":"Anna"})");
    runSync(m_ctrl->refreshFiles());
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(500, Json::object()));
    m_selection = {"a.pdf"};
    m_dialogs.real << "patientResolveDialog";
    QCoro::Task<> run =
        MailActions::exportToFhir(m_context, *m_ctrl, QStringLiteral("Anna"), m_selection, deselect());
    cancelDialog("patientResolveDialog", "resolveCancelButton");
    const QStringList left = selectionAfter(std::move(run));
    EXPECT_EQ(left, QStringList{"a.pdf"});
    // The title gives the failed search as the reason, so the user can tell it from a search that
    // found nobody.
    EXPECT_EQ(m_dialogTitles, QStringList{"Praxissystem nicht erreichbar: Bitte anpassen"});
    const QStringList log = logLines(QStringLiteral("VexoMail"));
    EXPECT_FALSE(log.filter(QStringLiteral("ERROR|Fehler bei der FHIR-Patientensuche: ")).isEmpty())
        << log.join('\n').toStdString();
    // This line starts with the user name passed to exportToFhir, where the one above starts with
    // its level.
    EXPECT_FALSE(log.filter(QStringLiteral("Anna|Vorgang abgebrochen. Kein Patient ausgewählt.")).isEmpty());
    EXPECT_TRUE(m_handOver.documents.isEmpty());
}

// With a logger handed to the controller, the runs' lines of the screen reach that logger.
class MailRunsRecordedTest : public MailRunsTest {
protected:
    // Runs before SetUp, and m_recorded is already built when the body starts, so the controller
    // is created with the recording logger.
    MailRunsRecordedTest() { m_log = m_recorded.first; }

    std::pair<core::Logger, std::shared_ptr<test::RecordingLogSink>> m_recorded =
        test::recordingLogger(QStringLiteral("VexoMail"));
};

TEST_F(MailRunsRecordedTest, RunLinesGoToTheHandedLogger) {
    put("a.pdf", R"({"lastName":"Muster","firstName":"Anna"})");
    runSync(m_ctrl->refreshFiles());
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(500, Json::object()));
    m_dialogs.real << "patientResolveDialog";
    // No Done callback is needed: the only file is cancelled, and a cancelled file is not
    // deselected.
    QCoro::Task<> run = MailActions::exportToFhir(m_context, *m_ctrl, QStringLiteral("Anna"), {"a.pdf"}, {});
    cancelDialog("patientResolveDialog", "resolveCancelButton");
    runSync(std::move(run));
    const QStringList lines = m_recorded.second->lines(QStringLiteral("VexoMail"));
    for (const char* line : {"ERROR|Fehler bei der FHIR-Patientensuche: ",
                             "Anna|Vorgang abgebrochen. Kein Patient ausgewählt."}) {
        EXPECT_FALSE(lines.filter(QString::fromUtf8(line)).isEmpty()) << line << "\n"
                                                                      << lines.join('\n').toStdString();
        // Both loggers are named VexoMail, so only the missing line in the application log proves
        // that the run did not write there as well.
        EXPECT_TRUE(logLines(QStringLiteral("VexoMail")).filter(QString::fromUtf8(line)).isEmpty()) << line;
    }
}

} // namespace
} // namespace vexo::mail::ui
