/*
 * Plays a token's life against the fake server: device pairing, a read refused with 401, the
 * refresh and the repeated read. The secrets are distinctive strings, so a trace of them in the
 * traffic log can be found by a plain search. The replies are queued first, then the calls run in
 * the order that uses them up, and the log is searched last.
 */
#include "core/fhir/device_auth_result.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

class FhirSecrecyTest : public FhirFakeTest {};

// Pairing, a refresh and reads with distinctive secrets; afterwards no log row may hold any of them.
TEST_F(FhirSecrecyTest, NoLogEntryHoldsACredential) {
    const QString apiKey = QStringLiteral("APIKEYzq81");
    const QString deviceCode = QStringLiteral("DEVCODEzq82+/=");
    const QString access1 = QStringLiteral("ACCESSONEzq83");
    const QString refresh1 = QStringLiteral("REFRESHONEzq84+/");
    const QString access2 = QStringLiteral("ACCESSTWOzq85");
    const QString refresh2 = QStringLiteral("REFRESHTWOzq86");
    const QString idToken = QStringLiteral("IDTOKENzq87");
    settings.clientSecret = QStringLiteral("CLIENTSECRETzq88");

    fake.enqueue("POST", "/oauth2/device_authorization",
                 FakeReply::json(200,
                                 Json{{"device_code", deviceCode.toStdString()},
                                      {"user_code", "USER-1"},
                                      {"verification_uri", "https://127.0.0.1/device"}},
                                 "application/json"));
    fake.enqueue("POST", "/aps/oauth2/token",
                 FakeReply::json(200,
                                 Json{{"access_token", access1.toStdString()},
                                      {"refresh_token", refresh1.toStdString()},
                                      {"id_token", idToken.toStdString()}},
                                 "application/json"));
    // A patient answer long enough to be cut right inside an echoed token.
    const QString patientPath = FakePracticeSystem::fhirPath("Patient/1");
    // This server text repeats the token, so masking has to reach response bodies too.
    fake.enqueue("GET", patientPath, FakeReply::outcome(401, "Bearer " + access1 + " abgelaufen"));
    fake.enqueue("POST", "/oauth2/token",
                 FakeReply::json(
                     200,
                     Json{{"access_token", access2.toStdString()}, {"refresh_token", refresh2.toStdString()}},
                     "application/json"));
    Json longPatient = patient("1");
    longPatient["text"] = {{"div", ""}};
    // The search text is seven characters long, so divStart is where the value begins. Padding
    // with 1996 - divStart characters puts the token at offset 1996 of the body; a cut after 2000
    // leaves its first four, "ACCE".
    const qsizetype divStart = qsizetype(longPatient.dump().find("\"div\":\"")) + 7;
    longPatient["text"]["div"] = QString(1996 - divStart, 'x').toStdString() + access2.toStdString();
    fake.enqueue("GET", patientPath, FakeReply::json(200, longPatient));

    newSession(apiKey);
    auto t = transfer();
    DeviceAuthResult auth = runSync(t->startDeviceFlow());
    // The queued token answer waits on this path, so the poll is pointed at it.
    auth.tokenPath = QStringLiteral("/aps/oauth2/token");
    ASSERT_TRUE(runSync(t->pollDeviceToken(auth, {})));
    EXPECT_EQ(settings.accessToken, access1);
    ASSERT_TRUE(runSync(t->getPatientById(QStringLiteral("1"))).has_value());
    EXPECT_EQ(settings.accessToken, access2);
    EXPECT_EQ(settings.refreshToken, refresh2);

    const QStringList lines = logLines("FHIR-Traffic");
    // Without a minimum of lines the loops below would also pass on an empty log.
    EXPECT_GE(lines.size(), 10);
    // Shows that the long answer really was cut; otherwise the padding would prove nothing.
    EXPECT_EQ(lines.filter("(truncated)").size(), 1);
    // Form bodies carry secrets percent-encoded and the Basic header carries them in Base64, so
    // those forms are searched as well.
    const QStringList secrets = {
        apiKey,
        deviceCode,
        access1,
        refresh1,
        access2,
        refresh2,
        idToken,
        settings.clientSecret,
        QString::fromLatin1(QUrl::toPercentEncoding(deviceCode)),
        QString::fromLatin1(QUrl::toPercentEncoding(refresh1)),
        QString::fromLatin1(("vexosoft:" + settings.clientSecret).toUtf8().toBase64())};
    for (const QString& line : lines) {
        for (const QString& secret : secrets) {
            // Not even the front part that a cut would leave.
            EXPECT_FALSE(line.contains(secret.left(4)))
                << secret.toStdString() << " in " << line.left(300).toStdString();
        }
    }
}

} // namespace
