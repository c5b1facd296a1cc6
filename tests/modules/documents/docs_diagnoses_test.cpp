/*
 * Drives the review of a document's proposed diagnoses against a fake practice system and checks
 * what reaches it. The fixture signs in, sets the replies and describes one document with three
 * diagnoses; an import test builds the dialog over it, calls importToT2med() and runs that
 * coroutine to its end. Results are read from two sides: the requests the fake recorded and the
 * messages caught by the context's notify callback. Replies have to be set before the import
 * starts.
 */
#include <QComboBox>
#include <QPushButton>

#include "core/module_theme.h"
#include "modules/documents/docs_test_support.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_diagnoses_dialog.h"
#include "platform/file_worker.h"
#include "support/accessible_names.h"
#include "support/fhir_paths.h"
#include "support/fhir_test_support.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/text_step.h"

namespace vexo::documents {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using Json = nlohmann::ordered_json;

using test::kRemovePath;

class DocsDiagnosesTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        signIn();
        m_docs = test::docsController(m_paths.paths(), logger("VexoDocs"));
        test::runSync(m_docs->initialize());
        // One entry is one matching patient, so the import goes on without asking. The innermost
        // braces make the pair, the next the object, the outermost the array; with one level fewer
        // "entry" would be an object instead of a list.
        const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}};
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Encounter"),
                        FakeReply::created("Encounter/ctx-1"));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Condition"), FakeReply::created({}));
        fake.setDefault("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));
        m_file.fileName = QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf");
        m_file.lastName = QStringLiteral("Muster");
        m_file.firstName = QStringLiteral("Anna");
        m_file.dob = QStringLiteral("01.02.1980");
        // Three paths through the import: the first has no relevance and gets the default, the
        // second carries one that is refused, the third brings a valid relevance and a location of
        // its own. The tests count on this number and order.
        m_file.diagnoses = Json::parse(R"([
            {"text":"Hypertonie","icd10":"I10.90"},
            {"text":"Asthma","icd10":"J45.9","relevanz":"chronisch","sicherheit":"V"},
            {"text":"Kreuzschmerz","icd10":"M54.5","relevanz":"akut","lokalisation":"L"}])");
        m_file.hasDiagnoses = true;
    }
    std::unique_ptr<DokuDiagnosesDialog> dialog(QWidget* parent = nullptr) {
        DokuActionContext context{logger(core::kSystemModule)};
        context.fhir = session.get();
        // The callback captures the fixture, which outlives the dialog because the tests hold the
        // dialog in a local. Both lists grow together, so one index belongs to one message.
        context.notify = [this](const QString& text, core::ui::shell::MessageBar::Kind kind, int ms) {
            m_messages << QPair<QString, core::ui::shell::MessageBar::Kind>(text, kind);
            m_durations << ms;
        };
        context.screen = &m_screen;
        context.dialogs = &m_dialogs;
        return std::make_unique<DokuDiagnosesDialog>(*m_docs, m_file, context, QStringLiteral("Anna"),
                                                     parent);
    }
    int conditions() const {
        return int(fake.requestsTo("POST", FakePracticeSystem::fhirPath("Condition")).size());
    }
    // One removal is one closed context, so the import tests expect exactly 1 however many
    // diagnoses were sent.
    int removals() const { return int(fake.requestsTo("POST", kRemovePath).size()); }

    QWidget m_screen;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<VexoDocsController> m_docs;
    DokuFile m_file;
    QList<QPair<QString, core::ui::shell::MessageBar::Kind>> m_messages;
    QList<int> m_durations;
    QStringList m_resolveTitles;
};

TEST_F(DocsDiagnosesTest, MissingChoicesStartWithTheirDefaults) {
    // A JSON null has to end up as empty text here; nlohmann throws when null is read as a string.
    const auto card = DokuDiagnosesDialog::cardOf(Json::parse(R"({"text":"x","icd10":null})"));
    EXPECT_EQ(card.sicherheit, "G");
    EXPECT_EQ(card.lokalisation, "ohne");
    EXPECT_EQ(card.relevanz, "dauerhaft");
    EXPECT_EQ(card.icd10, "");
}

// One relevance outside the three values fails alone: two Conditions, the orange list, the context closed.
TEST_F(DocsDiagnosesTest, ThreeSelectedOneChronicGivesTwoConditionsAndTheWarning) {
    auto d = dialog();
    // Each card has three drop-downs, so 0 and 3 are the same choice on the first and second card.
    // The unknown value shows as no choice (-1) but is kept, since the warning below quotes it.
    EXPECT_EQ(d->findChildren<QComboBox*>().at(0)->currentIndex(), 0);
    EXPECT_EQ(d->findChildren<QComboBox*>().at(3)->currentIndex(), -1); // "chronisch" is none of the options
    d->open();
    test::runSync(d->importToT2med());
    // 3 selected less 1 refused leaves 2: the refused diagnosis is never posted.
    EXPECT_EQ(conditions(), 2);
    EXPECT_EQ(removals(), 1);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.front().second, core::ui::shell::MessageBar::Kind::Warning);
    EXPECT_EQ(m_durations.front(), 10000);
    EXPECT_TRUE(m_messages.front().first.startsWith("2 Diagnose(n) übertragen. Nicht übernommen:\n\"Asthma\" "
                                                    "(J45.9): Ungültige T2med-Diagnose-Relevanz: chronisch"))
        << m_messages.front().first.toStdString();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    const auto bodies = fake.bodiesTo("POST", FakePracticeSystem::fhirPath("Condition"));
    EXPECT_EQ(bodies.size(), 2);
}

// Every card's controls are named for a screen reader, and on the reception screen at the largest
// text step the dialog fits: its cards scroll, its buttons stay in sight.
TEST_F(DocsDiagnosesTest, EveryControlIsNamedAndTheDialogFits) {
    // Declared before the dialog so that it is destroyed after it: the window is the dialog's
    // parent and would otherwise delete a child that the unique_ptr deletes again.
    test::ReceptionScreen reception;
    auto d = dialog(&reception.window());
    d->show();
    test::expectEveryControlNamed(*d);
    test::expectEveryDropDownLabelled(*d);
    test::expectFitsItsScreen(*d);
}

// "Verwerfen (Alle löschen)" removes every diagnosis of the document: its words are red.
TEST_F(DocsDiagnosesTest, DiscardingAllIsWrittenInRed) {
    const test::TextStep styled(0);
    auto d = dialog();
    d->show();
    auto* discard = d->findChild<QPushButton*>("discardButton");
    ASSERT_TRUE(discard);
    EXPECT_EQ(discard->palette().color(QPalette::ButtonText), core::StatusColours::standard().error);
}

TEST_F(DocsDiagnosesTest, NoneSelectedStillOpensAndClosesTheContext) {
    auto d = dialog();
    for (int i = 0; i < 3; ++i)
        d->setSelected(i, false);
    // An empty selection is no error: the import still runs through, reports 0 in the success text
    // and accepts the dialog.
    d->open();
    test::runSync(d->importToT2med());
    EXPECT_EQ(conditions(), 0);
    EXPECT_EQ(fake.requestsTo("POST", FakePracticeSystem::fhirPath("Encounter")).size(), 1);
    EXPECT_EQ(removals(), 1);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.front().first, "0 Diagnose(n) erfolgreich einzeln an T2med übertragen!");
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(DocsDiagnosesTest, CancelledResolveDialogKeepsTheReviewOpen) {
    // A Bundle without "entry" means no patient was found, which makes the import ask. It replaces
    // the fixture's reply for the same path.
    const Json empty = {{"resourceType", "Bundle"}};
    fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, empty));
    auto d = dialog();
    d->open();
    m_dialogs.real << QStringLiteral("patientResolveDialog");
    // The task starts at once and suspends while the resolve dialog is open, so the test can press
    // its button in between; runSync then waits for the rest.
    QCoro::Task<> importing = d->importToT2med();
    QDialog* resolve = test::openDialog(QStringLiteral("patientResolveDialog"));
    ASSERT_TRUE(resolve);
    m_resolveTitles << resolve->windowTitle();
    EXPECT_TRUE(test::press(resolve, QStringLiteral("resolveCancelButton")));
    test::runSync(std::move(importing));
    EXPECT_EQ(m_resolveTitles, QStringList{QStringLiteral("Patienten für Diagnoseimport wählen")});
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(m_messages.isEmpty());
    // The patient is settled before the context is opened, so cancelling leaves nothing to close.
    EXPECT_TRUE(fake.requestsTo("POST", FakePracticeSystem::fhirPath("Encounter")).isEmpty());
}

} // namespace
} // namespace vexo::documents
