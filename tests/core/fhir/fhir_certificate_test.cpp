/*
 * Runs FHIR client objects against a local TLS server and checks which certificates they accept.
 * The fixture makes two certificates, starts the server with the first and points the settings at
 * it. The pinning test reads the pins through a store of its own over the session's preferences,
 * restarts the server with the second certificate and then trusts its fingerprint. The other test
 * uses a host name that differs from the configured one, where the exception for the practice host
 * must not apply.
 */
#include "core/fhir/fhir_certificate_pins.h"
#include "core/fhir/t2med_fhir_service.h"
#include "support/ci_skip.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

class FhirCertificateTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        fake.stop();
        first = FakePracticeSystem::makeTls(dir, QStringLiteral("praxis-a"));
        second = FakePracticeSystem::makeTls(dir, QStringLiteral("praxis-b"));
        if (!first || !second)
            VEXO_SKIP_OUTSIDE_CI("openssl not available");
        ASSERT_TRUE(fake.startTls(*first));
        // Read after startTls, so the clients address the server that now listens.
        settings.baseUrl = fake.baseUrl();
        settings.accessToken = QStringLiteral("tok");
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Organization"),
                        FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", Json::array()}}));
    }
    QTemporaryDir dir;
    std::optional<QSslConfiguration> first;
    std::optional<QSslConfiguration> second;
};

// The session keeps its pins in the preference store it was made with: a self-signed practice
// certificate is pinned on first use and accepted by every client object afterwards.
TEST_F(FhirCertificateTest, SelfSignedCertificateIsPinnedInThePreferencesAndAChangedOneIsRefused) {
    const quint16 port = fake.port();
    const QString fingerprintA = FhirCertificatePins::fingerprint(first->localCertificate());
    const QString fingerprintB = FhirCertificatePins::fingerprint(second->localCertificate());
    FhirCertificatePins store(preferences);

    auto t = transfer();
    EXPECT_NO_THROW(runSync(t->getOrganizations()));
    EXPECT_EQ(store.pinned(QStringLiteral("127.0.0.1"), port), fingerprintA);
    EXPECT_EQ(session->certificatePins().pinned(QStringLiteral("127.0.0.1"), port), fingerprintA);
    auto again = transfer();
    EXPECT_NO_THROW(runSync(again->getOrganizations()));
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/7"), FakeReply::json(200, patient("7")));
    T2medFhirService lookup(*session);
    EXPECT_TRUE(runSync(lookup.getPatientById(QStringLiteral("7"))).has_value());
    // One request from each of the two transfers and one from the lookup.
    EXPECT_EQ(fake.requests.size(), 3);

    fake.stop();
    // Pins are looked up by host and port, so the second certificate must appear on the port of
    // the first; elsewhere there would be no pin for it to contradict.
    ASSERT_TRUE(fake.startTls(*second, port));
    auto changed = transfer();
    // Copied out of the handler, because host, port and fingerprint are needed again for trust().
    std::optional<FhirCertificateChangedError> refused;
    try {
        runSync(changed->getOrganizations());
        ADD_FAILURE() << "changed certificate accepted";
    } catch (const FhirCertificateChangedError& e) {
        refused = e;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->message().contains(fingerprintA));
    EXPECT_TRUE(refused->message().contains(fingerprintB));
    EXPECT_TRUE(refused->message().contains(QStringLiteral("geändert")));
    EXPECT_EQ(refused->seenFingerprint(), fingerprintB);
    EXPECT_EQ(refused->port(), port);
    // The lookup reports the same refusal as an empty result instead of an exception.
    EXPECT_FALSE(runSync(lookup.getPatientById(QStringLiteral("7"))).has_value());
    // Still three, so neither refused client got a request through to the server.
    EXPECT_EQ(fake.requests.size(), 3);

    // What the connection test does after the user confirmed the new fingerprint.
    session->certificatePins().trust(refused->host(), refused->port(), refused->seenFingerprint());
    auto trusted = transfer();
    EXPECT_NO_THROW(runSync(trusted->getOrganizations()));
    EXPECT_EQ(fake.requests.size(), 4);
    EXPECT_EQ(store.pinned(QStringLiteral("127.0.0.1"), port), fingerprintB);
}

TEST_F(FhirCertificateTest, ForAnotherHostTheCertificateMustVerify) {
    // The configured host is "localhost", the connection goes to 127.0.0.1: no exception for it.
    settings.baseUrl = fake.baseUrl().replace("127.0.0.1", "localhost");
    auto t = transfer();
    const QUrl foreign(fake.baseUrl() + QStringLiteral("/Organization"));
    const FhirHeaders sent = t->headers(QStringLiteral("tok"));
    EXPECT_THROW(runSync(t->loggedGet(foreign, sent)), FhirNetworkError);
    // A refused certificate must not leave a pin behind either.
    EXPECT_TRUE(preferences.values.isEmpty());
    EXPECT_TRUE(fake.requests.isEmpty());
}

} // namespace
