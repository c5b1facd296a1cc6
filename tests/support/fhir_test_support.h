#pragma once

#include <QDeadlineTimer>
#include <QTest>
#include <QUrlQuery>

#include "core/fhir/fhir_error.h"
#include "core/fhir/fhir_transfer.h"
#include "fakes/fake_practice_system.h"
#include "fakes/memory_fhir_settings.h"
#include "platform/file_worker.h"
#include "support/fixed_clock.h"
#include "support/test_helpers.h"

namespace vexo::test {

using fhir::Json;

// A fake practice system on a free port, in-memory settings and preferences, the session over them,
// and waits that only advance a fixed clock; the application log is open so traffic entries can be
// read back.
class FhirFakeTest : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_TRUE(fake.start());
        settings.baseUrl = fake.baseUrl();
        settings.clientSecret = QStringLiteral("client-secret");
        newSession();
    }

    // A request a test left on its way (a dialog still reading candidates' numbers) resumes its
    // coroutine when answered, and that uses the session: let every connection end while the session,
    // the settings and the log are still there. Tests of one suite share a process, so a late
    // resumption would otherwise land in the next test.
    void TearDown() override {
        drainRequests();
        LoggedTest::TearDown();
    }
    ~FhirFakeTest() override { drainRequests(); }

    void drainRequests() {
        QDeadlineTimer limit(5000);
        int quietTurns = 0;
        while (quietTurns < 5 && !limit.hasExpired()) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(20);
            quietTurns = fake.openConnections() == 0 ? quietTurns + 1 : 0;
        }
    }

    // The session of the program, as the root makes it once; the certificate pins go to `preferences`.
    void newSession(const QString& apiKey = QStringLiteral("api-key")) {
        session = std::make_unique<fhir::FhirSession>(settings, preferences, apiKey, files, clock, options(),
                                                      logger(vexo::core::kFhirModule));
    }

    // A practice signed in as the modules' hand-over tests need it: a token, and the practitioner and
    // organization the writers name.
    void signIn() {
        settings.accessToken = QStringLiteral("tok");
        settings.practitionerId = QStringLiteral("prac-1");
        settings.organizationId = QStringLiteral("org-1");
    }

    fhir::FhirClientOptions options() {
        fhir::FhirClientOptions o;
        o.oauthPort = fake.port();
        o.sleep = [this](int ms) {
            return recordWait(ms);
        };
        return o;
    }
    std::unique_ptr<fhir::T2medFhirTransfer> transfer() {
        return std::make_unique<fhir::T2medFhirTransfer>(*session);
    }
    QCoro::Task<> recordWait(int ms) {
        waits << ms;
        clock->advanceMs(ms);
        co_return;
    }
    static Json patient(const QString& id, const QString& family = QStringLiteral("Muster")) {
        return Json{{"resourceType", "Patient"},
                    {"id", id.toStdString()},
                    {"name", {{{"family", family.toStdString()}, {"given", {"Anna"}}}}}};
    }
    static FakeReply tokens(const QString& access, const QString& refresh = {}, int delayMs = 0) {
        Json body = {{"access_token", access.toStdString()}, {"token_type", "Bearer"}};
        if (!refresh.isEmpty())
            body["refresh_token"] = refresh.toStdString();
        return FakeReply::json(200, body, "application/json", delayMs);
    }

    FakePracticeSystem fake;
    MemoryFhirSettings settings;
    MemoryPreferences preferences;
    std::shared_ptr<test::FixedClock> clock =
        std::make_shared<test::FixedClock>(QDateTime(QDate(2024, 5, 1), QTime(8, 0)));
    QList<int> waits;
    std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>();
    std::unique_ptr<fhir::FhirSession> session;
};

} // namespace vexo::test
