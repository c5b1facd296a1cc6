/*
 * Tests how phone numbers and an e-mail address are merged into a patient's FHIR contact points
 * and written back to the practice system. A fake server hands out queued replies and records the
 * requests. The usual path is a GET of the patient, a merge into its telecom list and a PUT
 * guarded by If-Match, with no PUT when nothing changes. The tests compare the recorded body and
 * headers, and also cover writes that skip the GET and the different ways in which failures are
 * reported.
 */
#include "core/fhir/fhir_contact_data.h"
#include "fakes/fhir_r4_check.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

const char* const kCategoryUrl =
    "https://fhir.t2med.de/fhir/StructureDefinition/FhirApiTelefonnummerKategorie";

// Null for use or category leaves that member out, which matters because the merge treats a
// missing one differently from a different one. The category is written as valueString; the case
// with a coded category spells its JSON out by hand.
Json phone(const char* system, const char* value, const char* use = nullptr, const char* category = nullptr) {
    Json entry = {{"system", system}, {"value", value}};
    if (use)
        entry["use"] = use;
    if (category)
        entry["extension"] = Json::array({Json{{"url", kCategoryUrl}, {"valueString", category}}});
    return entry;
}

// One definition of "has a phone": a stored "-" or a blank value is none; only the system "phone".
TEST(ContactData, HasPhoneAndEmail) {
    // A null telecom means that the resource has no such member at all. One list starts with a
    // plain string to show that entries which are not objects are passed over.
    struct Case {
        const char* name;
        Json telecom;
        bool phone;
        bool email;
    } cases[] = {
        {"none", nullptr, false, false},
        {"a number", Json::array({phone("phone", "030 1")}), true, false},
        {"dash", Json::array({phone("phone", " - ")}), false, false},
        {"blank", Json::array({phone("phone", "  "), phone("email", "-")}), false, false},
        {"sms is no phone", Json::array({phone("sms", "0151")}), false, false},
        {"system as written", Json::array({phone("Phone", "0151")}), false, false},
        {"e-mail", Json::array({"not an object", phone("email", "a@b.de")}), false, true},
    };
    for (const Case& c : cases) {
        Json resource = {{"resourceType", "Patient"}};
        if (!c.telecom.is_null())
            resource["telecom"] = c.telecom;
        EXPECT_EQ(contactdata::hasPhone(resource), c.phone) << c.name;
        EXPECT_EQ(contactdata::hasEmail(resource), c.email) << c.name;
    }
    // The version may be stored as a history path, of which the last segment counts:
    // "Patient/1/_history/7" gives "7", while a bare "12" stays as it is.
    EXPECT_EQ(contactdata::versionTag(Json{{"meta", {{"versionId", "Patient/1/_history/7"}}}}), "7");
    EXPECT_EQ(contactdata::versionTag(Json{{"meta", {{"versionId", "12"}}}}), "12");
    EXPECT_EQ(contactdata::versionTag(Json{{"resourceType", "Patient"}}), "");
    // Both spellings of the country prefix are understood, with a plus sign and with 00.
    EXPECT_TRUE(contactdata::isMobileNumber("+49 151 2345"));
    EXPECT_TRUE(contactdata::isMobileNumber("0049 171"));
    EXPECT_FALSE(contactdata::isMobileNumber("030 1234"));
}

class ContactWriteBackTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
    }
    // A null version leaves out meta, so the later write has nothing to put into If-Match. A null
    // telecom leaves out the list.
    static Json stored(const Json& telecom, const char* version = "3") {
        Json resource = patient("p-1");
        if (version)
            resource["meta"] = {{"versionId", version}};
        if (!telecom.is_null())
            resource["telecom"] = telecom;
        return resource;
    }
    QString path() const { return FakePracticeSystem::fhirPath("Patient/p-1"); }
};

// (telecom list, numbers by label, e-mail) -> PUT or not, the telecom written and If-Match.
TEST_F(ContactWriteBackTest, MergesNumbersAndEmailIntoTheContactPoints) {
    // The merge looks for an entry to overwrite in passes. "Mobil privat" first looks for a mobile
    // entry with a matching category or none, so 0172 without a category is replaced although 0171
    // "Mobil dienstlich" stands before it. If there is none, the second pass takes the entry with
    // the other category and changes just its value. In the third pass "Privat" accepts a phone
    // without use, and 030 becomes 040 without gaining a use.
    struct Case {
        const char* name;
        Json telecom;
        // An ordered list in which a label may repeat. Given 0151 and then 030 for any phone, the
        // first is appended as mobile and the second overwrites its value, so 030 ends up with use
        // mobile.
        PhoneNumbersByLabel numbers;
        QString email;
        Json written; // null: no PUT
        // The version in the patient that is read; null stands for a patient without meta, which
        // goes with an empty ifMatch.
        const char* version = "3";
        QByteArray ifMatch = "W/\"3\"";
    } cases[] = {
        {"other category: pass 2 keeps the category",
         Json::array({phone("phone", "0171", "mobile", "Mobil dienstlich")}),
         {{"Mobil privat", " 0151 99 "}},
         "",
         Json::array({phone("phone", "0151 99", "mobile", "Mobil dienstlich")})},
        {"no category wins in pass 1",
         Json::array(
             {phone("phone", "0171", "mobile", "Mobil dienstlich"), phone("phone", "0172", "mobile")}),
         {{"mobilprivat", "0151"}},
         "",
         Json::array(
             {phone("phone", "0171", "mobile", "Mobil dienstlich"), phone("phone", "0151", "mobile")})},
        {"same category by code",
         Json::array(
             {phone("phone", "0301", "home"),
              Json{{"system", "phone"},
                   {"value", "0302"},
                   {"use", "work"},
                   {"_use",
                    {{"extension", {{{"url", kCategoryUrl}, {"valueCoding", {{"code", "Arbeit"}}}}}}}}}}),
         {{"Arbeit", "0309"}},
         "",
         Json::array(
             {phone("phone", "0301", "home"),
              Json{{"system", "phone"},
                   {"value", "0309"},
                   {"use", "work"},
                   {"_use",
                    {{"extension", {{{"url", kCategoryUrl}, {"valueCoding", {{"code", "Arbeit"}}}}}}}}}})},
        {"fax appended without use",
         Json::array({phone("phone", "030")}),
         {{"Fax", "030 9"}},
         "",
         Json::array({phone("phone", "030"), phone("fax", "030 9")})},
        {"Privat takes a phone without use in pass 3",
         Json::array({phone("phone", "030")}),
         {{"Privat", "040"}},
         "",
         Json::array({phone("phone", "040")})},
        {"any phone, none stored: mobile by the number",
         Json::array({phone("email", "a@b.de")}),
         {{"Telefon (beliebig)", "+49 151 1"}},
         "",
         Json::array({phone("email", "a@b.de"), phone("phone", "+49 151 1", "mobile")}),
         nullptr,
         ""},
        {"any phone, none stored: a landline is home",
         nullptr,
         {{"telefon_beliebig", "030 2"}},
         "",
         Json::array({phone("phone", "030 2", "home")})},
        {"any phone twice: the second replaces the first",
         nullptr,
         {{"Telefon (beliebig)", "0151"}, {"Telefon (beliebig)", "030"}},
         "",
         Json::array({phone("phone", "030", "mobile")})},
        {"any phone replaces the first sms",
         Json::array({phone("sms", "0160"), phone("phone", "030")}),
         {{"Telefon (beliebig)", "0170"}},
         "",
         Json::array({phone("sms", "0170"), phone("phone", "030")})},
        {"label outside the table", Json::array({phone("phone", "030")}), {{"Pager", "0123"}}, "", nullptr},
        {"nothing new",
         Json::array({phone("phone", "030", "home"), phone("email", "a@b.de")}),
         {{"Privat", " 030 "}},
         " a@b.de ",
         nullptr},
        {"nothing given", Json::array({phone("phone", "030")}), {}, "", nullptr},
        {"new e-mail appended with use home",
         nullptr,
         {},
         "neu@b.de",
         Json::array({phone("email", "neu@b.de", "home")}),
         "7",
         "W/\"7\""},
        {"other e-mail replaced",
         Json::array({phone("email", "alt@b.de", "work")}),
         {{"Mobil", ""}},
         "neu@b.de",
         Json::array({phone("email", "neu@b.de", "work")})},
    };
    for (const Case& c : cases) {
        // Cleared per case because the number of requests is part of the result.
        fake.requests.clear();
        // A PUT reply is queued just for the cases that expect a write; the request count below
        // catches an unexpected one.
        fake.enqueue("GET", path(), FakeReply::json(200, stored(c.telecom, c.version)));
        if (!c.written.is_null())
            fake.enqueue("PUT", path(), FakeReply::json(200, stored(c.written, c.version)));
        auto t = transfer();
        // True also when nothing had to be written, so the result alone does not tell whether a
        // PUT was sent.
        EXPECT_TRUE(runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), c.numbers, c.email, {}, {})))
            << c.name;
        const auto puts = fake.requestsTo("PUT", path());
        // One request is the read alone, two are the read and the write.
        EXPECT_EQ(fake.requests.size(), c.written.is_null() ? 1 : 2) << c.name;
        if (c.written.is_null())
            continue;
        // An assertion that ends the test, because the lines below index the first PUT.
        ASSERT_EQ(puts.size(), 1) << c.name;
        const Json body = Json::parse(puts[0].body.toStdString());
        // Compared as text, so the order of the contact points and of the members inside them
        // counts too.
        EXPECT_EQ(body["telecom"].dump(), c.written.dump()) << c.name;
        // The PUT replaces the whole resource, so members the merge does not touch must be sent
        // back as they were read.
        EXPECT_EQ(body["name"], stored(nullptr)["name"]) << c.name;
        EXPECT_EQ(fhirR4Problems(body), QStringList()) << c.name;
        EXPECT_EQ(puts[0].header("if-match"), c.ifMatch) << c.name;
        EXPECT_EQ(puts[0].header("x-fhir-profile"),
                  QStringLiteral("https://fhir.t2med.de/fhir/StructureDefinition/FhirApiPatient|1.0.0"))
            << c.name;
        EXPECT_EQ(puts[0].header("authorization"), "Bearer tok") << c.name;
        if (c.ifMatch.isEmpty()) {
            // A patient read without meta must not get an invented one.
            EXPECT_FALSE(body.contains("meta")) << c.name;
        }
    }
}

TEST_F(ContactWriteBackTest, RefusalsAndMissingPieces) {
    // One transfer serves all the steps while the settings change under it, so token and base URL
    // have to be read at the time of the call.
    auto t = transfer();
    const PhoneNumbersByLabel numbers = {{"Mobil", "0151"}};
    // A concurrent change in the practice system: the PUT is refused.
    fake.enqueue("GET", path(), FakeReply::json(200, stored(nullptr)));
    fake.enqueue("PUT", path(), FakeReply::outcome(412, "Version passt nicht"));
    try {
        runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {}, {}, {}));
        ADD_FAILURE() << "412 accepted";
    } catch (const FhirHttpError& e) {
        // The update puts its own prefix before the HTTP status and the outcome text; the status
        // also stays available as a number.
        EXPECT_EQ(e.message(), "Fehler beim Kontakt-Update: HTTP 412: Version passt nicht");
        EXPECT_EQ(e.status(), 412);
    }
    // A body that is no JSON.
    fake.enqueue("GET", path(), FakeReply{200, "kein json", "application/fhir+json"});
    try {
        runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {}, {}, {}));
        ADD_FAILURE() << "bad JSON accepted";
    } catch (const FhirError& e) {
        // A 200 with an unreadable body is an error too, but a plain FhirError, since the HTTP
        // exchange itself succeeded.
        EXPECT_TRUE(e.message().startsWith("Fehler beim Kontakt-Update: ")) << e.message().toStdString();
    }
    // The patient cannot be read: false, no PUT.
    fake.requests.clear();
    // No reply is queued for the GET, so the read fails. A failed read returns false, whereas a
    // refused write throws.
    EXPECT_FALSE(runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {}, {}, {})));
    EXPECT_TRUE(fake.requestsTo("PUT", path()).isEmpty());

    // The given base URL and token are those of a launch-link context.
    fake.enqueue("GET", path(), FakeReply::json(200, stored(nullptr)));
    fake.enqueue("PUT", path(), FakeReply::json(200, stored(nullptr)));
    // Same host and port as the fake but another path: a given base URL has to match the
    // configured server, not its path.
    settings.baseUrl = QStringLiteral("http://127.0.0.1:%1/anderer/pfad").arg(fake.port());
    // The trailing slash must not end up doubled in the request path, and the spaces around the
    // token are trimmed before it is sent.
    EXPECT_TRUE(runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {},
                                                      fake.baseUrl() + "/", " link-tok ")));
    EXPECT_EQ(fake.requestsTo("PUT", path()).front().header("authorization"), "Bearer link-tok");
    // Another server never gets a token.
    fake.requests.clear();
    // The neighbouring port on the same host already counts as another server.
    const QString elsewhere = QStringLiteral("http://127.0.0.1:%1/aps/fhir/api/r4").arg(fake.port() + 1);
    try {
        runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {}, elsewhere, {}));
        ADD_FAILURE() << "other server accepted";
    } catch (const FhirError& e) {
        EXPECT_EQ(e.kind(), vexo::platform::AppError::Kind::Configuration);
        EXPECT_EQ(e.message(), "Fehler beim Kontakt-Update: Die FHIR-Basis-URL " + elsewhere +
                                   " gehört nicht zum eingestellten T2med-Server.");
    }
    settings.baseUrl = fake.baseUrl();

    // No token at all.
    settings.accessToken.clear();
    fake.requests.clear();
    // Neither the call nor the settings supply a token, so it ends before the GET with false and a
    // log line.
    EXPECT_FALSE(
        runSync(t->updatePatientPhonesFromMap(QStringLiteral("p-1"), numbers, {}, fake.baseUrl(), {})));
    EXPECT_TRUE(fake.requests.isEmpty());
    EXPECT_TRUE(logLines("FHIR-Traffic").contains("ERROR|Kein Token für Kontakt-Update verfügbar."));
}

// Unlike the merge above, this call adds and does not overwrite. A stored " 0160" sms would be
// replaced there by a number for any phone; here the sms stays and 0170 is appended as a phone.
TEST_F(ContactWriteBackTest, AddMissingContactDataOnlyWhereNoneIsStored) {
    struct Case {
        const char* name;
        Json telecom;
        // A missing value, a blank one and "-" all mean that there is nothing to add. Others are
        // trimmed: " 0151 2 " is stored as "0151 2", with use mobile because of its prefix, while
        // "030 1" becomes home.
        std::optional<QString> phone;
        std::optional<QString> email;
        Json written; // null: no PUT
    } cases[] = {
        {"blank phone and dash", Json::array({phone("phone", " ")}), QString("-"), std::nullopt, nullptr},
        {"stored dash is no phone", Json::array({phone("phone", "-")}), QString(" 0151 2 "), QString("-"),
         Json::array({phone("phone", "-"), phone("phone", "0151 2", "mobile")})},
        {"phone and e-mail added", nullptr, QString("030 1"), QString(" a@b.de "),
         Json::array({phone("phone", "030 1", "home"), phone("email", "a@b.de", "home")})},
        {"both stored", Json::array({phone("phone", "030"), phone("email", "x@y.de")}), QString("0151"),
         QString("a@b.de"), nullptr},
        {"sms does not count as a phone", Json::array({phone("sms", "0160")}), QString("0170"), std::nullopt,
         Json::array({phone("sms", "0160"), phone("phone", "0170", "mobile")})},
    };
    auto t = transfer();
    settings.accessToken = QStringLiteral("tok");
    for (const Case& c : cases) {
        fake.requests.clear();
        // No GET reply is queued in this test, because the resource is handed in and needs no
        // read.
        if (!c.written.is_null())
            fake.enqueue("PUT", path(), FakeReply::json(200, stored(c.written, "4")));
        const std::optional<Json> resource = stored(c.telecom);
        // The id is given as a reference here; the request path still has to end in Patient/p-1.
        const FhirPatientReadResult result = runSync(
            t->addMissingPatientContactData(c.email, resource, QStringLiteral("Patient/p-1"), c.phone));
        // Also 200 when no request was sent: the patient handed in then counts as the result.
        EXPECT_EQ(result.statusCode, 200) << c.name;
        EXPECT_FALSE(result.error.has_value()) << c.name;
        ASSERT_TRUE(result.patient.has_value()) << c.name;
        const auto puts = fake.requestsTo("PUT", path());
        ASSERT_EQ(puts.size(), c.written.is_null() ? 0 : 1) << c.name;
        if (c.written.is_null())
            continue;
        const Json body = Json::parse(puts[0].body.toStdString());
        EXPECT_EQ(body["telecom"].dump(), c.written.dump()) << c.name;
        EXPECT_EQ(fhirR4Problems(body), QStringList()) << c.name;
        // The condition uses version 3 from the resource handed in, while the result below carries
        // version 4 from the server's answer.
        EXPECT_EQ(puts[0].header("if-match"), "W/\"3\"") << c.name;
        EXPECT_EQ((*result.raw)["meta"]["versionId"], "4") << c.name;
    }
    // The traffic log stays quiet for these writes.
    EXPECT_TRUE(logLines("FHIR-Traffic").filter("PUT").isEmpty());
}

TEST_F(ContactWriteBackTest, AddMissingContactDataReportsFailuresAsResults) {
    auto t = transfer();
    const FhirPatientReadResult badId =
        runSync(t->addMissingPatientContactData(QString("a@b.de"), std::nullopt, QStringLiteral("p 1"), {}));
    // Status 0 means that there was no HTTP answer. The space makes the id invalid.
    EXPECT_EQ(badId.statusCode, 0);
    EXPECT_TRUE(badId.error->contains("Ungültige T2med-ID für Patient."));

    // Read first when no resource is given; a read failure is the result.
    fake.enqueue("GET", path(), FakeReply::outcome(404, "Unbekannt"));
    const FhirPatientReadResult missing =
        runSync(t->addMissingPatientContactData(QString("a@b.de"), std::nullopt, QStringLiteral("p-1"), {}));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.error, "HTTP 404: Unbekannt");

    fake.enqueue("GET", path(), FakeReply::json(200, stored(nullptr)));
    fake.enqueue("PUT", path(), FakeReply::outcome(412, "Version passt nicht"));
    const FhirPatientReadResult refused =
        runSync(t->addMissingPatientContactData(QString("a@b.de"), std::nullopt, QStringLiteral("p-1"), {}));
    // The refusal comes back in the result instead of as an exception, and its text lacks the
    // prefix of the contact update.
    EXPECT_EQ(refused.statusCode, 412);
    EXPECT_EQ(refused.error, "HTTP 412: Version passt nicht");
}

TEST_F(ContactWriteBackTest, UpdatePatientRawSendsTheResourceAsItCame) {
    // The history path as version shows that If-Match gets just its last segment, 9, while the
    // body keeps the full text.
    Json resource =
        stored(Json::array({phone("phone", "0151", "mobile", "Mobil")}), "Patient/p-1/_history/9");
    fake.enqueue("PUT", path(), FakeReply::json(200, resource));
    auto t = transfer();
    EXPECT_TRUE(runSync(t->updatePatientRaw(QStringLiteral("p-1"), resource)));
    const auto puts = fake.requestsTo("PUT", path());
    ASSERT_EQ(puts.size(), 1);
    // The body must equal the dump of the resource, with no merging or tidying of the contact
    // points.
    EXPECT_EQ(puts[0].body.toStdString(), resource.dump());
    EXPECT_EQ(puts[0].header("if-match"), "W/\"9\"");

    fake.enqueue("PUT", path(), FakeReply::outcome(412, "Version passt nicht"));
    try {
        runSync(t->updatePatientRaw(QStringLiteral("p-1"), resource));
        ADD_FAILURE() << "412 accepted";
    } catch (const FhirHttpError& e) {
        EXPECT_EQ(e.message(), "HTTP 412: Version passt nicht");
        EXPECT_EQ(e.status(), 412);
    }
    // Without a version the write is still sent, but without a condition, so the server cannot
    // notice a change made in between.
    resource.erase("meta");
    fake.enqueue("PUT", path(), FakeReply::json(200, resource));
    EXPECT_TRUE(runSync(t->updatePatientRaw(QStringLiteral("p-1"), resource)));
    // The earlier PUTs are still recorded, so the last one is the one meant here.
    EXPECT_TRUE(fake.requestsTo("PUT", path()).back().header("if-match").isEmpty());
}

} // namespace
