/*
 * Covers the transfer layer from the inside out. The first tests call the session and the log
 * helpers directly: URL building, header sets, decoding of answers, id checks, masking and cutting
 * of log text. The later ones send requests through a transfer object and mostly follow the 401
 * path against the fake server: refuse, refresh, store the tokens, repeat once. They depend on
 * queued replies being used in order and on counting the requests that arrived.
 */
#include "core/fhir/fhir_traffic_log.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"
#include "support/test_services.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// Builds an answer without a server, so decoding can be tested with any status, body and content
// type.
FhirResponse response(int status, const QByteArray& body,
                      const QByteArray& contentType = "application/fhir+json") {
    FhirResponse r;
    r.status = status;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

TEST(FhirSessionUrls, OAuthGoesToItsOwnPortAndTheServerRootKeepsTheBasePort) {
    // Declared before the session, which goes on reading the settings, so they are destroyed after
    // it.
    MemoryFhirSettings settings;
    MemoryPreferences preferences;
    settings.baseUrl = QStringLiteral("  https://praxis.local:9443/aps/fhir/api/r4 ");
    const TestServices services;
    FhirSession session(settings, preferences, QStringLiteral(" key "), services.files, services.clock, {},
                        vexo::test::quietLogger(vexo::core::kFhirModule));
    EXPECT_EQ(session.baseUrl(), "https://praxis.local:9443/aps/fhir/api/r4");
    // OAuth keeps scheme and host but swaps port 9443 for 16596 and drops the path; the server
    // root drops only the path.
    EXPECT_EQ(session.oauthRootUri().toString(), "https://praxis.local:16596");
    EXPECT_EQ(session.serverRootUri().toString(), "https://praxis.local:9443");
    EXPECT_EQ(session.resourceUri("Patient/7").toString(),
              "https://praxis.local:9443/aps/fhir/api/r4/Patient/7");

    // The setting is read anew each time: a changed base URL is followed at once.
    settings.baseUrl = QStringLiteral("praxis.local/aps/fhir/api/r4");
    // A base URL without a scheme gets https, and without a port none is added to the server root.
    EXPECT_EQ(session.baseUri().toString(), "https://praxis.local/aps/fhir/api/r4");
    EXPECT_EQ(session.serverRootUri().toString(), "https://praxis.local");
    settings.baseUrl.clear();
    EXPECT_EQ(session.baseUrl(), "");
}

TEST(FhirSessionUrls, TheTransportIsRebuiltOnlyForAnotherHost) {
    MemoryFhirSettings settings;
    MemoryPreferences preferences;
    settings.baseUrl = QStringLiteral("https://praxis.local:9443/aps/fhir/api/r4");
    const TestServices services;
    FhirSession session(settings, preferences, {}, services.files, services.clock, {},
                        vexo::test::quietLogger(vexo::core::kFhirModule));
    const auto first = session.client();
    EXPECT_EQ(first->trustedHost(), "praxis.local");
    settings.baseUrl = QStringLiteral("https://praxis.local:9444/fhir");
    // Port and path changed but the host did not, so the same client object comes back.
    EXPECT_EQ(session.client(), first);
    settings.baseUrl = QStringLiteral("https://neu.local/fhir");
    const auto second = session.client();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->trustedHost(), "neu.local");
}

TEST(FhirSessionHeaders, ResourceAndOAuthHeaderSets) {
    MemoryFhirSettings settings;
    MemoryPreferences preferences;
    settings.clientSecret = QStringLiteral("geheim");
    const TestServices services;
    FhirSession session(settings, preferences, QStringLiteral(" key "), services.files, services.clock, {},
                        vexo::test::quietLogger(vexo::core::kFhirModule));
    T2medFhirTransfer transfer(session);
    const FhirHeaders withToken = transfer.headers(QStringLiteral("tok"), QStringLiteral("profil"));
    QStringList names;
    for (const auto& h : withToken)
        names << QString::fromLatin1(h.first);
    EXPECT_EQ(names, QStringList({"Accept", "Content-Type", "Authorization", "Prefer", "X-API-Key",
                                  "X-TreatWarningAsError", "X-FHIR-Profile"}));
    // The positions used here follow the order checked above; the key arrives without the blanks
    // it was configured with.
    EXPECT_EQ(withToken[2].second, "Bearer tok");
    EXPECT_EQ(withToken[4].second, "key");
    EXPECT_EQ(withToken[5].second, "false");
    // Seven headers less Authorization and X-FHIR-Profile leave five.
    EXPECT_EQ(transfer.headers({}).size(), 5); // no token, no profile

    const FhirHeaders oauth = session.oauthHeaders();
    ASSERT_EQ(oauth.size(), 2);
    EXPECT_EQ(oauth[0].second, "Basic " + QByteArray("vexosoft:geheim").toBase64());
    EXPECT_EQ(oauth[1].second, "application/x-www-form-urlencoded");
}

TEST(FhirTransferDecoding, ResponsesAndErrorTexts) {
    const QUrl url(QStringLiteral("https://h/x"));
    // Text is taken from diagnostics, from details.text or from the code, and the last entry, a
    // bare number, is passed over instead of breaking the message.
    const QByteArray twoIssues =
        R"({"resourceType":"OperationOutcome","issue":[{"diagnostics":"A"},{"details":{"text":"B"}},{"code":"C"},1]})";
    // A server's diagnostics reach log lines and message bars cut like any value from outside.
    const QByteArray longIssue =
        R"({"resourceType":"OperationOutcome","issue":[{"diagnostics":")" + QByteArray(5000, 'd') + R"("}]})";
    // Of the 5000 characters 200 stay, and the remaining 4800 are given as a number.
    const QString longIssueText = "HTTP 500: " + QString(200, 'd') + "… (4800 weitere Zeichen)";
    struct Case {
        const char* name;
        FhirResponse response;
        QString error; // empty: no error expected
    } cases[] = {
        {"500 with issues", response(500, twoIssues), "HTTP 500: A; B; C"},
        {"500 with a long issue", response(500, longIssue), longIssueText},
        {"401 ignores issues", response(401, twoIssues),
         "Zugriff verweigert (401). Das Token ist abgelaufen oder die Einrichtung fehlerhaft."},
        {"404 not JSON", response(404, "<html>nope</html>", "text/html"), "HTTP 404"},
        {"200 not JSON", response(200, "kein json"), ""},
        {"204 empty", response(204, ""), ""},
    };
    // Both directions fail: a case with an expected text that does not throw trips the isEmpty
    // check, and one without it that throws is compared with an empty string.
    for (const Case& c : cases) {
        try {
            const Json answer = FhirSession::decodeResponse(c.response, url);
            EXPECT_TRUE(c.error.isEmpty()) << c.name;
            // A 204 must decode to an empty object. For a 200 that is not JSON the test asks only
            // that nothing is thrown.
            EXPECT_TRUE((answer.is_object() && answer.empty()) || c.response.status == 200) << c.name;
        } catch (const FhirHttpError& e) {
            EXPECT_EQ(e.message(), c.error) << c.name;
            EXPECT_EQ(e.url(), url);
        }
    }
    EXPECT_EQ(FhirSession::extractErrorMessage(response(500, twoIssues)), "HTTP 500: A; B; C");
    EXPECT_EQ(FhirSession::extractErrorMessage(response(500, longIssue)), longIssueText);
    // The tag's 6 characters and 294 more make 300, above the 200 that the error text quotes from
    // this HTML body.
    const QByteArray html = "<html>" + QByteArray(294, 'x');
    EXPECT_EQ(FhirSession::extractErrorMessage(response(502, html, "text/html")),
              "HTTP 502: " + QString::fromLatin1(html.left(200)) + "...");
    // For an empty body this gives the bare status even at 401, while decodeResponse above
    // answered a 401 with a German sentence of its own.
    EXPECT_EQ(FhirSession::extractErrorMessage(response(401, "")), "HTTP 401");
}

TEST(FhirTransferDecoding, JsonWithoutCharsetIsUtf8) {
    const QByteArray body =
        QStringLiteral(R"({"resourceType":"Patient","id":"1","name":[{"family":"Müller"}]})").toUtf8();
    // The ü is two bytes in UTF-8, so reading these as Latin-1 would spoil the family name.
    for (const QByteArray& type : {QByteArray("application/fhir+json"), QByteArray("application/json")}) {
        const Json answer = FhirSession::decodeResponse(response(200, body, type), {});
        EXPECT_EQ(FhirSession::parsePatient(answer).family, "Müller") << type.constData();
    }
    // 0xFC is ü in ISO-8859-1 and never occurs in valid UTF-8, so these bytes have to be decoded
    // as Latin-1 to come out right.
    EXPECT_EQ(response(200, "M\xfcller", "text/plain; charset=ISO-8859-1").text(), "Müller");
    EXPECT_EQ(response(200, "M\xfcller", "text/plain").text(), "Müller"); // Latin-1
}

TEST(FhirTransferIds, ResourceIdRule) {
    // The accepted cases show letters, digits, hyphen and dot up to 64 characters, with
    // surrounding blanks and a matching resource prefix removed; 65 characters, an underscore, an
    // inner blank or another resource's prefix are refused.
    struct Case {
        QString value;
        QString expected; // empty: refused
    } cases[] = {
        {"Patient/abc-1.2", "abc-1.2"},
        {"  42  ", "42"},
        {QString(64, 'a'), QString(64, 'a')},
        {QString(65, 'a'), ""},
        {"a_b", ""},
        {"a b", ""},
        {"", ""},
        {"Patient/", ""},
        {"../etc", ""},
        {"Encounter/1", ""},
    };
    for (const Case& c : cases) {
        if (c.expected.isEmpty()) {
            try {
                FhirSession::resourceId(c.value, QStringLiteral("Patient"));
                ADD_FAILURE() << "accepted " << c.value.toStdString();
            } catch (const FhirConfigError& e) {
                EXPECT_EQ(e.message(), "Ungültige T2med-ID für Patient.");
            }
        } else {
            EXPECT_EQ(FhirSession::resourceId(c.value, QStringLiteral("Patient")), c.expected);
        }
    }
}

TEST(FhirTrafficLog, MasksCredentialsAndCutsBodies) {
    // The value is masked in its encoded form up to the next "&", and grant_type stays readable.
    const QString form = QStringLiteral("grant_type=refresh_token&refresh_token=r%2Bx&device_code=dc");
    EXPECT_EQ(trafficlog::mask(form, {}), "grant_type=refresh_token&refresh_token=***&device_code=***");
    // The first value holds an escaped quote. A mask that stopped at the first quote would leave
    // the rest of the token behind.
    const QString json =
        QStringLiteral(R"({"access_token": "a\"b", "id_token":"i","refresh_token":"r","x":"y"})");
    EXPECT_EQ(trafficlog::mask(json, {}),
              R"({"access_token": "***", "id_token":"***","refresh_token":"***","x":"y"})");
    // No masked field name marks this value, so it is found through the list of known secrets.
    EXPECT_EQ(trafficlog::mask(QStringLiteral("key=SECRETKEY"), {QStringLiteral("SECRETKEY")}), "key=***");
    EXPECT_EQ(trafficlog::headers({{"Authorization", "Bearer abc"}, {"X-API-Key", "k"}, {"Accept", "x"}}),
              "{Authorization: Bearer ***, X-API-Key: ***, Accept: x}");

    // Exactly 2000 characters pass uncut, while 2001 lose one and gain the marker. PUT bodies are
    // cut at 3000, and a POST body of that length still passes whole.
    EXPECT_EQ(trafficlog::responseBody(QString(2000, 'a')), QString(2000, 'a'));
    EXPECT_EQ(trafficlog::responseBody(QString(2001, 'a')), QString(2000, 'a') + "\n... (truncated)");
    EXPECT_EQ(trafficlog::putBody(QString(3001, 'a')), QString(3000, 'a') + "\n... (truncated)");
    EXPECT_EQ(trafficlog::postBody(QString(3000, 'a')), QString(3000, 'a'));
    // The attachment is far above the limit, yet the text after it survives, so the data must be
    // replaced before the cut is made.
    const QString document = QStringLiteral(R"({"content":[{"attachment":{"data":")") +
                             QString(1000000, 'Q') +
                             QStringLiteral(R"(","contentType":"application/pdf"}}]})");
    EXPECT_EQ(
        trafficlog::postBody(document),
        R"({"content":[{"attachment":{"data":"<BASE64_PDF_DATA_REMOVED_FOR_LOG>","contentType":"application/pdf"}}]})");
}

// The task keeps references to transfer, results and finished, so these must live until it ends,
// while id is copied into the frame. Results arrive in order of completion, not of the calls.
QCoro::Task<> readInto(T2medFhirTransfer& transfer, QString id, QList<FhirPatientReadResult>& results,
                       int& finished) {
    results << co_await transfer.getPatientByIdDetailed(id);
    ++finished;
}

class FhirTransferRefreshTest : public FhirFakeTest {};

TEST_F(FhirTransferRefreshTest, A401RefreshesOnceAndRepeatsWithTheNewToken) {
    settings.accessToken = QStringLiteral("old-access");
    // "+", "/" and "=" need escaping in a form body; form decoders commonly read a bare "+" as a
    // blank, which would change the token.
    settings.refreshToken = QStringLiteral("old+refresh/1=");
    const QString path = FakePracticeSystem::fhirPath("Patient/1");
    fake.enqueue("GET", path, FakeReply::outcome(401, "abgelaufen"));
    fake.enqueue("GET", path, FakeReply::json(200, patient("1")));
    fake.enqueue("POST", "/oauth2/token", tokens("new-access", "new-refresh"));
    auto t = transfer();
    const auto found = runSync(t->getPatientById(QStringLiteral("1")));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->family, "Muster");
    const auto gets = fake.requestsTo("GET", path);
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(gets[0].header("authorization"), "Bearer old-access");
    EXPECT_EQ(gets[1].header("authorization"), "Bearer new-access");
    const auto posts = fake.requestsTo("POST", "/oauth2/token");
    ASSERT_EQ(posts.size(), 1);
    // The refresh token arrives unchanged, "+", "/" and "=" included.
    EXPECT_EQ(
        QUrlQuery(QString::fromLatin1(posts[0].body)).queryItemValue("refresh_token", QUrl::FullyDecoded),
        "old+refresh/1=");
    EXPECT_EQ(settings.accessToken, "new-access");
    EXPECT_EQ(settings.refreshToken, "new-refresh");

    const QStringList lines = logLines("FHIR-Traffic");
    EXPECT_TRUE(lines.contains("System|Token abgelaufen (401). Versuche automatischen Refresh..."));
    EXPECT_TRUE(lines.contains("System|Refresh erfolgreich. Wiederhole GET-Request..."));
    EXPECT_EQ(lines.filter("◀ RESPONSE 200 from GET").size(), 1);
}

TEST_F(FhirTransferRefreshTest, ConcurrentExpiredRequestsShareOneRefresh) {
    settings.accessToken = QStringLiteral("old");
    settings.refreshToken = QStringLiteral("refresh");
    for (const char* id : {"a", "b", "c"}) {
        const QString path = FakePracticeSystem::fhirPath(QStringLiteral("Patient/") + id);
        fake.enqueue("GET", path, FakeReply::outcome(401, "abgelaufen"));
        fake.enqueue("GET", path, FakeReply::json(200, patient(id)));
    }
    fake.enqueue("POST", "/oauth2/token", tokens("new", {}, 150));
    auto t = transfer();
    int finished = 0;
    QList<FhirPatientReadResult> results;
    // All three reads are started before waiting, so their 401s can fall into the same refresh.
    auto a = readInto(*t, QStringLiteral("a"), results, finished);
    auto b = readInto(*t, QStringLiteral("b"), results, finished);
    auto c = readInto(*t, QStringLiteral("c"), results, finished);
    ASSERT_TRUE(waitUntil([&]() { return finished == 3; }, 10000));
    EXPECT_EQ(fake.requestsTo("POST", "/oauth2/token").size(), 1);
    int retried = 0;
    for (const auto& request : fake.requests)
        retried += request.method == "GET" && request.header("authorization") == "Bearer new";
    EXPECT_EQ(retried, 3);
    for (const auto& result : results)
        EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(settings.refreshToken, "refresh"); // the answer had none: the old one stays
}

TEST_F(FhirTransferRefreshTest, TokenPathFallbackAndFailures) {
    settings.refreshToken = QStringLiteral("r1");
    // The token paths are tried in turn: the 404 on the first leads to the second, and its success
    // ends the search.
    fake.enqueue("POST", "/oauth2/token", FakeReply::outcome(404, "nicht hier"));
    fake.enqueue("POST", "/aps/oauth2/token", tokens("from-second"));
    auto t = transfer();
    EXPECT_TRUE(runSync(t->refreshAccessToken()));
    EXPECT_EQ(settings.accessToken, "from-second");
    EXPECT_EQ(settings.refreshToken, "r1");

    // No path answers 200 (the third is not even JSON): false, tokens untouched.
    fake.enqueue("POST", "/oauth2/token", FakeReply::outcome(500, "x"));
    fake.enqueue("POST", "/aps/oauth2/token", FakeReply::outcome(404, "x"));
    fake.enqueue("POST", "/aps/rest/oauth2/token", FakeReply{200, "kein json", "text/plain"});
    EXPECT_FALSE(runSync(t->refreshAccessToken()));
    EXPECT_EQ(settings.accessToken, "from-second");

    settings.refreshToken.clear();
    // Remembers the count, so the check at the end can show that neither call sent anything.
    const qsizetype sent = fake.requests.size();
    EXPECT_FALSE(runSync(t->refreshAccessToken()));
    EXPECT_EQ(runSync(t->getValidOAuthToken()), "from-second"); // nothing to refresh with
    EXPECT_EQ(fake.requests.size(), sent);
}

TEST_F(FhirTransferRefreshTest, A401WithoutRefreshTokenOrFailedRefreshStaysTheAnswer) {
    settings.accessToken = QStringLiteral("tok");
    const QString path = FakePracticeSystem::fhirPath("Patient");
    // A default reply, not a queued one, so a wrongly repeated GET would get an answer too and be
    // counted.
    fake.setDefault("GET", path, FakeReply::outcome(401, "nein"));
    auto t = transfer();
    const FhirPatientQuery query{{}, QStringLiteral("Muster"), {}, {}};
    try {
        runSync(t->searchPatients(query));
        ADD_FAILURE() << "no error";
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    // Without a refresh token the 401 is final: one GET and no grant.
    EXPECT_EQ(fake.requestsTo("GET", path).size(), 1);
    EXPECT_TRUE(fake.requestsTo("POST", "/oauth2/token").isEmpty());

    settings.refreshToken = QStringLiteral("r");
    EXPECT_THROW(runSync(t->searchPatients(query)), FhirHttpError);
    EXPECT_EQ(fake.requestsTo("GET", path).size(), 2); // refresh failed on all paths: no repeat
    // The third token path was reached, so the paths before it had failed as well.
    EXPECT_EQ(fake.requestsTo("POST", "/aps/rest/oauth2/token").size(), 1);
}

TEST_F(FhirTransferRefreshTest, RedirectsAreNotFollowed) {
    settings.accessToken = QStringLiteral("tok");
    const QString path = FakePracticeSystem::fhirPath("Practitioner");
    FakeReply redirect{302, "", ""};
    fake.enqueue("GET", path, redirect);
    auto t = transfer();
    // The 302 itself comes back as an error, and the single request shows that nothing was sent
    // after it.
    EXPECT_THROW(runSync(t->getPractitioners()), FhirHttpError);
    EXPECT_EQ(fake.requests.size(), 1);
}

TEST_F(FhirTransferRefreshTest, NoConnectionRaisesAndWritesNoResponseEntry) {
    settings.baseUrl = QStringLiteral("http://127.0.0.1:1/aps/fhir/api/r4");
    auto t = transfer();
    // No answer ever arrives, so this is a FhirNetworkError and not a FhirHttpError, which carries
    // a status.
    EXPECT_THROW(runSync(t->getPractitioners(QStringLiteral("x"))), FhirNetworkError);
    EXPECT_TRUE(logLines("FHIR-Traffic").filter("RESPONSE").isEmpty());
}

} // namespace
