/*
 * Checks the FHIR bodies that the write methods post to a fake practice system, and the exceptions
 * they raise when a write cannot be done. The fixture fixes the clock, fills a session and sets up
 * default replies; a test then calls a writer through runSync and reads the body back with
 * posted(), which also puts it through the R4 check. Since posted() expects exactly one body, the
 * recorded requests are cleared before a second write of the same type. The code normaliser and
 * the R4 check have tests of their own at the top, because the later expectations build on both.
 */
#include <QFile>

#include "core/fhir/fhir_resources.h"
#include "fakes/fhir_r4_check.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

TEST(NormalizeIcdCode, TurnsCodesIntoTheirUsualForm) {
    // Codes are trimmed and put in upper case, trailing marks such as - ! + * # are dropped, and a
    // missing dot goes in after the third character: F321 becomes F32.1. Three characters alone
    // stay without a dot. An inner space leaves no trace, so "Z00 00" gives Z00.00. Text that does
    // not have the shape of a code gives an empty string, which writeCondition treats as having no
    // code.
    const QList<QPair<QString, QString>> cases = {
        {" j06.9 ", "J06.9"}, {"I10-", "I10"},       {"F321", "F32.1"},     {"E11.90!", "E11.90"},
        {"n/a", ""},          {"Z00 00", "Z00.00"},  {"A123", "A12.3"},     {"A1234", "A12.34"},
        {"A12", "A12"},       {"A12.3", "A12.3"},    {"A12.-", "A12."},     {"unbekannt", ""},
        {"  ", ""},           {"M54.5+*#", "M54.5"}, {"g40.0 g", "G40.0G"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(normalizeIcdCode(code), expected) << code.toStdString();
}

// The R4 check the writers' bodies go through finds what makes a resource invalid.
TEST(FhirR4Check, FlagsWhatIsNotValidR4) {
    // The smallest Encounter that passes without a problem. The patched cases start from it, so
    // what they report comes from the patch.
    const Json encounter = Json::parse(R"({"resourceType":"Encounter","status":"in-progress",
        "class":{"system":"http://terminology.hl7.org/CodeSystem/v3-ActCode","code":"AMB"},
        "subject":{"reference":"Patient/p-1"}})");
    EXPECT_EQ(vexo::test::fhirR4Problems(encounter), QStringList());
    // A merge patch removes a key whose value is null, merges objects key by key and replaces
    // everything else. So {"status":null,"class":null} deletes both fields, while a patch of
    // subject.reference leaves the rest of subject alone. It works on a copy, which keeps the
    // cases independent of each other.
    const auto changed = [&encounter](const char* patch) {
        Json resource = encounter;
        resource.merge_patch(Json::parse(patch));
        return resource;
    };
    // Each text is only a part of the expected message. The two date cases differ in kind: a
    // dateTime that carries a time also needs an offset, and an instant needs the full time, so a
    // bare day is refused there.
    const QList<QPair<Json, QString>> cases = {
        {changed(R"({"status":null,"class":null})"), "Encounter.status is required"},
        {changed(R"({"status":"open"})"), "Encounter.status has a code outside its required value set"},
        {changed(R"({"participant":{"individual":{"reference":"Practitioner/1"}}})"), "must be a list"},
        {changed(R"({"subject":{"reference":"Patient/"}})"), "no relative reference"},
        {changed(R"({"period":{"start":"2024-05-01T08:00:00.000"}})"), "is no valid dateTime"},
        {changed(R"({"period":{"start":""}})"), "is an empty string"},
        {changed(R"({"foo":1})"), "Encounter.foo is no element of Encounter"},
        {changed(R"({"extension":[{"valueString":"x"}]})"), "url is required"},
        {changed(R"({"extension":[{"url":"u"}]})"), "needs either a value or extensions"},
        {Json::parse(
             R"({"resourceType":"Observation","status":"final","subject":{"reference":"Patient/1"}})"),
         "Observation.code is required"},
        {Json::parse(R"({"resourceType":"DocumentReference","status":"current","date":"2024-05-01",
                         "content":[{"attachment":{"data":"abc"}}]})"),
         "is no valid instant"},
        {Json::parse(R"({"resourceType":"Patient","telecom":[{"system":"phone","use":"privat"}]})"),
         "outside its required value set"},
    };
    for (const auto& [resource, problem] : cases) {
        const QStringList problems = vexo::test::fhirR4Problems(resource);
        // A resource may have further problems; it is enough that one of them contains the text.
        EXPECT_FALSE(problems.filter(problem).isEmpty())
            << problem.toStdString() << " in " << problems.join("; ").toStdString();
    }
}

class FhirWritersTest : public FhirFakeTest {
protected:
    // The base set-up runs first because the lines after it already use the clock and the fake
    // server.
    void SetUp() override {
        FhirFakeTest::SetUp();
        // 08:00 at an offset of 7200 seconds, which is why the expected bodies carry
        // 2024-05-01T08:00:00.000+02:00.
        clock->set(QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::OffsetFromUTC, 7200));
        session.contextId = QStringLiteral("ctx-1");
        session.baseUrl = fake.baseUrl();
        session.accessToken = QStringLiteral("sess-tok");
        session.patient.id = QStringLiteral("p-1");
        session.practitionerId = QStringLiteral("prac-1");
        pdf = dir.filePath(QStringLiteral("befund_1.pdf"));
        QFile file(pdf);
        // A failed assertion in SetUp keeps the test body from running, so no test works with a
        // missing file. The file is closed when this function ends, and its content is on disk
        // before a writer reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 Befund");
        // These replies hold for any number of posts; a test that needs another answer puts it in
        // the queue with enqueue.
        for (const char* type : {"DocumentReference", "Observation", "Condition"})
            fake.setDefault("POST", FakePracticeSystem::fhirPath(type), FakeReply::created({}));
    }
    // The one body posted for the type, checked to be valid FHIR R4.
    Json posted(const char* type) {
        const auto bodies = fake.bodiesTo("POST", FakePracticeSystem::fhirPath(type));
        EXPECT_EQ(bodies.size(), 1) << type;
        // EXPECT_EQ records the failure but goes on, and front() on an empty list would be
        // undefined.
        if (bodies.isEmpty())
            return nullptr;
        EXPECT_EQ(fhirR4Problems(bodies.front()), QStringList()) << bodies.front().dump();
        return bodies.front();
    }

    // Each test gets its own directory, which is deleted together with the fixture.
    QTemporaryDir dir;
    QString pdf;
    // Passed anew to each write, so a test can change a field between two calls and see the effect
    // in the next body.
    FhirTreatmentSession session;
};

TEST_F(FhirWritersTest, DocumentReferenceWithAndWithoutContext) {
    auto t = transfer();
    // A title that is not blank wins and is trimmed; the last argument, "x", then appears nowhere
    // in the body.
    runSync(t->writeDocumentReference(session, QStringLiteral(" Befund "), pdf, QStringLiteral("x")));
    // The data is the Base64 form of the 15 bytes written in SetUp, 20 characters without padding.
    // The context ID shows up twice, as an identifier and as the Encounter reference.
    const Json expected = Json::parse(R"({"resourceType":"DocumentReference",
      "meta":{"profile":["https://fhir.t2med.de/fhir/StructureDefinition/FhirApiDocumentReferenceAnhang|1.0.0"]},
      "status":"current","date":"2024-05-01T08:00:00.000+02:00","subject":{"reference":"Patient/p-1"},
      "description":"Befund",
      "extension":[{"url":"https://fhir.t2med.de/fhir/StructureDefinition/FhirApiAnhangKuerzel","valueString":"PDF"}],
      "content":[{"attachment":{"contentType":"application/pdf","title":"befund_1.pdf",
                                "creation":"2024-05-01T08:00:00.000+02:00","data":"JVBERi0xLjQgQmVmdW5k"}}],
      "identifier":[{"system":"https://fhir.t2med.de/fhir/identifier/kontext","value":"ctx-1"}],
      "context":{"encounter":[{"reference":"Encounter/ctx-1"}]}})");
    EXPECT_EQ(posted("DocumentReference").dump(), expected.dump());
    const auto request = fake.requestsTo("POST", FakePracticeSystem::fhirPath("DocumentReference")).front();
    // The token comes from the session. The profile travels in meta.profile of the body, so no
    // profile header is expected.
    EXPECT_EQ(request.header("authorization"), "Bearer sess-tok");
    EXPECT_TRUE(request.header("x-fhir-profile").isEmpty());

    fake.requests.clear();
    session.contextId.clear();
    // A blank title falls back to the last argument, with underscores and hyphens turned into
    // spaces. Without a context ID the document is still sent, but both places that would name the
    // context are left out altogether rather than sent empty.
    runSync(t->writeDocumentReference(session, QStringLiteral("  "), pdf, QStringLiteral("Labor_Wert-neu")));
    const Json plain = posted("DocumentReference");
    EXPECT_EQ(plain["description"], "Labor Wert neu");
    EXPECT_FALSE(plain.contains("identifier"));
    EXPECT_FALSE(plain.contains("context"));
}

TEST_F(FhirWritersTest, WriteResultSendsTheFormUnlessPrintOnly) {
    auto t = transfer();
    VexoformResult result;
    result.key = QStringLiteral("anamnese_bogen-neu");
    result.pdfFile = pdf;
    result.recordText = QStringLiteral("Nur Druck");
    // Print-only wins even though a file and a text are both there.
    result.printOnly = true;
    runSync(t->writeResult(session, result));
    EXPECT_TRUE(fake.requests.isEmpty());

    result.printOnly = false;
    // A blank text counts as none, so the description is made from the key in the same way as for
    // a document without a title.
    result.recordText = QStringLiteral("  ");
    runSync(t->writeResult(session, result));
    EXPECT_EQ(posted("DocumentReference")["description"], "anamnese bogen neu");

    // An unreadable file: the file error, nothing posted.
    fake.requests.clear();
    // The file is read before anything is posted, so a missing one must leave the request list
    // empty.
    result.pdfFile = dir.filePath(QStringLiteral("fehlt.pdf"));
    try {
        runSync(t->writeResult(session, result));
        ADD_FAILURE() << "missing file accepted";
    } catch (const vexo::platform::StorageError& e) {
        // Only the start is compared, up to and including the path.
        EXPECT_TRUE(e.message().startsWith("Die Datei " + result.pdfFile)) << e.message().toStdString();
    }
    EXPECT_TRUE(fake.requests.isEmpty());
}

TEST_F(FhirWritersTest, FreeTextObservationWithAndWithoutContext) {
    auto t = transfer();
    // The time is given in UTC and is written with Z. The text is passed on as it is, with its
    // final line break, unlike the document title, which is trimmed.
    runSync(t->writeObservationFreitext(session, QDateTime(QDate(2024, 3, 2), QTime(14, 5, 6), Qt::UTC),
                                        QStringLiteral("Patient bittet um Rückruf.\n")));
    const Json expected = Json::parse(R"({"resourceType":"Observation",
      "meta":{"profile":["https://fhir.t2med.de/fhir/StructureDefinition/FhirApiObservationFreitext|1.0.0"]},
      "status":"final","code":{"text":"Freitext"},"effectiveDateTime":"2024-03-02T14:05:06.000Z",
      "subject":{"reference":"Patient/p-1"},"valueString":"Patient bittet um Rückruf.\n",
      "extension":[{"url":"https://fhir.t2med.de/fhir/StructureDefinition/FhirApiFreitextKuerzel","valueString":"Tel"}],
      "identifier":[{"system":"https://fhir.t2med.de/fhir/identifier/kontext","value":"ctx-1"}],
      "encounter":{"reference":"Encounter/ctx-1"}})");
    EXPECT_EQ(posted("Observation").dump(), expected.dump());

    fake.requests.clear();
    session.contextId.clear();
    // The effective time keeps the offset of the value passed in, here +02:00 from the clock.
    runSync(t->writeObservationFreitext(session, clock->now(), QStringLiteral("Text")));
    const Json plain = posted("Observation");
    EXPECT_EQ(plain["effectiveDateTime"], "2024-05-01T08:00:00.000+02:00");
    EXPECT_FALSE(plain.contains("identifier"));
    EXPECT_FALSE(plain.contains("encounter"));
}

TEST_F(FhirWritersTest, ConditionBodyAndLocalYearAsIcdVersion) {
    // Just after midnight on New Year's Day: UTC is still in the old year, the ICD version is local.
    clock->set(QDateTime(QDate(2025, 1, 1), QTime(0, 30), Qt::OffsetFromUTC, 7200));
    auto t = transfer();
    // The input is untidy on purpose: " v " becomes V, j069 becomes J06.9, AKUT becomes akut, " r
    // " becomes R, and the text loses its outer spaces.
    runSync(t->writeCondition(session, QStringLiteral(" v "), QStringLiteral("j069"), QStringLiteral("AKUT"),
                              QStringLiteral(" r "), QStringLiteral(" Akute Infektion ")));
    const Json expected = Json::parse(R"({"resourceType":"Condition",
      "meta":{"profile":["https://fhir.t2med.de/fhir/StructureDefinition/FhirApiConditionDiagnose|1.0.0"]},
      "identifier":[{"system":"https://fhir.t2med.de/fhir/identifier/kontext","value":"ctx-1"}],
      "clinicalStatus":{"coding":[{"system":"http://terminology.hl7.org/CodeSystem/condition-clinical","code":"active"}]},
      "verificationStatus":{"coding":[{"system":"http://terminology.hl7.org/CodeSystem/condition-ver-status","code":"provisional"}]},
      "extension":[{"url":"https://fhir.t2med.de/fhir/StructureDefinition/FhirApiDiagnoseRelevanz","valueCode":"akut"}],
      "code":{"coding":[{"system":"http://fhir.de/CodeSystem/bfarm/icd-10-gm","version":"2025","code":"J06.9",
        "display":"Akute Infektion",
        "extension":[
          {"url":"http://fhir.de/StructureDefinition/icd-10-gm-diagnosesicherheit",
           "valueCoding":{"system":"https://fhir.kbv.de/CodeSystem/KBV_CS_SFHIR_ICD_DIAGNOSESICHERHEIT","code":"V"}},
          {"url":"http://fhir.de/StructureDefinition/seitenlokalisation",
           "valueCoding":{"system":"https://fhir.kbv.de/CodeSystem/KBV_CS_SFHIR_ICD_SEITENLOKALISATION","code":"R"}}]}],
        "text":"Akute Infektion"},
      "subject":{"reference":"Patient/p-1"},"encounter":{"reference":"Encounter/ctx-1"},
      "recorder":{"reference":"Practitioner/prac-1"},"asserter":{"reference":"Practitioner/prac-1"},
      "onsetDateTime":"2024-12-31T22:30:00.000Z","recordedDate":"2024-12-31T22:30:00.000Z"})");
    EXPECT_EQ(posted("Condition").dump(), expected.dump());
    // The body is also logged, indented and as one entry together with its heading, so the search
    // text spans several lines. The count shows that it is logged once.
    EXPECT_EQ(
        logLines("FHIR-Debug").filter("System|Sende Diagnose (Typ: akut):\n{\n  \"resourceType\"").size(), 1);
}

TEST_F(FhirWritersTest, ConditionStatusMapping) {
    // Certainty decides the verification: V is provisional, A is refuted, and the other values
    // here are confirmed, including an empty one. The clinical status is left out for A, is
    // resolved for Z or for the relevance anamnestisch, and is active otherwise. For example, G
    // with " anamnestisch " gives confirmed and resolved.
    struct Case {
        QString certainty;
        QString relevance;
        QString side;
        QString verification;
        QString clinical; // empty: no clinicalStatus
        // The certainty comes first and the side second. An empty value or "ohne" in any case adds
        // no code, so the row with OHNE and B expects only B.
        QStringList extensionCodes;
    } cases[] = {
        {" v ", "AKUT", "ohne", "provisional", "active", {"V"}},
        {"Z", "akut", "", "confirmed", "resolved", {"Z"}},
        {"A", "dauerhaft", "R", "refuted", "", {"A", "R"}},
        {"G", " anamnestisch ", " l ", "confirmed", "resolved", {"G", "L"}},
        {"", "dauerhaft", "", "confirmed", "active", {}},
        {"OHNE", "akut", "B", "confirmed", "active", {"B"}},
    };
    auto t = transfer();
    for (const Case& c : cases) {
        fake.requests.clear();
        runSync(t->writeCondition(session, c.certainty, QStringLiteral("I10"), c.relevance, c.side,
                                  QStringLiteral("Hypertonie")));
        const Json body = posted("Condition");
        const std::string name = c.certainty.toStdString() + "/" + c.relevance.toStdString();
        EXPECT_EQ(QString::fromStdString(body["verificationStatus"]["coding"][0]["code"]), c.verification)
            << name;
        // Presence is checked before the value is read, because [] on a const Json has no defined
        // result for a missing key.
        EXPECT_EQ(body.contains("clinicalStatus"), !c.clinical.isEmpty()) << name;
        if (!c.clinical.isEmpty()) {
            EXPECT_EQ(QString::fromStdString(body["clinicalStatus"]["coding"][0]["code"]), c.clinical)
                << name;
        }
        EXPECT_EQ(QString::fromStdString(body["extension"][0]["valueCode"]), c.relevance.trimmed().toLower())
            << name;
        const Json& coding = body["code"]["coding"][0];
        QStringList codes;
        // With neither a certainty nor a side the coding has no extension list at all, and codes
        // stays empty, as the fifth row expects.
        if (coding.contains("extension")) {
            for (const Json& e : coding["extension"])
                codes << QString::fromStdString(e["valueCoding"]["code"]);
        }
        EXPECT_EQ(codes, c.extensionCodes) << name;
    }
}

TEST_F(FhirWritersTest, ConditionEdgeCases) {
    auto t = transfer();
    // An unknown code: only the text.
    session.practitionerId.clear(); // as from a launch link: no recorder, no asserter
    // A code that normalises to nothing leaves no coding behind, so the diagnosis text is the
    // whole of the code element.
    runSync(t->writeCondition(session, QStringLiteral("G"), QStringLiteral("unbekannt"),
                              QStringLiteral("akut"), QString(), QStringLiteral("Unklarer Befund")));
    const Json body = posted("Condition");
    EXPECT_EQ(body["code"].dump(), R"({"text":"Unklarer Befund"})");
    EXPECT_FALSE(body.contains("recorder"));
    EXPECT_FALSE(body.contains("asserter"));

    fake.requests.clear();
    // The context ID is still set at this point, so the refusal can only come from the unknown
    // relevance.
    EXPECT_THROW(
        runSync(t->writeCondition(session, {}, QStringLiteral("I10"), QStringLiteral("chronisch"), {}, {})),
        FhirConfigError);
    // Documents and free texts are written without a context, but a diagnosis is not: the missing
    // ID stops it with a message for the user.
    session.contextId.clear();
    try {
        runSync(t->writeCondition(session, {}, QStringLiteral("I10"), QStringLiteral("akut"), {}, {}));
        ADD_FAILURE();
    } catch (const vexo::platform::StateError& e) {
        EXPECT_EQ(e.message(),
                  "Fehler: T2med hat keine Kontext-ID zurückgegeben. Diagnose kann nicht gesendet werden.");
    }
    // Covers both refusals above, since the list was last cleared before the first of them.
    EXPECT_TRUE(fake.requests.isEmpty());
}

// A write the practice system refuses is a failure with its status and the server's message; a
// time-out is a failure too.
TEST_F(FhirWritersTest, RefusedWritesRaiseWithStatusAndMessage) {
    const QString path = FakePracticeSystem::fhirPath("Observation");
    // A row with a status below 300 has to return normally; the others have to throw. The 401 row
    // expects a fixed text instead of the "HTTP" form that carries the server's message.
    struct Case {
        const char* name;
        FakeReply reply;
        int status; // 0: no answer
        QString message;
    } cases[] = {
        {"201 without Location", FakeReply::created({}), 201, ""},
        {"201 with Location", FakeReply::created("Observation/o-1/_history/1"), 201, ""},
        {"400", FakeReply::outcome(400, "Pflichtfeld fehlt"), 400, "HTTP 400: Pflichtfeld fehlt"},
        {"412", FakeReply::outcome(412, "Version veraltet"), 412, "HTTP 412: Version veraltet"},
        {"500 as text", FakeReply{500, "Interner Serverfehler", "text/plain"}, 500,
         "HTTP 500: Interner Serverfehler"},
        {"401", FakeReply::outcome(401, "abgelaufen"), 401,
         "Zugriff verweigert (401). Das Token ist abgelaufen oder die Einrichtung fehlerhaft."},
        {"time-out", FakeReply::timeout(), 0, ""},
    };
    auto t = transfer();
    for (const Case& c : cases) {
        // The queued reply is used ahead of the default one from SetUp, and each write uses up
        // one.
        fake.enqueue("POST", path, c.reply);
        try {
            runSync(t->writeObservationFreitext(session, clock->now(), QStringLiteral("x")));
            // Reached only when nothing was thrown, so a row that should have failed, or had no
            // answer, is caught here.
            EXPECT_LT(c.status, 300) << c.name << ": no failure";
            EXPECT_GT(c.status, 0) << c.name << ": no failure";
        } catch (const FhirHttpError& e) {
            EXPECT_EQ(e.status(), c.status) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        } catch (const FhirNetworkError& e) {
            // Only the time-out may end up here; an HTTP answer reported as a network error would
            // show a status other than 0.
            EXPECT_EQ(c.status, 0) << c.name << ": " << e.message().toStdString();
        }
    }
    // Seven rows, seven posts: a write is not repeated after a 401 or a time-out. After a time-out
    // it is unknown whether the server stored the entry, and a repeat could store it twice.
    EXPECT_EQ(fake.requestsTo("POST", path).size(), 7);

    // A session that names another server gets nothing: the token stays home.
    session.baseUrl = QStringLiteral("http://127.0.0.1:%1/aps/fhir/api/r4").arg(fake.port() + 1);
    EXPECT_THROW(runSync(t->writeObservationFreitext(session, clock->now(), QStringLiteral("x"))),
                 FhirConfigError);
}

} // namespace
