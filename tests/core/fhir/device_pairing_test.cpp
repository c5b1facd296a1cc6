/*
 * Tests pairing with the practice system through the OAuth device flow, from the request for a
 * code over polling for the token to the connection test. startDeviceFlow tries several server
 * paths and returns the code together with the token path that belongs to the path that answered.
 * pollDeviceToken uses that result, reports its progress through a callback and stores the tokens
 * in the settings. The fake server supplies the answers, and the fixture records the waiting times
 * between polls.
 */
#include "core/fhir/device_auth_result.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

class DevicePairingTest : public FhirFakeTest {
protected:
    // The interval is deliberately no number, so the client has to fall back to its own 5 seconds.
    // Without the complete address, the plain verification address has to serve in its place.
    static FakeReply deviceAnswer(bool complete) {
        Json body = {{"device_code", "dev+code/1"},
                     {"user_code", "ABCD-EFGH"},
                     {"verification_uri", "https://127.0.0.1/device"}};
        if (complete)
            body["verification_uri_complete"] = "https://127.0.0.1/device?user_code=ABCD-EFGH";
        body["expires_in"] = 600;
        body["interval"] = "abc";
        return FakeReply::json(200, body, "application/json");
    }
    // The device flow reports "not yet" as an HTTP 400 with an error code in the body, so the
    // client must read the body before giving up.
    static FakeReply oauthError(const char* error) {
        return FakeReply::json(400, Json{{"error", error}}, "application/json");
    }
};

TEST_F(DevicePairingTest, DevicePathFallbackKeepsTheBrowserAddressApartFromTheTokenPath) {
    // A 404 on the first path makes the client go on to the next one.
    fake.enqueue("POST", "/oauth2/device_authorization", FakeReply::outcome(404, "nein"));
    fake.enqueue("POST", "/aps/oauth2/device_authorization", deviceAnswer(false));
    auto t = transfer();
    const DeviceAuthResult auth = runSync(t->startDeviceFlow());
    EXPECT_EQ(auth.deviceCode, "dev+code/1");
    EXPECT_EQ(auth.userCode, "ABCD-EFGH");
    EXPECT_EQ(auth.verificationUriComplete, "https://127.0.0.1/device");
    // Follows the prefix of the path that answered, and has nothing to do with the browser address
    // in the same answer.
    EXPECT_EQ(auth.tokenPath, "/aps/oauth2/token");
    EXPECT_EQ(auth.expiresIn, 600);
    EXPECT_EQ(auth.interval, 5);
    const auto posts = fake.requestsTo("POST", "/aps/oauth2/device_authorization");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].body, "client_id=vexosoft&scope=t2med%2Faps%2Ffhir");
    EXPECT_EQ(posts[0].header("authorization"), "Basic " + QByteArray("vexosoft:client-secret").toBase64());
    EXPECT_TRUE(posts[0].header("x-api-key").isEmpty());

    fake.enqueue("POST", "/aps/oauth2/token", tokens("acc", "ref"));
    // The empty callback shows that progress reports are optional.
    EXPECT_TRUE(runSync(t->pollDeviceToken(auth, {})));
    const auto polls = fake.requestsTo("POST", "/aps/oauth2/token");
    ASSERT_EQ(polls.size(), 1);
    // The code "dev+code/1" must be percent-encoded: a bare plus sign in a form body would be read
    // as a space.
    EXPECT_EQ(polls[0].body,
              "grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=dev%2Bcode%2F1"
              "&client_id=vexosoft");

    fake.enqueue("POST", "/oauth2/device_authorization", deviceAnswer(true));
    const DeviceAuthResult complete = runSync(t->startDeviceFlow());
    EXPECT_EQ(complete.verificationUriComplete, "https://127.0.0.1/device?user_code=ABCD-EFGH");
    // The first path answers this time, so the token path has no prefix.
    EXPECT_EQ(complete.tokenPath, "/oauth2/token");
}

TEST_F(DevicePairingTest, StartFailures) {
    settings.clientSecret.clear();
    auto t = transfer();
    try {
        runSync(t->startDeviceFlow());
        ADD_FAILURE();
    } catch (const FhirConfigError& e) {
        EXPECT_TRUE(e.message().startsWith("Das OAuth Client-Secret fehlt!"));
    }
    // A missing secret is noticed before anything is sent.
    EXPECT_TRUE(fake.requests.isEmpty());

    settings.clientSecret = QStringLiteral("s");
    auto u = transfer();
    // A default reply answers every request to its path, unlike a queued one, which is used up. A
    // 401 here does not stop the search: the other paths give the fake's 404, and that later
    // answer is the one reported.
    fake.setDefault("POST", "/oauth2/device_authorization", FakeReply::outcome(401, "x"));
    try {
        runSync(u->startDeviceFlow());
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "Device Authorization fehlgeschlagen (404): " +
                                   QString::fromUtf8(FakeReply::outcome(404, "Nicht gefunden").body));
    }
    // With 401 on these paths too, the message turns to the client id instead of quoting the body.
    fake.setDefault("POST", "/aps/oauth2/device_authorization", FakeReply::outcome(401, "x"));
    fake.setDefault("POST", "/aps/rest/oauth2/device_authorization", FakeReply::outcome(401, "x"));
    try {
        runSync(u->startDeviceFlow());
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_TRUE(e.message().startsWith("OAuth-Fehler (401): Die eingegebene Client-ID"));
    }

    // With the server gone there is neither a status nor a body, and both appear as "null" in the
    // message.
    fake.stop();
    try {
        runSync(u->startDeviceFlow());
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "Device Authorization fehlgeschlagen (null): null");
    }
}

TEST_F(DevicePairingTest, PollWaitsPendingSlowDownSuccess) {
    settings.refreshToken = QStringLiteral("stored-refresh");
    fake.enqueue("POST", "/oauth2/token", oauthError("authorization_pending"));
    fake.enqueue("POST", "/oauth2/token", oauthError("slow_down"));
    fake.enqueue("POST", "/oauth2/token", tokens("paired-access"));
    // The interval is left at its default, which gives the 5000 ms waits below.
    DeviceAuthResult auth;
    auth.deviceCode = QStringLiteral("dc");
    auth.tokenPath = QStringLiteral("/oauth2/token");
    QStringList statuses;
    auto t = transfer();
    EXPECT_TRUE(runSync(t->pollDeviceToken(auth, [&](const QString& s) { statuses << s; })));
    // The client waits before each poll, including the first. The pending answer keeps the 5
    // seconds, and slow_down adds 5 more, which gives 10000 ms before the third.
    EXPECT_EQ(waits, QList<int>({5000, 5000, 10000}));
    // slow_down changes the pace without a report of its own.
    EXPECT_EQ(statuses, QStringList({"Warte auf Nutzerbestätigung...", "SUCCESS"}));
    EXPECT_EQ(settings.accessToken, "paired-access");
    EXPECT_EQ(settings.refreshToken, "stored-refresh"); // no refresh token in the answer
}

TEST_F(DevicePairingTest, PollEndings) {
    DeviceAuthResult auth;
    auth.deviceCode = QStringLiteral("dc");
    // Ten seconds of validity at an interval of five leave room for two polls. After them the call
    // returns false without a further status.
    auth.expiresIn = 10;
    auth.interval = 5;
    fake.setDefault("POST", "/oauth2/token", oauthError("authorization_pending"));
    QStringList statuses;
    const auto record = [&](const QString& s) {
        statuses << s;
    };
    auto t = transfer();
    EXPECT_FALSE(runSync(t->pollDeviceToken(auth, record)));
    EXPECT_EQ(fake.requests.size(), 2);
    EXPECT_EQ(statuses, QStringList({"Warte auf Nutzerbestätigung...", "Warte auf Nutzerbestätigung..."}));

    // An expired or denied code ends the polling with a text for the user; an answer that is no
    // OAuth error ends it silently, without an exception.
    struct Case {
        FakeReply reply;
        QStringList statuses;
    } cases[] = {
        {oauthError("expired_token"), {"Code abgelaufen."}},
        {oauthError("access_denied"), {"Fehler: access_denied"}},
        {FakeReply{500, "<html/>", "text/html"}, {}},
    };
    for (const Case& c : cases) {
        // The queued reply goes before the pending default set above.
        fake.enqueue("POST", "/oauth2/token", c.reply);
        statuses.clear();
        // Enough time for several polls, so it is the reply and not the deadline that ends the
        // call.
        auth.expiresIn = 300;
        EXPECT_FALSE(runSync(t->pollDeviceToken(auth, record)));
        EXPECT_EQ(statuses, c.statuses);
    }
    // No ending without success may touch the stored tokens.
    EXPECT_EQ(settings.tokenWrites, 0);
}

TEST_F(DevicePairingTest, OnlyWebAddressesAreOpened) {
    FakeUrlLauncher launcher;
    DeviceAuthResult auth;
    // The address comes from the server's answer, so other schemes, an empty text and a relative
    // path must not reach the launcher.
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "", "/oauth2/token", "smb://host/x"}) {
        auth.verificationUriComplete = QString::fromLatin1(bad);
        EXPECT_FALSE(openDeviceVerificationPage(launcher, auth)) << bad;
    }
    EXPECT_TRUE(launcher.opened.isEmpty());
    auth.verificationUriComplete = QStringLiteral("https://127.0.0.1/device?user_code=AB");
    EXPECT_TRUE(openDeviceVerificationPage(launcher, auth));
    ASSERT_EQ(launcher.opened.size(), 1);
    EXPECT_EQ(launcher.opened[0].toString(), "https://127.0.0.1/device?user_code=AB");
}

TEST_F(DevicePairingTest, ConnectionTestRefreshesThenListsPractitionersAndOrganizations) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("r");
    // A stored refresh token is redeemed first, although an access token is present; the lists are
    // then read with the new one.
    fake.enqueue("POST", "/oauth2/token", tokens("fresh"));
    // Covers the ways to a display name: family and given names become "Muster, Anna Maria", an
    // entry without them shows its id, even if it has a name text, and an entry without a resource
    // is left out.
    const Json practitioners = {
        {"resourceType", "Bundle"},
        {"entry",
         {{{"resource", {{"id", "p1"}, {"name", {{{"family", "Muster"}, {"given", {"Anna", "Maria"}}}}}}}},
          {{"resource", {{"id", "p2"}}}},
          {{"fullUrl", "x"}},
          {{"resource", {{"id", "p3"}, {"name", {{{"text", "x"}}}}}}}}}};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), FakeReply::json(200, practitioners));
    const Json organizations = {
        {"resourceType", "Bundle"},
        {"entry",
         {{{"resource", {{"id", "o1"}, {"name", "Praxis Dr. Muster"}}}}, {{"resource", {{"id", "o2"}}}}}}};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Organization"), FakeReply::json(200, organizations));
    auto t = transfer();
    const Json result = runSync(t->testConnection());
    // Compared as text, so the order of the members is fixed as well.
    EXPECT_EQ(
        result.dump(),
        R"({"connected":true,"practitioners":[{"id":"p1","name":"Muster, Anna Maria"},{"id":"p2","name":"p2"},)"
        R"({"id":"p3","name":"p3"}],"organizations":[{"id":"o1","name":"Praxis Dr. Muster"},)"
        R"({"id":"o2","name":"o2"}],"hasToken":true})");
    // The token request, the practitioners and the organizations.
    ASSERT_EQ(fake.requests.size(), 3);
    EXPECT_EQ(fake.requests[0].path, "/oauth2/token");
    EXPECT_EQ(fake.requests[1].header("authorization"), "Bearer fresh");

    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), FakeReply::outcome(500, "kaputt"));
    // Without a refresh token there is no token request, so the failing list is the first answer.
    // It surfaces as an exception, not as a result with connected set to false.
    settings.refreshToken.clear();
    try {
        runSync(t->testConnection());
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "HTTP 500: kaputt");
    }
}

} // namespace
