// Every dialog the mail module waits for, opened for real through the code that asks for it and answered
// with its real buttons, with Escape, or by its parent going away; each case checks what the caller made
// of the answer. Also the mail settings' question before unsaved changes are discarded.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include "core/app_context.h"
#include "core/database/patient_db_controller.h"
#include "core/ui/shell/message_bar.h"
#include "modules/mail/imap_test_server.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/mail_actions.h"
#include "modules/mail/ui/vexo_mail_history_dialog.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/certificate_pins.h"
#include "support/accessible_names.h"
#include "support/fakes.h"
#include "support/fhir_test_support.h"
#include "support/fits_screen.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"

namespace vexo::mail::ui {
namespace {

using test::DovecotServer;
using test::FakePracticeSystem;
using test::FakeReply;
using test::Json;
using test::runSync;

// One file name for all flows, so that what is put in, selected and checked is the same document.
const QString kFile = QStringLiteral("a.pdf");
// The .meta content of a file whose patient is known by name and birth date but has no patientId.
// The rename dialog takes the first parts of the new name from it.
const QString kNamedFile = QStringLiteral(R"({"lastName":"Muster","firstName":"Anna","dob":"01.02.1990"})");

// Declared ahead because the functions in DialogFlow take the fixture, while the fixture hands out
// a list of DialogFlow.
class MailDialogsTest;

// One awaited dialog: how the code that asks for it is started, what is typed before it is accepted,
// its accepting and cancelling buttons, and whether the caller acted on the answer.
struct DialogFlow {
    // Becomes the first half of the test case's name, so it has to be unique in the table and made
    // of letters and digits.
    const char* name;
    // The id the dialog is found by. One beginning with "mail" is also checked for named controls
    // and for fitting its screen.
    const char* dialogId;
    const char* acceptButton;
    const char* cancelButton;
    // Brings the dialog up without waiting for its answer, since the test gives that afterwards. A
    // flow started through a coroutine stores it in m_run.
    std::function<void(MailDialogsTest&)> start;
    // Runs for the accepted answer alone, and is empty where the dialog needs no input.
    std::function<void(QDialog&)> fill;
    // Looks at the outcome and changes nothing: it is called again and again until it is true
    // after an accepted answer, and must be false after any other.
    std::function<bool(MailDialogsTest&)> acted;
};

// GoogleTest finds this by the type's namespace and prints the flow's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const DialogFlow& flow, std::ostream* os) {
    *os << flow.name;
}

// The mail screen over a real inbox, history database and patient database, with the practice system
// faked on a socket and the mail server refused for its certificate until it is trusted. Every dialog
// of the module opens for real.
class MailDialogsTest : public test::FhirFakeTest {
public:
    // Every awaited dialog of the module.
    static const std::vector<DialogFlow>& flows();

protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        // The exports to the practice system run against the fake one, with this token in the
        // settings of the base fixture.
        settings.accessToken = QStringLiteral("tok");
        m_inbox = m_paths.root() + "/Eingang";
        ImapOptions options;
        options.port = DovecotServer::instance().port();
        // The controller checks the server against a certificate authority that isn't the
        // server's, so the first connection is refused and the certificate dialog has something to
        // ask.
        options.caFile = DovecotServer::instance().otherCaFile();
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), options, &m_opener);
        // The pins are in place before initialize, because the check that follows it may already
        // connect.
        m_ctrl->setCertificatePins(&m_pins);
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        // The first check starts on its own; a check asked for while it runs would only be logged.
        ASSERT_TRUE(test::waitUntil([this]() { return !m_ctrl->isChecking(); }));
        // One account without a server of its own, but with its mailbox on m_inbox: enough for the
        // flows that work on files. The certificate flow puts in a real one later.
        useAccount(EmailAccount{});
        m_ctrl->setHandOver(&m_handOver);
        m_patients =
            std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        runSync(m_patients->init(QString()));
        // Lists the dialogs the service opens for real. Each dialogId in the flow table has to be
        // here, or the test would wait for a window that never comes.
        m_dialogs.real << "confirmDialog"
                       << "mailHistoryKeyDialog"
                       << "mailCertificateDialog"
                       << "mailRenameDialog"
                       << "mailEditIdDialog"
                       << "addPatientDialog"
                       << "gdtIdDialog"
                       << "patientResolveDialog";
        // The context is filled before the screen is built on it, so the screen has dialogs,
        // patients and the practice system from the start.
        m_context.dialogs = &m_dialogs;
        m_context.patientDb = m_patients.get();
        m_context.fhir = session.get();
        m_screen = new VexoMailScreen(m_context, *m_ctrl, m_mail);
        m_screen->show();
        // The rows are filled in after the screen is shown; the tests start once none are
        // outstanding.
        EXPECT_TRUE(test::waitUntil([this]() { return !m_screen->rowsPending(); }));
    }
    void TearDown() override {
        // Both windows use the controller, a member that goes later, so they are deleted here
        // first. When an answer already took one away with its parent, the QPointer is null and
        // delete does nothing.
        delete m_history;
        delete m_screen;
        // A check may still be running in the controller, and it has to end before the base
        // fixture clears up.
        EXPECT_TRUE(test::waitUntil([this]() { return !m_ctrl->isChecking(); }));
        FhirFakeTest::TearDown();
    }

    void useAccount(EmailAccount account) {
        // The folders of the account passed in are replaced, so every account used here fills the
        // same inbox. The list of accounts is replaced as well: there is exactly one afterwards.
        account.folders = {EmailFolderConfig{"INBOX", m_inbox, m_paths.root() + "/Archiv"}};
        VexoMailSettings mailSettings = m_ctrl->settings();
        mailSettings.accounts = {account};
        runSync(m_ctrl->saveSettings(mailSettings));
    }
    void put(const QString& name, const QString& meta = "{}") {
        test::putInboxFile(m_inbox, name, meta.toUtf8());
        // The file is written past the controller, which learns of it through this listing. Flows
        // may therefore select the file right after put.
        runSync(m_ctrl->refreshFiles());
    }
    QStringList historyKeys() {
        QStringList keys;
        // Asks the controller for the stored history and not the dialog for its rows, so a change
        // shown on screen but never stored is noticed.
        for (const EmailHistoryRow& row : runSync(m_ctrl->getHistory(QString())))
            keys << row.id;
        return keys;
    }
    // The history dialog over two recorded mails, loaded.
    VexoMailHistoryDialog& history() {
        // The mails are recorded before the dialog opens, and the wait ends when both are listed.
        // Callers can then take the first row without checking for an empty list.
        test::recordMail(*m_ctrl, m_inbox, "<a@x>");
        test::recordMail(*m_ctrl, m_inbox, "<b@x>");
        m_history = new VexoMailHistoryDialog(*m_ctrl, m_dialogs);
        m_history->show();
        EXPECT_TRUE(test::waitUntil([this]() { return m_history->rows().size() == 2; }));
        return *m_history;
    }
    QString sidecarPatientId(const QString& name) const {
        QFile sidecar(m_inbox + "/" + name + ".meta");
        if (!sidecar.open(QIODevice::ReadOnly))
            return QStringLiteral("<none>");
        return QJsonDocument::fromJson(sidecar.readAll()).object().value("patientId").toString();
    }
    bool inInbox(const QString& name) const { return QFile::exists(m_inbox + "/" + name); }
    template <typename T = QPushButton> T* screenChild(const char* name) {
        T* found = m_screen->findChild<T*>(QString::fromLatin1(name));
        // A missing child is reported here by its name, and the caller gets null.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The mail settings as the gear button opens them, with one edit.
    QDialog* editedSettings() {
        screenChild("mailSettingsButton")->click();
        QDialog* dialog = test::openDialog("mailSettingsDialog");
        // Null when the dialog didn't open; the caller asserts on it.
        if (!dialog)
            return nullptr;
        // Counts how often the settings really close as rejected. Escape with unsaved changes
        // first brings the question, and the count goes up when that is accepted. With the dialog
        // as context the connection ends together with it.
        QObject::connect(dialog, &QDialog::rejected, dialog, [this]() { ++m_settingsRejected; });
        test::typeInto(*dialog, "mailServer0", "anders.praxis.de");
        return dialog;
    }

    test::MemorySecretStore m_secrets;
    // Goes to the controller, while m_mail below goes to the screen; what each was asked to open
    // stays separate.
    test::FakeUrlLauncher m_opener;
    test::FakeUrlLauncher m_mail;
    test::FakeDialogService m_dialogs;
    test::MemoryPreferences m_mailPreferences;
    // Declared before the controller, which is given a pointer to it, and so destroyed after it.
    // The same holds for m_secrets and m_opener.
    platform::CertificatePins m_pins{m_mailPreferences, "mail"};
    test::RecordingHandOver m_handOver;
    QString m_inbox;
    std::unique_ptr<VexoMailController> m_ctrl;
    std::unique_ptr<core::PatientDbController> m_patients;
    core::AppContext m_context{logger(core::kSystemModule)};
    // A guarded pointer, because the parent-gone answer destroys the window a dialog belongs to.
    // It turns null then, and TearDown doesn't delete twice.
    QPointer<VexoMailScreen> m_screen;
    QPointer<VexoMailHistoryDialog> m_history;
    // The run that waits for the dialog, where the code gives one to follow.
    std::optional<QCoro::Task<>> m_run;
    // Counted by editedSettings and read by the flow that discards the edits.
    int m_settingsRejected = 0;
};

using test::Answer;

// The parameters are each flow paired with each answer, so a flow added to the table gets all its
// answers tested without further code.
class MailDialogAnswerTest : public MailDialogsTest,
                             public ::testing::WithParamInterface<std::tuple<DialogFlow, Answer>> {};

TEST_P(MailDialogAnswerTest, TheCallerActsOnlyOnTheAcceptedAnswer) {
    const DialogFlow& flow = std::get<0>(GetParam());
    const Answer answer = std::get<1>(GetParam());
    flow.start(*this);
    QPointer<QDialog> dialog = test::openDialog(flow.dialogId);
    ASSERT_NE(dialog, nullptr) << flow.dialogId;
    // Holds for every dialog: the button that Enter would press must not be one that destroys
    // something.
    test::expectNoDestructiveDefault(*dialog);
    // The module's own dialogs, by their prefix. Shared ones such as confirmDialog or gdtIdDialog
    // are left out of these two checks.
    if (QString::fromLatin1(flow.dialogId).startsWith("mail")) {
        test::expectEveryControlNamed(*dialog);
        test::expectFitsItsScreen(*dialog);
    }
    // Typing comes before the answer because the accepting button takes what the fields hold at
    // that moment.
    if (answer == Answer::Accept && flow.fill)
        flow.fill(*dialog);
    if (answer == Answer::ParentGone) {
        // Without a parent there would be nothing to take away, and the case would test nothing.
        ASSERT_NE(dialog->parentWidget(), nullptr);
    }
    ASSERT_TRUE(test::replyTo(dialog, answer, flow.acceptButton, flow.cancelButton))
        << (answer == Answer::Accept ? flow.acceptButton : flow.cancelButton);
    // The guarded pointer turns null when the dialog is destroyed, so one that is merely hidden
    // keeps this waiting and fails.
    EXPECT_TRUE(test::waitUntil([&dialog]() { return !dialog; })) << "the dialog is let go once answered";
    // The coroutine has to end for every answer, also when the dialog vanished with its parent;
    // otherwise it would wait forever for a reply. Flows started by a click leave m_run empty.
    if (m_run) {
        EXPECT_TRUE(test::waitUntil([this]() { return m_run->isReady(); })) << "the waiting run ends";
    }
    // The inbox's file work runs in order on one worker: a listing after the answer follows any change.
    runSync(m_ctrl->refreshFiles());
    // After acceptance the effect may take a moment, so it is waited for. After a refusal one look
    // is enough, as the listing above has let earlier file work finish.
    if (answer == Answer::Accept)
        EXPECT_TRUE(test::waitUntil([&, this]() { return flow.acted(*this); }));
    else
        EXPECT_FALSE(flow.acted(*this));
}

const std::vector<DialogFlow>& MailDialogsTest::flows() {
    // A captureless helper that the table's functions copy. They outlive this call, so a reference
    // to the local variable would dangle.
    const auto tableView = [](MailDialogsTest& t) {
        return t.screenChild<core::ui::documents::DocumentTableView>("mailFileTable");
    };
    // Built at the first call and kept for the whole run, so the reference returned stays valid
    // and doesn't depend on the order in which globals are set up.
    static const std::vector<DialogFlow> table = {
        {"HistoryKey", "mailHistoryKeyDialog", "historyKeySave", "historyKeyCancel",
         [](MailDialogsTest& t) { t.m_run = t.history().editRow(t.m_history->rows().front().id); },
         [](QDialog& d) { test::typeInto(d, "historyKeyField", "<neu@x>"); },
         [](MailDialogsTest& t) {
             // Still two keys, with the new one among them: the edit replaced a key. Three would
             // mean that a row was added beside the old one.
             const QStringList keys = t.historyKeys();
             return keys.size() == 2 && keys.contains("<neu@x>");
         }},
        {"HistoryRowDelete",
         "confirmDialog",
         "confirmAcceptButton",
         "confirmCancelButton",
         [](MailDialogsTest& t) { t.m_run = t.history().deleteRow(t.m_history->rows().front().id); },
         {},
         [](MailDialogsTest& t) {
             // One of the two recorded mails is gone; an empty list would fail as well, so the
             // other row is protected.
             return t.historyKeys().size() == 1;
         }},
        {"HistoryEmptied",
         "confirmDialog",
         "confirmAcceptButton",
         "confirmCancelButton",
         [](MailDialogsTest& t) { t.m_run = t.history().resetAll(); },
         {},
         [](MailDialogsTest& t) {
             return t.historyKeys().isEmpty();
         }},
        {"Certificate",
         "mailCertificateDialog",
         "certificateTrust",
         "certificateCancel",
         [](MailDialogsTest& t) {
             // A new user on the real test server. The check is run to its end here, since the
             // screen's certificate button has something to show once the controller has noted the
             // refused certificate.
             EmailAccount account;
             account.imapServer = "localhost";
             account.emailUser = DovecotServer::freshUser();
             account.emailPassword = DovecotServer::kPassword;
             t.useAccount(account);
             runSync(t.m_ctrl->runCheck());
             ASSERT_TRUE(t.m_ctrl->untrustedCertificate().has_value());
             t.screenChild("mailCertificateButton")->click();
         },
         {},
         [](MailDialogsTest& t) {
             // Trust is stored for server and port together, and the fingerprint has to be the one
             // the server really presents.
             return t.m_pins.pinned("localhost", DovecotServer::instance().port()) ==
                    DovecotServer::instance().serverFingerprint();
         }},
        {"Rename", "mailRenameDialog", "renameSave", "renameCancel",
         [](MailDialogsTest& t) {
             // The button works on the ticked files, so the file is listed first, then selected,
             // then the button pressed.
             t.put(kFile, kNamedFile);
             t.m_screen->model().setSelection({kFile});
             t.screenChild("mailRenameButton")->click();
         },
         [](QDialog& d) { test::typeInto(d, "renameDescription", "Befund"); },
         [](MailDialogsTest& t) {
             // Last name, first name and birth date come from the sidecar and "Befund" from the
             // dialog, joined by underscores. The dots of the date stay, and the old name must be
             // gone.
             return !t.inInbox(kFile) && t.inInbox("Muster_Anna_01.02.1990_Befund.pdf");
         }},
        {"EditId", "mailEditIdDialog", "editIdSave", "editIdCancel",
         [tableView](MailDialogsTest& t) {
             t.put(kFile);
             // Sends the signal a click on the patient id cell would send. Row 0 is the file just
             // put in, the only one in the inbox.
             Q_EMIT tableView(t)->clicked(t.m_screen->model().index(0, MailListModel::PatientId));
         },
         [](QDialog& d) { test::typeInto(d, "editIdField", "4711"); },
         [](MailDialogsTest& t) {
             return t.sidecarPatientId(kFile) == "4711";
         }},
        {"FileDelete",
         "confirmDialog",
         "confirmAcceptButton",
         "confirmCancelButton",
         [](MailDialogsTest& t) {
             t.put(kFile);
             // Calls the action directly instead of pressing the button, so that its coroutine can
             // be followed to its end in m_run.
             t.m_run = MailActions::remove(t.m_screen->actionContext(), *t.m_ctrl, "Anna", {kFile}, {});
         },
         {},
         [](MailDialogsTest& t) {
             // The sidecar has to go with the file; left behind it would describe a document that
             // no longer exists.
             return !t.inInbox(kFile) && !t.inInbox(kFile + ".meta");
         }},
        {"AddPatient", "addPatientDialog", "saveButton", "cancelButton",
         [tableView](MailDialogsTest& t) {
             t.put(kFile, kNamedFile);
             // Triggers the row's "store" action. The sidecar has a name and a birth date but no
             // id, which is what the dialog asks for.
             Q_EMIT tableView(t)->actionTriggered(0, "store");
         },
         [](QDialog& d) { test::typeInto(d, "idField", "4711"); },
         [](MailDialogsTest& t) {
             const QList<core::Patient>& stored = t.m_patients->patients();
             const bool added = std::any_of(stored.begin(), stored.end(),
                                            [](const core::Patient& p) { return p.id == "4711"; });
             // Two effects belong to one answer: the patient is in the database and the document's
             // sidecar carries the new id.
             return added && t.sidecarPatientId(kFile) == "4711";
         }},
        {"GdtId", "gdtIdDialog", "gdtIdExportButton", "gdtIdCancelButton",
         [](MailDialogsTest& t) {
             // A last name without a patientId, so the export can't go on before the dialog has
             // supplied one.
             t.put(kFile, R"({"lastName":"Muster"})");
             t.m_run = MailActions::exportToGdt(t.m_screen->actionContext(), *t.m_ctrl, "Anna", {kFile}, {});
         },
         [](QDialog& d) { test::typeInto(d, "gdtIdField", "4711"); },
         [](MailDialogsTest& t) {
             // The whole list is compared: one document, handed over once, with the id that was
             // typed.
             return t.m_handOver.written() == QStringList{"a.pdf=4711"};
         }},
        {"PatientResolve",
         "patientResolveDialog",
         "resolveCandidate0",
         "resolveCancelButton",
         [](MailDialogsTest& t) {
             t.put(kFile, kNamedFile);
             // Two patients in the reply make the match ambiguous, and that is what brings up the
             // choice.
             const Json bundle = {
                 {"resourceType", "Bundle"},
                 {"entry", {{{"resource", patient("p-1")}}, {{"resource", patient("p-2")}}}}};
             // The reply is queued before the export starts, as the search for the patient is one
             // of its first steps.
             t.fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
             t.m_run = MailActions::exportToFhir(t.m_screen->actionContext(), *t.m_ctrl, "Anna", {kFile}, {});
         },
         {},
         [](MailDialogsTest& t) {
             // The first candidate is the first entry of the bundle, so p-1 must arrive and not
             // p-2.
             return t.m_handOver.written() == QStringList{"a.pdf=p-1"};
         }},
        {"SettingsDiscard",
         "confirmDialog",
         "confirmAcceptButton",
         "confirmCancelButton",
         [](MailDialogsTest& t) {
             // The question belongs to the settings, so they are opened and edited first; Escape
             // then brings up confirmDialog, the dialog this flow answers.
             QDialog* settingsDialog = t.editedSettings();
             ASSERT_NE(settingsDialog, nullptr);
             test::pressKey(settingsDialog, Qt::Key_Escape);
         },
         {},
         [](MailDialogsTest& t) {
             return t.m_settingsRejected == 1;
         }},
    };
    return table;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<DialogFlow, Answer>>& info) {
    // Indexed by the number of the Answer, so the order must follow that enum. "Enter" holds its
    // place although the suite below doesn't use it. The rename flow with Answer::Reject becomes
    // "RenameCancel".
    static const char* const answers[] = {"Accept", "Cancel", "Escape", "Enter", "ParentGone"};
    return std::string(std::get<0>(info.param).name) + answers[int(std::get<1>(info.param))];
}

// Eleven flows with four answers each give 44 cases.
INSTANTIATE_TEST_SUITE_P(EveryDialog, MailDialogAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(MailDialogsTest::flows()),
                                            ::testing::Values(Answer::Accept, Answer::Reject, Answer::Escape,
                                                              Answer::ParentGone)),
                         caseName);

// Left by Escape or the window's close button with unsaved changes, the mail settings ask: "Weiter
// bearbeiten" keeps dialog and edits, "Verwerfen" closes without saving; without changes, an edit undone by
// hand included, they close at once. "Abbrechen" is the choice to discard: it closes at once, unasked.
TEST_F(MailDialogsTest, SettingsAskOnlyBeforeUnsavedChangesAreDiscarded) {
    enum class Leave { Escape, CloseButton, Cancel };
    enum class Edit { None, Undone, Changed };
    const VexoMailSettings before = m_ctrl->settings();
    // Nine combinations, of which two ask: Escape and the close button, each with a real change.
    for (const Leave leave : {Leave::Escape, Leave::CloseButton, Leave::Cancel}) {
        for (const Edit edit : {Edit::None, Edit::Undone, Edit::Changed}) {
            SCOPED_TRACE(testing::Message() << "leave " << int(leave) << ", edit " << int(edit));
            // Emptied for each combination, so the count at its end covers this one alone.
            m_dialogs.asked.clear();
            screenChild("mailSettingsButton")->click();
            QPointer<QDialog> settingsDialog = test::openDialog("mailSettingsDialog");
            ASSERT_NE(settingsDialog, nullptr);
            auto* server = settingsDialog->findChild<QLineEdit*>("mailServer0");
            const QString original = server->text();
            // Real key strokes append to the text, which makes the edit count as one by the user.
            if (edit != Edit::None)
                QTest::keyClicks(server, ".neu");
            // The field was touched but holds its old text again. The settings must compare
            // values, not remember that something was typed.
            if (edit == Edit::Undone)
                test::typeInto(*settingsDialog, "mailServer0", original);
            // Used twice for a changed text: once to be kept back, once to leave for good.
            const auto leaveSettings = [&]() {
                if (leave == Leave::Escape)
                    test::pressKey(settingsDialog, Qt::Key_Escape);
                else if (leave == Leave::CloseButton)
                    settingsDialog->close();
                else
                    ASSERT_TRUE(test::press(settingsDialog, "mailSettingsCancel"));
            };
            leaveSettings();
            // Covers the seven combinations that close at once; the list of questions asked must
            // then still be empty.
            if (edit != Edit::Changed || leave == Leave::Cancel) {
                EXPECT_TRUE(test::waitUntil([&]() { return !settingsDialog; }));
                EXPECT_TRUE(m_dialogs.asked.isEmpty());
                continue;
            }
            QDialog* question = test::openDialog("confirmDialog");
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->windowTitle(), "Änderungen verwerfen?");
            // Guarded, so the wait can see the first question go before the second is looked for.
            // Otherwise openDialog might find the old one again.
            const QPointer<QDialog> kept = question;
            ASSERT_TRUE(test::press(question, "Weiter bearbeiten"));
            EXPECT_TRUE(test::waitUntil([&]() { return !kept; }));
            ASSERT_TRUE(settingsDialog && settingsDialog->isVisible()) << "kept for editing";
            // The edit is still in the field after "Weiter bearbeiten", so the dialog was kept and
            // not rebuilt from the saved settings.
            EXPECT_EQ(server->text(), original + ".neu");
            leaveSettings();
            question = test::openDialog("confirmDialog");
            ASSERT_NE(question, nullptr);
            ASSERT_TRUE(test::press(question, "Verwerfen"));
            EXPECT_TRUE(test::waitUntil([&]() { return !settingsDialog; }));
            // One question for each of the two attempts to leave, and none beyond them.
            EXPECT_EQ(m_dialogs.asked.size(), 2);
        }
    }
    EXPECT_EQ(m_ctrl->settings(), before) << "nothing was saved";
}

// A whole number of seconds above 0 is saved, however large; a text that is no whole number saves 600;
// 0 and below are refused with a message.
TEST_F(MailDialogsTest, SettingsRefuseACheckIntervalBelowOneSecondAndFitTheScreen) {
    const VexoMailSettings before = m_ctrl->settings();
    screenChild("mailSettingsButton")->click();
    QPointer<QDialog> settingsDialog = test::openDialog("mailSettingsDialog");
    ASSERT_NE(settingsDialog, nullptr);
    test::expectFitsItsScreen(*settingsDialog);
    auto* interval = settingsDialog->findChild<QLineEdit*>("mailInterval");
    auto* error = settingsDialog->findChild<QLabel*>("mailIntervalError");
    // All three are tried in the same open dialog, so a refusal must leave it usable. The last is
    // far below the range of an int and still has to be seen as a number below 1, not as text that
    // isn't one.
    for (const char* refused : {"0", "-5", "-99999999999"}) {
        test::typeText(interval, QString::fromLatin1(refused));
        ASSERT_TRUE(test::press(settingsDialog, "mailSettingsSave"));
        ASSERT_TRUE(settingsDialog && settingsDialog->isVisible()) << refused;
        EXPECT_TRUE(error->isVisible()) << refused;
        EXPECT_EQ(error->text(), "Das Check-Intervall muss mindestens 1 Sekunde betragen.");
        EXPECT_EQ(m_ctrl->settings(), before) << refused;
    }
    // "Abbrechen" closes without a question although the interval field still holds a refused
    // value.
    ASSERT_TRUE(test::press(settingsDialog, "mailSettingsCancel"));
    EXPECT_TRUE(test::waitUntil([&]() { return !settingsDialog; }));
    EXPECT_EQ(m_ctrl->settings(), before);

    // Blanks around the number are ignored. 99999999999 becomes the largest int, 2147483647; cut
    // to 32 bits it would be 1215752191.
    const struct {
        const char* typed;
        int saved;
    } accepted[] = {{" 120 ", 120}, {"86401", 86401}, {"99999999999", 2147483647}, {"zehn", 600}, {"", 600}};
    // Counts the log lines of finished saves. The settings in memory don't show when a save is
    // over, and two inputs in a row even give the same 600.
    const auto savedLines = [this]() {
        return m_ctrl->logs().filter(QStringLiteral("] Einstellungen gespeichert.")).size();
    };
    for (const auto& c : accepted) {
        // Taken before the button is pressed, so the wait below ends with this save and not with
        // an earlier one.
        const qsizetype saves = savedLines();
        screenChild("mailSettingsButton")->click();
        settingsDialog = test::openDialog("mailSettingsDialog");
        ASSERT_NE(settingsDialog, nullptr);
        settingsDialog->findChild<QLineEdit*>("mailInterval")->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(test::press(settingsDialog, "mailSettingsSave"));
        EXPECT_TRUE(test::waitUntil([&]() { return !settingsDialog; })) << c.typed;
        EXPECT_EQ(m_ctrl->settings().checkIntervalSeconds, c.saved) << c.typed;
        // The save goes on after the dialog: it has ended once its re-list has, which a later one follows.
        ASSERT_TRUE(test::waitUntil([&]() { return savedLines() > saves; })) << c.typed;
        runSync(m_ctrl->refreshFiles());
        runSync(m_ctrl->refreshFiles());
    }
}

// The desktop's keychain was still being made when the program started: the settings ask it again, the
// note that passwords are not kept goes once it answers, and the password saved then is kept there.
TEST_F(MailDialogsTest, APasswordEnteredBeforeTheKeychainAnsweredIsKeptOnceItDoes) {
    // Both are set before the settings open: no keychain at first, and one that answers when it is
    // asked again.
    m_secrets.persistent = false;
    m_secrets.keychainLater = true;
    screenChild("mailSettingsButton")->click();
    QPointer<QDialog> dialog = test::openDialog("mailSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&]() { return m_ctrl->keepsPasswords(); }));
    auto* note = dialog->findChild<QLabel*>("mailPasswordSessionOnly0");
    // The note may have been removed or just hidden; either is right. isVisibleTo looks at the
    // label within its dialog.
    EXPECT_TRUE(!note || !note->isVisibleTo(dialog)) << "the note says no keychain exists";
    auto* password = dialog->findChild<QLineEdit*>("mailPassword0");
    ASSERT_NE(password, nullptr);
    password->setText("geheim");
    ASSERT_TRUE(test::press(dialog, "mailSettingsSave"));
    // The key comes from the account as it was saved. Storing may go on after the button press
    // returns, hence the wait for the entry.
    const QString key = m_ctrl->settings().accounts.front().secretKey();
    EXPECT_TRUE(test::waitUntil([&]() { return m_secrets.entries.value(key) == "geheim"; }));
}

// The settings label every field visibly, say where the password is typed when no keychain keeps it,
// start a new account without any server, and fit the screen with their buttons in sight; so does the
// download history opened from them.
TEST_F(MailDialogsTest, SettingsLabelEveryFieldAndSayWhenThePasswordIsNotKept) {
    // With a keychain the dialog is closed unsaved, so the second pass starts from the same single
    // account. The second pass saves, and must therefore come last.
    for (const bool keychain : {true, false}) {
        m_secrets.persistent = keychain;
        screenChild("mailSettingsButton")->click();
        QPointer<QDialog> dialog = test::openDialog("mailSettingsDialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(test::press(dialog, "mailAddAccount"));
        // The cards are made anew: the old ones go, the new ones show, once the events are handled.
        QLineEdit* server = nullptr;
        // Old and new cards can exist side by side for a while. Waiting until one mailServer0 is
        // left makes sure the fields checked below belong to the new cards.
        ASSERT_TRUE(test::waitUntil([&]() {
            server = dialog->findChild<QLineEdit*>("mailServer1");
            return server && server->isVisibleTo(dialog) &&
                   dialog->findChildren<QLineEdit*>("mailServer0").size() == 1;
        }));
        EXPECT_TRUE(server->text().isEmpty()) << "no provider is assumed";
        // The first number is the account, the second the mailbox. Mailbox fields are checked for
        // account 0 alone, since the account just added has none.
        for (const char* name : {"mailServer1", "mailUser1", "mailPassword1", "mailImapFolder0_0",
                                 "mailInboxFolder0_0", "mailInterval"}) {
            auto* field = dialog->findChild<QLineEdit*>(name);
            ASSERT_NE(field, nullptr) << name;
            EXPECT_TRUE(field->placeholderText().isEmpty()) << name;
            const QLabel* caption = nullptr;
            // A label belongs to the field it names as its buddy; that link, not its position, is
            // what is looked for.
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                if (label->buddy() == field)
                    caption = label;
            ASSERT_NE(caption, nullptr) << name;
            EXPECT_TRUE(caption->isVisibleTo(dialog)) << name;
            // Eye and screen reader get the same name for the field.
            EXPECT_EQ(caption->text(), field->accessibleName()) << name;
        }
        for (const char* notice : {"mailPasswordSessionOnly0", "mailPasswordSessionOnly1"}) {
            auto* label = dialog->findChild<QLabel*>(notice);
            // The note must exist for both accounts without a keychain and for neither with one.
            EXPECT_EQ(label != nullptr, !keychain) << notice;
            if (label) {
                EXPECT_TRUE(label->text().contains("Das Passwort wird nur bis zum Beenden von Vexooffice "
                                                   "gehalten"));
            }
        }
        test::expectEveryControlNamed(*dialog);
        test::expectFitsItsScreen(*dialog);

        ASSERT_TRUE(test::press(dialog, "mailHistoryButton"));
        QPointer<QDialog> history = test::openDialog("mailHistoryDialog");
        ASSERT_NE(history, nullptr);
        test::expectEveryControlNamed(*history);
        test::expectFitsItsScreen(*history);
        history->close();
        EXPECT_TRUE(test::waitUntil([&]() { return !history; }));
        if (keychain) {
            // Ends the dialog directly. Escape or the close button would bring up the question
            // about unsaved changes first.
            dialog->done(QDialog::Rejected);
        } else {
            // Enter in a field saves: it adds no mailbox and opens nothing.
            auto* user = dialog->findChild<QLineEdit*>("mailUser1");
            user->setFocus();
            QTest::keyClicks(user, "neu");
            // Enter is pressed in a field of the new account, where a default button such as the
            // one adding a mailbox could take the key.
            QTest::keyClick(user, Qt::Key_Return);
            EXPECT_TRUE(test::waitUntil([this]() { return m_ctrl->settings().accounts.size() == 2; }));
            EXPECT_EQ(m_ctrl->settings().accounts.last().emailUser, "neu");
            // Still no mailbox, so Enter saved and didn't press the button that adds one.
            EXPECT_TRUE(m_ctrl->settings().accounts.last().folders.isEmpty());
        }
        EXPECT_TRUE(test::waitUntil([&]() { return !dialog; }));
    }
    // The save goes on after the dialog: it has ended once its re-list has, which a later one follows.
    runSync(m_ctrl->refreshFiles());
    runSync(m_ctrl->refreshFiles());
}

// Road test of the inbox: the ticked file goes with its sidecars once the real confirmation agreed; the
// other file stays.
TEST_F(MailDialogsTest, DeletingADownloadedFileThroughTheRealConfirmation) {
    put("b.pdf");
    put(kFile, kNamedFile);
    // Completes the set with the .json sidecar; put has written the file and its .meta.
    QFile info(m_inbox + "/" + kFile + ".json");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("{}");
    info.close();
    auto* table = screenChild<core::ui::documents::DocumentTableView>("mailFileTable");
    int row = 0;
    // Searches for the row because two files are listed and their order isn't taken for granted.
    // The loop also ends when there are no more rows.
    while (m_screen->model().rowAt(row) && m_screen->model().rowAt(row)->file.fileName != kFile)
        ++row;
    table->setFocus();
    table->setCurrentIndex(m_screen->model().index(row, MailListModel::Received));
    // Space ticks the current row, as a user would do it from the keyboard; that needs the focus
    // and the current cell set above.
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_EQ(m_screen->model().selection(), QStringList{kFile});
    QTest::mouseClick(screenChild("mailDeleteButton"), Qt::LeftButton);
    QDialog* question = test::openDialog("confirmDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), "Löschen bestätigen");
    // The text tells how many files and which ones, so the user can see that b.pdf is not among
    // them.
    EXPECT_EQ(qobject_cast<QMessageBox*>(question)->text(), "1 Datei(en) löschen?\n\n" + kFile);
    ASSERT_TRUE(test::press(question, "Löschen"));
    EXPECT_TRUE(test::waitUntil(
        [this]() { return !inInbox(kFile) && !inInbox(kFile + ".meta") && !inInbox(kFile + ".json"); }));
    EXPECT_TRUE(inInbox("b.pdf"));
    // The screen follows the deletion later than the disk does, so the row count is waited for.
    // The tick of the deleted file must be gone too, or it would count for the next action.
    EXPECT_TRUE(test::waitUntil([this]() { return m_screen->model().rowCount() == 1; }));
    EXPECT_TRUE(m_screen->model().selection().isEmpty());
    EXPECT_EQ(screenChild<QLabel>("mailInboxLine")->text(), "Posteingang (1 Datei)");
}

// Road test of the download history, opened from the mail settings: "Datenbank leeren" and the real
// question's "Komplett leeren" remove every row, in the database and on the screen.
TEST_F(MailDialogsTest, EmptyingTheHistoryThroughTheRealConfirmation) {
    test::recordMail(*m_ctrl, m_inbox, "<a@x>");
    test::recordMail(*m_ctrl, m_inbox, "<b@x>");
    QTest::mouseClick(screenChild("mailSettingsButton"), Qt::LeftButton);
    QDialog* settingsDialog = test::openDialog("mailSettingsDialog");
    ASSERT_NE(settingsDialog, nullptr);
    test::expectNoDestructiveDefault(*settingsDialog);
    ASSERT_TRUE(test::press(settingsDialog, "mailHistoryButton"));
    auto* historyDialog = test::openDialog<VexoMailHistoryDialog>("mailHistoryDialog");
    ASSERT_NE(historyDialog, nullptr);
    test::expectNoDestructiveDefault(*historyDialog);
    // Both rows are loaded before the reset, otherwise an empty list at the end could be one that
    // was never filled.
    ASSERT_TRUE(test::waitUntil([historyDialog]() { return historyDialog->rows().size() == 2; }));
    ASSERT_TRUE(test::press(historyDialog, "historyReset"));
    QDialog* question = test::openDialog("confirmDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), "Historie komplett leeren?");
    ASSERT_TRUE(test::press(question, "Komplett leeren"));
    // The rows and the note about an empty history have to change together.
    EXPECT_TRUE(test::waitUntil([historyDialog]() {
        return historyDialog->rows().isEmpty() &&
               historyDialog->findChild<QLabel*>("historyEmpty")->isVisible();
    }));
    // Read from the database again, past the dialog, to show that the rows are gone there as well.
    EXPECT_TRUE(historyKeys().isEmpty());
}

// A rename through the real dialog stays one plain name in the inbox; when nothing of the name is left,
// the screen says so and the file keeps its name.
TEST_F(MailDialogsTest, RenameStaysInTheInboxOrSaysWhyNot) {
    // Fills all four fields and empties two of them, so that the new name is made from the last
    // name and the birth date alone. It picks the first listed file, which works before and after
    // a rename.
    const auto rename = [this](const QString& lastName, const QString& dob) {
        m_screen->model().setSelection({m_screen->model().listedNames().front()});
        QTest::mouseClick(screenChild("mailRenameButton"), Qt::LeftButton);
        QDialog* dialog = test::openDialog("mailRenameDialog");
        ASSERT_NE(dialog, nullptr);
        test::typeInto(*dialog, "renameLastName", lastName);
        test::typeInto(*dialog, "renameFirstName", "");
        test::typeInto(*dialog, "renameDob", dob);
        test::typeInto(*dialog, "renameDescription", "");
        ASSERT_TRUE(test::press(dialog, "renameSave"));
    };
    put(kFile);
    auto* messages = m_screen->findChild<core::ui::shell::MessageBar*>("mailMessages");
    ASSERT_NE(messages, nullptr);

    // Without its dots and slashes nothing is left of "../..", and the other fields are empty, so
    // there is no name to build and the dialog's caller reports an error.
    rename("../..", "");
    EXPECT_TRUE(test::waitUntil([messages]() {
        return messages->text() == "Aus diesen Angaben lässt sich kein gültiger Dateiname bilden.";
    }));
    EXPECT_EQ(messages->kind(), core::ui::shell::MessageBar::Kind::Error);
    EXPECT_TRUE(inInbox(kFile));

    // The path parts and the slashes of the date are dropped: "escaped" and "01021980" remain,
    // joined by one underscore, as the empty fields add none.
    rename("../../../../escaped", "01/02/1980");
    // Done when the screen let go of the renamed file's selection.
    EXPECT_TRUE(test::waitUntil([this]() { return m_screen->model().selection().isEmpty(); }));
    EXPECT_TRUE(inInbox("escaped_01021980.pdf"));
    EXPECT_FALSE(inInbox(kFile));
    EXPECT_TRUE(inInbox("escaped_01021980.pdf.meta"));
    // The test root is the folder above the inbox, where a name that climbed one level would have
    // landed.
    EXPECT_TRUE(QDir(m_paths.root()).entryList({"escaped*"}, QDir::Files).isEmpty());
}

} // namespace
} // namespace vexo::mail::ui
