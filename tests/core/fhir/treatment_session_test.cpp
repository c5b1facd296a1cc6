/*
 * Runs the treatment-session calls of the FHIR transfer against a fake practice server and checks
 * what was sent, what came back and what was logged. A test queues replies by method and path,
 * makes the call through runSync, then reads the recorded requests, the session or the error
 * message, so replies have to be queued before the call. The first fixture covers contexts opened
 * by posting an Encounter, their patient check and their removal; the second covers contexts
 * handed over by a launch link, over TLS. Settings, fake server and log come from the shared base
 * fixture, and settings changed inside a test take effect in the transfer created after it.
 */
#include "core/fhir/fhir_resources.h"
#include "fakes/fhir_r4_check.h"
#include "support/ci_skip.h"
#include "support/fhir_paths.h"
#include "support/fhir_test_support.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// The patient search passes its identifier in FHIR's token form, system, then "|", then value: for
// context ctx-9 this text followed by "|ctx-9".
const QString kContextSystem = QStringLiteral("https://fhir.t2med.de/fhir/identifier/kontext");
using vexo::test::kRemovePath;
// Expected word for word in two places: as the message of the raised error and, behind "Fehler bei
// Kontextanlage: ", in the traffic log.
const QString kLocationError = QStringLiteral("T2med lieferte keine gültige Kontext-ID im Location-Header "
                                              "der Encounter-Antwort. Übertragung abgebrochen.");

// Turns a raised AppError into its message so that a refusal can be compared as text. A run that
// finishes normally gives the marker "<no error>", which makes a missing refusal show up as a
// mismatch. Exceptions of other types are not caught here and fail the test by themselves.
QString errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const vexo::platform::AppError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

class TreatmentSessionTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        // The blanks around the id are on purpose: the tests expect "prac-1" in the request, the
        // session and the log, so they also cover the trimming.
        settings.practitionerId = QStringLiteral(" prac-1 ");
        settings.organizationId = QStringLiteral("org-1");
    }
    // The context's patient search, answered with an Organization before the Patient.
    void answerContextPatient(const QString& id) {
        // With the Organization in front, taking the first entry blindly would yield "org-1" as
        // the patient; the Patient has to be picked by its resource type.
        const Json bundle = {{"resourceType", "Bundle"},
                             {"entry",
                              {{{"resource", {{"resourceType", "Organization"}, {"id", "org-1"}}}},
                               {{"resource", patient(id)}}}}};
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
    }
    QString encounterPath() const { return FakePracticeSystem::fhirPath("Encounter"); }
};

// The posted Encounter, compared whole, its headers, the context patient's search and the session.
TEST_F(TreatmentSessionTest, OpensAContextWithTheEncounterAndReadsItsPatient) {
    // The Location carries a version suffix, so the id is the segment after "Encounter" and not
    // the last one: "/Encounter/ctx-9/_history/1" gives ctx-9.
    fake.enqueue("POST", encounterPath(),
                 FakeReply::created((fake.baseUrl() + "/Encounter/ctx-9/_history/1").toUtf8()));
    answerContextPatient("p-1");
    auto t = transfer();
    // The patient is given as a reference here and as the bare id "p-1" in other tests. Both forms
    // must work: the subject below stays "Patient/p-1" without a doubled prefix, and the log names
    // p-1.
    const FhirTreatmentSession session = runSync(t->createTreatmentSession(QStringLiteral("Patient/p-1")));

    const auto posts = fake.requestsTo("POST", encounterPath());
    // ASSERT rather than EXPECT, because posts[0] is read below and must exist.
    ASSERT_EQ(posts.size(), 1);
    // Comparing the raw text also pins the order of the keys, which a comparison of parsed JSON
    // objects could let pass.
    EXPECT_EQ(
        posts[0].body.toStdString(),
        R"({"resourceType":"Encounter",)"
        R"("meta":{"profile":["https://fhir.t2med.de/fhir/StructureDefinition/FhirApiEncounter|1.0.0"]},)"
        R"("status":"in-progress",)"
        R"("class":{"system":"http://terminology.hl7.org/CodeSystem/v3-ActCode","code":"AMB","display":"ambulatory"},)"
        R"("subject":{"reference":"Patient/p-1"},)"
        R"("participant":[{"individual":{"reference":"Practitioner/prac-1"}}],)"
        R"("serviceProvider":{"reference":"Organization/org-1"}})");
    EXPECT_EQ(fhirR4Problems(Json::parse(posts[0].body.toStdString())), QStringList());
    EXPECT_EQ(posts[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(posts[0].header("x-api-key"), "api-key");
    // The posted resource names its profile in meta.profile, so the header stays away; the search
    // has no body and carries its profile in the header instead.
    EXPECT_TRUE(posts[0].header("x-fhir-profile").isEmpty());

    const auto searches = fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient"));
    ASSERT_EQ(searches.size(), 1);
    // Decoded fully before comparing, so the check does not depend on how ":" , "/" and "|" were
    // escaped in the query.
    EXPECT_EQ(searches[0].query.queryItemValue("identifier", QUrl::FullyDecoded), kContextSystem + "|ctx-9");
    EXPECT_EQ(searches[0].header("x-fhir-profile"),
              QStringLiteral("https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0"));

    EXPECT_EQ(session.contextId, "ctx-9");
    EXPECT_EQ(session.baseUrl, fake.baseUrl());
    EXPECT_EQ(session.accessToken, "tok");
    EXPECT_EQ(session.patient.id, "p-1");
    EXPECT_EQ(session.practitionerId, "prac-1");
    EXPECT_TRUE(logLines("FHIR-Debug")
                    .contains("System|Versuche Kontext anzulegen für Patient p-1, Arzt prac-1, Ort org-1"));
    // Opening a context successfully must leave it open: the removal is up to whoever uses the
    // session.
    EXPECT_TRUE(fake.requestsTo("POST", kRemovePath).isEmpty());
}

// The session's traffic and its clients' lines go to the logger the session is handed, under the FHIR
// modules' names.
TEST_F(TreatmentSessionTest, TheSessionAndItsClientsWriteToTheLoggerTheSessionIsHanded) {
    auto [log, recorded] = recordingLogger(QStringLiteral("FHIR"));
    // Replaces the fixture's session and has to come before transfer(), which then works with the
    // new one. Only this session writes to the recording logger; the fixture's own log remains
    // separate.
    session = std::make_unique<FhirSession>(settings, preferences, QStringLiteral("api-key"), files, clock,
                                            options(), log);
    // Neither a Location nor a body, so the call fails after the POST. One failing call thus
    // produces a line for each of the two modules checked below.
    fake.enqueue("POST", encounterPath(), FakeReply::created(QByteArray()));
    auto t = transfer();
    EXPECT_EQ(errorOf([&] { runSync(t->createTreatmentSession(QStringLiteral("p-1"))); }), kLocationError);
    const struct {
        const char* module;
        QString line;
    } expected[] = {
        {"FHIR-Debug", "System|Versuche Kontext anzulegen für Patient p-1, Arzt prac-1, Ort org-1"},
        {"FHIR-Traffic", "ERROR|Fehler bei Kontextanlage: " + kLocationError},
    };
    for (const auto& e : expected) {
        const QString module = QString::fromLatin1(e.module);
        // Exactly one match in the handed logger, and below none at all in the fixture's log: a
        // line written to both, or to the wrong one, fails.
        EXPECT_EQ(recorded->lines(module).filter(e.line).size(), 1) << e.module;
        EXPECT_TRUE(logLines(module).isEmpty()) << e.module;
    }
}

// The Location header of the created Encounter in its forms; without one the answer's id serves.
TEST_F(TreatmentSessionTest, TakesTheContextIdFromTheLocationHeader) {
    // A null body stands for an answer without content. The body's id counts only when the
    // resource is an Encounter, which is why the OperationOutcome with the id "x" still ends in
    // the error.
    struct Case {
        const char* name;
        QString location;
        Json body;
        QString expected; // empty: the Location error
    } cases[] = {
        {"absolute", fake.baseUrl() + "/Encounter/123", nullptr, "123"},
        {"relative", "Encounter/123", nullptr, "123"},
        {"with version", fake.baseUrl() + "/Encounter/123/_history/1", nullptr, "123"},
        {"missing, id in the body", "", Json{{"resourceType", "Encounter"}, {"id", "e-5"}}, "e-5"},
        {"missing, no body", "", nullptr, ""},
        {"missing, an OperationOutcome", "", Json{{"resourceType", "OperationOutcome"}, {"id", "x"}}, ""},
        {"version missing", fake.baseUrl() + "/Encounter/123/_history/", nullptr, ""},
        {"no id", fake.baseUrl() + "/Encounter", nullptr, ""},
        {"two segments", fake.baseUrl() + "/Encounter/123/x", nullptr, ""},
        {"other resource", fake.baseUrl() + "/Patient/123", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Recorded requests pile up over the loop; clearing them lets the count below refer to the
        // current case alone.
        fake.requests.clear();
        fake.enqueue("POST", encounterPath(), FakeReply::created(c.location.toUtf8(), c.body));
        // The patient search is reached only once a context id was found, so the failing cases
        // need no reply for it.
        if (!c.expected.isEmpty())
            answerContextPatient("p-1");
        auto t = transfer();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(errorOf([&] { runSync(t->createTreatmentSession(QStringLiteral("p-1"))); }),
                      kLocationError)
                << c.name;
            // Just the POST went out: without an id there is neither a patient to search for nor a
            // context to remove.
            EXPECT_EQ(fake.requests.size(), 1) << c.name;
        } else {
            EXPECT_EQ(runSync(t->createTreatmentSession(QStringLiteral("p-1"))).contextId, c.expected)
                << c.name;
        }
    }
    // Six of the ten cases expect the error, and each of them logs it once; the four that find an
    // id add nothing.
    EXPECT_EQ(logLines("FHIR-Traffic").filter("ERROR|Fehler bei Kontextanlage: " + kLocationError).size(), 6);
}

// An empty id and one of blanks only both count as not set; the lists are then fetched from the
// server before the Encounter is posted.
TEST_F(TreatmentSessionTest, TakesTheFirstPractitionerAndOrganisationWhenNoneIsSet) {
    settings.practitionerId.clear();
    settings.organizationId = QStringLiteral("  ");
    // Builds a search answer with one entry per id. The entry array is created up front, so an
    // empty id list gives a Bundle with "entry": [] and not one without the key.
    const auto list = [](const char* type, QList<const char*> ids) {
        Json bundle = {{"resourceType", "Bundle"}, {"entry", Json::array()}};
        for (const char* id : ids)
            bundle["entry"].push_back(Json{{"resource", {{"resourceType", type}, {"id", id}}}});
        return FakeReply::json(200, bundle);
    };
    // Two practitioners, so that the choice is visible: dr-a, the first, must win over dr-b.
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), list("Practitioner", {"dr-a", "dr-b"}));
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Organization"), list("Organization", {"ort-a"}));
    fake.enqueue("POST", encounterPath(), FakeReply::created("Encounter/c1"));
    answerContextPatient("p-1");
    auto t = transfer();
    const FhirTreatmentSession session = runSync(t->createTreatmentSession(QStringLiteral("p-1")));
    EXPECT_EQ(session.practitionerId, "dr-a");
    const Json body = fake.bodiesTo("POST", encounterPath()).front();
    EXPECT_EQ(body["serviceProvider"]["reference"], "Organization/ort-a");

    // An empty practitioner list stops before anything is posted.
    fake.requests.clear();
    // The same transfer looks up the practitioner again, so the dr-a found by the first call was
    // not kept as a setting. No reply for the organisation is queued, since the run ends at the
    // empty list.
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), list("Practitioner", {}));
    EXPECT_EQ(
        errorOf([&] { runSync(t->createTreatmentSession(QStringLiteral("p-1"))); }),
        "Keine T2med-Arztrolle gefunden. Bitte in den FHIR-Einstellungen eine gültige Arztrolle auswählen.");
    EXPECT_TRUE(fake.requestsTo("POST", encounterPath()).isEmpty());
}

// Each step removes one hindrance and so reaches the next check: API key, then token, then the
// ids. The order of the steps follows the order of the checks, because the first one that fails
// decides the message.
TEST_F(TreatmentSessionTest, RefusesWithoutApiKeyTokenOrValidIds) {
    newSession(QString());
    EXPECT_EQ(
        errorOf([&] { runSync(transfer()->createTreatmentSession(QStringLiteral("p-1"))); }),
        "Der T2med-API-Zugang ist auf diesem Rechner nicht hinterlegt. Der Administrator der Praxis "
        "hinterlegt ihn im Schlüsselbund des Rechners (siehe Installationsanleitung); danach Vexooffice "
        "neu starten.");
    // Back to the default key; with the empty one the missing token would never be reported.
    newSession();
    settings.accessToken.clear();
    EXPECT_EQ(
        errorOf([&] { runSync(transfer()->createTreatmentSession(QStringLiteral("p-1"))); }),
        "Sie sind nicht an T2med angemeldet. Bitte klicken Sie in den Einstellungen auf \"OAuth koppeln\".");
    settings.accessToken = QStringLiteral("tok");
    // FHIR ids consist of letters, digits, "-" and "." only, so the blank here and the underscore
    // in "org_1" below are both refused.
    EXPECT_EQ(errorOf([&] { runSync(transfer()->createTreatmentSession(QStringLiteral("p 1"))); }),
              "Ungültige T2med-ID für Patient.");
    settings.organizationId = QStringLiteral("org_1");
    EXPECT_EQ(errorOf([&] { runSync(transfer()->createTreatmentSession(QStringLiteral("p-1"))); }),
              "Ungültige T2med-ID für Organization.");
    // Checked once for all four refusals: they have to happen before the first request, or an
    // Encounter could be left open on the server.
    EXPECT_TRUE(fake.requests.isEmpty());
}

// A context that holds another patient, or none, is removed again: nothing stays open.
TEST_F(TreatmentSessionTest, AContextOfAnotherPatientIsClosedAgainAndRaises) {
    // The first answer is a bare Patient instead of a Bundle and is still read as one, since the
    // error is about the wrong patient and not about a missing one. The second is a Bundle without
    // entries, the third a failed search.
    struct Case {
        const char* name;
        FakeReply search;
        QString error;
    } cases[] = {
        {"other patient", FakeReply::json(200, patient("p-2")),
         "Der T2med-Kontext gehört nicht zum ausgewählten Patienten. Übertragung abgebrochen."},
        {"no patient", FakeReply::json(200, Json{{"resourceType", "Bundle"}}),
         "Im T2med-Behandlungskontext wurde kein Patient gefunden."},
        {"search fails", FakeReply::outcome(500, "kaputt"), "HTTP 500: kaputt"},
    };
    for (const Case& c : cases) {
        fake.requests.clear();
        fake.enqueue("POST", encounterPath(), FakeReply::created("Encounter/ctx-1"));
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), c.search);
        fake.enqueue("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));
        auto t = transfer();
        // The caller gets the reason for the refusal, not something about the removal that follows
        // it.
        EXPECT_EQ(errorOf([&] { runSync(t->createTreatmentSession(QStringLiteral("p-1"))); }), c.error)
            << c.name;
        const auto removals = fake.requestsTo("POST", kRemovePath);
        ASSERT_EQ(removals.size(), 1) << c.name;
        // The removal names the context twice, under both keys, with the id taken from the
        // Location header.
        EXPECT_EQ(removals[0].body, R"({"kontext":"ctx-1","kontextId":"ctx-1"})") << c.name;
    }
}

TEST_F(TreatmentSessionTest, CloseSendsTheRemovalAndToleratesEveryFailure) {
    // Built by hand, without opening a context first. Its token differs from the "tok" in the
    // settings, so the authorization header shows that the session's own token is used.
    FhirTreatmentSession session;
    session.contextId = QStringLiteral("ctx-1");
    session.accessToken = QStringLiteral("sess-tok");
    auto t = transfer();

    fake.enqueue("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));
    runSync(t->closeTreatmentSession(session));
    auto removals = fake.requestsTo("POST", kRemovePath);
    ASSERT_EQ(removals.size(), 1);
    QList<QByteArray> names;
    for (const auto& header : removals[0].headers)
        names << header.first;
    // Pins the order of four neighbouring headers, starting at content-type; whatever the HTTP
    // client puts before or after them does not matter.
    EXPECT_EQ(names.mid(names.indexOf("content-type"), 4),
              (QList<QByteArray>{"content-type", "accept", "x-api-key", "authorization"}));
    EXPECT_EQ(removals[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(removals[0].header("authorization"), "Bearer sess-tok");

    // Three kinds of failure follow: an error status, a timeout and a server that is gone. Closing
    // must not throw on any of them, as it also runs after a failed write, whose error it would
    // otherwise hide. Stopping the server comes last because it cannot answer afterwards.
    fake.enqueue("POST", kRemovePath, FakeReply::outcome(500, "Kontext unbekannt"));
    EXPECT_NO_THROW(runSync(t->closeTreatmentSession(session)));
    fake.enqueue("POST", kRemovePath, FakeReply::timeout());
    EXPECT_NO_THROW(runSync(t->closeTreatmentSession(session)));
    fake.stop();
    EXPECT_NO_THROW(runSync(t->closeTreatmentSession(session)));
    // The three failed closes leave two of these lines in total, so a change in what is logged per
    // failure shows up here.
    EXPECT_EQ(logLines("FHIR-Debug").filter("WARN|Hinweis beim Schließen des Kontexts: ").size(), 2);

    // No context: nothing to remove.
    const qsizetype before = fake.requests.size();
    runSync(t->closeTreatmentSession(FhirTreatmentSession{}));
    EXPECT_EQ(fake.requests.size(), before);
}

// A failing write still closes the context it was written into, and its failure reaches the caller.
TEST_F(TreatmentSessionTest, WriteInTreatmentSessionClosesAlsoAfterAFailedWrite) {
    fake.enqueue("POST", encounterPath(), FakeReply::created("Encounter/ctx-3"));
    answerContextPatient("p-1");
    // The write itself is refused. No reply is queued for the removal: whatever becomes of it, the
    // message of the write has to come out.
    fake.enqueue("POST", FakePracticeSystem::fhirPath("Observation"), FakeReply::outcome(400, "Text fehlt"));
    auto t = transfer();
    // The session is taken by value, so it lives in the coroutine's frame across the co_await. The
    // captured t does not: captures belong to the lambda object, so write and t must both outlive
    // the coroutine, which they do as locals while runSync waits.
    const auto write = [&t](FhirTreatmentSession session) -> QCoro::Task<> {
        const QDateTime time = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
        const QString text = QStringLiteral("Rückruf");
        co_await t->writeObservationFreitext(session, time, text);
    };
    EXPECT_EQ(errorOf([&] { runSync(t->writeInTreatmentSession(QStringLiteral("p-1"), write)); }),
              "HTTP 400: Text fehlt");
    const auto removals = fake.requestsTo("POST", kRemovePath);
    ASSERT_EQ(removals.size(), 1);
    EXPECT_EQ(removals[0].body, R"({"kontext":"ctx-3","kontextId":"ctx-3"})");
}

// Launch links: the link rule is checked again here, whoever hands the link in; neither the token
// nor the link reaches a log row or an error text.
class ConnectTest : public FhirFakeTest {
protected:
    // Launch links are accepted over https only, so the plain server is replaced by one with TLS.
    // The base URL is read after the restart, because it has to match the link's, and the session
    // is created after the settings are complete.
    void SetUp() override {
        FhirFakeTest::SetUp();
        fake.stop();
        tls = FakePracticeSystem::makeTls(dir, QStringLiteral("praxis"));
        if (!tls)
            VEXO_SKIP_OUTSIDE_CI("openssl not available");
        ASSERT_TRUE(fake.startTls(*tls));
        settings.baseUrl = fake.baseUrl();
        // Different from the token in the links, so that a request shows which of the two was
        // used.
        settings.accessToken = QStringLiteral("stored-tok");
        newSession();
    }
    // Builds a launch link; the defaults give a valid one, and a test overrides just the part it
    // is about. The values are percent-encoded because they may hold characters with a meaning in
    // a URL: "a/b" becomes "a%2Fb".
    QString link(const QString& base, const QString& token = QString::fromLatin1(kToken),
                 const QString& contextId = QStringLiteral("ctx-7")) const {
        return "vexooffice://fhir-context?kontextId=" + QUrl::toPercentEncoding(contextId) +
               "&fhirBasisUrl=" + QUrl::toPercentEncoding(base) +
               "&oAuthToken=" + QUrl::toPercentEncoding(token);
    }
    // Looks for the first six characters only, so a token that was cut short in a log line is
    // found as well.
    void expectNoTokenLogged() {
        for (const QString& line : logLines())
            EXPECT_FALSE(line.contains(QLatin1String(kToken).left(6))) << line.toStdString();
    }

    static constexpr const char* kToken = "LINKTOKENzq91";
    QTemporaryDir dir;
    std::optional<QSslConfiguration> tls;
};

TEST_F(ConnectTest, ReadsTheContextPatientWithTheLinksToken) {
    const Json bundle = {{"resourceType", "Bundle"},
                         {"entry",
                          {{{"resource", {{"resourceType", "Organization"}, {"id", "o"}}}},
                           {{"resource", patient("p-4", "Berg")}}}}};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
    auto t = transfer();
    const FhirTreatmentSession session = runSync(t->connect(link(fake.baseUrl())));
    EXPECT_EQ(session.contextId, "ctx-7");
    EXPECT_EQ(session.baseUrl, fake.baseUrl());
    // The link's token is used for this session, not the one stored in the settings.
    EXPECT_EQ(session.accessToken, kToken);
    EXPECT_EQ(session.patient.family, "Berg");
    // A link names no practitioner, and none is filled in from elsewhere.
    EXPECT_TRUE(session.practitionerId.isEmpty());
    // One request in all: the context exists already, so no Encounter is posted and only its
    // patient is read.
    ASSERT_EQ(fake.requests.size(), 1);
    EXPECT_EQ(fake.requests[0].header("authorization"), QByteArray("Bearer ") + kToken);
    EXPECT_EQ(fake.requests[0].query.queryItemValue("identifier", QUrl::FullyDecoded),
              kContextSystem + "|ctx-7");
    expectNoTokenLogged();
}

TEST_F(ConnectTest, RefusesLinksOutsideTheRuleBeforeAnythingIsSent) {
    const QString base = fake.baseUrl();
    QString otherPort = base;
    // The colon and the slash are part of the pattern so that only the port is replaced, not the
    // same digits elsewhere in the address.
    otherPort.replace(QStringLiteral(":%1/").arg(fake.port()), QStringLiteral(":%1/").arg(fake.port() + 1));
    const QString needs = QStringLiteral("Der T2med-Aufruf benötigt kontextId, fhirBasisUrl und oAuthToken.");
    // The base URL must agree in scheme, host and port, and "localhost" does not pass for
    // 127.0.0.1. A token of blanks counts as missing. The address with the unclosed "[" cannot be
    // parsed and has the token inside, so an error text quoting the link would be caught below.
    struct Case {
        const char* name;
        QString link;
        QString error; // empty: the base-URL mismatch
    } cases[] = {
        {"plain http", link(QString(base).replace("https://", "http://")), ""},
        {"other host", link(QString(base).replace("127.0.0.1", "localhost")), ""},
        {"other port", link(otherPort), ""},
        {"no token", link(base, "  "), needs},
        {"no context", link(base, QString::fromLatin1(kToken), ""), needs},
        {"no base", "vexooffice://fhir-context?kontextId=1&oAuthToken=" + QString::fromLatin1(kToken), needs},
        {"no URL", "http://[" + QString::fromLatin1(kToken) + "?kontextId=1",
         "Der T2med-Aufruf ist keine gültige Adresse."},
        {"bad context id", link(base, QString::fromLatin1(kToken), "a/b"),
         "Ungültige T2med-ID für Encounter."},
    };
    for (const Case& c : cases) {
        auto t = transfer();
        const QString error = errorOf([&] { runSync(t->connect(c.link)); });
        if (c.error.isEmpty())
            EXPECT_TRUE(error.startsWith("Die FHIR-Basis-URL des Aufrufs"))
                << c.name << ": " << error.toStdString();
        else
            EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(error.contains(QLatin1String(kToken).left(6))) << c.name;
    }
    EXPECT_TRUE(fake.requests.isEmpty());
    // Three of the eight refusals leave this line, as many as there are base-URL mismatches in the
    // table.
    EXPECT_EQ(logLines("FHIR-Debug").filter("WARN|T2med-Aufruf abgelehnt: ").size(), 3);
    expectNoTokenLogged();
}

// A server that echoes the token in its refusal: the error text shows it masked.
TEST_F(ConnectTest, AnEchoedTokenStaysOutOfTheErrorText) {
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"),
                 FakeReply::outcome(403, QStringLiteral("Token ") + kToken + " nicht berechtigt"));
    auto t = transfer();
    const QString error = errorOf([&] { runSync(t->connect(link(fake.baseUrl()))); });
    // The server's own words must still arrive; only the token within them is replaced.
    EXPECT_TRUE(error.startsWith("HTTP 403: Token ")) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String(kToken).left(6))) << error.toStdString();
    expectNoTokenLogged();
}

} // namespace
