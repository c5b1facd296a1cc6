/*
 * Runs form jobs from a practice system's wake-up to its "DONE". A test puts GDT request files
 * into the export folder, wakes the module through a socket and lets a scripted form run end with
 * a result, with nothing or with an error. It then checks the answer files in the import folder,
 * the line sent to the waiting client and the controller's state. The fixture shares the
 * controller, settings, folders and m_run between the helpers, so m_run has to be set up before a
 * job starts. Where a form must stay out on the tablet, a OneShot holds the run until it is fired.
 */
#include "core/database_service.h"
#include "core/detach.h"
#include "modules/forms/form_jobs_fixture.h"
#include "platform/network_interfaces.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"
#include "support/run_sync.h"

namespace vexo::forms {
namespace {

// Sets the flag once the job has ended, for a test that must see one particular job end:
// isProcessing() can't tell, as it stays true while another job runs. The task is taken by value
// so that it lives in this coroutine's frame, and the flag is shared because a detached job may
// end after the test's own variables are gone. A job that throws leaves the flag false.
QCoro::Task<> markEnd(QCoro::Task<> job, std::shared_ptr<bool> ended) {
    co_await std::move(job);
    *ended = true;
}

TEST_F(FormJobsTest, ResultBecomesTheAnswerFileThenDoneAndTheModuleIsSwitchedOffAgain) {
    test::runSync(m_settings->update([](core::CoreSettings& s) { s.show_vexoforms = false; }));
    // The last argument is the file's age, so the larger number is the older file: of 300 and 100
    // the request with 100 is taken, patient 4711 and not 1. The younger program and the new
    // folder must not win over it.
    writeRequest(QStringLiteral("old.gdt"), gdtLine("3000", "1") + gdtLine("3101", "Alt"), 300);
    writeRequest(QStringLiteral("new.gdt"),
                 gdtLine("8000", "6302") + gdtLine("3000", "4711") + gdtLine("3101", "Muster") +
                     gdtLine("3102", "Max") + gdtLine("3103", "01011980") + gdtLine("8316", "ABC"),
                 100);
    writeRequest(QStringLiteral("tool.exe"), "MZ", 10); // newest, but a program
    QDir(m_forms.gdtExportDir).mkdir(QStringLiteral("newest_folder"));

    std::unique_ptr<QTcpSocket> client = wakeUp();
    EXPECT_TRUE(m_controller->requests().isRequestActive());
    // Switched off at the start, the module is turned on by the wake-up. The end of the job has to
    // put back the earlier value and not simply switch it off; the next test shows that with a
    // module that was on.
    EXPECT_TRUE(m_settings->values().show_vexoforms);
    EXPECT_EQ(m_controller->requests().statusMessage(), QString());
    ASSERT_TRUE(m_controller->requests().gdtSession());
    EXPECT_EQ(m_controller->requests().gdtSession()->patientId(), QStringLiteral("4711"));

    const VexoformResult result = completedForm();
    m_run.outcome = [result] {
        return result;
    };
    process();

    ASSERT_EQ(m_run.patients.size(), 1);
    EXPECT_EQ(m_run.patients[0].id, QStringLiteral("4711"));
    EXPECT_EQ(m_run.patients[0].lastName, QStringLiteral("Muster"));
    EXPECT_EQ(m_run.patients[0].dob, QStringLiteral("01011980"));
    const QByteArray archive = QFileInfo(result.pdfFile).absolutePath().toLatin1();
    const QByteArray pdfPath = QFileInfo(result.pdfFile).absoluteFilePath().toLatin1();
    // A GDT line is a three-digit length, a four-digit field number, the content and CR LF, and
    // the length counts all of it: 013, 8000, 6310 and CR LF are 3 + 4 + 4 + 2 = 13. The
    // comparison is byte for byte, so the order of the fields counts too. The request's 8316 (ABC)
    // comes back as 8315, since its sender is now the receiver.
    const QByteArray expected = "01380006310\r\n" + gdtLine("3000", "4711") +
                                gdtLine("6220", "Befund Formulare") + gdtLine("6301", "Anamnese.pdf") +
                                gdtLine("6302", archive) + gdtLine("6303", "PDF") +
                                gdtLine("6304", "Schmerz 5") + gdtLine("6305", pdfPath) +
                                gdtLine("8315", "ABC") + gdtLine("8316", "PVS") + gdtLine("8402", "ALLG00");
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(readAll(QDir(m_forms.gdtImportDir).filePath(answers().first())), expected);
    EXPECT_TRUE(answeredDone(*client));
    EXPECT_FALSE(m_controller->requests().isRequestActive());
    EXPECT_FALSE(m_controller->requests().isProcessing());
    EXPECT_FALSE(m_controller->requests().gdtSession());
    EXPECT_FALSE(m_settings->values().show_vexoforms);
    EXPECT_TRUE(QFile::exists(QDir(m_forms.gdtExportDir).filePath(QStringLiteral("new.gdt"))));
}

TEST_F(FormJobsTest, NoResultWritesNoFileButTheClientGetsDoneAndAVisibleModuleStaysOn) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    process();
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_TRUE(answeredDone(*client));
    EXPECT_FALSE(m_controller->requests().isRequestActive());
    EXPECT_TRUE(m_settings->values().show_vexoforms);
}

TEST_F(FormJobsTest, ClosingTheScreenWritesTheClosingRecordThenDone) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12") + gdtLine("3101", "Mueller"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    test::runSync(m_controller->requests().closeTab());
    ASSERT_EQ(answers().size(), 1);
    // This request names no sender in 8316, so 8315 falls back to D2EDO_VI where the first test
    // had ABC. The patient's fields follow the two ids here, while in an answer with a result 3000
    // comes directly after the record type.
    EXPECT_EQ(readAll(QDir(m_forms.gdtImportDir).filePath(answers().first())),
              "01380006310\r\n" + gdtLine("8315", "D2EDO_VI") + gdtLine("8316", "PVS") +
                  gdtLine("3000", "12") + gdtLine("3101", "Mueller") + gdtLine("8402", "ALLG00"));
    EXPECT_TRUE(answeredDone(*client));
    EXPECT_TRUE(m_controller->requests().isCancelled());
    EXPECT_FALSE(m_controller->requests().isRequestActive());
}

TEST_F(FormJobsTest, PrintOnlyFormGivesTheClosingRecord) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    // The argument makes a result that was only printed. That differs from no result at all, for
    // which no answer file is written.
    const VexoformResult result = completedForm(true);
    m_run.outcome = [result] {
        return result;
    };
    process();
    ASSERT_EQ(answers().size(), 1);
    const QByteArray answer = readAll(QDir(m_forms.gdtImportDir).filePath(answers().first()));
    EXPECT_TRUE(answer.startsWith("01380006310\r\n"));
    EXPECT_FALSE(answer.contains("6302")); // no document
    EXPECT_TRUE(answeredDone(*client));
}

TEST_F(FormJobsTest, EmptyExportFolderIsLocalModeAndStillAnsweredForUnknownPatient) {
    std::unique_ptr<QTcpSocket> client = wakeUp();
    EXPECT_EQ(m_controller->requests().statusMessage(),
              QStringLiteral("Keine Patientendaten übergeben (Lokaler Modus)."));
    EXPECT_TRUE(m_controller->requests().gdtData().isEmpty());
    const VexoformResult result = completedForm();
    m_run.outcome = [result] {
        return result;
    };
    process();
    ASSERT_EQ(m_run.patients.size(), 1);
    EXPECT_EQ(m_run.patients[0].id, QStringLiteral("Unbekannt"));
    ASSERT_EQ(answers().size(), 1);
    // 018 is the length of the whole line with the substitute patient number: 3 + 4 + 9 characters
    // of Unbekannt + 2 for CR LF.
    EXPECT_TRUE(
        readAll(QDir(m_forms.gdtImportDir).filePath(answers().first())).contains("0183000Unbekannt\r\n"));
    EXPECT_TRUE(answeredDone(*client));
}

TEST_F(FormJobsTest, RequestWithoutPatientNumberWarns) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3101", "Muster"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    EXPECT_EQ(m_controller->requests().statusMessage(),
              QStringLiteral(
                  "Warnung: Die GDT-Datei enthält keine Patientennummer. Es wird 'Unbekannt' verwendet."));
    EXPECT_TRUE(m_controller->requests().isRequestActive());
}

TEST_F(FormJobsTest, ALaterWakeUpReplacesTheOpenRequestAndTheEarlierClientGetsDone) {
    std::unique_ptr<QTcpSocket> first = wakeUp();
    std::unique_ptr<QTcpSocket> second = wakeUp();
    EXPECT_TRUE(answeredDone(*first));
    EXPECT_FALSE(second->canReadLine());
    test::runSync(m_controller->requests().closeTab());
    EXPECT_TRUE(answeredDone(*second));
}

// A form is out on the tablet while the practice system sends a request for another patient: the
// newer request replaces the open one (its predecessor's process gets its "DONE" at once), but the
// form's answer is the one of the request the job was started for, never the newer one's; the newer
// request ends with the job, without an answer of its own. A job started without a request (a tablet
// test) is answered for nobody.
TEST_F(FormJobsTest, AFormAnswersTheRequestItWasStartedForNotOneThatArrivedMeanwhile) {
    struct Case {
        const char* name;
        bool startedForARequest;
    };
    const Case cases[] = {{"started for a request", true}, {"started without a request", false}};
    const VexoformResult result = completedForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows use the same folders. Answers left by the first row would spoil the count of
        // the second, and old requests could be picked up by its wake-up.
        for (const QString& dir : {m_forms.gdtExportDir, m_forms.gdtImportDir})
            for (const QString& name : QDir(dir).entryList(QDir::Files))
                QFile::remove(QDir(dir).filePath(name));
        m_run = ScriptedRun{};
        m_run.outcome = [result] {
            return result;
        };
        std::unique_ptr<QTcpSocket> first;
        if (c.startedForARequest) {
            writeRequest(QStringLiteral("muster.gdt"),
                         gdtLine("3000", "4711") + gdtLine("3101", "Muster") + gdtLine("3102", "Max"), 100);
            first = wakeUp();
        }
        // The run stays open until the gate fires, like a form that is still being filled in. The
        // gate is local to this row, so the row waits for the job to end before leaving it.
        platform::OneShot onTablet;
        m_run.gate = &onTablet;
        // Detached and not awaited: runSync would not return before the gate fires, and the test
        // has to act while the job is out.
        core::detach(m_controller->requests().processForm(
                         QStringLiteral("Anamnese"),
                         std::make_shared<ui::ScreenRunContext>(&m_screen, nullptr, m_dialogs), false,
                         std::nullopt),
                     logger("Test"));
        ASSERT_TRUE(test::waitUntil([this]() { return m_run.patients.size() == 1; }))
            << "the form never went out";
        // With no request at all the run gets an empty id. That differs from a wake-up with an
        // empty folder, which gives Unbekannt.
        EXPECT_EQ(m_run.patients[0].id, c.startedForARequest ? QStringLiteral("4711") : QString());

        // Age 10 against 100 makes this the newest request, so the wake-up takes patient 99
        // although in the first row the file for 4711 still lies in the folder.
        writeRequest(QStringLiteral("andere.gdt"), gdtLine("3000", "99") + gdtLine("3101", "Andere"), 10);
        std::unique_ptr<QTcpSocket> second = wakeUp();
        ASSERT_TRUE(m_controller->requests().gdtSession());
        EXPECT_EQ(m_controller->requests().gdtSession()->patientId(), QStringLiteral("99"));
        if (first) {
            EXPECT_TRUE(answeredDone(*first));
        }
        EXPECT_TRUE(m_controller->requests().isProcessing());

        onTablet.fire();
        ASSERT_TRUE(test::waitUntil([this]() { return !m_controller->requests().isProcessing(); }))
            << "the job never ended";
        if (c.startedForARequest) {
            ASSERT_EQ(answers().size(), 1);
            const QByteArray answer = readAll(QDir(m_forms.gdtImportDir).filePath(answers().first()));
            EXPECT_TRUE(answer.startsWith("01380006310\r\n" + gdtLine("3000", "4711")))
                << answer.toStdString();
            EXPECT_FALSE(answer.contains(gdtLine("3000", "99"))) << answer.toStdString();
        } else {
            // The request for 99 is active when this job ends, but it must not receive a form that
            // was started without it; the log notes the form as a tablet test.
            EXPECT_EQ(answers(), QStringList());
            EXPECT_TRUE(logLines().join('\n').contains(
                QStringLiteral("Formular Anamnese im kontextfreien Tablet-Test verarbeitet.")));
        }
        EXPECT_TRUE(answeredDone(*second));
        EXPECT_FALSE(m_controller->requests().gdtSession());
        EXPECT_FALSE(m_controller->requests().isRequestActive());
    }
}

// The screen was closed while a form was out on the tablet, and the next request's form is out now when
// the first run ends after all (with a result that came in too late): the closed job writes nothing and
// leaves the running job and its request alone; that request's process gets its "DONE" only with its
// own answer.
TEST_F(FormJobsTest, AClosedJobThatEndsLateLeavesTheNextRequestAlone) {
    const VexoformResult result = completedForm();
    m_run.outcome = [result] {
        return result;
    };
    // Starts a job that is held until its gate fires. Each job gets its own gate and flag, so the
    // first can be let go while the second is still out.
    auto start = [this](platform::OneShot& gate, std::shared_ptr<bool> ended) {
        m_run.gate = &gate;
        core::detach(markEnd(m_controller->requests().processForm(
                                 QStringLiteral("Anamnese"),
                                 std::make_shared<ui::ScreenRunContext>(&m_screen, nullptr, m_dialogs), false,
                                 std::nullopt),
                             std::move(ended)),
                     logger("Test"));
    };
    writeRequest(QStringLiteral("muster.gdt"), gdtLine("3000", "4711") + gdtLine("3101", "Muster"), 100);
    std::unique_ptr<QTcpSocket> first = wakeUp();
    platform::OneShot firstOnTablet;
    auto firstEnded = std::make_shared<bool>(false);
    start(firstOnTablet, firstEnded);
    // Waiting for the patient to be recorded makes sure that the form is out before the screen is
    // closed, and before start() puts another gate into m_run.
    ASSERT_TRUE(test::waitUntil([this]() { return m_run.patients.size() == 1; }))
        << "the first form never went out";
    test::runSync(m_controller->requests().closeTab());
    EXPECT_TRUE(answeredDone(*first));
    ASSERT_EQ(answers().size(), 1); // the closing record

    writeRequest(QStringLiteral("andere.gdt"), gdtLine("3000", "99") + gdtLine("3101", "Andere"), 10);
    std::unique_ptr<QTcpSocket> second = wakeUp();
    platform::OneShot secondOnTablet;
    auto secondEnded = std::make_shared<bool>(false);
    start(secondOnTablet, secondEnded);
    ASSERT_TRUE(test::waitUntil([this]() { return m_run.patients.size() == 2; }))
        << "the second form never went out";
    EXPECT_EQ(m_run.patients[1].id, QStringLiteral("99"));

    firstOnTablet.fire();
    ASSERT_TRUE(test::waitUntil([firstEnded]() { return *firstEnded; })) << "the closed job never ended";
    // Still one file: the late result must not add an answer beside the closing record that was
    // already written for 4711.
    EXPECT_EQ(answers().size(), 1);
    EXPECT_TRUE(m_controller->requests().isProcessing());
    EXPECT_TRUE(m_controller->requests().isRequestActive());
    ASSERT_TRUE(m_controller->requests().gdtSession());
    EXPECT_EQ(m_controller->requests().gdtSession()->patientId(), QStringLiteral("99"));
    EXPECT_FALSE(second->canReadLine());

    secondOnTablet.fire();
    ASSERT_TRUE(test::waitUntil([secondEnded]() { return *secondEnded; })) << "the second job never ended";
    QList<QByteArray> written;
    for (const QString& name : answers())
        written << readAll(QDir(m_forms.gdtImportDir).filePath(name));
    ASSERT_EQ(written.size(), 2);
    // The order of the files isn't relied on: the one that contains patient 99 gets the index
    // forAndere, and 1 - forAndere is the other, 0 for 1 and 1 for 0. This needs exactly two
    // files, hence the ASSERT above. If the first doesn't name patient 99, the index is 1, and the
    // next check fails if the second doesn't either.
    const qsizetype forAndere = written[0].contains(gdtLine("3000", "99")) ? 0 : 1;
    EXPECT_TRUE(written[forAndere].startsWith("01380006310\r\n" + gdtLine("3000", "99")))
        << written[forAndere].toStdString();
    EXPECT_TRUE(written[forAndere].contains(gdtLine("6303", "PDF")));
    EXPECT_TRUE(written[1 - forAndere].contains(gdtLine("3000", "4711")));
    EXPECT_FALSE(written[1 - forAndere].contains("6303")); // still only the closing record
    EXPECT_TRUE(answeredDone(*second));
    EXPECT_FALSE(m_controller->requests().isRequestActive());
}

TEST_F(FormJobsTest, FailedRunShowsTheErrorAndTheClientStillGetsDoneWithoutAnswer) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    m_run.outcome = []() -> std::optional<VexoformResult> {
        throw platform::StorageError(QStringLiteral("Vorlage fehlt"));
    };
    process();
    ASSERT_EQ(m_dialogs.messages.size(), 1);
    EXPECT_EQ(m_dialogs.messages[0].title, QStringLiteral("Fehler bei der Verarbeitung"));
    EXPECT_TRUE(m_dialogs.messages[0].text.startsWith(
        QStringLiteral("Ein Fehler ist aufgetreten:\nVorlage fehlt\n\n")));
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_TRUE(answeredDone(*client));
}

TEST_F(FormJobsTest, TheRealFormRunReportsAMissingTemplateWithItsKind) {
    VexoformsController::RequestParts parts = scriptedParts();
    // The run is the real one here and looks for the template itself, while the other parts stay
    // scripted. Its storage error has to come through the job to the dialog.
    parts.makeRun = [this](FormsCatalog& catalog, tablet::TabletLink& tablets, const core::Logger& log) {
        return FormJobs::through(std::make_shared<run::FormRun>(
            tablets, *m_settings, catalog.configStore(), nullptr,
            std::make_shared<platform::SystemNetworkInterfaces>(),
            std::make_shared<platform::SystemProcessRunner>(),
            std::make_shared<platform::DesktopUrlLauncher>(), m_files, m_clock, run::FormRunTimings{}, log));
    };
    build(std::move(parts));
    process(QStringLiteral("Gibtsnicht"));
    ASSERT_EQ(m_dialogs.messages.size(), 1);
    EXPECT_TRUE(m_dialogs.messages[0].text.contains(QStringLiteral("PDF-Vorlage nicht gefunden")))
        << m_dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(m_dialogs.messages[0].text.endsWith(QStringLiteral("Art: Speicher")));
}

TEST_F(FormJobsTest, AScreenThatIsGoneStartsNoJobAHiddenOneDoes) {
    // The context is made while the widget exists and has to notice its deletion afterwards.
    // processForm then returns without starting a run, so runSync ends and no patient is recorded.
    auto gone = std::make_unique<QWidget>();
    auto context = std::make_shared<ui::ScreenRunContext>(gone.get(), nullptr, m_dialogs);
    gone.reset();
    test::runSync(
        m_controller->requests().processForm(QStringLiteral("Anamnese"), context, false, std::nullopt));
    EXPECT_TRUE(m_run.patients.isEmpty());

    // Another module's tab in front: the job runs all the same.
    m_screen.hide();
    process();
    EXPECT_EQ(m_run.patients.size(), 1);
}

TEST_F(FormJobsTest, AnUnreadableRequestIsShownAndClosingItStillAnswersDone) {
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    m_layer->failReads = true;
    std::unique_ptr<QTcpSocket> client = wakeUp();
    // The request counts as active although there is no session: the client is waiting and is
    // released by closing the tab. Without a session there is no patient to write a closing record
    // for, so no file appears.
    EXPECT_TRUE(m_controller->requests().isRequestActive());
    EXPECT_FALSE(m_controller->requests().gdtSession());
    EXPECT_TRUE(m_controller->requests().statusMessage().startsWith(
        QStringLiteral("Die GDT-Anfrage konnte nicht gelesen werden: ")));
    EXPECT_TRUE(logLines().join('\n').contains(QStringLiteral("GDT-Anfrage nicht lesbar")));
    EXPECT_FALSE(client->canReadLine());
    test::runSync(m_controller->requests().closeTab());
    EXPECT_TRUE(answeredDone(*client));
    EXPECT_TRUE(answers().isEmpty());
}

TEST_F(FormJobsTest, AHangingPostgresMirrorDoesNotHoldTheRequestBack) {
    // A server that accepts and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    test::runSync(m_settings->update([port](core::CoreSettings& s) {
        s.pg_enabled = true;
        s.pg_host = QStringLiteral("127.0.0.1");
        s.pg_port = port;
    }));
    core::DatabaseService mirror;
    VexoformsController::RequestParts parts = scriptedParts();
    // Bounds how long the request waits for the mirror. The server never greets it, so without a
    // bound the session would be held up as long as the connection attempt lasts.
    parts.mirrorWait = std::chrono::milliseconds(200);
    parts.patientMirror = &mirror;
    build(std::move(parts));
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12") + gdtLine("3101", "Muster"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    ASSERT_TRUE(m_controller->requests().gdtSession());
    EXPECT_EQ(m_controller->requests().gdtSession()->patientId(), QStringLiteral("12"));
    // Shown while the mirror still waits for the server's greeting.
    ASSERT_TRUE(test::waitUntil([&silent]() { return silent.hasPendingConnections(); }));
    // The server owns its pending connections as children. Held here, the connection is deleted
    // first, being declared after silent, and a deleted child leaves its parent, so nothing is
    // deleted twice.
    std::unique_ptr<QTcpSocket> pg(silent.nextPendingConnection());
    EXPECT_EQ(pg->state(), QAbstractSocket::ConnectedState);
    pg->abort();
    silent.close(); // lets the mirror fail now instead of at its connection time-out
}

} // namespace
} // namespace vexo::forms
