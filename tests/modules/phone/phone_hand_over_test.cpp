/*
 * Checks how a phone transcript finds its patient and leaves the program, first by a local match
 * against stored patients, then as a GDT file or a FHIR observation. Matching, transliteration and
 * record building are called directly on values. The export tests run a controller over temporary
 * folders or a fake practice system, and VarodozedActions runs there as a coroutine that pauses at
 * a real dialog. Such a test therefore starts the task, finds and answers the dialog, and only
 * then waits for the result. HTTP replies have to be queued before the call that uses them.
 */
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWidget>

#include "core/core_settings.h"
#include "core/files/document_patient_search.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "modules/phone/local_patient_match.h"
#include "modules/phone/phone_test_support.h"
#include "modules/phone/transcript_hand_over_text.h"
#include "modules/phone/ui/varodozed_actions.h"
#include "support/fhir_test_support.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

using namespace vexo;
using phone::LocalPatientMatch;
using phone::Transcript;
using phone::TranscriptHandOverText;
using phone::ui::VarodozedActions;
using Json = nlohmann::ordered_json;

namespace {

// --- Local match ---------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    Transcript transcript;
    const char* matched; // id of the matched patient, "" for none
    // True when the caller's number differs from the matched patient's stored one, which includes
    // a patient with no stored number. A transcript without a number expects false.
    bool mismatch;
    // The stored number is expected only together with a mismatch, so a plain match of patient 100
    // expects "" although that patient has a phone.
    const char* databasePhone;
};

// Fills the identity fields only, with "" for a detail that is not known. The last name comes
// before the first name here, while the core::Patient rows below put the first name first.
Transcript caller(const char* id, const char* last, const char* first, const char* dob, const char* phone) {
    Transcript t;
    t.patientId = id;
    t.patientLastName = last;
    t.patientFirstName = first;
    t.patientBirthDate = dob;
    t.patientPhoneNumber = phone;
    return t;
}

// Pins which details are enough for a match. A known id is enough alone; a phone needs at least
// five digits plus a last name or birth date; a birth date needs a name beside it.
TEST(PhoneLocalMatch, Rules) {
    // Patients 100 and 200 share a last name and a number, written once with +49 and once with a
    // leading 0, so only the first name or birth date separates them. Patient 300 has no phone,
    // and 400 has one that is too short to match by.
    const QList<core::Patient> patients = {
        {"100", "Anna", "Müller", "1980-01-01", "+49 171 123456789012", ""},
        {"200", "Ben", "Müller", "2010-05-05", "0171 123456789012", ""},
        {"300", "Carla", "Schulz", "1990-02-02", "", ""},
        {"400", "Dora", "Kurz", "1975-03-03", "1234", ""},
    };
    // Traced for the family: "Müller" with 89012 fits both 100 and 200, and the first row, 100, is
    // taken. Adding "Ben" or 2010-05-05 moves the answer to 200. With 1999-09-09 neither row fits,
    // and the result is no match rather than the nearest one. For "Kurz" even an identical stored
    // 1234 is refused, because four digits are too few.
    const MatchCase cases[] = {
        {"by number", caller("300", "", "", "", ""), "300", false, ""},
        {"number without stored phone marks mismatch", caller("300", "", "", "", "0151 999"), "300", true,
         ""},
        {"unknown number falls through to phone", caller("999", "Mueller", "", "", "89012"), "100", false,
         ""},
        {"five digits plus last name", caller("", "Müller", "", "", "89012"), "100", false, ""},
        {"matched by birth date, other number", caller("", "Schulz", "", "1990-02-02", "0151 999"), "300",
         true, ""},
        {"matched by number, other number", caller("100", "", "", "", "0151 999"), "100", true,
         "+49 171 123456789012"},
        {"five digits alone", caller("", "", "", "", "89012"), "", false, ""},
        {"four digits never by phone", caller("", "Kurz", "", "", "1234"), "", false, ""},
        {"plain u is no umlaut", caller("", "Muller", "", "", "89012"), "", false, ""},
        {"phone plus birth date", caller("", "", "", "2010-05-05", "123456789012"), "200", false, ""},
        {"family: same number, other first name", caller("", "Müller", "Ben", "", "123456789012"), "200",
         false, ""},
        {"family: same number, other birth date", caller("", "Müller", "", "2010-05-05", "0171123456789012"),
         "200", false, ""},
        {"family: name hit refused by birth date", caller("", "Müller", "", "1999-09-09", "123456789012"), "",
         false, ""},
        {"birth date and name", caller("", "Schulz", "", "1990-02-02", ""), "300", false, ""},
        {"birth date alone", caller("", "", "", "1990-02-02", ""), "", false, ""},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // apply() changes its argument, so it works on a copy and the case keeps the caller's
        // original details for the comparisons below.
        Transcript t = c.transcript;
        LocalPatientMatch::apply(t, patients);
        // Tests the first character, so "" means that no match is expected.
        if (*c.matched) {
            // find() gets the untouched transcript, because t already carries the matched id and
            // would then be found by that id whatever rule was meant.
            const core::Patient* p = LocalPatientMatch::find(c.transcript, patients);
            ASSERT_TRUE(p);
            EXPECT_EQ(t.patientId, c.matched);
            EXPECT_EQ(t.patientLastName, p->lastName);
            EXPECT_EQ(t.patientBirthDate, p->dob);
        } else {
            // Without a match the id stays as the caller's data had it, and is not cleared.
            EXPECT_EQ(t.patientId, c.transcript.patientId);
        }
        EXPECT_EQ(t.phoneMismatch, c.mismatch);
        EXPECT_EQ(t.databasePhone, c.databasePhone);
    }
}

// The conversion works on letter pairs and knows no words. That makes it usable for a second
// search attempt, but not for text that is shown to the user.
TEST(PhoneTransliteration, PairsInOrder) {
    // Capital Ä becomes "Ae" with a small second letter, and ß becomes "ss", so "Äßler" turns into
    // "Aessler".
    EXPECT_EQ(core::files::toAscii("Jürgen Äßler Öz"), "Juergen Aessler Oez");
    // "Samuel" becomes "Samül" because its "ue" is replaced like the one in "Mueller". The FHIR
    // search cascade below expects the same spelling.
    EXPECT_EQ(core::files::toUmlaut("Mueller Samuel Strasse Aepfel"), "Müller Samül Straße Äpfel");
    EXPECT_EQ(core::files::toUmlaut("Kuehne"), "Kühne");
}

// --- GDT -----------------------------------------------------------------------------------------

TEST(PhoneGdtRecord, GoldenBytesWithSplitAndNotes) {
    core::CoreSettings s;
    // Encoding "1" spells umlauts out as letter pairs, as "UEbel" and "Rueckruf" show in the
    // expected bytes.
    s.gdt_encoding = "1";
    s.gdt_export_software_enabled = false;
    Transcript t;
    // Local time keeps the heading at 09:30 whatever time zone the test machine is in.
    t.messageTime = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::LocalTime);
    // 450 characters exceed the 200 that fit in one text line, so they come out as 200, 200 and
    // 50. The blank line after them produces no record line of its own.
    t.text = QString(450, QLatin1Char('a')) + "\n\nÜbel § 5\n";
    // The first note has a line break, which starts a second record line without name or time. The
    // second has a time that cannot be parsed, so "bald" is written as it stands.
    t.notes = {{"Rückruf\nzweite Zeile", "Anna", "2024-05-01T10:15:00.000"}, {"ohne Zeit", "Ben", "bald"}};
    const QByteArray record = TranscriptHandOverText::gdtRecord(t, "4711", s);
    // A record line starts with its own length in three digits, counting those digits, the
    // four-digit field number, the content and the CR LF. For the id line that is 3 + 4 + 4 + 2 =
    // 13, hence 013; a full text line gives 3 + 4 + 200 + 2 = 209. The lone 0096220 is the empty
    // line in front of the notes, 3 + 4 + 0 + 2 = 9.
    const QByteArray expected = "01380006310\r\n"
                                "014921802.10\r\n"
                                "0178315D2EDO_VI\r\n"
                                "0158316RIRIRA\r\n"
                                "0140103T2med\r\n"
                                "0133000"
                                "4711\r\n"
                                "0636220--- Sprachnachricht (Varodozed) vom 01.05.24 09:30 ---\r\n"
                                "2096220" +
                                QByteArray(200, 'a') +
                                "\r\n"
                                "2096220" +
                                QByteArray(200, 'a') +
                                "\r\n"
                                "0596220" +
                                QByteArray(50, 'a') +
                                "\r\n"
                                "0186220UEbel \x15 5\r\n"
                                "0096220\r\n"
                                "0246220--- Notizen ---\r\n"
                                "0326220Anna um 10:15: Rueckruf\r\n"
                                "0216220zweite Zeile\r\n"
                                "0316220Ben um bald: ohne Zeit\r\n";
    // Comparing whole byte arrays also pins the order of the lines and the line endings, which a
    // search for single fields would miss.
    EXPECT_EQ(record, expected);
}

// Encoding "2" keeps é as the single byte 0xE9 and writes "?" for a character Latin-1 lacks. The
// length counts encoded bytes: "café ?" is 6, so the line starts with 6 + 9 = 015. Counting UTF-8
// bytes would give a wrong prefix.
TEST(PhoneGdtRecord, Latin1AndNoNotes) {
    core::CoreSettings s;
    s.gdt_encoding = "2";
    // With the optional header lines switched off, only the record type and the patient id remain
    // in front of the text.
    s.gdt_export_version_enabled = s.gdt_export_receiver_enabled = s.gdt_export_sender_enabled = false;
    s.gdt_export_software_enabled = s.gdt_export_software_version_enabled = false;
    Transcript t;
    // The spaces around the text are trimmed before the length is taken.
    t.text = "  café ☎  ";
    EXPECT_EQ(TranscriptHandOverText::gdtRecord(t, "1", s),
              QByteArray("01380006310\r\n0103000"
                         "1\r\n0446220--- Sprachnachricht (Varodozed) ---\r\n"
                         "0156220caf\xe9 ?\r\n"));
}

class PhoneGdtExportTest : public test::PhoneTest {};

// The export must never overwrite a file that is still waiting in the import folder, so a taken
// name gets a numbered suffix.
TEST_F(PhoneGdtExportTest, WritesIntoTheImportFolderAndTakesTheNextFreeName) {
    withCore();
    const QString folder = QDir(m_paths.root()).filePath("gdt/import");
    // The folder does not exist yet. Nothing in this test creates it before the controller and the
    // file written below.
    test::runSync(core->update([folder](core::CoreSettings& s) { s.gdt_import_dir = folder; }));
    writeTranscript("t.json", {{"text", "Bitte Rückruf"}});
    start();
    // Copies the transcript, so the value does not depend on the list inside the controller.
    const Transcript t = *controller->transcript("t.json");
    // The fixture's clock stands at 2024-07-01 12:00, which gives 0000012010724. With a running
    // clock the name could not be known in advance.
    const QString stamp = "000"
                          "00"
                          "12"
                          "01"
                          "07"
                          "24"; // ms, minute, hour, day, month, year
    // Occupies the plain name, which forces the export on to the one ending in _1.
    writeFile(QDir(folder).filePath("GDTIMP_" + stamp + ".GDT"), "taken");
    EXPECT_TRUE(test::runSync(controller->exportAsGdt(t, "4711", "Anna")));
    const QByteArray written = readFile(QDir(folder).filePath("GDTIMP_" + stamp + "_1.GDT"));
    EXPECT_TRUE(written.startsWith("01380006310\r\n"));
    EXPECT_TRUE(written.contains("0133000"
                                 "4711\r\n"));
    EXPECT_TRUE(written.contains("Bitte Rueckruf"));
    EXPECT_TRUE(logLines("Varodozed").contains("Anna|GDT Export: Transkript für Pat-ID 4711 gesendet."));
    // An import folder that cannot be made: false and a log line.
    const QString blocked = QDir(m_paths.root()).filePath("blocked");
    // A plain file stands where the parent folder would have to be, so creating "sub" below it
    // fails. The setting changes after start() and still takes effect, since the folder is looked
    // up at export time.
    writeFile(blocked, "file");
    test::runSync(core->update([blocked](core::CoreSettings& s) { s.gdt_import_dir = blocked + "/sub"; }));
    EXPECT_FALSE(test::runSync(controller->exportAsGdt(t, "4711", "Anna")));
    EXPECT_FALSE(logLines("Varodozed").filter("GDT Export Fehler: ").isEmpty());
}

// --- FHIR ----------------------------------------------------------------------------------------

// A phone controller whose transcripts the test puts in place.
class SettablePhone : public phone::VarodozedController {
public:
    using VarodozedController::setTranscripts;
    using VarodozedController::VarodozedController;
};

// Signs in to the fake practice system and builds the actions on top of a SettablePhone. The
// resolve and phone update dialogs open for real, so tests read and press the same widgets a user
// sees.
class PhoneFhirTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        signIn();
        // The default answer to a patient search is an empty bundle. A test that wants a hit
        // queues its reply, which is used once before the default applies again.
        fake.setDefault(
            "GET", test::FakePracticeSystem::fhirPath("Patient"),
            test::FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", Json::array()}}));
        controller = std::make_unique<SettablePhone>(
            m_paths.paths(), std::make_shared<platform::FileWorker>(), clock, logger("Varodozed"), urls);
        // The context keeps a raw pointer to the session, so the actions must be gone before the
        // base fixture is torn down.
        context.fhir = session.get();
        context.dialogs = &dialogs;
        screen = std::make_unique<QWidget>();
        actions = std::make_unique<VarodozedActions>(
            *controller, context, screen.get(),
            [this](const QString& text, core::ui::shell::MessageBar::Kind, int) { messages << text; });
        // The fake service opens just the dialogs named here for real.
        dialogs.real << "patientResolveDialog"
                     << "phoneUpdateDialog";
    }
    void TearDown() override {
        // The actions were given the controller and the screen, so they go first, followed by what
        // they refer to.
        actions.reset();
        screen.reset();
        controller.reset();
        FhirFakeTest::TearDown();
    }
    // Queues what opening a patient context asks for: a created Encounter ending in ctx-9 and a
    // patient bundle with one entry. The bundle joins the same queue as ordinary patient searches,
    // so a test whose flow searches first must queue that reply before calling this.
    void openContext(const QString& patientId) {
        fake.enqueue("POST", test::FakePracticeSystem::fhirPath("Encounter"),
                     test::FakeReply::created((fake.baseUrl() + "/Encounter/ctx-9").toUtf8()));
        const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient(patientId)}}}}};
        fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient"),
                     test::FakeReply::json(200, bundle));
    }
    // The patient searches in order, as "family|given|birthdate|identifier".
    QStringList searches() const {
        QStringList out;
        // Only the search path itself is listed. A read by resource id goes to Patient/<id> and
        // does not appear here.
        for (const platform::HttpRequest& r :
             fake.requestsTo("GET", test::FakePracticeSystem::fhirPath("Patient"))) {
            const auto v = [&r](const char* key) {
                return r.query.queryItemValue(key, QUrl::FullyDecoded);
            };
            // A parameter that was not sent gives an empty part, so a search by number alone reads
            // "|||4711".
            out << v("family") + "|" + v("given") + "|" + v("birthdate") + "|" + v("identifier");
        }
        return out;
    }

    // What the real resolve dialog showed when it opened.
    struct ShownResolve {
        QString title;
        QString family; // the fields as prefilled
        QString number;
        QStringList candidates;
        QString notice; // the line under the search, as it opened
    };
    // Runs the search; when the resolve dialog opens, notes what it shows and presses `button`.
    std::optional<fhir::FhirPatient> resolve(const QString& last, const QString& first, const QString& dob,
                                             const QString& number,
                                             const QString& button = QStringLiteral("resolveCancelButton")) {
        // A QCoro task starts running when it is called, so the search is already under way before
        // anything waits for it.
        QCoro::Task<std::optional<fhir::FhirPatient>> running =
            actions->resolvePatient(last, first, dob, number, "Anna");
        // Waits for whichever comes first, the dialog or the end of the task. A unique hit ends
        // the task without a dialog, and waiting for the dialog alone would then fail.
        if (auto* shown =
                test::dialogOrEnd<core::ui::fhir::PatientResolveDialog>(running, "patientResolveDialog")) {
            // The fields are read before the button is pressed, because the dialog closes on the
            // press.
            resolveRequests.append({shown->windowTitle(),
                                    shown->findChild<QLineEdit*>("resolveFamilyField")->text(),
                                    shown->findChild<QLineEdit*>("resolveNumberField")->text(),
                                    shown->candidateLines(), shown->notice()});
            EXPECT_TRUE(test::press(shown, button)) << button.toStdString();
        }
        // A task can only be moved, not copied. Without a dialog this simply collects the finished
        // result.
        return test::runSync(std::move(running));
    }

    test::FakeDialogService dialogs;
    test::FakeUrlLauncher urls;
    std::unique_ptr<SettablePhone> controller;
    core::AppContext context{logger(core::kSystemModule)};
    std::unique_ptr<QWidget> screen;
    std::unique_ptr<VarodozedActions> actions;
    QStringList messages;
    QList<ShownResolve> resolveRequests;
};

TEST_F(PhoneFhirTest, ObservationCarriesHeadingTextAndNotesInAClosedContext) {
    // The observation is tied to an encounter, so the context has to be opened before it is
    // written and closed again afterwards.
    openContext("p-1");
    fake.setDefault("POST", test::FakePracticeSystem::fhirPath("Observation"), test::FakeReply::created({}));
    fake.enqueue("POST", "/aps/rest/fhir/api/kontext/entfernen",
                 test::FakeReply::json(200, Json::object(), "application/json"));
    Transcript t;
    t.id = "t.json";
    t.text = " Bitte um Rückruf \n";
    // A UTC time makes effectiveDateTime a fixed value ending in Z.
    t.messageTime = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    t.notes = {{"erledigt", "Anna", "2024-05-01T10:15:00.000"}};
    fhir::FhirPatient p;
    p.id = "p-1";
    p.family = "Muster";
    p.given = "Anna";
    EXPECT_TRUE(test::runSync(controller->exportAsFhir(t, p, *session, "Anna")));
    const auto bodies = fake.bodiesTo("POST", test::FakePracticeSystem::fhirPath("Observation"));
    ASSERT_EQ(bodies.size(), 1);
    // The text arrives trimmed. Notes carry date and time here, "01.05.24 10:15", while the GDT
    // record has only the time.
    EXPECT_EQ(bodies[0]["valueString"],
              "--- Sprachnachricht (Varodozed) vom 01.05.24 09:30 ---\nBitte um Rückruf\n"
              "\n--- Notizen ---\nAnna um 01.05.24 10:15: erledigt\n");
    EXPECT_EQ(bodies[0]["effectiveDateTime"], "2024-05-01T09:30:00.000Z");
    EXPECT_EQ(bodies[0]["subject"]["reference"], "Patient/p-1");
    EXPECT_EQ(bodies[0]["encounter"]["reference"], "Encounter/ctx-9");
    // Exactly one call closes the context, so it is neither left open nor closed twice.
    EXPECT_EQ(fake.requestsTo("POST", "/aps/rest/fhir/api/kontext/entfernen").size(), 1);
    EXPECT_TRUE(
        logLines("Varodozed")
            .contains(
                "Anna|FHIR Export: Transkript für Patient Muster, Anna (ID: p-1) an T2med übertragen."));
}

// A reply of 422 comes back to the caller as false, not as an exception, and the log line names
// the transcript so that the failed one can be found.
TEST_F(PhoneFhirTest, RefusedObservationAnswersFalseAndLogs) {
    openContext("p-1");
    fake.enqueue("POST", test::FakePracticeSystem::fhirPath("Observation"),
                 test::FakeReply::outcome(422, "Freitext ungültig"));
    Transcript t;
    t.id = "t.json";
    fhir::FhirPatient p;
    p.id = "p-1";
    EXPECT_FALSE(test::runSync(controller->exportAsFhir(t, p, *session, "Anna")));
    EXPECT_FALSE(logLines("Varodozed").filter("ERROR|FHIR Export Fehler für t.json: ").isEmpty());
}

struct CascadeCase {
    const char* name;
    const char* last;
    const char* first;
    const char* number;
    // Expected searches in order, in the format of searches().
    QStringList searches;
    const char* shownFamily; // the resolve dialog's fields
    const char* shownNumber;
};

// No search finds anybody here, so each row shows its full chain: the name as given, the other
// spelling if it differs, then the number. The dialog is prefilled with the original spelling, not
// with the last one tried. The placeholder "Unbekannt" is neither searched for nor shown, and "-"
// counts as no number.
TEST_F(PhoneFhirTest, CascadeOrderWhenNothingIsFound) {
    const CascadeCase cases[] = {
        {"umlaut name: ASCII retry",
         "Müller",
         "Jürgen",
         "4711",
         {"Müller|Jürgen|1970-01-01|", "Mueller|Juergen|1970-01-01|", "|||4711"},
         "Müller",
         "4711"},
        {"ue name: umlaut retry, also for a first name that has no umlaut",
         "Kuehne",
         "Samuel",
         "-",
         {"Kuehne|Samuel|1970-01-01|", "Kühne|Samül|1970-01-01|"},
         "Kuehne",
         ""},
        {"Unbekannt skips the names", "Unbekannt", "Anna", "4711", {"|||4711"}, "", "4711"},
        {"plain name, no number", "Schulz", "Eva", "", {"Schulz|Eva|1970-01-01|"}, "Schulz", ""},
    };
    for (const CascadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records grow across the rows; without clearing, a row would also see the searches
        // and dialogs of the rows before it.
        fake.requests.clear();
        resolveRequests.clear();
        const std::optional<fhir::FhirPatient> found = resolve(c.last, c.first, "1970-01-01", c.number);
        EXPECT_FALSE(found);
        EXPECT_EQ(searches(), c.searches);
        ASSERT_EQ(resolveRequests.size(), 1);
        EXPECT_EQ(resolveRequests[0].title, "Kein Treffer: Bitte anpassen");
        EXPECT_EQ(resolveRequests[0].family, c.shownFamily);
        EXPECT_EQ(resolveRequests[0].number, c.shownNumber);
    }
}

// A resource id and a patient number are different things that may look alike. Taking resource
// 4711 for number 4711 without comparing its identifier could hand the transcript to a different
// person.
TEST_F(PhoneFhirTest, AResourceIdHitCountsOnlyWithTheSameNumber) {
    const auto withNumber = [this](const char* number) {
        Json resource = patient("4711");
        resource["identifier"] = Json::array({Json{{"system", "urn:pvs"}, {"value", number}}});
        fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/4711"),
                     test::FakeReply::json(200, resource));
    };
    // Resource 4711 carries number 999, so it is refused and the dialog opens.
    withNumber("999");
    EXPECT_FALSE(resolve("Unbekannt", "", "", "4711"));
    EXPECT_EQ(resolveRequests.size(), 1);
    withNumber("4711");
    const std::optional<fhir::FhirPatient> found = resolve("Unbekannt", "", "", "4711");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "4711");
    // The count stays at one: the second call found its patient without opening a dialog.
    EXPECT_EQ(resolveRequests.size(), 1);
    EXPECT_TRUE(
        logLines("Varodozed").contains("Anna|Exakt einen Patienten gefunden: Muster, Anna (ID: 4711)."));
}

// Two hits are never decided by the program. The button names count from zero, so
// resolveCandidate1 is the second entry, patient b.
TEST_F(PhoneFhirTest, SeveralHitsOpenTheDialogAndItsChoiceIsTheAnswer) {
    Json second = patient("b", "Mustermann");
    second["identifier"] = Json::array({Json{{"system", "urn:pvs"}, {"value", "77"}}});
    const Json bundle = {{"resourceType", "Bundle"},
                         {"entry", {{{"resource", patient("a")}}, {{"resource", second}}}}};
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient"), test::FakeReply::json(200, bundle));
    const std::optional<fhir::FhirPatient> found =
        resolve("Muster", "Anna", "1970-01-01", "", "resolveCandidate1");
    ASSERT_EQ(resolveRequests.size(), 1);
    EXPECT_EQ(resolveRequests[0].title, "Mehrere Treffer: Bitte wählen");
    EXPECT_EQ(resolveRequests[0].candidates.size(), 2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "b");
    EXPECT_EQ(found->patientNumber, "77");
    EXPECT_TRUE(found->telecom.isEmpty());
}

TEST_F(PhoneFhirTest, HandOverOffersTheNumberUpdateFirstThenWritesTheObservation) {
    // The mismatch flag below is what makes the hand-over offer the number update.
    Transcript t("t.json", "none", "");
    t.patientLastName = "Muster";
    t.patientFirstName = "Anna";
    t.patientPhoneNumber = "0171 999";
    t.phoneMismatch = true;
    t.text = "Hallo";
    controller->setTranscripts({t});
    const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}};
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient"), test::FakeReply::json(200, bundle));
    // The update reads the patient first and then puts the whole resource back, so both replies
    // are needed.
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, patient("p-1")));
    fake.enqueue("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, patient("p-1")));
    openContext("p-1");
    fake.enqueue("POST", test::FakePracticeSystem::fhirPath("Observation"), test::FakeReply::created({}));
    // Runs up to the prompt and waits there, which leaves the test free to look at the dialog.
    QCoro::Task<> exporting = actions->exportToFhir("t.json");
    QDialog* prompt = test::openDialog("phoneUpdateDialog");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->findChild<QLineEdit*>("phoneInput")->text(), "0171 999");
    EXPECT_TRUE(test::press(prompt, "saveButton"));
    test::runSync(std::move(exporting));
    // The flag is cleared once the number is stored, so a later export does not ask again.
    EXPECT_FALSE(controller->transcript("t.json")->phoneMismatch);
    EXPECT_EQ(fake.bodiesTo("POST", test::FakePracticeSystem::fhirPath("Observation")).size(), 1);
    // The order of the messages shows that the update finished before the observation was sent.
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(messages, (QStringList{"Telefonnummer erfolgreich aktualisiert!",
                                     "Transkript erfolgreich per FHIR an T2med gesendet."}));

    // A refused observation is shown, not only logged.
    messages.clear();
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient"), test::FakeReply::json(200, bundle));
    openContext("p-1");
    fake.enqueue("POST", test::FakePracticeSystem::fhirPath("Observation"),
                 test::FakeReply::outcome(500, "kaputt"));
    // No dialog has to be answered this time, because the mismatch is gone and the search has a
    // single hit. The task can therefore be waited for directly.
    test::runSync(actions->exportToFhir("t.json"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Fehler beim FHIR-Export an T2med"));
}

// A failed search is told apart from one without hits by its own title, so the user does not take
// an outage for an unknown patient.
TEST_F(PhoneFhirTest, FailedSearchIsLoggedAndLeadsToTheDialog) {
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient"),
                 test::FakeReply::outcome(500, "kaputt"));
    EXPECT_FALSE(resolve("Muster", "Anna", "", ""));
    EXPECT_FALSE(logLines("Varodozed").filter("ERROR|Fehler bei der FHIR-Patientensuche: ").isEmpty());
    ASSERT_EQ(resolveRequests.size(), 1);
    EXPECT_EQ(resolveRequests[0].title, "Praxissystem nicht erreichbar: Bitte anpassen");
    // The reason shows from the start, not only after the user searched again.
    EXPECT_TRUE(resolveRequests[0].notice.startsWith("Fehler bei der Suche in T2med: "))
        << resolveRequests[0].notice.toStdString();
}

} // namespace

namespace {

// Runs the hand-over with the program's own dialog service and no FHIR session in the context.
class PhoneHandOverRouteTest : public test::PhoneTest {
protected:
    void TearDown() override {
        // The actions refer to the controller that the base fixture destroys, so they have to go
        // first.
        actions.reset();
        screen.reset();
        PhoneTest::TearDown();
    }
    // Call it after withCore() and start(): it dereferences the controller and copies the database
    // pointer as it is at that moment.
    VarodozedActions& makeActions() {
        context.patientDb = patients.get();
        context.dialogs = &dialogs;
        screen = std::make_unique<QWidget>();
        actions = std::make_unique<VarodozedActions>(
            *controller, context, screen.get(),
            [this](const QString& text, core::ui::shell::MessageBar::Kind, int) { messages << text; });
        return *actions;
    }
    // The program's own dialog service: its dialogs open for real.
    core::ui::shell::QtDialogService dialogs{QDir::tempPath()};
    core::AppContext context{logger(core::kSystemModule)};
    std::unique_ptr<QWidget> screen;
    std::unique_ptr<VarodozedActions> actions;
    QStringList messages;
};

TEST_F(PhoneHandOverRouteTest, GdtAsksForAMissingNumberAndReportsTheOutcome) {
    withCore();
    const QString folder = QDir(m_paths.root()).filePath("gdt");
    test::runSync(core->update([folder](core::CoreSettings& s) { s.gdt_import_dir = folder; }));
    // The id "-" counts as missing, which is what makes the export ask. The file must exist before
    // start() loads the transcripts.
    writeTranscript("t.json", {{"patientId", "-"}, {"patientLastName", "Muster"}, {"text", "Hallo"}});
    start();
    VarodozedActions& a = makeActions();
    // The real dialog names the patient; cancelled, nothing is written.
    QCoro::Task<> exporting = a.exportToGdt("t.json");
    QDialog* prompt = test::openDialog("gdtIdDialog");
    ASSERT_TRUE(prompt);
    QStringList shown;
    for (const QLabel* label : prompt->findChildren<QLabel*>())
        shown << label->text();
    // The first name is missing, so the line ends right after the comma and space.
    EXPECT_FALSE(shown.filter(QRegularExpression("\nPatient: Muster, $")).isEmpty())
        << shown.join('|').toStdString();
    EXPECT_TRUE(test::press(prompt, "cancelButton"));
    test::runSync(std::move(exporting));
    // A cancelled export is silent: no file and no message either.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(messages.isEmpty());
    exporting = a.exportToGdt("t.json");
    prompt = test::openDialog("gdtIdDialog");
    ASSERT_TRUE(prompt);
    test::typeText(prompt->findChild<QLineEdit*>("gdtIdInput"), " 4711 ");
    EXPECT_TRUE(test::press(prompt, "exportButton"));
    test::runSync(std::move(exporting));
    // A single file also shows that the cancelled run left nothing behind later.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(readFile(QDir(folder).filePath(files[0]))
                    .contains("0133000"
                              "4711\r\n"));
    EXPECT_EQ(messages, QStringList{"Transkript erfolgreich an PVS gesendet."});
}

} // namespace
