/*
 * Drives the forms screen on a real controller and checks what it shows and which target a tapped
 * template ends at. The fixture points the module at a config folder in the test's own directory
 * before it builds the screen. A tap then goes through startForm, or through real mouse and key
 * events, past "Ziel auswählen" when two remote tablets are configured, and into a job whose
 * patient, PC-only flag and tablet are recorded in m_run. Jobs run asynchronously, so the tests
 * wait on that record or on requests().isProcessing() before they look at a result.
 */
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include "core/detach.h"
#include "core/ui/shell/message_bar.h"
#include "modules/forms/form_jobs_fixture.h"
#include "modules/forms/tablet/tablet_device.h"
#include "modules/forms/ui/forms_screen.h"
#include "modules/forms/ui/screen_run_context.h"
#include "support/accessible_names.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

namespace vexo::forms {
namespace {

class FormsScreenTest : public FormJobsTest {
protected:
    // The base runs first because the screen is built on its controller. The config path has to be
    // set before the screen exists, so that nothing is looked up in another folder.
    void SetUp() override {
        FormJobsTest::SetUp();
        m_forms.vexoformsConfigPath = m_dir.filePath(QStringLiteral("config"));
        m_view = std::make_unique<ui::FormsScreen>(*m_controller, m_dialogs);
        // isVisible() of a child is false while its window is hidden, so the visibility checks
        // below need the screen shown.
        m_view->show();
    }
    void TearDown() override {
        // The screen was built on the controller and the dialogs, so it goes before the base takes
        // its own state down.
        m_view.reset();
        FormJobsTest::TearDown();
    }

    // Takes a JSON array and replaces config.json as a whole. No reload is requested here: a test
    // that calls this before a tap relies on the tap to see the new list.
    void writeTablets(const QByteArray& tablets) {
        writeFile(QDir(m_forms.vexoformsConfigPath).filePath(QStringLiteral("config.json")),
                  "{\"tablets\": " + tablets + "}");
    }

    // Taps a template and waits for the job it starts (or for the choice that starts none).
    void tap() {
        // The count is taken before the tap, since the job may already have started, or even
        // ended, when startForm returns.
        const qsizetype before = m_run.patients.size();
        test::runSync(m_view->startForm(QStringLiteral("Anamnese")));
        // A cancelled choice adds no patient, so an idle controller has to end this wait as well;
        // waiting for a new patient alone would time out in that case.
        EXPECT_TRUE(test::waitUntil([&]() {
            return m_run.patients.size() > before || !m_controller->requests().isProcessing();
        })) << "the tapped template's job or the choice it asks for";
        // A job that was recorded may still be running. Its end is awaited so that the next case
        // can reset m_run without the old job writing into it.
        EXPECT_TRUE(test::waitUntil([&]() { return !m_controller->requests().isProcessing(); }))
            << "the tapped template's job to end";
    }

    // One template, two remote tablets, and the real "Ziel auswählen" dialog.
    void useTemplateAndTwoTablets() {
        const QString templates = m_dir.filePath(QStringLiteral("vorlagen"));
        writeFile(QDir(templates).filePath(QStringLiteral("Anamnese.pdf")), "%PDF-");
        writeFile(QDir(m_forms.vexoformsConfigPath).filePath(QStringLiteral("config.json")),
                  R"({"pdf_templates_dir": ")" + templates.toUtf8() +
                      R"(", "tablets": [)"
                      R"({"id":"a","name":"Empfang","ip":"http://203.0.113.10:8080"},)"
                      R"({"id":"b","name":"Wartezimmer","ip":"http://198.51.100.7:8080"}]})");
        // The files are written behind the controller's back; the reload is what brings the
        // template into the list.
        test::runSync(m_controller->catalog().reloadConfigAndTemplates());
        // Named here, the dialog is really opened and the test has to press its buttons, in place
        // of an answer given in advance.
        m_dialogs.real << QStringLiteral("targetChoiceDialog");
    }

    std::unique_ptr<ui::FormsScreen> m_view;
};

TEST_F(FormsScreenTest, PatientLineOfAGdtRequest) {
    struct Case {
        QByteArray request;
        QString line;
    };
    // Field 3102 gives the first name, 3101 the surname, 3000 the patient number and 3103 the
    // birth date as DDMMYYYY, so 01011980 is shown as 01.01.1980. A missing field drops its own
    // part: without number and date the brackets go too, and without a first name no stray blank
    // is left.
    const QList<Case> cases{
        {gdtLine("3102", "Max") + gdtLine("3101", "Muster") + gdtLine("3000", "123") +
             gdtLine("3103", "01011980"),
         QStringLiteral("Patient: Max Muster (#123, *01.01.1980)")},
        {gdtLine("3102", "Max") + gdtLine("3101", "Muster"), QStringLiteral("Patient: Max Muster")},
        {gdtLine("3101", "Muster") + gdtLine("3000", "123"), QStringLiteral("Patient: Muster (#123)")},
    };
    for (const Case& c : cases) {
        writeRequest(QStringLiteral("req.gdt"), c.request, 5);
        std::unique_ptr<QTcpSocket> client = wakeUp();
        EXPECT_EQ(ui::FormsScreen::patientLine(*m_controller), c.line);
        // Each case ends its session, so the next request starts without the patient of the one
        // before.
        test::runSync(m_controller->requests().closeTab());
    }
}

TEST_F(FormsScreenTest, NoRequestShowsTheUnknownPatientAndTheTestModeHint) {
    EXPECT_EQ(ui::FormsScreen::patientLine(*m_controller), QStringLiteral("Patient: Unbekannt"));
    EXPECT_FALSE(m_controller->requests().gdtSession());
}

TEST_F(FormsScreenTest, StatusBoxShowsTheControllersStatusInTheStatusLook) {
    auto* status = m_view->findChild<QLabel*>(QStringLiteral("formsStatus"));
    ASSERT_NE(status, nullptr);
    // No config.json names a templates folder here, so the template goes into the default folder
    // pdf_templates.
    writeFile(QDir(m_forms.vexoformsConfigPath).filePath(QStringLiteral("pdf_templates/Anamnese.pdf")),
              "%PDF-");
    test::runSync(m_controller->catalog().reloadConfigAndTemplates());
    // A successful reload leaves nothing to report, and the empty box takes no room on the screen.
    EXPECT_FALSE(status->isVisible());
    std::unique_ptr<QTcpSocket> client = wakeUp(); // no request file
    EXPECT_TRUE(test::waitUntil([&]() { return status->isVisible(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Keine Patientendaten übergeben (Lokaler Modus)."));
    EXPECT_EQ(status->property("role").toString(), QStringLiteral("statusBox"));
    test::runSync(m_controller->requests().closeTab());
}

TEST_F(FormsScreenTest, AFormTheTabletSentTooLargeIsShownInRed) {
    auto* messages = m_view->findChild<core::ui::shell::MessageBar*>(QStringLiteral("formsMessages"));
    ASSERT_NE(messages, nullptr);
    // The size is 49 * 1,048,576 - 5 = 51,380,219 bytes, just under 49 MiB. The message must still
    // say 49: cut down to whole MiB it would read 48, the same as the limit it exceeds.
    m_controller->tablets().refuseOversizedForm(QStringLiteral("job-1"), qint64(49) * 1024 * 1024 - 5,
                                                qint64(48) * 1024 * 1024);
    EXPECT_EQ(
        messages->text(),
        QStringLiteral("Das Tablet hat ein Formular gesendet, das zu groß ist (49 MiB, höchstens 48 MiB)."));
    EXPECT_EQ(messages->kind(), core::ui::shell::MessageBar::Kind::Error);
}

TEST_F(FormsScreenTest, HeaderButtonsAreHiddenWhileAJobRuns) {
    auto* settings = m_view->findChild<QToolButton*>(QStringLiteral("formsSettingsButton"));
    auto* close = m_view->findChild<QToolButton*>(QStringLiteral("formsCloseButton"));
    ASSERT_TRUE(settings && close);
    EXPECT_TRUE(settings->isVisible() && close->isVisible());
    // Holds the job open, so that the buttons can be looked at while it is certain to be running.
    platform::OneShot gate;
    m_run.gate = &gate;
    // Detached because waiting for the job here would never return: it can't end before the gate
    // is fired further down.
    core::detach(m_controller->requests().processForm(
                     QStringLiteral("Anamnese"),
                     std::make_shared<ui::ScreenRunContext>(m_view.get(), nullptr, m_dialogs), true,
                     std::nullopt),
                 logger("Test"));
    ASSERT_TRUE(test::waitUntil([&]() { return m_controller->requests().isProcessing(); }));
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(close->isVisible());
    gate.fire();
    // The gate lives on this test's stack, so the job has to be done with it before the test
    // returns.
    ASSERT_TRUE(test::waitUntil([&]() { return !m_controller->requests().isProcessing(); }));
    EXPECT_TRUE(settings->isVisible() && close->isVisible());
}

// Which target a tapped template goes to; what the choice dialog itself offers and does is in the
// dialog tests.
TEST_F(FormsScreenTest, TargetChoice) {
    struct Case {
        const char* name;
        QByteArray tablets;
        std::optional<QString> choice; // the answer of "Ziel auswählen"; asked only with two remote tablets
        bool started;
        bool pcOnly;
        std::optional<QString> tablet;
    };
    const QByteArray remoteA = R"({"id":"a","name":"A","ip":"http://203.0.113.10:8080"})";
    const QByteArray remoteB = R"({"id":"b","name":"B","ip":"http://198.51.100.7:8080"})";
    const QByteArray local = R"({"id":"l","name":"L","ip":"http://localhost:8080"})";
    const QByteArray twoRemote = "[" + remoteA + "," + remoteB + "]";
    // "no tablet" and "only this PC" both run without a tablet id, but only the configured
    // localhost entry sets pcOnly. A single remote tablet is taken without asking, even with this
    // PC beside it.
    const QList<Case> cases{
        {"no tablet", "[]", std::nullopt, true, false, std::nullopt},
        {"only this PC", "[" + local + "]", std::nullopt, true, true, std::nullopt},
        {"one remote and this PC", "[" + remoteA + "," + local + "]", std::nullopt, true, false, "a"},
        {"two remote, local", twoRemote, QString::fromLatin1(ui::FormsScreen::kLocal), true, true,
         std::nullopt},
        {"two remote, second", twoRemote, QStringLiteral("b"), true, false, "b"},
        {"two remote, cancel", twoRemote, std::nullopt, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTablets(c.tablets);
        // The record and the asked dialogs are emptied per case, so first() and the counts below
        // speak of this tap alone.
        m_run = {};
        m_dialogs.askedIds.clear();
        const bool asks = c.tablets == twoRemote;
        if (asks)
            m_dialogs.answer(QStringLiteral("targetChoiceDialog"), c.choice);
        tap();
        EXPECT_EQ(m_dialogs.askedIds, asks ? QStringList{"targetChoiceDialog"} : QStringList{});
        // An assertion, because first() on an empty list is not allowed.
        ASSERT_EQ(m_run.patients.size(), c.started ? 1 : 0);
        if (c.started) {
            EXPECT_EQ(m_run.pcOnly.first(), c.pcOnly);
            EXPECT_EQ(m_run.tablets.first(), c.tablet);
        }
    }
}

// The screen's main action with its real dialog: a tapped template, "Ziel auswählen" with both tablets,
// the second one clicked, and the form job runs for that tablet.
TEST_F(FormsScreenTest, RoadTestATappedTemplateGoesToTheClickedTablet) {
    useTemplateAndTwoTablets();

    auto* list = m_view->findChild<QListWidget*>(QStringLiteral("formsTemplateList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    QListWidgetItem* item = list->item(0);
    EXPECT_EQ(item->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Anamnese"));
    // An item view gets its mouse events in the viewport, and visualItemRect is given in the
    // viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());

    QDialog* choice = test::openDialog(QStringLiteral("targetChoiceDialog"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->windowTitle(), QStringLiteral("Ziel auswählen"));
    // Buttons are numbered from 0 in the order of the configuration, so targetTablet1 is the
    // second entry, id b.
    EXPECT_EQ(test::dialogButton(choice, QStringLiteral("targetTablet1"))->text(),
              QStringLiteral("Wartezimmer (http://198.51.100.7:8080)"));
    ASSERT_TRUE(test::press(choice, QStringLiteral("targetTablet1")));

    ASSERT_TRUE(test::waitUntil([&]() { return m_run.patients.size() == 1; }));
    EXPECT_EQ(m_run.tablets.first(), std::optional<QString>(QStringLiteral("b")));
    EXPECT_FALSE(m_run.pcOnly.first());
    // The count is checked once more after the controller is idle; a second job from the same
    // click would show up by then.
    EXPECT_TRUE(test::waitUntil([&]() { return !m_controller->requests().isProcessing(); }));
    EXPECT_EQ(m_run.patients.size(), 1) << "one tap, one job";
}

// The same road by keyboard alone, every control on the way named for a screen reader.
TEST_F(FormsScreenTest, ATemplateGoesToATabletByKeyboard) {
    useTemplateAndTwoTablets();
    test::expectEveryControlNamed(*m_view);
    auto* list = m_view->findChild<QListWidget*>(QStringLiteral("formsTemplateList"));
    ASSERT_NE(list, nullptr);
    list->setFocus();
    // Return acts on the current row, and setting the focus alone doesn't promise that there is
    // one.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);

    QDialog* choice = test::openDialog(QStringLiteral("targetChoiceDialog"));
    ASSERT_NE(choice, nullptr);
    test::expectEveryControlNamed(*choice);
    test::expectFitsItsScreen(*choice);
    QWidget* second = test::dialogButton(choice, QStringLiteral("targetTablet1"));
    // Space presses the button that has the focus, so the choice is made without a click or a
    // default button.
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Space);

    ASSERT_TRUE(test::waitUntil([&]() { return m_run.patients.size() == 1; }));
    EXPECT_EQ(m_run.tablets.first(), std::optional<QString>(QStringLiteral("b")));
    EXPECT_TRUE(test::waitUntil([&]() { return !m_controller->requests().isProcessing(); }));
}

} // namespace
} // namespace vexo::forms
