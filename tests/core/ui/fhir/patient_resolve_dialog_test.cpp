/*
 * Drives the patient resolve dialog against a scripted practice system and checks what it shows,
 * which requests it sends and which patient it returns. A test first puts its replies on `fake`,
 * then builds the dialog, types into fields found by object name, and runs `search()` or clicks a
 * button. Replies for candidates handed in have to be in place before the dialog is built, since
 * reading their patient numbers starts without a further call. These reads end separately from the
 * search, so tests count `patientNumbersFetched` with a spy and wait for it through `reach`.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>

#include "core/ui/fhir/patient_resolve_dialog.h"
#include "support/fhir_test_support.h"
#include "support/no_icon_theme.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

using namespace vexo::fhir;
using namespace vexo::core::ui::fhir;
using namespace vexo::test;
using vexo::test::runSync;

namespace {

// Wraps the patients as a search reply. Starting from an explicit array keeps `entry` an array
// even for an empty list, which is how the tests script a search without hits.
Json bundle(const QList<Json>& patients) {
    Json entries = Json::array();
    for (const Json& p : patients)
        entries.push_back(Json{{"resource", p}});
    return Json{{"resourceType", "Bundle"}, {"entry", entries}};
}

// A patient whose number sits in the last of four identifiers, behind one of another system, one
// with an empty value and a plain string. Reading the number therefore has to go by the system and
// step over entries that are not objects; taking the first identifier would give "ctx".
Json numbered(const QString& id, const QString& number) {
    Json p = Json{{"resourceType", "Patient"}, {"id", id.toStdString()}};
    p["identifier"] = Json::array(
        {Json{{"system", "http://t2med/identifier/kontext"}, {"value", "ctx"}},
         Json{{"system", "x"}, {"value", ""}}, Json("odd"),
         Json{{"system", "http://t2med/identifier/patientennummer"}, {"value", number.toStdString()}}});
    p["name"] = Json::array({Json{{"family", "Muster"}, {"given", {"Anna"}}}});
    return p;
}

// Waits until the spy has seen `count` signals in all; one may have come before the wait began.
bool reach(QSignalSpy& spy, int count) {
    // The count is tested again after each wait because `wait()` returns on the next emission, and
    // two may be needed. A count already reached returns at once; calling `wait()` then would sit
    // until its timeout for a signal that has already come.
    while (spy.count() < count)
        if (!spy.wait())
            return false;
    return true;
}

class PatientResolveDialogTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        // Set after the base class's setup and before a test builds its dialog, so the token is
        // there for the first request.
        settings.accessToken = QStringLiteral("tok");
    }
    // Ownership goes to the test, which lets it destroy the dialog at a chosen moment, even while
    // a search is still running. Without an argument the dialog opens with no candidates and empty
    // values.
    std::unique_ptr<PatientResolveDialog> dialog(PatientResolveRequest request = {}) {
        return std::make_unique<PatientResolveDialog>(*session, std::move(request));
    }
    // Uses EXPECT because gtest's fatal assertions need a function returning void. A wrong object
    // name is thus reported by that name before the caller uses the null pointer.
    template <typename T> static T* child(QWidget& w, const char* name) {
        T* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void type(QWidget& w, const char* name, const QString& text) {
        vexo::test::typeText(child<QLineEdit>(w, name), text);
    }
    const QString patientPath = FakePracticeSystem::fhirPath("Patient");
};

// Placeholders are cleared on an exact match: "Unbekannt" and "-" open as empty fields, while "
// Unbekannt" with its leading space is kept as typed. A stored date with a time,
// "1980-05-01T10:30:00", is shown as "01.05.1980"; a date already in that form stays.
TEST_F(PatientResolveDialogTest, FieldsOpenWithTheCallersValuesCleaned) {
    struct Case {
        QString family, birth, number;
        QString shownFamily, shownBirth, shownNumber;
    } cases[] = {
        {"Unbekannt", "-", "-", "", "", ""},
        {"Meier", "1980-05-01T10:30:00", "4711", "Meier", "01.05.1980", "4711"},
        {" Unbekannt", " ", "47-11", " Unbekannt", "", "47-11"},
        {"Meier", "01.05.1980", "", "Meier", "01.05.1980", ""},
    };
    for (const Case& c : cases) {
        // The request is filled by position: birth date, first name, candidates, family name,
        // number, window title, failure text. The birth date comes first and the family name after
        // the candidates, so swapped strings would still compile.
        auto d = dialog({c.birth, "Anna", {}, c.family, c.number, "Kein Treffer: Bitte anpassen", {}});
        EXPECT_EQ(child<QLineEdit>(*d, "resolveFamilyField")->text(), c.shownFamily)
            << c.family.toStdString();
        EXPECT_EQ(child<QLineEdit>(*d, "resolveGivenField")->text(), "Anna");
        EXPECT_EQ(child<QLineEdit>(*d, "resolveBirthDateField")->text(), c.shownBirth)
            << c.birth.toStdString();
        EXPECT_EQ(child<QLineEdit>(*d, "resolveNumberField")->text(), c.shownNumber);
        EXPECT_EQ(d->windowTitle(), "Kein Treffer: Bitte anpassen");
    }
    // Opening without candidates sends nothing; there is no number to read and no search starts by
    // itself.
    EXPECT_TRUE(fake.requests.isEmpty());
}

// A caller whose search failed says so in the title and shows the reason in red at once; a search
// from the dialog that runs takes the red away.
TEST_F(PatientResolveDialogTest, ACallersFailedSearchIsShownAsSuchFromTheStart) {
    // With no failure text the hit count picks the title: 0 asks to adjust the values, 2 asks to
    // choose. The third call below passes 0 together with a failure, and the failure decides.
    EXPECT_EQ(resolveTitle(0, {}), "Kein Treffer: Bitte anpassen");
    EXPECT_EQ(resolveTitle(2, {}), "Mehrere Treffer: Bitte wählen");
    const QString failure = QStringLiteral("Verbindung abgelehnt");
    auto d = dialog({"", "Anna", {}, "Muster", "", resolveTitle(0, failure), failure});
    EXPECT_EQ(d->windowTitle(), "Praxissystem nicht erreichbar: Bitte anpassen");
    auto* notice = child<QLabel>(*d, "resolveNotice");
    EXPECT_EQ(notice->text(), "Fehler bei der Suche in T2med: Verbindung abgelehnt");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->property("role").toString(), "error");
    // An empty bundle is a search that worked but found nobody, so the notice changes both its
    // text and its role from "error" to "card".
    fake.enqueue("GET", patientPath, FakeReply::json(200, bundle({})));
    runSync(d->search());
    EXPECT_EQ(notice->text(), "Kein passender Patient in T2med gefunden.");
    EXPECT_EQ(notice->property("role").toString(), "card");
}

// Shows how a line is put together: "r1" is in the number table and gets 55, "r2" is not and falls
// back to its resource id. A birth date of "-" or a blank drops the whole (*...) part, and an
// empty first name leaves the comma followed by two spaces.
TEST(PatientResolveLine, Table) {
    const QHash<QString, QString> numbers{{"r1", "55"}};
    struct Case {
        FhirLookupPatient patient;
        QString line;
    } cases[] = {
        {{"r1", "", "Muster", "Anna Maria", "1980-05-01"}, "Muster, Anna Maria (*01.05.1980) [ID: 55]"},
        {{"r2", "", "Muster", "Anna", "-"}, "Muster, Anna [ID: r2]"},
        {{"r2", "", "Muster", "", " "}, "Muster,  [ID: r2]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatientResolveDialog::candidateLine(c.patient, numbers), c.line);
}

// A single candidate comes preselected, and a selected line takes precedence over the fields: the
// typed 999 is neither searched for nor returned. The result is compared with the candidate as
// passed in, whose number is empty, although its line shows the fetched 55.
TEST_F(PatientResolveDialogTest, OneCandidateIsSelectedAndReturnedWhateverTheFields) {
    const FhirLookupPatient only{"r1", "", "Muster", "Anna", "1980-05-01"};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/r1"),
                 FakeReply::json(200, numbered("r1", "55")));
    auto d = dialog({"", "", {only}, "", "", "Mehrere Treffer: Bitte wählen", {}});
    // Attached after the constructor has started the read. That is early enough because the signal
    // comes later, out of the event loop.
    QSignalSpy fetched(d.get(), &PatientResolveDialog::patientNumbersFetched);
    ASSERT_TRUE(reach(fetched, 1));
    EXPECT_EQ(d->candidateLines(), QStringList{"Muster, Anna (*01.05.1980) [ID: 55]"});
    EXPECT_TRUE(child<QPushButton>(*d, "resolveCandidate0")->isChecked());
    EXPECT_FALSE(child<QPushButton>(*d, "resolveCandidate0")->icon().isNull());
    type(*d, "resolveNumberField", "999");
    child<QPushButton>(*d, "resolveManualButton")->click();
    EXPECT_EQ(d->result(), std::optional<FhirLookupPatient>(only));
    EXPECT_EQ(fake.requestsTo("GET", patientPath).size(), 0);
}

// With two candidates none is preselected, and a click on a line closes the choice without the
// manual button. The number reads are answered with 404, which must not keep a candidate from
// being chosen.
TEST_F(PatientResolveDialogTest, ClickingALineReturnsThatCandidate) {
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/a"), FakeReply::outcome(404, "weg"));
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/b"), FakeReply::outcome(404, "weg"));
    const FhirLookupPatient a{"a", "", "A", "", ""}, b{"b", "", "B", "", ""};
    // Each line draws its mark without a desktop icon theme.
    const NoIconTheme noTheme;
    // Built while `noTheme` is in force, and destroyed before it because it is declared later.
    auto d = dialog({"", "", {a, b}, "", "", "t", {}});
    EXPECT_FALSE(child<QPushButton>(*d, "resolveCandidate0")->isChecked());
    EXPECT_FALSE(child<QPushButton>(*d, "resolveCandidate0")->icon().pixmap(16, 16).isNull());
    child<QPushButton>(*d, "resolveCandidate1")->click();
    EXPECT_EQ(d->result(), std::optional<FhirLookupPatient>(b));
}

// A typed number is tried in two ways: as an identifier search and as a direct read of Patient/77.
// Hits are merged by resource id. When the direct read gives id "77" beside the search's "1" there
// are two lines; when it gives "1" as well, one line remains.
TEST_F(PatientResolveDialogTest, SearchWithANumberThatIsAlsoAResourceIdListsThatPatientOnce) {
    for (const QString& direct : {QStringLiteral("77"), QStringLiteral("1")}) {
        // Both rounds share one fake, and the check for exactly one search would otherwise count
        // the first round's request too.
        fake.requests.clear();
        fake.enqueue("GET", patientPath, FakeReply::json(200, bundle({numbered("1", "77")})));
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient/77"),
                     FakeReply::json(200, numbered(direct, "x")));
        // The queued replies above serve the search and the direct read; these defaults answer
        // further reads of the same paths, such as those for the candidates' numbers.
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/1"),
                        FakeReply::json(200, numbered("1", "77")));
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/77"), FakeReply::outcome(404, "weg"));
        auto d = dialog();
        type(*d, "resolveNumberField", " 77 ");
        QSignalSpy fetched(d.get(), &PatientResolveDialog::patientNumbersFetched);
        runSync(d->search());
        ASSERT_TRUE(reach(fetched, 1));
        const auto searches = fake.requestsTo("GET", patientPath);
        ASSERT_EQ(searches.size(), 1);
        // Typed as " 77 " but sent as "77": the number is trimmed before it goes into the query.
        EXPECT_EQ(searches[0].query.queryItemValue("identifier"), "77");
        EXPECT_EQ(d->candidateLines().size(), direct == "1" ? 1 : 2) << direct.toStdString();
        EXPECT_TRUE(d->notice().isEmpty());
        EXPECT_FALSE(d->isSearching());
    }
}

TEST_F(PatientResolveDialogTest, NothingFoundShowsTheNoticeAndManualEntryChecksTheNumberFirst) {
    // A default instead of a queued reply, because this path is asked twice: by the explicit
    // search and again by the manual button.
    fake.setDefault("GET", patientPath, FakeReply::json(200, bundle({})));
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient/4711"), FakeReply::outcome(404, "weg"));
    auto d = dialog({"", "", {}, "Meier", "", "t", {}});
    child<QPushButton>(*d, "resolveManualButton")->click(); // no number, no selection: nothing happens
    EXPECT_FALSE(d->result().has_value());
    EXPECT_TRUE(fake.requests.isEmpty());

    type(*d, "resolveNumberField", " 4711 ");
    type(*d, "resolveBirthDateField", " 01.05.1980 ");
    runSync(d->search());
    EXPECT_EQ(d->notice(), "Kein passender Patient in T2med gefunden.");
    EXPECT_TRUE(d->candidateLines().isEmpty());

    // The button looks the number up before it closes the dialog, so the result is there only once
    // `finished` has come.
    QSignalSpy done(d.get(), &QDialog::finished);
    child<QPushButton>(*d, "resolveManualButton")->click();
    ASSERT_TRUE(reach(done, 1));
    // For an unknown number the patient is built from the fields, with the number as both id and
    // patient number. The birth date is trimmed but keeps the typed form "01.05.1980"; it is not
    // turned into an ISO date.
    EXPECT_EQ(d->result(), std::optional<FhirLookupPatient>({"4711", "4711", "Meier", "", "01.05.1980"}));
    const auto searches = fake.requestsTo("GET", patientPath);
    ASSERT_EQ(searches.size(), 2);
    // Index 1 is the manual button's own lookup; index 0 belongs to the search run before it.
    EXPECT_EQ(searches[1].query.queryItemValue("identifier"), "4711");
}

// The counterpart to manual entry of an unknown number: here the lookup finds a patient, and that
// patient's own id "r9" is returned instead of the typed 4711 standing in as the id.
TEST_F(PatientResolveDialogTest, ATypedNumberKnownToThePracticeSystemReturnsThatPatient) {
    fake.enqueue("GET", patientPath, FakeReply::json(200, bundle({numbered("r9", "4711")})));
    auto d = dialog();
    type(*d, "resolveNumberField", "4711");
    QSignalSpy done(d.get(), &QDialog::finished);
    child<QPushButton>(*d, "resolveManualButton")->click();
    ASSERT_TRUE(reach(done, 1));
    ASSERT_TRUE(d->result().has_value());
    EXPECT_EQ(d->result()->id, "r9");
    EXPECT_EQ(d->result()->patientNumber, "4711");
}

// The failure ends up in the notice and `search()` still completes. The text is checked at its
// start and its end; the part between, after "für ", is left open.
TEST_F(PatientResolveDialogTest, ASearchFailureIsShownAndTheDialogStaysUsable) {
    fake.enqueue("GET", patientPath, FakeReply::outcome(500, "kaputt"));
    auto d = dialog();
    type(*d, "resolveFamilyField", "Meier");
    runSync(d->search());
    EXPECT_TRUE(d->notice().startsWith("Fehler bei der Suche in T2med: T2med FHIR 500 für "))
        << d->notice().toStdString();
    EXPECT_TRUE(d->notice().endsWith(": kaputt"));
    EXPECT_TRUE(child<QPushButton>(*d, "resolveSearchButton")->isEnabled());
}

TEST_F(PatientResolveDialogTest, ThirteenHitsGetTwelveNumberReads) {
    QList<Json> hits;
    for (int i = 1; i <= 13; ++i) {
        hits << patient(QString::number(i));
        fake.setDefault("GET", FakePracticeSystem::fhirPath(QStringLiteral("Patient/%1").arg(i)),
                        FakeReply::json(200, numbered(QString::number(i), QStringLiteral("N%1").arg(i))));
    }
    fake.enqueue("GET", patientPath, FakeReply::json(200, bundle(hits)));
    fake.enqueue("GET", patientPath, FakeReply::json(200, bundle(hits)));
    auto d = dialog();
    type(*d, "resolveFamilyField", "Muster");
    QSignalSpy fetched(d.get(), &PatientResolveDialog::patientNumbersFetched);
    runSync(d->search());
    ASSERT_TRUE(reach(fetched, 1));
    const QStringList lines = d->candidateLines();
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "Muster, Anna [ID: N1]");
    EXPECT_EQ(lines[11], "Muster, Anna [ID: N12]");
    EXPECT_EQ(lines[12], "Muster, Anna [ID: 13]");
    EXPECT_EQ(fake.requests.size(), 13);
    EXPECT_EQ(fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/13")).size(), 0);

    // The numbers are kept for the dialog's life: a second search reads none again.
    runSync(d->search());
    // The total is 2 because the signal also comes for a round that had nothing to read. The
    // request count grows by the search alone, from 13 to 14.
    ASSERT_TRUE(reach(fetched, 2));
    EXPECT_EQ(fake.requests.size(), 14);
    EXPECT_EQ(d->candidateLines()[0], "Muster, Anna [ID: N1]");
}

TEST_F(PatientResolveDialogTest, ANewSearchStopsThePreviousNumberFetch) {
    QList<FhirLookupPatient> given;
    for (int i = 1; i <= 3; ++i) {
        given << FhirLookupPatient{QString::number(i), "", "Muster", "Anna", ""};
        fake.setDefault("GET", FakePracticeSystem::fhirPath(QStringLiteral("Patient/%1").arg(i)),
                        FakeReply::json(200, numbered(QString::number(i), "N"), "application/fhir+json", 20));
    }
    fake.enqueue("GET", patientPath, FakeReply::json(200, bundle({})));
    auto d = dialog({"", "", given, "", "", "t", {}});
    QSignalSpy fetched(d.get(), &PatientResolveDialog::patientNumbersFetched);
    // The read of Patient/1 may already be under way at this point, so nothing is claimed about it
    // below. Patient/2 and Patient/3 must not be asked for any more.
    runSync(d->search()); // supersedes the fetch of the passed candidates
    ASSERT_TRUE(reach(fetched, 1));
    EXPECT_EQ(fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/2")).size(), 0);
    EXPECT_EQ(fake.requestsTo("GET", FakePracticeSystem::fhirPath("Patient/3")).size(), 0);
}

TEST_F(PatientResolveDialogTest, ClosingWhileASearchRunsDropsItsResult) {
    fake.enqueue("GET", patientPath,
                 FakeReply::json(200, bundle({patient("1")}), "application/fhir+json", 30));
    auto d = dialog();
    type(*d, "resolveFamilyField", "Muster");
    // The task is kept so that it can be run to its end after the dialog is destroyed; whatever
    // the search does on resuming must not touch the dialog.
    QCoro::Task<> running = d->search();
    d.reset();
    runSync(std::move(running));
    EXPECT_EQ(fake.requests.size(), 1); // no number read for a dialog that is gone
}

TEST_F(PatientResolveDialogTest, ShowReturnsNothingOnCancel) {
    QWidget parent;
    auto shown = showFhirPatientResolveDialog(&parent, *session, {"", "", {}, "", "", "t", {}});
    // The function hands back only a task, so the test finds the dialog through its parent.
    // Cancelling then completes that task with an empty optional.
    auto* d = parent.findChild<PatientResolveDialog*>(QStringLiteral("patientResolveDialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    child<QPushButton>(*d, "resolveCancelButton")->click();
    EXPECT_FALSE(runSync(std::move(shown)).has_value());
}

} // namespace
