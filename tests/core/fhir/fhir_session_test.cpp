/*
 * Checks what the session shares between its client objects and what leaves it on the wire. Two
 * reads run at the same time as coroutines, one through the transfer and one through the lookup
 * service, and each raises a counter when done; the tests wait for that counter and then inspect
 * the requests the fake server recorded. The 401 tests depend on the order of queued replies, the
 * header test on the exact list of header names.
 */
#include "core/fhir/device_auth_result.h"
#include "core/fhir/t2med_fhir_service.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// Header names as they arrived, in order, and the value of each.
QList<QByteArray> names(const vexo::platform::HttpRequest& request) {
    QList<QByteArray> result;
    for (const auto& header : request.headers)
        result << header.first;
    return result;
}

// Keeps the read results as members, since the coroutines below deliver them only after the test
// body has gone on.
class FhirSessionTest : public FhirFakeTest {
protected:
    // The id is taken by value because it must outlive the suspension at co_await; finished is a
    // reference, so the caller's counter has to live until the task ends. The counter rises after
    // the result is stored, so a count of two means both results can be read.
    QCoro::Task<> readWithTransfer(QString id, int& finished) {
        auto t = transfer();
        transferResult = co_await t->getPatientByIdDetailed(id);
        ++finished;
    }
    QCoro::Task<> readWithLookup(QString id, int& finished) {
        // The service object lives in the coroutine's frame and so stays alive while its read is
        // pending.
        T2medFhirService lookup(*session);
        lookupResult = co_await lookup.getPatientById(id);
        ++finished;
    }

    FhirPatientReadResult transferResult;
    std::optional<FhirLookupPatient> lookupResult;
};

// Two client objects whose requests meet a 401 at once: one refresh grant for both, the refresh
// token is spent once, and both requests are repeated with the new token.
TEST_F(FhirSessionTest, ClientsShareOneRefreshAndSpendTheRefreshTokenOnce) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("refresh-1");
    for (const char* id : {"a", "b"}) {
        const QString path = FakePracticeSystem::fhirPath(QStringLiteral("Patient/") + id);
        // Replies queued for one path are used in order: the first read meets the 401, its repeat
        // the patient.
        fake.enqueue("GET", path, FakeReply::outcome(401, "abgelaufen"));
        fake.enqueue("GET", path, FakeReply::json(200, patient(id)));
    }
    fake.enqueue("POST", "/oauth2/token", tokens("new", "refresh-2", 150));
    // A second grant would succeed with other tokens instead of failing, and the checks for "new",
    // "refresh-2" and a single write would show it.
    fake.setDefault("POST", "/oauth2/token", tokens("newer", "refresh-3"));

    int finished = 0;
    // A QCoro task starts running when called, so both reads are under way before waitUntil
    // begins; the task objects are kept until the end of the test.
    auto a = readWithTransfer(QStringLiteral("a"), finished);
    auto b = readWithLookup(QStringLiteral("b"), finished);
    ASSERT_TRUE(waitUntil([&]() { return finished == 2; }, 10000));

    const auto grants = fake.requestsTo("POST", "/oauth2/token");
    ASSERT_EQ(grants.size(), 1);
    EXPECT_EQ(grants[0].body, "grant_type=refresh_token&refresh_token=refresh-1");
    for (const char* id : {"a", "b"}) {
        const auto gets =
            fake.requestsTo("GET", FakePracticeSystem::fhirPath(QStringLiteral("Patient/") + id));
        ASSERT_EQ(gets.size(), 2) << id;
        EXPECT_EQ(gets[0].header("authorization"), "Bearer old") << id;
        EXPECT_EQ(gets[1].header("authorization"), "Bearer new") << id;
    }
    EXPECT_EQ(transferResult.statusCode, 200);
    ASSERT_TRUE(lookupResult.has_value());
    EXPECT_EQ(lookupResult->id, "b");
    EXPECT_EQ(settings.refreshToken, "refresh-2");
    EXPECT_EQ(settings.tokenWrites, 1);
}

// A 401 that arrives after another request's refresh ended is answered by the tokens stored
// meanwhile, without a second grant.
TEST_F(FhirSessionTest, AnExpiredRequestAnsweredAfterTheRefreshNeedsNoSecondGrant) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("refresh-1");
    const QString slowPath = FakePracticeSystem::fhirPath("Patient/slow");
    const QString fastPath = FakePracticeSystem::fhirPath("Patient/fast");
    FakeReply late = FakeReply::outcome(401, "abgelaufen");
    // Holds back the slow 401 until the fast read has had time to finish its refresh. The slow
    // request was sent with "old", but the session holds "new" when its 401 arrives, so the repeat
    // can take that token.
    late.delayMs = 500;
    fake.enqueue("GET", slowPath, late);
    fake.enqueue("GET", slowPath, FakeReply::json(200, patient("slow")));
    fake.enqueue("GET", fastPath, FakeReply::outcome(401, "abgelaufen"));
    fake.enqueue("GET", fastPath, FakeReply::json(200, patient("fast")));
    fake.enqueue("POST", "/oauth2/token", tokens("new", "refresh-2"));
    fake.setDefault("POST", "/oauth2/token", tokens("newer", "refresh-3"));

    int finished = 0;
    auto slow = readWithLookup(QStringLiteral("slow"), finished);
    // Started second, but its 401 comes first and triggers the only grant.
    auto fast = readWithTransfer(QStringLiteral("fast"), finished);
    ASSERT_TRUE(waitUntil([&]() { return finished == 2; }, 10000));

    EXPECT_EQ(fake.requestsTo("POST", "/oauth2/token").size(), 1);
    const auto slowGets = fake.requestsTo("GET", slowPath);
    ASSERT_EQ(slowGets.size(), 2);
    EXPECT_EQ(slowGets[1].header("authorization"), "Bearer new");
    ASSERT_TRUE(lookupResult.has_value());
    EXPECT_EQ(transferResult.statusCode, 200);
    EXPECT_EQ(settings.refreshToken, "refresh-2");
}

// Nothing goes out but the headers the link names, Host and the body length: no user agent, no
// accepted encodings or languages, no connection header.
TEST_F(FhirSessionTest, ExactHeaderSets) {
    settings.accessToken = QStringLiteral("tok");
    settings.refreshToken = QStringLiteral("r");
    const QByteArray host = "127.0.0.1:" + QByteArray::number(fake.port());
    const QByteArray basic = "Basic " + QByteArray("vexosoft:client-secret").toBase64();
    // The charset belongs to the value that arrives; oauthHeaders() itself names only the media
    // type.
    const QByteArray form = "application/x-www-form-urlencoded; charset=utf-8";
    const QByteArray fhirJson = "application/fhir+json; charset=utf-8";

    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/1"), FakeReply::json(200, patient("1")));
    auto t = transfer();
    ASSERT_TRUE(runSync(t->getPatientById(QStringLiteral("1"))).has_value());
    const auto get = fake.requests.last();
    // The comparison covers order as well as names, so a header added or moved anywhere fails it.
    EXPECT_EQ(names(get), QList<QByteArray>({"host", "accept", "content-type", "authorization", "prefer",
                                             "x-api-key", "x-treatwarningaserror", "x-fhir-profile"}));
    EXPECT_EQ(get.header("host"), host);
    EXPECT_EQ(get.header("accept"), "application/fhir+json");
    EXPECT_EQ(get.header("content-type"), fhirJson);
    EXPECT_EQ(get.header("authorization"), "Bearer tok");
    EXPECT_EQ(get.header("prefer"), "return=OperationOutcome");
    EXPECT_EQ(get.header("x-api-key"), "api-key");
    EXPECT_EQ(get.header("x-treatwarningaserror"), "false");
    EXPECT_EQ(get.header("x-fhir-profile"),
              QStringLiteral("https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0"));

    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/2"), FakeReply::json(200, patient("2")));
    T2medFhirService lookup(*session);
    ASSERT_TRUE(runSync(lookup.getPatientById(QStringLiteral("2"))).has_value());
    // Both kinds of client send the same names, but the lookup asks for "true" where the transfer
    // asks for "false".
    EXPECT_EQ(names(fake.requests.last()), names(get));
    EXPECT_EQ(fake.requests.last().header("x-treatwarningaserror"), "true");

    const QUrl putUrl = session->resourceUri(QStringLiteral("Patient/1"));
    fake.enqueue("PUT", FakePracticeSystem::fhirPath("Patient/1"), FakeReply::json(200, patient("1")));
    // headers() gets no profile here, so x-fhir-profile is absent, and the two-byte body "{}"
    // brings content-length 2.
    runSync(t->loggedPut(putUrl, QStringLiteral("{}"), t->headers(QStringLiteral("tok"))));
    EXPECT_EQ(names(fake.requests.last()),
              QList<QByteArray>({"host", "accept", "content-type", "authorization", "prefer", "x-api-key",
                                 "x-treatwarningaserror", "content-length"}));
    EXPECT_EQ(fake.requests.last().header("content-length"), "2");

    // The OAuth calls: the refresh grant, the device authorisation and the token poll.
    const QList<QByteArray> oauthNames = {"host", "authorization", "content-type", "content-length"};
    // Each token answer is queued just before the call that uses it, so the refresh takes "tok2"
    // and the poll "tok3".
    fake.enqueue("POST", "/oauth2/token", tokens("tok2"));
    ASSERT_TRUE(runSync(t->refreshAccessToken()));
    fake.enqueue("POST", "/oauth2/device_authorization",
                 FakeReply::json(200, Json{{"device_code", "dc"}, {"user_code", "U"}}, "application/json"));
    DeviceAuthResult auth = runSync(t->startDeviceFlow());
    fake.enqueue("POST", "/oauth2/token", tokens("tok3"));
    auth.tokenPath = QStringLiteral("/oauth2/token");
    ASSERT_TRUE(runSync(t->pollDeviceToken(auth, {})));
    const auto posts =
        fake.requestsTo("POST", "/oauth2/token") + fake.requestsTo("POST", "/oauth2/device_authorization");
    // Two posts to the token path, refresh and poll, plus one device authorisation.
    ASSERT_EQ(posts.size(), 3);
    for (const auto& post : posts) {
        EXPECT_EQ(names(post), oauthNames) << post.path.toStdString();
        EXPECT_EQ(post.header("host"), host);
        EXPECT_EQ(post.header("authorization"), basic);
        EXPECT_EQ(post.header("content-type"), form);
        EXPECT_EQ(post.header("content-length"), QByteArray::number(post.body.size()));
    }
}

} // namespace
