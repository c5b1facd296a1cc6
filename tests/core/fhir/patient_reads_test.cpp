/*
 * Pins how patients are read from the practice system, from pure functions up to whole request and
 * reply exchanges. The first tests hand made-up terms and JSON to static functions and need no
 * server. The PatientReadsTest cases queue replies on the fake server, run a transfer call to its
 * end with runSync, and then check both the result and the requests the fake recorded. A queued
 * reply is used up by one request, so each enqueue belongs to a call after it and their order
 * matters. The request list keeps growing during a test, so indexes into it count from the test's
 * start.
 */
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

using Query = QList<QPair<QString, QString>>;

// The four query fields are birth date, family name, given name and identifier, in that order. An
// identifier that is not blank after trimming wins alone: " 123 " drops the name and date beside
// it. "-" and the exact text "Unbekannt" count as not given, but " Unbekannt" stays a name, so the
// placeholder is compared before trimming.
TEST(PatientSearchQuery, BuildsTheQueryFromTheSearchTerms) {
    struct Case {
        const char* name;
        FhirPatientQuery query;
        Query expected;
    } cases[] = {
        {"placeholders skipped",
         {"5.3.1970", "Unbekannt", " Anna ", "-"},
         {{"given", "Anna"}, {"birthdate", "1970-03-05"}}},
        {"identifier alone", {"1970-03-05", "Muster", "Anna", " 123 "}, {{"identifier", "123"}}},
        {"blank identifier", {"", " Muster ", "", "  "}, {{"family", "Muster"}}},
        {"eight digits", {"19700305", "", "", ""}, {{"birthdate", "1970-03-05"}}},
        {"other date as typed", {" 03/05/1970 ", "", "", ""}, {{"birthdate", "03/05/1970"}}},
        {"dash date", {"-", "", "", ""}, {}},
        {"Unbekannt with blanks is a name", {"", " Unbekannt", "", ""}, {{"family", "Unbekannt"}}},
        {"nothing", {}, {}},
    };
    // The expected value is a list, so the order of the terms is checked too: given comes before
    // birthdate. 5.3.1970 and 19700305 both become 1970-03-05, while 03/05/1970 fits no known form
    // and is only trimmed.
    for (const Case& c : cases)
        EXPECT_EQ(FhirSession::patientSearchQuery(c.query), c.expected) << c.name;
}

TEST(ParsePatient, IdentifierChoiceAndTelecomCategories) {
    const Json resource = Json::parse(R"({
      "resourceType": "Patient", "id": "p-1", "birthDate": "1970-03-05",
      "identifier": [
        {"system": "https://fhir.t2med.de/fhir/identifier/kontext", "value": "ctx"},
        {"system": "https://x/patientennummer", "value": ""},
        {"system": "https://x/patientennummer", "value": "4711"}],
      "name": [{"family": "Müller", "given": ["Anna", "Maria "]}, {"family": "Other"}],
      "telecom": [
        {"system": "phone", "value": "", "extension": [{"url": "https://x/StructureDefinition/FhirApiTelefonnummerKategorie",
                                                         "valueCoding": {"code": "Mobil"}}]},
        {"system": " SMS ", "value": " 0170 1 ", "use": "Mobile"},
        {"system": "email", "value": ""},
        {"system": "email", "value": "a@b.de",
         "extension": [{"url": "https://x/other", "valueString": "ignored"}],
         "_use": {"extension": [{"url": "https://x/Kategorie", "valueCodeableConcept": {"coding": [{"code": "P", "display": "Privat"}]}}]}},
        "not an object",
        {"system": "phone", "value": "030", "extension": [{"url": "https://x/telecom", "valueString": " Arbeit ", "valueCode": "A"}],
         "_use": {"extension": [{"url": "https://x/telecom", "valueString": "ignored"}]}}]
    })");
    // The context identifier has the wrong system and the first patient number is empty, so the
    // third identifier gives 4711. Only the first name entry is used; its given names are joined
    // with a blank and trimmed, which turns "Anna" and "Maria " into "Anna Maria".
    const FhirPatient p = FhirSession::parsePatient(resource);
    EXPECT_EQ(p.id, "p-1");
    EXPECT_EQ(p.patientNumber, "4711");
    EXPECT_EQ(p.family, "Müller");
    EXPECT_EQ(p.given, "Anna Maria");
    EXPECT_EQ(p.birthDate, "1970-03-05");
    // The first phone entry has no value and is passed over. The sms entry then counts as a phone
    // number, and the later 030 does not replace it. The empty e-mail is passed over in the same
    // way.
    EXPECT_EQ(p.phone, "0170 1");
    EXPECT_EQ(p.email, "a@b.de");
    // Six array elements give five entries: the plain string is dropped, but entries with an empty
    // value stay. The list therefore keeps the order of the JSON objects, and index 2 is the empty
    // e-mail.
    ASSERT_EQ(p.telecom.size(), 5);
    // The last two fields are the category's display text and its code. This coding has a code but
    // no display, so the code fills both.
    EXPECT_EQ(p.telecom[0], (FhirTelecomEntry{"phone", "", "", "Mobil", "Mobil"}));
    // System and use are trimmed and lower-cased, so " SMS " and "Mobile" can be compared without
    // regard to how they were typed.
    EXPECT_EQ(p.telecom[1], (FhirTelecomEntry{"sms", "0170 1", "mobile", "", ""}));
    // The entry's own extension has a URL that names no category, so the one under "_use" is
    // taken.
    EXPECT_EQ(p.telecom[3], (FhirTelecomEntry{"email", "a@b.de", "", "Privat", "P"}));
    // Here both places hold a category, and the entry's own extension wins over the one under
    // "_use".
    EXPECT_EQ(p.telecom[4], (FhirTelecomEntry{"phone", "030", "", "Arbeit", "A"}));

    // Missing members are normal and give empty fields. A member that is there with the wrong JSON
    // type, such as an object in place of a list, raises FhirError instead of being read as empty.
    const FhirPatient empty = FhirSession::parsePatient(Json{{"resourceType", "Patient"}});
    EXPECT_TRUE(empty.family.isEmpty() && empty.given.isEmpty() && empty.telecom.isEmpty());
    for (const char* bad : {R"({"name": {"family": "x"}})", R"({"name": [{"given": "Anna"}]})",
                            R"({"telecom": {}})", R"({"identifier": "4711"})"}) {
        EXPECT_THROW(FhirSession::parsePatient(Json::parse(bad)), FhirError) << bad;
    }
}

TEST(ExtractPatients, OnlyPatientEntriesOfABundle) {
    const Json bundle = {{"resourceType", "Bundle"},
                         {"entry",
                          {{{"resource", {{"resourceType", "Patient"}, {"id", "1"}}}},
                           {{"resource", {{"resourceType", "OperationOutcome"}}}},
                           {{"resource", {{"resourceType", "Patient"}, {"id", "2"}}}}}}};
    // Entries are chosen by resourceType, so the OperationOutcome between the two patients is
    // skipped and the order is kept. A bundle without entries and a resource that is no bundle
    // both give an empty list, not an error.
    const QList<FhirPatient> patients = T2medFhirTransfer::extractPatientsFromJson(bundle);
    ASSERT_EQ(patients.size(), 2);
    EXPECT_EQ(patients[0].id, "1");
    EXPECT_EQ(patients[1].id, "2");
    EXPECT_TRUE(T2medFhirTransfer::extractPatientsFromJson(Json{{"resourceType", "Bundle"}}).isEmpty());
    EXPECT_TRUE(T2medFhirTransfer::extractPatientsFromJson(Json{{"resourceType", "Practitioner"}}).isEmpty());
}

class PatientReadsTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
    }
    // A null link or total leaves the member out altogether. Both are taken as Json, so a test can
    // also pass a total of the wrong type.
    static Json page(const QList<Json>& patients, const Json& link, const Json& total = nullptr) {
        Json body = {{"resourceType", "Bundle"}, {"entry", Json::array()}};
        for (const Json& p : patients)
            body["entry"].push_back(Json{{"resource", p}});
        if (!link.is_null())
            body["link"] = link;
        if (!total.is_null())
            body["total"] = total;
        return body;
    }
};

TEST_F(PatientReadsTest, SearchSendsTheQueryAndProfile) {
    const QString path = FakePracticeSystem::fhirPath("Patient");
    fake.enqueue("GET", path, FakeReply::json(200, page({patient("1"), patient("2")}, nullptr)));
    auto t = transfer();
    const FhirPatientQuery query{"5.3.1970", "Unbekannt", " Anna+Lena ", "-"};
    const QList<FhirPatient> found = runSync(t->searchPatients(query));
    EXPECT_EQ(found.size(), 2);
    const auto requests = fake.requestsTo("GET", path);
    ASSERT_EQ(requests.size(), 1);
    // FullyDecoded resolves percent escapes but leaves a plus sign alone, so this shows that the
    // plus in the name reached the server and did not become a blank.
    EXPECT_EQ(requests[0].query.queryItemValue("given", QUrl::FullyDecoded), "Anna+Lena");
    EXPECT_EQ(requests[0].query.queryItemValue("birthdate", QUrl::FullyDecoded), "1970-03-05");
    // The placeholder name must be left out, not sent as an empty term.
    EXPECT_FALSE(requests[0].query.hasQueryItem("family"));
    EXPECT_EQ(requests[0].header("x-fhir-profile"),
              QStringLiteral("https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0"));
    EXPECT_EQ(requests[0].header("x-api-key"), "api-key");

    fake.enqueue("GET", path, FakeReply::outcome(500, "Suche fehlgeschlagen"));
    try {
        runSync(t->searchPatients(query));
        // Reached only when the search did not throw. The search reports an HTTP error as an
        // exception, whereas fetchPatientsPage puts it into its result.
        ADD_FAILURE();
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "HTTP 500: Suche fehlgeschlagen");
    }
}

TEST_F(PatientReadsTest, ReadsByIdAndRaw) {
    const QString path = FakePracticeSystem::fhirPath("Patient/abc");
    fake.enqueue("GET", path, FakeReply::json(200, patient("abc")));
    auto t = transfer();
    // The id is accepted with or without the "Patient/" prefix, and both forms ask the same path.
    // One reply is queued, so the next read of that path gets a 404, which means no patient.
    EXPECT_TRUE(runSync(t->getPatientById(QStringLiteral("Patient/abc"))).has_value());
    EXPECT_FALSE(runSync(t->getPatientById(QStringLiteral("abc"))).has_value()); // 404
    EXPECT_FALSE(runSync(t->getPatientById(QStringLiteral("a b"))).has_value());
    // Two requests for three calls: "a b" is not a valid id and is turned away before anything is
    // sent.
    EXPECT_EQ(fake.requests.size(), 2);

    fake.enqueue("GET", path, FakeReply::json(200, patient("abc")));
    const auto raw = runSync(t->getPatientRaw(QStringLiteral("abc")));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ((*raw)["id"], "abc");
    EXPECT_FALSE(runSync(t->getPatientRaw(QStringLiteral("abc"))).has_value()); // 404: nothing, no log
    EXPECT_FALSE(runSync(t->getPatientRaw(QStringLiteral("../x"))).has_value());
    fake.enqueue("GET", path, FakeReply{200, "kein json", "application/fhir+json"});
    EXPECT_FALSE(runSync(t->getPatientRaw(QStringLiteral("abc"))).has_value());
    // Three of the raw reads came back empty, but only the invalid id and the unreadable body are
    // errors. A 404 is an ordinary answer and adds no line.
    const QStringList errors = logLines("FHIR-Traffic").filter(QRegularExpression("^ERROR\\|"));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], "ERROR|Fehler beim Laden des Patienten: Ungültige T2med-ID für Patient.");
}

TEST_F(PatientReadsTest, PagingFollowsOnlyLinksOnTheSameServer) {
    const QString path = FakePracticeSystem::fhirPath("Patient");
    const QString base = fake.baseUrl();
    fake.enqueue("GET", path,
                 FakeReply::json(200, page({patient("1")},
                                           Json::array({{{"relation", "self"}, {"url", "x"}},
                                                        {{"relation", "next"},
                                                         {"url", " /aps/fhir/api/r4/Patient?page=2 "}}}),
                                           12)));
    auto t = transfer();
    const FhirPatientPageResult first = runSync(t->fetchPatientsPage());
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.patients.size(), 1);
    EXPECT_EQ(first.total, 12);
    ASSERT_TRUE(first.nextUrl.has_value());
    // The "self" link is ignored and the "next" URL is trimmed but otherwise kept as sent, still
    // relative to the server.
    EXPECT_EQ(*first.nextUrl, "/aps/fhir/api/r4/Patient?page=2");
    EXPECT_TRUE(fake.requests[0].query.isEmpty());
    EXPECT_TRUE(logLines("FHIR-Traffic").isEmpty()); // quiet reads write nothing

    // The total is the text "12" here, not a number, so the result has none. Without a link there
    // is no next URL, which ends the paging.
    fake.enqueue("GET", path, FakeReply::json(200, page({patient("2")}, nullptr, "12")));
    const FhirPatientPageResult second = runSync(t->fetchPatientsPage(first.nextUrl));
    EXPECT_EQ(fake.requests[1].query.queryItemValue("page"), "2");
    EXPECT_EQ(second.patients.size(), 1);
    EXPECT_FALSE(second.nextUrl.has_value());
    EXPECT_FALSE(second.total.has_value());

    fake.enqueue("GET", path, FakeReply::json(200, page({}, nullptr)));
    const FhirPatientPageResult absolute =
        runSync(t->fetchPatientsPage(base + QStringLiteral("/Patient?page=3")));
    EXPECT_EQ(absolute.statusCode, 200);
    EXPECT_EQ(fake.requests[2].query.queryItemValue("page"), "3");

    // The three URLs differ from the base in host, scheme and port, one each. One difference is
    // enough to refuse the link, since following it would carry the request's headers to another
    // server. Status 0 stands for a call without a usable HTTP reply.
    for (const QString& foreign : {QStringLiteral("http://evil.example/Patient?page=4"),
                                   QString(base).replace("http:", "https:") + "/Patient",
                                   QString(base).replace(QString::number(fake.port()), "1") + "/Patient"}) {
        const FhirPatientPageResult refused = runSync(t->fetchPatientsPage(foreign));
        EXPECT_EQ(refused.statusCode, 0) << foreign.toStdString();
        EXPECT_TRUE(refused.error.has_value());
    }
    // Still three requests, so the refused links were not even tried.
    EXPECT_EQ(fake.requests.size(), 3);

    fake.enqueue("GET", path, FakeReply::outcome(503, "Wartung"));
    const FhirPatientPageResult failed = runSync(t->fetchPatientsPage());
    EXPECT_EQ(failed.statusCode, 503);
    EXPECT_EQ(failed.error, QStringLiteral("HTTP 503: Wartung"));
    fake.enqueue("GET", path, FakeReply{200, "<html>", "text/html"});
    // A 200 whose body is not JSON also ends as status 0 with no patients, so callers cannot
    // mistake it for an empty page.
    const FhirPatientPageResult notJson = runSync(t->fetchPatientsPage());
    EXPECT_EQ(notJson.statusCode, 0);
    EXPECT_TRUE(notJson.patients.isEmpty());
}

TEST_F(PatientReadsTest, DetailedReadAndEakteCheck) {
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/abc"), FakeReply::json(200, patient("abc")));
    auto t = transfer();
    const FhirPatientReadResult read = runSync(t->getPatientByIdDetailed(QStringLiteral("Patient/abc")));
    EXPECT_EQ(read.statusCode, 200);
    ASSERT_TRUE(read.patient.has_value());
    EXPECT_EQ(read.patient->family, "Muster");
    EXPECT_EQ(fake.requests[0].path, FakePracticeSystem::fhirPath("Patient/abc"));
    const FhirPatientReadResult bad = runSync(t->getPatientByIdDetailed(QStringLiteral("a_b")));
    EXPECT_EQ(bad.statusCode, 0);
    EXPECT_EQ(bad.error, QStringLiteral("Ungültige T2med-ID für Patient."));

    const QString eakte = FakePracticeSystem::fhirPath("Patient/abc/$eakte");
    const Json entries = {{"resourceType", "Bundle"},
                          {"total", 3},
                          {"entry",
                           {{{"resource", {{"date", "2024-03-01"}}}},
                            {{"resource", {{"date", "2024-11-15T10:00:00"}}}},
                            {{"resource", {{"date", ""}}}}}}};
    fake.enqueue("GET", eakte, FakeReply::json(200, entries));
    // A null start and a blank end are both left out of the query, so only embedEncounter=false is
    // sent.
    const FhirEakteCheckResult check =
        runSync(t->checkEakte(QStringLiteral("abc"), QString(), QStringLiteral(" ")));
    EXPECT_EQ(check.statusCode, 200);
    EXPECT_EQ(check.entryCount, 3);
    EXPECT_EQ(check.total, 3);
    // The newest date wins whatever its place in the list, and the empty date is passed over. It
    // is returned as received, with its time.
    EXPECT_EQ(check.latestDate, QStringLiteral("2024-11-15T10:00:00"));
    const auto sent = fake.requestsTo("GET", eakte);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].query.toString(), "embedEncounter=false");
    EXPECT_TRUE(sent[0].header("x-fhir-profile").isEmpty());

    fake.enqueue("GET", eakte, FakeReply::json(200, Json{{"resourceType", "Bundle"}}));
    const FhirEakteCheckResult none =
        runSync(t->checkEakte(QStringLiteral("abc"), "2024-01-01", "2024-12-31"));
    EXPECT_EQ(none.entryCount, 0);
    EXPECT_FALSE(none.latestDate.has_value());
    EXPECT_EQ(fake.requestsTo("GET", eakte)[1].query.toString(),
              "start=2024-01-01&end=2024-12-31&embedEncounter=false");
}

} // namespace
