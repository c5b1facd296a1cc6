/*
 * Drives form jobs whose patient comes from a FHIR launch link and checks what reaches the
 * practice system, what is logged and what the settings hold afterwards. The fixture starts the
 * fake server first, points the core settings at it and only then builds the session and the
 * controller. A test queues the server's replies before the step that needs them, opens the link,
 * hands a scripted result to the job through m_run.outcome and reads the recorded requests. Those
 * requests pile up in m_fake, so a test clears them where only later traffic counts.
 */
#include <QUrl>

#include "core/core_fhir_settings.h"
#include "core/detach.h"
#include "core/fhir/fhir_session.h"
#include "fakes/fake_practice_system.h"
#include "fakes/memory_fhir_settings.h"
#include "modules/forms/form_jobs_fixture.h"
#include "support/ci_skip.h"
#include "support/run_sync.h"

namespace vexo::forms {
namespace {

using fhir::Json;
using test::FakePracticeSystem;
using test::FakeReply;

// Letters and digits only, so link() can append it without encoding. The odd spelling makes it
// unmistakable in the log, where the tests require it to be absent.
constexpr const char* kToken = "LINKTOKENq81x";

// Form jobs in a treatment context opened by a launch link, against the fake practice system over TLS.
class FhirFormJobsTest : public FormJobsTest {
protected:
    void SetUp() override {
        FormJobsTest::SetUp();
        m_tls = FakePracticeSystem::makeTls(m_certs, QStringLiteral("praxis"));
        if (!m_tls)
            VEXO_SKIP_OUTSIDE_CI("openssl not available");
        ASSERT_TRUE(m_fake.startTls(*m_tls));
        const QString base = m_fake.baseUrl();
        test::runSync(m_settings->update([base](core::CoreSettings& s) {
            s.fhir_enabled = true;
            s.fhir_base_url = base;
        }));
        m_fhirSettings = std::make_unique<core::CoreFhirSettings>(*m_settings);
        fhir::FhirClientOptions options;
        // OAuth calls get the fake server's own port, so they end up at the same server as the
        // FHIR calls.
        options.oauthPort = m_fake.port();
        m_session =
            std::make_unique<fhir::FhirSession>(*m_fhirSettings, m_preferences, QStringLiteral("api-key"),
                                                m_files, m_clock, options, logger(vexo::core::kFhirModule));
        // The base SetUp has already built a controller without a FHIR session. The parts are made
        // afresh, given the session and built again, which replaces that first controller.
        VexoformsController::RequestParts parts = scriptedParts();
        parts.fhir = m_session.get();
        build(std::move(parts));
    }

    // The base URL travels as a query value, so it is percent-encoded: a colon becomes %3A and a
    // slash %2F. Left raw, a reserved character in it could be read as part of the link itself.
    QString link(const QString& base) const {
        return "vexooffice://fhir-context?kontextId=ctx-7&fhirBasisUrl=" + QUrl::toPercentEncoding(base) +
               "&oAuthToken=" + QLatin1String(kToken);
    }

    // Queues a search bundle with the single patient p-4, then the same patient as the reply to a
    // read and to a PUT. Tests that expect no write queue the PUT reply too, so a write there
    // would be answered like any other and show up in the requests.
    void answerContextPatient() {
        const Json patient = {{"resourceType", "Patient"},
                              {"id", "p-4"},
                              {"meta", {{"versionId", "3"}}},
                              {"identifier", {{{"type", {{"coding", {{{"code", "PNR"}}}}}}, {"value", ""}}}},
                              {"name", {{{"family", "Berg"}, {"given", {"Anna"}}}}},
                              {"birthDate", "1970-02-03"}};
        const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient}}}}};
        m_fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
        m_fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/p-4"), FakeReply::json(200, patient));
        m_fake.enqueue("PUT", FakePracticeSystem::fhirPath("Patient/p-4"), FakeReply::json(200, patient));
    }

    // Matches any part of a line, so a test can look for a fixed message start whose end varies,
    // or for a token buried in a longer text.
    bool logged(const QString& text) { return logLines().join(QLatin1Char('\n')).contains(text); }

    QTemporaryDir m_certs;
    std::optional<QSslConfiguration> m_tls;
    FakePracticeSystem m_fake;
    test::MemoryPreferences m_preferences;
    std::unique_ptr<core::CoreFhirSettings> m_fhirSettings;
    // Declared after the settings and preferences it is built with, so it is destroyed before
    // them.
    std::unique_ptr<fhir::FhirSession> m_session;
};

TEST_F(FhirFormJobsTest, LinkOpensTheContextAndTheResultGoesBackAsDocumentWithContactUpdate) {
    // The forms area starts out hidden, so the test can see it being shown for the context and
    // hidden again once the job has ended.
    test::runSync(m_settings->update([](core::CoreSettings& s) { s.show_vexoforms = false; }));
    answerContextPatient();
    test::runSync(m_controller->requests().takeFhirDeepLink(link(m_fake.baseUrl())));
    ASSERT_TRUE(m_controller->requests().fhirSession())
        << m_controller->requests().statusMessage().toStdString();
    EXPECT_EQ(m_controller->requests().statusMessage(), QStringLiteral("FHIR-Behandlungskontext verbunden."));
    EXPECT_TRUE(m_controller->requests().isRequestActive());
    EXPECT_TRUE(m_settings->values().show_vexoforms); // shown for the context
    EXPECT_TRUE(logged(QStringLiteral("FHIR-Behandlungskontext verbunden für Patient p-4.")));

    // A GDT wake-up meanwhile is answered at once; the context stays.
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    // The request file is there to be picked up, yet the client gets its DONE while the FHIR
    // context is still open, and no GDT session takes its place.
    std::unique_ptr<QTcpSocket> client = wakeUp();
    EXPECT_TRUE(answeredDone(*client));
    ASSERT_TRUE(m_controller->requests().fhirSession());
    EXPECT_FALSE(m_controller->requests().gdtSession());

    m_fake.enqueue("POST", FakePracticeSystem::fhirPath("DocumentReference"),
                   FakeReply::created((m_fake.baseUrl() + "/DocumentReference/d1").toUtf8()));
    VexoformResult result = completedForm();
    // The phone number is what leads to the contact update: besides the document POST, exactly one
    // PUT on the patient is expected below.
    result.phones.append({QStringLiteral("Mobil"), QStringLiteral("0151 222")});
    m_run.outcome = [result] {
        return result;
    };
    process();

    ASSERT_EQ(m_run.patients.size(), 1);
    EXPECT_EQ(m_run.patients[0].lastName, QStringLiteral("Berg"));
    const auto posted = m_fake.requestsTo("POST", FakePracticeSystem::fhirPath("DocumentReference"));
    ASSERT_EQ(posted.size(), 1);
    // The token from the link must be the one that authorizes the write, while the last check of
    // this test makes sure it never shows up in the log.
    EXPECT_EQ(posted[0].header("authorization"), QByteArray("Bearer ") + kToken);
    ASSERT_EQ(m_fake.requestsTo("PUT", FakePracticeSystem::fhirPath("Patient/p-4")).size(), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("Formular Anamnese verarbeitet und als FHIR-Dokument zurückgeschrieben.")));
    EXPECT_TRUE(
        logged(QStringLiteral("Kontaktdaten (Telefon/E-Mail) erfolgreich in T2med Stammdaten gespeichert.")));
    EXPECT_FALSE(m_controller->requests().fhirSession());
    EXPECT_FALSE(m_controller->requests().isRequestActive());
    EXPECT_FALSE(m_settings->values().show_vexoforms);
    // The result went back over FHIR, so no GDT answer file may appear in the import folder.
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_FALSE(logged(QLatin1String(kToken)));
}

TEST_F(FhirFormJobsTest, ClosingOrPrintingWritesNothingToThePracticeSystem) {
    for (const bool close : {true, false}) {
        answerContextPatient();
        test::runSync(m_controller->requests().takeFhirDeepLink(link(m_fake.baseUrl())));
        ASSERT_TRUE(m_controller->requests().fhirSession());
        // Opening the context makes requests of its own. Dropping them here lets the check below
        // judge only what closing or printing sends.
        m_fake.requests.clear();
        if (close) {
            test::runSync(m_controller->requests().closeTab());
            EXPECT_TRUE(logged(QStringLiteral(
                "FHIR-Behandlungskontext beendet; es wurde kein FHIR-Datensatz geschrieben.")));
        } else {
            // A print-only result ends the job and the context like a normal one, but must not be
            // posted as a document.
            const VexoformResult result = completedForm(true);
            m_run.outcome = [result] {
                return result;
            };
            process();
        }
        EXPECT_TRUE(m_fake.requests.isEmpty()) << close;
        EXPECT_FALSE(m_controller->requests().fhirSession());
        EXPECT_FALSE(m_controller->requests().isRequestActive());
    }
}

// A form started without a context (a tablet test) is out on the tablet when a launch link opens a
// treatment context for a patient: the form is answered for nobody, and nothing of it reaches that
// patient's record.
TEST_F(FhirFormJobsTest, AFormStartedWithoutAContextWritesNothingIntoOneOpenedMeanwhile) {
    VexoformResult result = completedForm();
    result.phones.append({QStringLiteral("Mobil"), QStringLiteral("0151 222")});
    m_run.outcome = [result] {
        return result;
    };
    platform::OneShot onTablet;
    m_run.gate = &onTablet;
    // Started without waiting, because process() would block until the job ends, and this job is
    // held at the gate until the test fires it.
    core::detach(m_controller->requests().processForm(
                     QStringLiteral("Anamnese"),
                     std::make_shared<ui::ScreenRunContext>(&m_screen, nullptr, m_dialogs), false,
                     std::nullopt),
                 logger("Test"));
    // The scripted run records its patient right before it waits at the gate, so one entry means
    // that the form is out and the job is held there.
    ASSERT_TRUE(test::waitUntil([this]() { return m_run.patients.size() == 1; }))
        << "the form never went out";
    EXPECT_EQ(m_run.patients[0].id, QString());

    answerContextPatient();
    test::runSync(m_controller->requests().takeFhirDeepLink(link(m_fake.baseUrl())));
    ASSERT_TRUE(m_controller->requests().fhirSession())
        << m_controller->requests().statusMessage().toStdString();
    m_fake.requests.clear();
    // No POST is expected. The reply is queued so that a document written by mistake would be
    // accepted normally and then be found in the requests.
    m_fake.enqueue("POST", FakePracticeSystem::fhirPath("DocumentReference"),
                   FakeReply::created((m_fake.baseUrl() + "/DocumentReference/d1").toUtf8()));

    onTablet.fire();
    // The gate is a local object that the run waits on, so the job has to be over before the test
    // returns.
    ASSERT_TRUE(test::waitUntil([this]() { return !m_controller->requests().isProcessing(); }))
        << "the job never ended";
    EXPECT_TRUE(m_fake.requests.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Formular Anamnese im kontextfreien Tablet-Test verarbeitet.")));
    EXPECT_FALSE(logged(QStringLiteral("als FHIR-Dokument zurückgeschrieben")));
    EXPECT_TRUE(answers().isEmpty());
}

TEST_F(FhirFormJobsTest, RefusedLinksOpenNoContextAndSendNothing) {
    // During a GDT request.
    writeRequest(QStringLiteral("req.gdt"), gdtLine("3000", "12"), 5);
    std::unique_ptr<QTcpSocket> client = wakeUp();
    test::runSync(m_controller->requests().takeFhirDeepLink(link(m_fake.baseUrl())));
    EXPECT_EQ(m_controller->requests().statusMessage(),
              QStringLiteral("Ein anderer Behandlungskontext ist bereits aktiv. Bitte den aktuellen Vorgang "
                             "zuerst schließen."));
    EXPECT_TRUE(m_controller->requests().gdtSession());
    // Closing ends the GDT request and its client reads DONE. It also clears the way for the next
    // link, which is then refused for the switched-off setting and not for a running request.
    test::runSync(m_controller->requests().closeTab());
    EXPECT_TRUE(answeredDone(*client));

    // With the integration switched off.
    test::runSync(m_settings->update([](core::CoreSettings& s) { s.fhir_enabled = false; }));
    test::runSync(m_controller->requests().takeFhirDeepLink(link(m_fake.baseUrl())));
    EXPECT_EQ(m_controller->requests().statusMessage(),
              QStringLiteral("Die T2med-FHIR-Integration ist in den Einstellungen deaktiviert."));
    EXPECT_TRUE(m_controller->requests().isRequestActive());
    EXPECT_FALSE(m_controller->requests().fhirSession());
    // The requests are not cleared anywhere in this test, so this covers both refused links.
    EXPECT_TRUE(m_fake.requests.isEmpty());
}

TEST_F(FhirFormJobsTest, LinkBaseUrl) {
    // Another path on the configured server is taken over; another host never is.
    const QString moved = m_fake.baseUrl().replace(QStringLiteral("/r4"), QStringLiteral("/r4b"));
    // No patient reply is queued, so opening the context fails. The new base URL is stored all the
    // same, since it is taken over before the failure is reported.
    test::runSync(m_controller->requests().takeFhirDeepLink(link(moved)));
    EXPECT_EQ(m_settings->values().fhir_base_url, moved);
    EXPECT_TRUE(
        logged(QStringLiteral("FHIR Basis-URL automatisch aus Deep-Link aktualisiert auf: ") + moved));
    EXPECT_TRUE(m_controller->requests().statusMessage().startsWith(
        QStringLiteral("FHIR-Aufruf konnte nicht verarbeitet werden: ")));
    EXPECT_TRUE(logged(QStringLiteral("FHIR-Aufruf fehlgeschlagen: ")));
    test::runSync(m_controller->requests().closeTab());

    QString elsewhere = m_fake.baseUrl();
    elsewhere.replace(QStringLiteral("127.0.0.1"), QStringLiteral("praxis.example"));
    m_fake.requests.clear();
    test::runSync(m_controller->requests().takeFhirDeepLink(link(elsewhere)));
    // The setting keeps the path taken over from the first link: the foreign host is not stored,
    // and the address does not fall back to the original one either.
    EXPECT_EQ(m_settings->values().fhir_base_url, moved);
    EXPECT_FALSE(m_controller->requests().fhirSession());
    EXPECT_TRUE(m_fake.requests.isEmpty());
    EXPECT_FALSE(logged(QLatin1String(kToken)));
}

} // namespace
} // namespace vexo::forms
