/*
 * Runs a form through the tablet path end to end: the run sends it to a fake tablet over local
 * HTTP, and the answer comes back through the controller's real callback server. Other tests make
 * the tablet refuse, stay silent or lack its key, and check the fallback to the local viewer or
 * the shared folder. A wrapper around the job registry records ids, so a test can check that a
 * registered job is released however the run ends. The last two tests check address and tablet
 * lookup without the fixture.
 */
#include "modules/forms/pdf_fixture.h"

#include "fakes/fake_tablet.h"
#include "modules/forms/forms_core_settings.h"
#include "modules/forms/run/form_hand_over.h"
#include "modules/forms/tablet/pending_tablet_job.h"
#include "modules/forms/tablet_test_support.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "support/run_sync.h"

#include <QTcpServer>
#include <QTimer>

namespace vexo::forms::pdf {
namespace {

using json = nlohmann::ordered_json;
using test::FormRunTest;
using Tone = run::FormRunContext::Tone;
using vexo::test::FakeTablet;

const QString kId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kSecret = QStringLiteral("ICIaReQrIsggQYflDZ7sFsGuMtL4FMR3ZBp6Pie9Bk1");
const QString kFallback = QStringLiteral("Tablet nicht erreichbar (App geschlossen oder im Standby). Das "
                                         "Formular wird ersatzweise lokal geöffnet.");

// The tablet link's jobs, recording the ids the run registered, cancelled and forgot.
class RecordingTabletJobs final : public forms::tablet::TabletJobs {
public:
    // Only references are kept, so the link and the three lists must outlive this object.
    RecordingTabletJobs(forms::tablet::TabletJobs& link, QStringList& registered, QStringList& cancelled,
                        QStringList& unregistered)
        : m_link(link)
        , m_registered(registered)
        , m_cancelled(cancelled)
        , m_unregistered(unregistered) {}
    std::shared_ptr<forms::tablet::PendingTabletJob> registerJob(const QString& job, const QString& pairing,
                                                                 const QString& url) override {
        // The id is recorded before the call is passed on, so it is in the list even if the real
        // registration throws.
        m_registered << job;
        return m_link.registerJob(job, pairing, url);
    }
    void cancelJob(const QString& job) override {
        m_cancelled << job;
        m_link.cancelJob(job);
    }
    void unregisterJob(const QString& job) override {
        m_unregistered << job;
        m_link.unregisterJob(job);
    }

private:
    forms::tablet::TabletJobs& m_link;
    QStringList& m_registered;
    QStringList& m_cancelled;
    QStringList& m_unregistered;
};

// The forms controller with its real callback server and job registry, and the tablet app as a fake
// on 127.0.0.1 that answers with a completed form.
class FormRunTablet : public FormRunTest {
protected:
    // The order matters: the port, the key, the tablet and the config file are in place before the
    // controller is initialised, and the jobs are wrapped only once the controller exists.
    void SetUp() override {
        FormRunTest::SetUp();
        // One port has to reach both the stored core settings and the forms settings below. It is
        // merely free at this moment, so the assertion after initialize checks that the server
        // really got it.
        m_port = forms::tablet_test::freePort();
        vexo::test::runSync(
            m_settings->update([this](core::CoreSettings& s) { s.tablet_callback_port = m_port; }));
        // The key is looked up under this prefix plus the tablet's id. The same id must also
        // appear in the fake tablet, in the config and in the run's options, or the run takes a
        // fallback.
        m_secrets.entries.insert(QStringLiteral("vexoforms_tablet_pairing_") + kId, kSecret);
        ASSERT_TRUE(m_tablet.start());
        m_tablet.pairingId = kId;
        m_tablet.secret = kSecret;
        m_tablet.autoAnswer = FakeTablet::AutoAnswer::Result;
        m_tablet.completedPdf =
            test::completed(anamneseTemplate(), {{QStringLiteral("Nachname"), QStringLiteral("Müller")},
                                                 {QStringLiteral("Summe"), QStringLiteral("14")}});
        // The address deliberately ends in a slash, so the whole run also covers the clean-up that
        // processUrl does.
        writeTabletConfig(json::array({{{"id", kId.toStdString()},
                                        {"name", "Wartezimmer"},
                                        {"ip", (m_tablet.baseUrl() + QStringLiteral("/")).toStdString()}}}));
        test::writeAll(templatePath(QStringLiteral("anamnese")), anamneseTemplate());

        FormsCoreSettings forms;
        forms.tabletCallbackPort = m_port;
        // The lambda copies the forms settings, so the port must be set before this line. A later
        // change to the local variable would not reach the controller.
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [forms]() { return forms; }, m_files, m_clock, logger("Vexoforms"),
            std::chrono::milliseconds(60000));
        m_controller->tablets().setServices({&m_secrets, m_interfaces, m_clock});
        vexo::test::runSync(m_controller->initialize());
        ASSERT_EQ(m_controller->tablets().callbackServerPort(), quint16(m_port));

        m_options.tabletId = kId;
        // The run is given the wrapper through a plain pointer, while m_jobs keeps the ownership.
        // Calls still reach the controller's registry, so real answers find their job.
        m_jobs = std::make_unique<RecordingTabletJobs>(m_controller->tablets(), m_registered, m_cancelledJobs,
                                                       m_unregistered);
        m_tabletJobs = m_jobs.get();
    }

    // The extra members are copied first, so "tablets" and "anamnese" replace entries of the same
    // name in them.
    void writeTabletConfig(const json& tablets, const json& extra = json::object()) {
        json config = extra;
        config["tablets"] = tablets;
        config["anamnese"] = anamneseConfig();
        writeConfig(config);
    }

    // Every job the run registered was forgotten again.
    void expectReleased() {
        // Has to stop here on a wrong count, because the index below would otherwise read an empty
        // list. It also means this helper does not fit runs that register nothing.
        ASSERT_EQ(m_registered.size(), 1);
        // Equal lists mean the job was forgotten exactly once. The registry itself is asked next,
        // since the list alone shows the call and not its effect.
        EXPECT_EQ(m_unregistered, m_registered);
        EXPECT_FALSE(m_controller->tablets().jobs().find(m_registered[0]));
    }

    quint16 m_port = 0;
    FakeTablet m_tablet;
    // Declared before m_jobs and after m_tablet: members are destroyed in reverse, so the wrapper
    // goes before the controller it refers to, and the fake tablet is still there while the
    // controller shuts down.
    std::unique_ptr<VexoformsController> m_controller;
    QStringList m_registered;
    QStringList m_cancelledJobs;
    QStringList m_unregistered;
    std::unique_ptr<RecordingTabletJobs> m_jobs;
};

// Follows one form both ways: what the tablet could open, what it was asked to call back, and what
// the run made of its answer. The 14 in the record text comes from the completed form prepared in
// SetUp.
TEST_F(FormRunTablet, SealedRoundTrip) {
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->recordText, QStringLiteral("Summe 14, Raucher Ja, Schmerz stark"));
    expectReleased();

    ASSERT_EQ(m_tablet.openedBodies.size(), 1);
    // The entry has a value only if the fake tablet could open the envelope with its own key, so
    // both sides must agree on key and format.
    ASSERT_TRUE(m_tablet.openedBodies[0]);
    const json& body = *m_tablet.openedBodies[0];
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body.begin().key(), "pdf_bytes");
    // The tablet gets the config after a pass through PdfFormConfig, with defaults filled in and
    // in fixed order, not the raw object from the config file.
    EXPECT_EQ(body["config"], PdfFormConfig::fromJson(anamneseConfig()).toJson());
    const QByteArray sent =
        QByteArray::fromBase64(QByteArray::fromStdString(body["pdf_bytes"].get<std::string>()));
    // The patient's first name is already in the form when it is sent, so the prefilling happens
    // before the hand-over.
    EXPECT_EQ(test::fieldValues(sent).value(QStringLiteral("Vorname")), QStringLiteral("Jürgen"));
    // The job id is the last part of the callback address, which ties the answer to the waiting
    // run.
    EXPECT_EQ(m_tablet.lastCallbackUrl,
              QStringLiteral("http://127.0.0.1:%1/result/%2").arg(m_port).arg(m_registered[0]));
    EXPECT_EQ(m_context->messages,
              QStringList{QStringLiteral("Dokument auf 'Wartezimmer' geöffnet. Warte auf Bearbeitung...")});
    EXPECT_TRUE(m_viewer->opened.isEmpty());
    // The file on disk must hold the tablet's version too, not only the text taken from it.
    EXPECT_EQ(test::fieldValues(test::readAll(result->pdfFile)).value(QStringLiteral("Summe")),
              QStringLiteral("14"));
}

// A cancel on the tablet is an ordinary end without a result: nothing is thrown, the user is told,
// and the job is released.
TEST_F(FormRunTablet, TabletCancels) {
    m_tablet.autoAnswer = FakeTablet::AutoAnswer::Cancel;
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages.last(), QStringLiteral("Bearbeitung am Tablet wurde abgebrochen."));
    expectReleased();
}

TEST_F(FormRunTablet, UserCancelsWhileTheTabletWorks) {
    m_tablet.autoAnswer = FakeTablet::AutoAnswer::None;
    // The tablet never answers here, so only this timer can end the wait. It fires inside runForm,
    // which has to keep the event loop running while it waits.
    QTimer::singleShot(60, [this]() { m_cancelled = true; });
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    // When the user cancels, the job is cancelled as well as forgotten. The message about a cancel
    // on the tablet must not appear, since the tablet did not cause it.
    EXPECT_EQ(m_cancelledJobs, m_registered);
    EXPECT_FALSE(m_context->messages.contains(QStringLiteral("Bearbeitung am Tablet wurde abgebrochen.")));
    expectReleased();
}

TEST_F(FormRunTablet, RefusingTabletFallsBackToTheViewer) {
    m_tablet.processStatus = 503;
    // Plays the user at this computer: it gets the opened form and returns the bytes to save. The
    // 8 in the record text shows that the result came from here and not from the tablet's prepared
    // 14.
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("8")}});
    };
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->recordText, QStringLiteral("Summe 8, Raucher Ja, Schmerz stark"));
    EXPECT_EQ(m_context->messages, QStringList{kFallback});
    EXPECT_EQ(m_context->tones, QList<Tone>{Tone::Warning});
    EXPECT_EQ(m_viewer->opened.size(), 1);
    EXPECT_TRUE(
        logLines(QStringLiteral("Vexoforms"))
            .contains(QStringLiteral("WARN|Tablet nicht erreichbar (Fallback greift): Tablet hat HTTP 503 "
                                     "geantwortet.")));
    // A form the tablet still sends is no longer awaited by this run.
    EXPECT_EQ(m_cancelledJobs, m_registered);
    expectReleased();
}

TEST_F(FormRunTablet, SilentTabletRunsIntoTheLimit) {
    // The connection succeeds but no reply follows, so the run must end by its own time limit and
    // not by a connection error. The user sees the same message as for a refusal; only the log
    // tells them apart.
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    writeTabletConfig(
        json::array({{{"id", kId.toStdString()},
                      {"name", "Wartezimmer"},
                      {"ip", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()).toStdString()}}}));
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("2")}});
    };
    ASSERT_TRUE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages, QStringList{kFallback});
    // Only the start of the sentence is matched, because the length of the limit follows in the
    // text.
    EXPECT_FALSE(logLines(QStringLiteral("Vexoforms"))
                     .filter(QStringLiteral("Keine Antwort innerhalb von"))
                     .isEmpty());
    expectReleased();
}

TEST_F(FormRunTablet, MissingSecretFallsBackWithoutSending) {
    // The key is removed after the controller was initialised, so this also shows that it is
    // looked up during the run.
    m_secrets.entries.clear();
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("2")}});
    };
    ASSERT_TRUE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages,
              QStringList{QStringLiteral("Kopplungsschlüssel fehlt. Fallback auf lokale PC-Nutzung.")});
    EXPECT_EQ(m_context->tones, QList<Tone>{Tone::Warning});
    EXPECT_TRUE(m_tablet.receivedEnvelopes.isEmpty());
    // The key is checked before a job is registered, so there is nothing to release and
    // expectReleased would fail here.
    EXPECT_TRUE(m_registered.isEmpty());
}

// Uses the older keys with a single tablet and no pairing id. The requested id matches nothing,
// but the older entry is taken regardless of it. The run then turns to the shared folder instead
// of the viewer.
TEST_F(FormRunTablet, UnpairedOlderTabletFallsBackToTheSharedFolder) {
    json config = json::object();
    config["tablet_ip"] = m_tablet.baseUrl().toStdString();
    config["tablet_transfer_dir"] = QDir(m_paths.root()).filePath(QStringLiteral("transfer")).toStdString();
    config["anamnese"] = anamneseConfig();
    writeConfig(config);
    m_options.tabletId = QStringLiteral("irgendeins");
    // Limits the wait to three looks into the folder, where no answer ever appears, so the run
    // ends with the timeout message.
    m_options.timings.sharedFolderLooks = 3;
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages,
              (QStringList{QStringLiteral("Tablet ist nicht gekoppelt. Fallback auf lokale PC-Nutzung."),
                           QStringLiteral("Timeout: Tablet hat nicht reagiert.")}));
    // The address leads to a running tablet, so an empty list proves that an unpaired tablet is
    // not sent the form over the network.
    EXPECT_TRUE(m_tablet.receivedEnvelopes.isEmpty());
}

TEST_F(FormRunTablet, TestModeShowsTheCompletedFormOnThisComputer) {
    // An empty patient is what switches the run to test mode.
    m_patient = {};
    ASSERT_TRUE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages.last(),
              QStringLiteral("Testmodus: Öffne ausgefülltes PDF zur Kontrolle am PC..."));
    // The viewer gets the working file itself, after the tablet's answer has been received.
    EXPECT_EQ(m_viewer->opened, QStringList{workingFile(QStringLiteral("anamnese"))});
    expectReleased();
}

// The tablet answered, but this computer has no viewer to show the result: that is what the user is
// told, not that the tablet was unreachable.
TEST_F(FormRunTablet, TestModeWithoutAViewerSaysTheTabletAnswered) {
    m_patient = {};
    m_viewer->installed = false;
    m_options.timings.viewerLooks = 1000000; // a wait would outlast the test
    // Stays empty if nothing is thrown, and the check of the opening words then fails. Catching by
    // hand is needed because the text is examined, not only the type.
    QString error;
    try {
        runForm(QStringLiteral("anamnese"));
    } catch (const platform::ConfigurationError& e) {
        error = e.message();
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("Testmodus: Das Tablet hat das ausgefüllte Formular "
                                                "zurückgeschickt, es kann aber nicht zur Kontrolle angezeigt "
                                                "werden: Auf diesem PC ist kein Programm zum Anzeigen")))
        << error.toStdString();
    // The message names the file in the platform's own notation, so the user can still find the
    // returned form without a viewer.
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(workingFile(QStringLiteral("anamnese")))));
    EXPECT_FALSE(m_context->messages.contains(kFallback));
    EXPECT_EQ(m_context->messages.last(),
              QStringLiteral("Testmodus: Öffne ausgefülltes PDF zur Kontrolle am PC..."));
    // Exactly one envelope: the missing viewer must not cause the form to be sent again.
    EXPECT_EQ(m_tablet.receivedEnvelopes.size(), 1);
    expectReleased();
}

TEST_F(FormRunTablet, AddressThatIsNoUrlIsRaisedAfterTheRelease) {
    // The address already has a scheme, so none is added, and the unclosed bracket makes it an
    // invalid URL. This is a configuration error and is raised, whereas an unreachable tablet
    // leads to the viewer. The job is registered before the address fails, so it must still be
    // released on the way out.
    writeTabletConfig(json::array({{{"id", kId.toStdString()}, {"ip", "http://[kaputt"}}}));
    EXPECT_THROW(runForm(QStringLiteral("anamnese")), platform::ConfigurationError);
    expectReleased();
    EXPECT_TRUE(m_viewer->opened.isEmpty());
}

TEST(FormHandOver, ProcessUrl) {
    using run::FormHandOver;
    // A missing scheme becomes http and the trailing slash is dropped before the path is added,
    // which avoids a double slash. An existing https is kept.
    EXPECT_EQ(FormHandOver::processUrl(QStringLiteral("192.168.1.30:8080/")),
              QStringLiteral("http://192.168.1.30:8080/process"));
    EXPECT_EQ(FormHandOver::processUrl(QStringLiteral("https://tablet:1/")),
              QStringLiteral("https://tablet:1/process"));
    EXPECT_EQ(FormHandOver::processUrl(QStringLiteral("http://10.0.0.2:8080")),
              QStringLiteral("http://10.0.0.2:8080/process"));
}

TEST(FormHandOver, FindTablet) {
    using run::FormHandOver;
    // The text entry is skipped without an error. The numeric id 7 matches the text "7", the
    // address is trimmed, and the missing name becomes "Tablet".
    const json list = {{"tablets", json::array({"kein Objekt", {{"id", 7}, {"ip", " 10.0.0.7:1 "}}})}};
    const auto numeric = FormHandOver::findTablet(list, QStringLiteral("7"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->address, QStringLiteral("10.0.0.7:1"));
    EXPECT_EQ(numeric->name, QStringLiteral("Tablet"));
    // An unknown id gives no tablet; the only entry in the list is not used as a substitute.
    EXPECT_FALSE(FormHandOver::findTablet(list, QStringLiteral("8")));
    // A list, even an empty one, hides the older single-tablet keys.
    EXPECT_FALSE(FormHandOver::findTablet({{"tablets", json::array()}, {"tablet_ip", "10.0.0.1"}},
                                          QStringLiteral("x")));
    // Without a list, the older keys describe the one tablet, and the requested id "x" is ignored.
    // The pairing id is trimmed, so " p " becomes "p".
    const auto legacy = FormHandOver::findTablet({{"tablet_ip", "10.0.0.1"}, {"tablet_pairing_id", " p "}},
                                                 QStringLiteral("x"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->pairingId, QStringLiteral("p"));
    EXPECT_EQ(legacy->name, QStringLiteral("Tablet"));
    // A null address counts as no tablet, not as a tablet at the address "null".
    EXPECT_FALSE(FormHandOver::findTablet({{"tablet_ip", nullptr}}, QStringLiteral("x")));
}

} // namespace
} // namespace vexo::forms::pdf
