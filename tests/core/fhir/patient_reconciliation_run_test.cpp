/*
 * Checks a reconciliation run between the practice system's patients and the local database,
 * together with its date, range and error helpers. The helper tests are tables over static
 * functions. The run tests store local rows, let serve() prepare the fake server, call start() and
 * wait for the end, then compare status text, counts, row labels, stored patients and sent
 * requests. Stored rows and server patients are matched by patient number, so a server patient
 * with resource id r2 and number 2 belongs to the local row with id 2.
 */
#include <QSignalSpy>

#include "core/database/patient_db_controller.h"
#include "core/fhir/patient_reconciliation_run.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::test;
using vexo::core::Patient;
using vexo::core::PatientDbController;
using vexo::test::runSync;
using SyncRun = PatientReconciliationRun;

namespace {

// The German form takes one or two digits for day and month but needs a four-digit year; the ISO
// form needs two digits throughout. A day that does not exist gives no date and does not roll
// over: 31.02.2026 is refused, while 29.02.2024 is valid in a leap year.
TEST(ReconciliationDates, ParseUserDate) {
    struct Case {
        QString text;
        std::optional<QDate> date;
    } cases[] = {
        {"1.5.2026", QDate(2026, 5, 1)},   {" 01.05.2026 ", QDate(2026, 5, 1)},
        {"2026-05-01", QDate(2026, 5, 1)}, {"31.02.2026", std::nullopt},
        {"2026-13-01", std::nullopt},      {"29.02.2024", QDate(2024, 2, 29)},
        {"1.5.26", std::nullopt},          {"", std::nullopt},
        {"2026-5-1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncRun::parseUserDate(c.text), c.date) << c.text.toStdString();
}

// The current quarter counts as the first. For 10.01.2026 it began on 01.01.2026; three quarters
// earlier is 01.04.2025 and four earlier is 01.01.2025. The last row shows the same within a year:
// from 01.10.2026, three quarters back is 01.01.2026.
TEST(ReconciliationDates, QuarterStarts) {
    struct Case {
        QDate today;
        QString four, five;
    } cases[] = {
        {QDate(2026, 1, 10), "01.04.2025", "01.01.2025"},
        {QDate(2026, 5, 15), "01.07.2025", "01.04.2025"},
        {QDate(2026, 12, 31), "01.01.2026", "01.10.2025"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyncRun::formatGermanDate(SyncRun::fourQuartersStart(c.today)), c.four)
            << c.today.toString().toStdString();
        EXPECT_EQ(SyncRun::formatGermanDate(SyncRun::fiveQuartersStart(c.today)), c.five)
            << c.today.toString().toStdString();
    }
    EXPECT_EQ(SyncRun::formatIsoDate(QDate(2026, 3, 2)), "2026-03-02");
}

TEST(ReconciliationDates, DisplayDateAndDuration) {
    EXPECT_EQ(SyncRun::formatDisplayDate(std::nullopt), "-");
    EXPECT_EQ(SyncRun::formatDisplayDate(QString(" - ")), "-");
    // The time after a "T" or a blank is cut off before the date is read. Text that is no date is
    // shown trimmed, as "März" below.
    EXPECT_EQ(SyncRun::formatDisplayDate(QString("2026-03-02T10:00:00")), "02.03.2026");
    EXPECT_EQ(SyncRun::formatDisplayDate(QString("2026-03-02 10:00")), "02.03.2026");
    EXPECT_EQ(SyncRun::formatDisplayDate(QString("2.3.2026")), "02.03.2026");
    EXPECT_EQ(SyncRun::formatDisplayDate(QString(" März ")), "März");
    // Durations are cut, not rounded: 59999 ms is still 59 seconds. From one hour on, the seconds
    // are left out, so 3 hours and 125000 ms show as 3 hours 2 minutes.
    EXPECT_EQ(SyncRun::formatDuration(59999), "59 Sek.");
    EXPECT_EQ(SyncRun::formatDuration(61000), "1 Min. 1 Sek.");
    EXPECT_EQ(SyncRun::formatDuration(3 * 3600000 + 125000), "3 Std. 2 Min.");
}

TEST(ReconciliationDates, RangeErrors) {
    // An empty end of the range is allowed and means no bound on that side. The remaining cases
    // give one message each: an unreadable start, an unreadable end, and an end before the start.
    EXPECT_EQ(SyncRun::rangeError("", ""), std::nullopt);
    EXPECT_EQ(SyncRun::rangeError("31.02.2026", ""),
              "Bitte gültiges Startdatum im Format TT.MM.JJJJ eingeben (z. B. 01.01.2026).");
    EXPECT_EQ(SyncRun::rangeError("", "x"),
              "Bitte gültiges Enddatum im Format TT.MM.JJJJ eingeben (z. B. 14.11.2026).");
    EXPECT_EQ(SyncRun::rangeError("02.01.2026", "01.01.2026"),
              "Das Enddatum darf nicht vor dem Startdatum liegen.");
    // A limit of 0 means all loaded patients, not none.
    EXPECT_TRUE(SyncRun::confirmationText("", "", 0).contains(
        "• Zeitraum: unbegrenzt bis heute\n• Umfang: Alle geladenen Patienten"));
    EXPECT_TRUE(SyncRun::confirmationText("01.01.2026", "", 3).contains("• Umfang: Maximal 3"));
}

// Only 401 and 403 end a run. They count as the status itself or, when the status is 0, as the
// "HTTP 401" or "HTTP 403" at the start of the error text. 429 is not fatal although the
// function's name speaks of a limit.
TEST(ReconciliationFatal, Table) {
    struct Case {
        int status;
        std::optional<QString> error;
        bool fatal;
    } cases[] = {
        {401, std::nullopt, true},
        {403, QString("x"), true},
        {0, QString("HTTP 401: abgelaufen"), true},
        {0, QString("HTTP 403"), true},
        {429, std::nullopt, false},
        {500, QString("HTTP 500"), false},
        {200, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncRun::isFatalAuthOrLimitStatus(c.status, c.error), c.fatal) << c.status;
}

Json remotePatient(const QString& id, const QString& number, const QString& family, const QString& birth,
                   Json telecom = Json::array()) {
    Json p = {{"resourceType", "Patient"}, {"id", id.toStdString()}, {"meta", {{"versionId", "1"}}}};
    // An empty number or birth date leaves the member out, so the JSON looks like that of a
    // patient without one and not like one with an empty value.
    if (!number.isEmpty())
        p["identifier"] = Json::array(
            {Json{{"system", "http://t2med/identifier/patientennummer"}, {"value", number.toStdString()}}});
    p["name"] = Json::array({Json{{"family", family.toStdString()}, {"given", {"Anna"}}}});
    if (!birth.isEmpty())
        p["birthDate"] = birth.toStdString();
    if (!telecom.empty())
        p["telecom"] = telecom;
    return p;
}

// Without a total the member is missing, which differs from a total of 0. The next link is written
// only when a URL is given, so by default the page is the last one.
Json page(const QList<Json>& patients, const QString& next = {}, std::optional<int> total = std::nullopt) {
    Json entries = Json::array();
    for (const Json& p : patients)
        entries.push_back(Json{{"resource", p}});
    Json bundle = {{"resourceType", "Bundle"}};
    if (total)
        bundle["total"] = *total;
    if (!next.isEmpty())
        bundle["link"] = Json::array({Json{{"relation", "next"}, {"url", next.toStdString()}}});
    bundle["entry"] = entries;
    return bundle;
}

// The given name is "Anna" here and in remotePatient, so differences between the two sides come
// only from family name, birth date and contacts.
Patient P(QString id, QString last, QString dob = {}, QString phone = {}, QString email = {}) {
    return Patient{id, "Anna", last, dob, phone, email};
}

// Gives each test its own database and a run on top of it. Settings carry a token from the start,
// because a run without one stops before its first request.
class ReconciliationRunTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        db = std::make_unique<PatientDbController>(m_paths.paths(), logger(vexo::core::kSystemModule));
        runSync(db->init(m_paths.root() + "/share"));
        run = std::make_unique<SyncRun>(*session, *db, QStringLiteral("praxis"), nullptr,
                                        logger(vexo::core::kPatientSyncModule));
    }
    // Lists the patients on one page; every one is active and readable; writes are accepted.
    void serve(const QList<Json>& patients, int entries = 2) {
        // The list reply is queued and so serves one run; a second run in the same test needs
        // another. The replies per patient are defaults that answer each time, and a test can
        // replace one after calling serve().
        fake.enqueue("GET", patientList,
                     FakeReply::json(200, page(patients, {}, static_cast<int>(patients.size()))));
        for (const Json& p : patients) {
            const QString id = QString::fromStdString(p["id"].get<std::string>());
            Json bundle = {{"resourceType", "Bundle"}, {"total", entries}, {"entry", Json::array()}};
            for (int i = 0; i < entries; ++i)
                bundle["entry"].push_back(Json{{"resource", {{"date", "2026-03-02T10:00:00"}}}});
            // The entries are dated within the range that start() uses, and their number is also
            // the total. A patient with entries counts as active.
            fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/" + id + "/$eakte"),
                            FakeReply::json(200, bundle));
            fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/" + id), FakeReply::json(200, p));
            fake.setDefault("PUT", FakePracticeSystem::fhirPath("Patient/" + id), FakeReply::json(200, p));
        }
    }
    // The range is fixed to the year 2026. One worker makes the order of requests predictable,
    // which the tests on stopping rely on.
    void start(bool dryRun, QString limit = "0", int workers = 2) {
        runSync(run->run(ReconciliationInputs{"01.01.2026", "31.12.2026", limit, workers, dryRun}));
    }
    // Keyed by id, so order does not matter. Two rows with the same id would show as one; tests
    // that care about the number ask db->patients() directly.
    QHash<QString, Patient> stored() const {
        QHash<QString, Patient> byId;
        for (const Patient& p : db->patients())
            byId.insert(p.id, p);
        return byId;
    }
    // Keyed by the id in the preview row, which for a re-keyed patient is the new one.
    QHash<QString, std::pair<QString, SyncLabelColor>> labels() const {
        QHash<QString, std::pair<QString, SyncLabelColor>> byId;
        for (const SyncPreviewRow& row : run->rows())
            byId.insert(row.patient.id, {row.label, row.color});
        return byId;
    }

    const QString patientList = FakePracticeSystem::fhirPath("Patient");
    std::unique_ptr<PatientDbController> db;
    // Declared after db so that it is destroyed first, since it is built on *db.
    std::unique_ptr<SyncRun> run;
};

// Local rows and practice-system patients that give every label once.
void labelScenario(ReconciliationRunTest& t, PatientDbController& db, QList<Json>& remote) {
    (void)t;
    runSync(db.savePatients({
        P("2", "Same", "01.05.1980"),               // unchanged
        P("3", "Old", "1980-05-01"),                // changed: name and ISO birth date
        P("4", "Add", "01.05.1980", "0301"),        // phone goes to T2med
        P("5", "Both", "01.05.1980", "", "a@b.de"), // e-mail goes to T2med and the name changes
        P("6", "Dash", "01.05.1980", "-"),          // "-" is no phone: nothing written, stored empty
    }));
    const Json phone = Json::array({Json{{"system", "phone"}, {"value", "0171"}}});
    // Patient 1 has no local row and so comes in as new. Patient 5 differs in both directions: the
    // phone and the new name come from the server, the e-mail exists only locally.
    remote = {
        remotePatient("r1", "1", "New", "1970-01-01"),
        remotePatient("r2", "2", "Same", "1980-05-01"),
        remotePatient("r3", "3", "Renamed", "1980-05-01"),
        remotePatient("r4", "4", "Add", "1980-05-01"),
        remotePatient("r5", "5", "Both2", "1980-05-01", phone),
        remotePatient("r6", "6", "Dash", "1980-05-01"),
    };
}

TEST_F(ReconciliationRunTest, ProductiveRunLabelsStoresAndWritesOnlyMissingContacts) {
    QList<Json> remote;
    labelScenario(*this, *db, remote);
    serve(remote);
    start(false);
    // The counts overlap. Patients 3, 5 and 6 were changed locally and 4 and 5 were sent to T2med,
    // so patient 5 is in both numbers.
    EXPECT_EQ(run->status(),
              "Synchronisation abgeschlossen: 1 neu, 3 lokal aktualisiert, 2 an T2med ergänzt.");
    const auto l = labels();
    EXPECT_EQ(l["1"], std::make_pair(QString("Neu angelegt"), SyncLabelColor::Green));
    EXPECT_EQ(l["2"], std::make_pair(QString("Unverändert"), SyncLabelColor::Grey));
    EXPECT_EQ(l["3"], std::make_pair(QString("Lokal aktualisiert"), SyncLabelColor::Blue));
    EXPECT_EQ(l["4"], std::make_pair(QString("An T2med ergänzt"), SyncLabelColor::Teal));
    EXPECT_EQ(l["5"], std::make_pair(QString("Beidseitig abgeglichen"), SyncLabelColor::Purple));
    EXPECT_EQ(l["6"], std::make_pair(QString("Lokal aktualisiert"), SyncLabelColor::Blue));
    const auto s = run->stats();
    EXPECT_EQ(s.examinedCount, 6);
    EXPECT_EQ(s.activeCount, 6);
    EXPECT_EQ(s.unchangedCount, 2); // "Add" only went to T2med

    EXPECT_EQ(fake.requestsTo("PUT", FakePracticeSystem::fhirPath("Patient/r4")).size(), 1);
    EXPECT_EQ(fake.requestsTo("PUT", FakePracticeSystem::fhirPath("Patient/r5")).size(), 1);
    // Counts all writes, not just those to r4 and r5, so a PUT for a patient without a missing
    // contact, such as the "-" phone of patient 6, would be noticed.
    int puts = 0;
    for (const auto& r : fake.requests)
        puts += r.method == "PUT";
    EXPECT_EQ(puts, 2);

    const auto rows = stored();
    // Birth dates arrive in ISO form and are stored in German form. Local rows in ISO form are
    // rewritten too, as patient 3 shows.
    EXPECT_EQ(rows["1"], (Patient{"1", "Anna", "New", "01.01.1970", "", ""}));
    EXPECT_EQ(rows["3"], (Patient{"3", "Anna", "Renamed", "01.05.1980", "", ""}));
    // The server has no phone for this patient. That must not clear the local one, which is sent
    // there instead.
    EXPECT_EQ(rows["4"].phone, "0301");
    // Each contact comes from the side that has it: the phone from the server, the e-mail from the
    // local row. The name is the server's.
    EXPECT_EQ(rows["5"], (Patient{"5", "Anna", "Both2", "01.05.1980", "0171", "a@b.de"}));
    EXPECT_EQ(rows["6"].phone, "");
    // Activity checks asked for the chosen range.
    const auto checks = fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/r1/$eakte"));
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].query.queryItemValue("start"), "2026-01-01");
    EXPECT_EQ(checks[0].query.queryItemValue("end"), "2026-12-31");
    EXPECT_TRUE(
        run->buildTextReport({"01.01.2026", "31.12.2026", "0", 2, false})
            .contains("Ergebnis DB: Neu=1 | Lokal aktualisiert=3 | Unverändert=2 | An T2med ergänzt=2"));
}

TEST_F(ReconciliationRunTest, DryRunCountsAlikeAndWritesNothing) {
    QList<Json> remote;
    labelScenario(*this, *db, remote);
    // Taken after the scenario is stored, so the comparison at the end covers just what the
    // preview did.
    const auto before = db->patients();
    serve(remote);
    start(true);
    EXPECT_EQ(run->status(), "Vorschau abgeschlossen (keine Datenbank-Änderung vorgenommen).");
    const auto l = labels();
    EXPECT_EQ(l["1"].first, "Würde neu anlegen");
    EXPECT_EQ(l["3"].first, "Lokal aktualisieren");
    EXPECT_EQ(l["4"].first, "An T2med ergänzen");
    EXPECT_EQ(l["5"].first, "Beidseitig abgleichen");
    // The preview counts what it would send, so its numbers match those of a productive run on the
    // same data.
    EXPECT_EQ(run->stats().addedToT2medCount, 2);
    EXPECT_EQ(db->patients(), before);
    // Reads are still made in a preview, so only the method is checked and not that the request
    // list is empty.
    for (const auto& r : fake.requests)
        EXPECT_NE(r.method, "PUT");
}

TEST_F(ReconciliationRunTest, ARowStoredUnderTheResourceIdIsReKeyedOnlyWhenThePersonAgrees) {
    // Both rows have a resource id where the patient number belongs. Kaiser agrees with the server
    // in name and birth date, so the row moves from r7 to 70. Fremd, born 1955, does not match
    // Other, born 1990; taking over that row would overwrite another person.
    runSync(db->savePatients({P("r7", "Kaiser", "1990-01-01"), P("r8", "Fremd", "1955-02-02")}));
    serve({remotePatient("r7", "70", "Kaiser", "1990-01-01"),
           remotePatient("r8", "80", "Other", "1990-01-01")});
    start(false);
    const auto rows = stored();
    // The old key has to go, or the same person would be stored twice.
    EXPECT_FALSE(rows.contains("r7"));
    EXPECT_EQ(rows["70"], (Patient{"70", "Anna", "Kaiser", "01.01.1990", "", ""}));
    EXPECT_EQ(labels()["70"].first, "Lokal aktualisiert");
    // r8 belongs to someone else: it stays, and the practice-system patient comes in as new.
    EXPECT_EQ(rows["r8"], P("r8", "Fremd", "1955-02-02"));
    EXPECT_EQ(labels()["80"].first, "Neu angelegt");
}

TEST_F(ReconciliationRunTest, ListFailuresOnTheSecondPage) {
    struct Case {
        FakeReply reply;
        bool fatal;
    } cases[] = {
        {FakeReply::outcome(401, "abgelaufen"), true},
        {FakeReply::outcome(403, "verboten"), true},
        {FakeReply::outcome(429, "zu viele"), false},
        {FakeReply::outcome(500, "kaputt"), false},
    };
    const Json first = remotePatient("a1", "1", "Erst", "1980-01-01");
    // An empty bundle, so the one loaded patient has no entries in the range and is counted under
    // noEntriesCount when the run gets that far.
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/a1/$eakte"),
                    FakeReply::json(200, page({}, {}, 0)));
    // The same run object is started for each case, so the exact counts also show that a run
    // begins with fresh numbers.
    for (const Case& c : cases) {
        fake.enqueue("GET", patientList,
                     FakeReply::json(200, page({first}, fake.baseUrl() + "/Patient?page=2", 5)));
        fake.enqueue("GET", patientList, c.reply);
        start(true);
        const int status = c.reply.status;
        ASSERT_TRUE(run->stats().listError.has_value()) << status;
        EXPECT_TRUE(run->stats().listError->startsWith(QStringLiteral("HTTP %1").arg(status)))
            << run->stats().listError->toStdString();
        // The failed page counts as loaded too: one good page and one failure give 2. The total of
        // 5 from the first page is kept.
        EXPECT_EQ(run->stats().pagesLoaded, 2);
        EXPECT_EQ(run->stats().serverTotal, 5);
        if (c.fatal) {
            EXPECT_EQ(run->status(), "Abgebrochen: " + *run->stats().listError);
            EXPECT_EQ(run->stats().examinedCount, 0);
        } else {
            // After 429 or 500 the run goes on with the patients it already has, and the list
            // error appears in the report instead of ending the run.
            EXPECT_EQ(run->status(), "Vorschau abgeschlossen (keine Datenbank-Änderung vorgenommen).");
            EXPECT_EQ(run->stats().noEntriesCount, 1);
            EXPECT_TRUE(
                run->buildTextReport({"", "", "0", 2, true}).contains("Fehler beim Listenabruf: HTTP"));
        }
    }
}

TEST_F(ReconciliationRunTest, AFatalActivityCheckStopsTheWorkers) {
    QList<Json> remote;
    for (int i = 1; i <= 4; ++i)
        remote << remotePatient(QStringLiteral("f%1").arg(i), QString::number(i), "X", "1980-01-01");
    serve(remote);
    // Replaces the reply that serve() set for the first patient, so it has to come after that
    // call.
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/f1/$eakte"),
                    FakeReply::outcome(403, "nein"));
    start(false, "0", 1);
    EXPECT_TRUE(run->status().startsWith("Abgebrochen: HTTP 403")) << run->status().toStdString();
    EXPECT_EQ(run->stats().examinedCount, 0);
    // With one worker the patients are checked one after another, so no request for f2 may exist.
    // With more workers it could already be under way when f1 fails.
    EXPECT_TRUE(fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/f2/$eakte")).isEmpty());
}

TEST_F(ReconciliationRunTest, ALimitOfThreeFromAPageOfFifty) {
    QList<Json> remote;
    for (int i = 1; i <= 50; ++i)
        remote << remotePatient(QStringLiteral("l%1").arg(i), QString::number(i), "L", "1980-01-01");
    serve(remote);
    // The log lines carry the program's clock, not the machine's.
    clock->set(QDateTime(QDate(2024, 5, 1), QTime(3, 4, 5)));
    start(true, "3");
    // The limit cuts what is examined, not what is loaded: the page of 50 is read whole, no
    // further page is asked for, and three patients are examined.
    EXPECT_EQ(run->stats().pagesLoaded, 1);
    EXPECT_EQ(run->stats().loadedCount, 50);
    EXPECT_EQ(run->stats().examinedCount, 3);
    EXPECT_EQ(run->logLines().filter("[03:04:05] 50 Patienten geladen (Limit 3 erreicht).").size(), 1);
}

TEST_F(ReconciliationRunTest, CancelStoresWhatWasCollected) {
    QList<Json> remote;
    for (int i = 1; i <= 5; ++i)
        remote << remotePatient(QStringLiteral("c%1").arg(i), QString::number(i), "C", "1980-01-01");
    serve(remote);
    // Cancels from inside the run's own signal, at the moment the second patient is counted. The
    // signal may come again while the count is still 2, so cancel() can be called more than once.
    QObject::connect(run.get(), &SyncRun::changed, run.get(), [this] {
        if (run->stats().examinedCount == 2)
            run->cancel();
    });
    // One worker, so no third patient is being examined when the cancel arrives and the count is
    // exactly 2.
    start(false, "0", 1);
    EXPECT_EQ(run->status(), "Abgleich abgebrochen (bisherige Treffer wurden gespeichert).");
    EXPECT_EQ(run->stats().examinedCount, 2);
    // The two patients examined before the cancel are stored; the other three are not.
    EXPECT_EQ(db->patients().size(), 2);
}

TEST_F(ReconciliationRunTest, WithoutATokenNothingIsAsked) {
    // Undoes the token from SetUp. The check comes before the list request, so the fake sees
    // nothing at all, and the run must not be left marked as running.
    settings.accessToken.clear();
    start(false);
    EXPECT_EQ(
        run->status(),
        "Abgebrochen: Kein OAuth-Token vorhanden. Bitte zuerst in den T2med FHIR-Einstellungen koppeln.");
    EXPECT_TRUE(fake.requests.isEmpty());
    EXPECT_FALSE(run->isRunning());
}

} // namespace
