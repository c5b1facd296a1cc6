/*
 * Checks the patient lookup, first its pure steps (dates, error texts, reading a Patient) and then
 * whole reads against a fake practice system. The fake hands out queued answers by method and path
 * in order and records the requests, which the tests inspect afterwards. Token refresh runs
 * through the later tests: a search or a read by ID refreshes after a 401 and repeats once, while
 * the raw read refreshes beforehand. New tokens end up in the shared settings.
 */
#include "core/fhir/t2med_fhir_service.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// Day.month.year is padded and turned round, so 5.3.1970 gives 1970-03-05, and eight digits are
// split as year, month and day. Anything else is only trimmed and passed on, such as a two-digit
// year or a three-digit day. Nothing, or a lone "-", gives no value, which is different from an
// empty string.
TEST(ToFhirDateFormat, Table) {
    struct Case {
        QString input;
        std::optional<QString> expected;
    } cases[] = {
        {"5.3.1970", "1970-03-05"},   {" 05.03.1970 ", "1970-03-05"}, {"19700305", "1970-03-05"},
        {"1970-03-05", "1970-03-05"}, {"03/05/1970", "03/05/1970"},   {" x ", "x"},
        {"", std::nullopt},           {" - ", std::nullopt},          {"5.3.70", "5.3.70"},
        {"123.4.1970", "123.4.1970"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T2medFhirService::toFhirDateFormat(c.input), c.expected) << c.input.toStdString();
}

TEST(LookupDecoding, ErrorTextsAndParseFailures) {
    const QUrl url(QStringLiteral("https://h/aps/fhir/api/r4/Patient"));
    FhirResponse response;
    response.status = 404;
    response.headers = {{"Content-Type", "application/fhir+json"}};
    // Each issue gives one text: diagnostics, else details.text, else the details object as JSON.
    // The fourth issue has none of these and is skipped, so the message ends after the third.
    response.body =
        R"({"issue":[{"diagnostics":"A"},{"details":{"text":"B"}},{"details":{"coding":[]}},{"code":"C"}]})";
    try {
        T2medFhirService::decodeResponse(response, url);
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "T2med FHIR 404 für https://h/aps/fhir/api/r4/Patient: A; B; {\"coding\":[]}");
    }
    response.status = 401;
    // Without issues the message stops at the URL, with no colon left hanging.
    response.body = "{}";
    try {
        T2medFhirService::decodeResponse(response, url);
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "T2med FHIR 401 für https://h/aps/fhir/api/r4/Patient");
    }
    // A success status does not help if the body is not JSON. That is reported as a configuration
    // error, not as an HTTP one.
    response.status = 200;
    response.body = "<html>";
    EXPECT_THROW(T2medFhirService::decodeResponse(response, url), FhirConfigError);
}

TEST(LookupParse, PatientRecord) {
    // The number is taken from the first usable identifier: the one with the kontext system is
    // passed over, so is the empty value, and 55 remains. The absent given name becomes an empty
    // string.
    const Json resource = Json::parse(R"({"resourceType":"Patient","id":"9","birthDate":"1980-01-02",
        "identifier":[{"system":"x/identifier/kontext","value":"k"},{"value":""},{"system":"y","value":"55"}],
        "name":[{"family":"Meier"}]})");
    EXPECT_EQ(FhirSession::parsePatientIdentity(resource),
              (FhirLookupPatient{"9", "55", "Meier", "", "1980-01-02"}));
    EXPECT_EQ(FhirSession::parsePatientIdentity(Json{{"id", "1"}}), (FhirLookupPatient{"1", "", "", "", ""}));
    // Missing fields are accepted, but an identifier that is an object instead of a list is an
    // error.
    EXPECT_THROW(FhirSession::parsePatientIdentity(Json::parse(R"({"identifier":{}})")), FhirError);
}

class LookupClientTest : public FhirFakeTest {
protected:
    std::unique_ptr<T2medFhirService> service() {
        // The spaces around the key are deliberate; the header is later expected without them. The
        // session has to exist before the service is built on it.
        newSession(QStringLiteral(" api-key "));
        return std::make_unique<T2medFhirService>(*session);
    }
};

TEST_F(LookupClientTest, SearchHeadersQueryAndOnlyPatients) {
    settings.accessToken = QStringLiteral("tok");
    const QString path = FakePracticeSystem::fhirPath("Patient");
    // Besides the patient, the bundle holds another resource type and an entry with no resource;
    // neither may reach the result or break the reading.
    const Json bundle = {{"resourceType", "Bundle"},
                         {"entry",
                          {{{"resource", {{"resourceType", "Patient"}, {"id", "1"}}}},
                           {{"resource", {{"resourceType", "OperationOutcome"}, {"id", "oo"}}}},
                           {{"search", {}}}}}};
    fake.enqueue("GET", path, FakeReply::json(200, bundle));
    auto s = service();
    // "Unbekannt" and "-" are placeholders and add no search parameter, and the date is converted
    // on the way, so only given and birthdate remain.
    const auto found = runSync(s->searchPatients("5.3.1970", "Unbekannt", "Anna", "-"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, "1");
    const auto requests = fake.requestsTo("GET", path);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query.toString(), "given=Anna&birthdate=1970-03-05");
    EXPECT_EQ(requests[0].header("x-treatwarningaserror"), "true");
    EXPECT_EQ(requests[0].header("x-api-key"), "api-key");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("x-fhir-profile"),
              QStringLiteral("https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0"));
    EXPECT_TRUE(logLines().filter("FHIR").isEmpty()); // no traffic log

    fake.enqueue("GET", path, FakeReply::json(200, Json{{"resourceType", "Bundle"}}));
    // A bundle without entries is an empty result, not an error.
    EXPECT_TRUE(runSync(s->searchPatients("", "", "", "")).isEmpty());
    // The requests of both searches are kept, so index 1 is the second.
    EXPECT_TRUE(fake.requestsTo("GET", path)[1].query.isEmpty());

    // For a search a 404 raises an error, whereas a read of one patient returns no value.
    fake.enqueue("GET", path, FakeReply::outcome(404, "kein Treffer"));
    try {
        runSync(s->searchPatients("", "Muster", "", ""));
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_TRUE(e.message().startsWith("T2med FHIR 404 für "));
        EXPECT_TRUE(e.message().endsWith(": kein Treffer"));
    }
}

// The lookup client refreshes at the base URL's own server, one path only (never at the OAuth port
// of the other clients), says so on the debug log, and repeats the read once with the new token.
TEST_F(LookupClientTest, RefreshAtTheBaseUrlsServerAndOneRetry) {
    FhirClientOptions elsewhere = options();
    // The refresh can only succeed if this port is ignored.
    elsewhere.oauthPort = 1; // nothing listens there
    session = std::make_unique<FhirSession>(settings, preferences, QStringLiteral("api-key"), files, clock,
                                            elsewhere, logger(vexo::core::kFhirModule));
    // Set after the session was built and still used by it, so the session works on these settings
    // themselves, not on a copy.
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("r/+1");
    const QString path = FakePracticeSystem::fhirPath("Patient/7");
    // Answers come in queue order: the first read fails and the repeat succeeds.
    fake.enqueue("GET", path, FakeReply::outcome(401, "abgelaufen"));
    fake.enqueue("GET", path, FakeReply::json(200, patient("7")));
    fake.enqueue("POST", "/oauth2/token", tokens("new"));
    T2medFhirService s(*session);
    const auto found = runSync(s.getPatientById(QStringLiteral("7")));
    ASSERT_TRUE(found.has_value());
    const auto gets = fake.requestsTo("GET", path);
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(gets[1].header("authorization"), "Bearer new");
    const auto posts = fake.requestsTo("POST", "/oauth2/token");
    ASSERT_EQ(posts.size(), 1);
    // The slash and the plus are escaped; a bare + in a form body would be read as a space.
    EXPECT_EQ(posts[0].body, "grant_type=refresh_token&refresh_token=r%2F%2B1");
    EXPECT_EQ(settings.accessToken, "new");
    EXPECT_EQ(settings.refreshToken, "r/+1");
    EXPECT_TRUE(logLines("FHIR-Debug")
                    .contains("System|T2medFhirService: Token abgelaufen (401). Automatischer Refresh..."));
    EXPECT_TRUE(logLines("FHIR-Traffic").isEmpty()) << "the lookup client keeps no traffic log";

    // An ID with a space is refused before sending, so the total stays at two reads and one
    // refresh.
    EXPECT_FALSE(runSync(s.getPatientById(QStringLiteral("x y"))).has_value());
    EXPECT_EQ(fake.requests.size(), 3);
}

// A refresh that fails is tried once at its one path; the first answer stands.
TEST_F(LookupClientTest, FailedRefreshLeavesTheFirstAnswer) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("r");
    const QString path = FakePracticeSystem::fhirPath("Patient");
    fake.enqueue("GET", path, FakeReply::outcome(401, "abgelaufen"));
    // As a default this would answer any number of attempts, so the count of one below shows that
    // the refresh itself is not repeated. With no new token there is no second read either.
    fake.setDefault("POST", "/oauth2/token", FakeReply::json(400, Json{{"error", "invalid_grant"}}));
    auto s = service();
    try {
        runSync(s->searchPatients("", "Muster", "", ""));
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_TRUE(e.message().startsWith("T2med FHIR 401 für ")) << e.message().toStdString();
        EXPECT_TRUE(e.message().endsWith(": abgelaufen")) << e.message().toStdString();
    }
    EXPECT_EQ(fake.requestsTo("POST", "/oauth2/token").size(), 1);
    EXPECT_EQ(fake.requestsTo("GET", path).size(), 1);
    EXPECT_EQ(settings.accessToken, "old");
}

TEST_F(LookupClientTest, RawReadRefreshesFirst) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("r");
    // No read has failed yet, but the refresh still comes first, and the only read already carries
    // the new token.
    fake.setDefault("POST", "/oauth2/token", tokens("fresh"));
    const QString path = FakePracticeSystem::fhirPath("Patient/7");
    fake.enqueue("GET", path, FakeReply::json(200, patient("7")));
    auto s = service();
    const auto raw = runSync(s->getPatientRaw(QStringLiteral("7")));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ((*raw)["id"], "7");
    ASSERT_EQ(fake.requests.size(), 2);
    EXPECT_EQ(fake.requests[0].path, "/oauth2/token");
    EXPECT_EQ(fake.requests[1].header("authorization"), "Bearer fresh");
    EXPECT_FALSE(runSync(s->getPatientRaw(QStringLiteral("7"))).has_value()); // 404
    // An ID that would lead to another path is refused without a request. The two reads counted
    // next are the successful one and the 404.
    EXPECT_FALSE(runSync(s->getPatientRaw(QStringLiteral("../7"))).has_value());
    EXPECT_EQ(fake.requestsTo("GET", path).size(), 2);
}

} // namespace
