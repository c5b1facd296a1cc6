/*
 * Checks how a caller's phone number gets into a patient's FHIR telecom list, in three layers that
 * build on each other. The lowest turns stored entries into German category labels and writes a
 * number over an entry or into a new one. Above it, the dialog is driven through its widgets,
 * found by object name, and its result holds the changed patient. The top layer runs the whole
 * coroutine against a fake FHIR server and a real local patient database: read the patient,
 * prompt, write it back with its version, then update the local record.
 */
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include "core/database/patient_db_controller.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "modules/phone/phone_categories.h"
#include "modules/phone/phone_test_support.h"
#include "modules/phone/ui/phone_update_dialog.h"
#include "modules/phone/ui/varodozed_actions.h"
#include "modules/phone/varodozed_controller.h"
#include "support/fhir_test_support.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

using namespace vexo;
using phone::PhoneCategories;
using phone::Transcript;
using phone::ui::PhoneUpdateDialog;
using phone::ui::VarodozedActions;
using Json = nlohmann::ordered_json;

namespace {

// Builds one telecom entry for both input and expected values. A null use or category leaves its
// key out instead of storing null. The keys go in as system, value, use, extension; ordered_json
// keeps that order and compares by it, so adding them in another order would make equal entries
// differ.
Json entry(const char* system, const char* value, const char* use = nullptr, const char* category = nullptr,
           const char* key = "valueString") {
    Json e = {{"system", system}, {"value", value}};
    if (use)
        e["use"] = use;
    if (category)
        e["extension"] = Json::array({Json{{"url", PhoneCategories::kCategoryExtension}, {key, category}}});
    return e;
}

// A category text in the extension goes before the entry's use: use "temp" with "Urlaub" shows
// "Urlaub". Known texts are matched regardless of case and may show under another label, as
// "Dienstlich" shows "Arbeit". Without an extension the plain use is shown, and with neither the
// fallback text.
TEST(PhoneCategories, DisplayCategory) {
    const QList<QPair<Json, QString>> cases = {
        {entry("phone", "1", "home"), "home"},
        {entry("phone", "1", "home", "festnetz privat"), "Festnetz privat"},
        {entry("phone", "1", "home", "Privat"), "Privat"},
        {entry("phone", "1", "work", "Dienstlich"), "Arbeit"},
        {entry("fax", "1", nullptr, "Fax"), "Fax"},
        {entry("phone", "1", "mobile", "Mobil", "valueCode"), "Mobil"},
        {entry("phone", "1", "temp", "Urlaub"), "Urlaub"},
        {entry("phone", "1"), "Unbekannte Kategorie"},
    };
    for (const auto& [e, label] : cases)
        EXPECT_EQ(PhoneCategories::displayCategory(e), label) << e.dump();
}

// A position of 0 or more is an index into telecom, and -1 asks for a new entry. The input is
// const and the changed document is returned, so each case below starts again from the same two
// entries.
TEST(PhoneCategories, NumberGoesOverAnEntryOrIntoANewOne) {
    const Json one = {{"resourceType", "Patient"},
                      {"telecom", {entry("email", "a@b.de"), entry("phone", "111", "home", "Privat")}},
                      {"meta", {{"versionId", "3"}}}};
    // Over the entry: only its value changes; every other key and entry stays.
    Json changed = PhoneCategories::withNumber(one, "999", 1, "Mobil");
    // Comparing the dumped text also pins the key order. The label "Mobil" passed here has no
    // effect: an overwritten entry keeps its use "home" and its category "Privat".
    EXPECT_EQ(changed.dump(), R"({"resourceType":"Patient","telecom":[{"system":"email","value":"a@b.de"},)"
                              R"({"system":"phone","value":"999","use":"home","extension":[{"url":")" +
                                  std::string(PhoneCategories::kCategoryExtension) +
                                  R"(","valueString":"Privat"}]}],"meta":{"versionId":"3"}})");
    struct Case {
        const char* label;
        Json added;
    };
    const Case cases[] = {
        {"Mobil", entry("phone", "999", "mobile", "Mobil")},
        {"Arbeit", entry("phone", "999", "work", "Dienstlich")},
        {"Fax", entry("fax", "999", nullptr, "Fax")},
        {"Fax privat", entry("fax", "999", "home", "Fax privat")},
    };
    for (const Case& c : cases) {
        changed = PhoneCategories::withNumber(one, "999", -1, c.label);
        // The two original entries plus the new one make three, so the new entry sits at index 2.
        // The label picks system, use and category text together: "Fax" gives system fax and no
        // use at all.
        ASSERT_EQ(changed["telecom"].size(), 3u) << c.label;
        EXPECT_EQ(changed["telecom"][2], c.added) << c.label;
    }
    const Json none = {{"resourceType", "Patient"}};
    // A patient without a telecom key gets the array created along with its first entry.
    EXPECT_EQ(PhoneCategories::withNumber(none, "999", -1, "Mobil")["telecom"],
              Json::array({entry("phone", "999", "mobile", "Mobil")}));
    // A label that is not in the table adds no entry, yet the result still has an empty telecom
    // array.
    EXPECT_EQ(PhoneCategories::withNumber(none, "999", -1, "Unbekannt")["telecom"], Json::array());
}

TEST(PhoneUpdateDialog, PreselectsTheOnlyNumberAndSkipsMailAndSms) {
    const Json patient = {
        {"telecom", {entry("email", "a@b.de"), entry("sms", "1"), entry("phone", "111", "home")}}};
    PhoneUpdateDialog dialog(patient, "0171 222");
    ASSERT_EQ(dialog.existing().size(), 1);
    // The position counts in the full telecom array, not among the numbers offered: mail is 0, sms
    // is 1, so the phone is 2. The radio button's object name carries the same index, and saving
    // writes to it.
    EXPECT_EQ(dialog.existing()[0].position, 2);
    EXPECT_EQ(dialog.existing()[0].category, "home");
    EXPECT_EQ(dialog.selectedPosition(), 2);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("existingPhone2")->isChecked());
    // The dialog has not been shown, so isVisible would be false for every child. isVisibleTo
    // tells whether the widget would appear along with the dialog.
    EXPECT_FALSE(dialog.findChild<QWidget*>("categoryChoice")->isVisibleTo(&dialog));
    dialog.findChild<QPushButton*>("saveButton")->click();
    ASSERT_TRUE(dialog.result());
    EXPECT_EQ(dialog.result()->number, "0171 222");
    EXPECT_EQ(dialog.result()->patient["telecom"][2], entry("phone", "0171 222", "home"));
    EXPECT_EQ(dialog.result()->patient["telecom"][0], entry("email", "a@b.de"));
}

// With two candidates neither is preselected, so a careless save cannot overwrite the wrong one. A
// fax number counts as a candidate too, unlike mail and sms.
TEST(PhoneUpdateDialog, TwoNumbersOfferANewMobileEntry) {
    const Json patient = {{"telecom", {entry("phone", "1"), entry("fax", "2")}}};
    PhoneUpdateDialog dialog(patient, "0171 222");
    EXPECT_EQ(dialog.selectedPosition(), -1);
    EXPECT_EQ(dialog.selectedCategory(), "Mobil");
    auto* category = dialog.findChild<QComboBox*>("categoryChoice");
    EXPECT_EQ(category->count(), PhoneCategories::table().size());
    category->setCurrentText("Arbeit");
    // The typed text replaces the offered number, and the spaces around it are trimmed before
    // saving. The choice "Arbeit" is stored as use "work" with the text "Dienstlich".
    test::typeText(dialog.findChild<QLineEdit*>("phoneInput"), "  0171 333 ");
    dialog.save();
    ASSERT_TRUE(dialog.result());
    EXPECT_EQ(dialog.result()->patient["telecom"][2], entry("phone", "0171 333", "work", "Dienstlich"));
}

TEST(PhoneUpdateDialog, TheNewEntryChoiceShowsAsSelected) {
    const Json patient = {{"telecom", {entry("phone", "1"), entry("fax", "2")}}};
    PhoneUpdateDialog dialog(patient, "0171 222");
    dialog.show();
    auto* addNew = dialog.findChild<QRadioButton*>("newPhoneChoice");
    auto* first = dialog.findChild<QRadioButton*>("existingPhone0");
    auto* category = dialog.findChild<QWidget*>("categoryChoice");
    EXPECT_TRUE(addNew->isChecked());
    EXPECT_TRUE(category->isVisibleTo(&dialog));
    // The click lands 8 pixels from the left edge, on the button's indicator. The default target
    // is the widget's centre, which in a wide layout can lie past the label, where a radio button
    // does not react.
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(8, first->height() / 2));
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(addNew->isChecked());
    EXPECT_EQ(dialog.selectedPosition(), 0);
    EXPECT_FALSE(category->isVisibleTo(&dialog));
    // Going back to the new entry must clear the existing one and bring the category choice back,
    // since only a new entry needs a category.
    QTest::mouseClick(addNew, Qt::LeftButton, {}, QPoint(8, addNew->height() / 2));
    EXPECT_TRUE(addNew->isChecked());
    EXPECT_FALSE(first->isChecked());
    EXPECT_EQ(dialog.selectedPosition(), -1);
    EXPECT_TRUE(category->isVisibleTo(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(dialog.result());
    EXPECT_EQ(dialog.result()->patient["telecom"].size(), 3u);
    EXPECT_EQ(dialog.result()->patient["telecom"][2], entry("phone", "0171 222", "mobile", "Mobil"));
}

TEST(PhoneUpdateDialog, NoNumbersAndAnEmptyInput) {
    PhoneUpdateDialog dialog(Json{{"resourceType", "Patient"}}, "");
    EXPECT_TRUE(dialog.findChild<QLabel*>("noPhonesLabel"));
    // Saving an empty number leaves the result unset, so a caller can tell it from a completed
    // save.
    dialog.save();
    EXPECT_FALSE(dialog.result());
    EXPECT_EQ(dialog.result(), std::nullopt);
}

// Joins the fake FHIR session to a local database holding patient 4711 with phone 030 111, while
// the transcript reports 0171 999. Tests queue the server replies first, then call update.
class PhoneNumberUpdateTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        settings.accessToken = QStringLiteral("tok");
        patients = std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        test::runSync(patients->init(QString()));
        // The coroutines are run to their end here, so the record exists before the objects below
        // use the database.
        test::runSync(patients->savePatient({"4711", "Anna", "Muster", "1970-01-01", "030 111", ""}));
        controller = std::make_unique<phone::VarodozedController>(
            m_paths.paths(), std::make_shared<platform::FileWorker>(),
            std::make_shared<platform::SystemClock>(), logger("Varodozed"), urls);
        context.fhir = session.get();
        context.patientDb = patients.get();
        context.dialogs = &dialogs;
        screen = std::make_unique<QWidget>();
        actions = std::make_unique<VarodozedActions>(
            *controller, context, screen.get(),
            [this](const QString& text, core::ui::shell::MessageBar::Kind, int ms) {
                // Text and display time are joined as "text|ms", so one string comparison checks
                // both.
                messages << text + "|" + QString::number(ms);
            });
        transcript.id = "t.json";
        transcript.patientId = "4711";
        transcript.patientPhoneNumber = "0171 999";
        transcript.phoneMismatch = true;
        transcript.databasePhone = "030 111";
        resource = patient("p-1");
        resource["identifier"] = Json::array({Json{{"system", "urn:pvs"}, {"value", "4711"}}});
        // This version comes back in the If-Match header of the write, as W/"7".
        resource["meta"] = {{"versionId", "7"}};
    }
    // The actions go first because they were given the controller, the context and the screen. The
    // context holds plain pointers to the database and the session, so both must outlive the
    // actions, and the base class is torn down last.
    void TearDown() override {
        actions.reset();
        screen.reset();
        controller.reset();
        patients.reset();
        FhirFakeTest::TearDown();
    }
    fhir::FhirPatient chosen(const QString& number = QStringLiteral("4711")) const {
        fhir::FhirPatient p;
        p.id = "p-1";
        p.patientNumber = number;
        return p;
    }
    // The number update for the chosen patient; when the real dialog opens, notes the number it offers
    // and saves `promptNumber` as a new mobile number, or skips without one.
    bool update(const fhir::FhirPatient& patient) {
        // The task starts here and waits while the dialog is open. If it ends without one, as when
        // the patient cannot be read, the pointer is null and the block is passed over; the last
        // line then collects the result either way.
        QCoro::Task<bool> updating = actions->promptAndUpdatePhone(transcript, patient);
        if (QDialog* prompt = test::dialogOrEnd(updating, "phoneUpdateDialog")) {
            auto* input = prompt->findChild<QLineEdit*>("phoneInput");
            prompted = input->text();
            if (promptNumber) {
                test::typeText(input, *promptNumber);
                // Chosen explicitly, so the outcome does not depend on which choice the dialog
                // preselects for the patient's existing numbers.
                prompt->findChild<QRadioButton*>("newPhoneChoice")->click();
                prompt->findChild<QComboBox*>("categoryChoice")->setCurrentText("Mobil");
                EXPECT_TRUE(test::press(prompt, "saveButton"));
            } else {
                EXPECT_TRUE(test::press(prompt, "skipButton"));
            }
        }
        return test::runSync(std::move(updating));
    }
    QString storedPhone() const {
        for (const core::Patient& p : patients->patients())
            if (p.id == "4711")
                return p.phone;
        return {};
    }

    std::unique_ptr<core::PatientDbController> patients;
    test::FakeUrlLauncher urls;
    std::unique_ptr<phone::VarodozedController> controller;
    // The program's own dialog service: its dialogs open for real.
    core::ui::shell::QtDialogService dialogs{QDir::tempPath()};
    core::AppContext context{logger(core::kSystemModule)};
    std::unique_ptr<QWidget> screen;
    std::unique_ptr<VarodozedActions> actions;
    Transcript transcript;
    Json resource;
    QStringList messages;
    QString prompted;
    // Resetting this makes update press the skip button instead of saving.
    std::optional<QString> promptNumber = QStringLiteral("0171 999 0");
};

TEST_F(PhoneNumberUpdateTest, WritesThePatientBackAndThenTheLocalRecordWithTheEditedNumber) {
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    fake.enqueue("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    EXPECT_TRUE(update(chosen()));
    EXPECT_EQ(prompted, "0171 999");
    const auto puts = fake.requestsTo("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1"));
    ASSERT_EQ(puts.size(), 1);
    // The version is sent with the write, so the server can refuse it if the patient has changed
    // since it was read.
    EXPECT_EQ(puts[0].header("if-match"), "W/\"7\"");
    const Json sent = Json::parse(puts[0].body.toStdString());
    // The sent number is the edited one, not the 0171 999 that was offered, and it stands last
    // because new entries are appended.
    EXPECT_EQ(sent["telecom"].back(), entry("phone", "0171 999 0", "mobile", "Mobil"));
    EXPECT_EQ(storedPhone(), "0171 999 0");
    EXPECT_EQ(messages, QStringList{"Telefonnummer erfolgreich aktualisiert!|4000"});
}

// The server write succeeds and the update counts as done, but the chosen patient's number 9999
// does not match the local record 4711, which keeps its phone.
TEST_F(PhoneNumberUpdateTest, ALocalPatientOfAnotherNumberStaysAsItIs) {
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    fake.enqueue("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    EXPECT_TRUE(update(chosen("9999")));
    EXPECT_EQ(storedPhone(), "030 111");
}

TEST_F(PhoneNumberUpdateTest, AChangedResourceGivesTheSaveMessageForEightSeconds) {
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    // Status 412 means the If-Match version no longer fits. The local record is written only after
    // the server accepts, so it stays at 030 111.
    fake.enqueue("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::outcome(412, "Version veraltet"));
    EXPECT_FALSE(update(chosen()));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Fehler beim Speichern in T2med: ")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith("|8000"));
    EXPECT_EQ(storedPhone(), "030 111");
}

TEST_F(PhoneNumberUpdateTest, AnUnreadablePatientOrASkipWritesNothing) {
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::outcome(404, "weg"));
    EXPECT_FALSE(update(chosen()));
    EXPECT_EQ(messages, QStringList{"Fehler: Patient konnte nicht aus T2med geladen werden.|4000"});
    fake.enqueue("GET", test::FakePracticeSystem::fhirPath("Patient/p-1"),
                 test::FakeReply::json(200, resource));
    // The second round reads the patient successfully and opens the dialog, then skips. The final
    // check covers both rounds: neither sent a PUT.
    promptNumber.reset();
    EXPECT_FALSE(update(chosen()));
    EXPECT_TRUE(fake.requestsTo("PUT", test::FakePracticeSystem::fhirPath("Patient/p-1")).isEmpty());
}

} // namespace
