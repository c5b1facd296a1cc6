/*
 * Opens dialogs for real, answers them by click, key, closing or loss of their parent, and checks
 * what the awaiting coroutine receives. The first tests put a small dialog of their own through
 * awaitDialog, the later ones use the questions of QtDialogService. The order is the same
 * throughout: start the task, which opens the dialog, find the dialog by its object name, answer
 * it, and only then run the task to its end. Running it earlier would wait for an answer that
 * nobody gives.
 */
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "core/detach.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "platform/dialog_service.h"
#include "support/real_dialogs.h"

namespace vexo::platform {
namespace {

// A dialog with an OK and a Cancel button and a field whose text is the answer.
QDialog* textDialog(QWidget* parent, bool deleteOnClose) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("textDialog"));
    // Both settings are tested: without the attribute, closing only hides the dialog, and the
    // awaiting side has to delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
    auto* field = new QLineEdit(QStringLiteral("Antwort"), dialog);
    field->setObjectName(QStringLiteral("field"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // Object names let a test press the buttons whatever text the platform's language gives them.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return dialog;
}

// Reads the result code first, so Cancel, Escape and closing the window give no answer although
// the field still holds text. The dialog and its field must still exist when this is called.
std::optional<QString> fieldIfAccepted(QDialog& answered) {
    if (answered.result() != QDialog::Accepted)
        return std::nullopt;
    return answered.findChild<QLineEdit*>(QStringLiteral("field"))->text();
}

// Starts the wait the way a screen does, without awaiting it; `done` and `answer` tell how it ended.
struct Waiter {
    bool done = false;
    std::optional<QString> answer;
};

// The shared pointer is copied into the coroutine's frame, so the Waiter stays alive even if a
// failed ASSERT leaves the test while the wait is still suspended.
QCoro::Task<> waitFor(QDialog* dialog, std::shared_ptr<Waiter> waiter) {
    QCoro::Task<std::optional<QString>> answering = awaitDialog(dialog, &fieldIfAccepted);
    waiter->answer = co_await std::move(answering);
    // Set last, so a test that sees `done` can already read the answer.
    waiter->done = true;
}

class AwaitDialogTest : public test::LoggedTest {
protected:
    void TearDown() override {
        // Deletes dialogs still hanging on the parent before the base class tears down its part.
        m_parent.reset();
        LoggedTest::TearDown();
    }
    std::unique_ptr<QWidget> m_parent = std::make_unique<QWidget>();
};

TEST_F(AwaitDialogTest, EveryWayOfClosingReachesTheCallerAndLetsTheDialogGo) {
    struct Case {
        const char* name;
        bool deleteOnClose;
        std::function<void(QDialog*)> close;
        std::optional<QString> answer;
    };
    // An ASSERT inside these lambdas leaves only the lambda. The test itself goes on and then
    // stops at the wait for `done`.
    const QList<Case> cases{
        {"OK, deleted on close", true, [](QDialog* d) { ASSERT_TRUE(test::press(d, "ok")); },
         QStringLiteral("Antwort")},
        {"OK, kept on close", false, [](QDialog* d) { ASSERT_TRUE(test::press(d, "ok")); },
         QStringLiteral("Antwort")},
        {"Enter", true, [](QDialog* d) { test::pressKey(d, Qt::Key_Return); }, QStringLiteral("Antwort")},
        {"Cancel", true, [](QDialog* d) { ASSERT_TRUE(test::press(d, "cancel")); }, std::nullopt},
        {"Escape", true, [](QDialog* d) { test::pressKey(d, Qt::Key_Escape); }, std::nullopt},
        {"window closed", true, [](QDialog* d) { d->close(); }, std::nullopt},
    };
    m_parent->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto waiter = std::make_shared<Waiter>();
        core::detach(waitFor(textDialog(m_parent.get(), c.deleteOnClose), waiter), logger("Test"));
        // The QPointer turns null when the dialog is deleted, so the end of its life can be
        // watched without touching freed memory.
        QPointer<QDialog> open = test::openDialog(QStringLiteral("textDialog"));
        ASSERT_TRUE(open);
        EXPECT_TRUE(open->isModal() || open->windowModality() != Qt::NonModal);
        c.close(open);
        ASSERT_TRUE(test::waitUntil([&]() { return waiter->done; }));
        EXPECT_EQ(waiter->answer, c.answer);
        // Polled, since the deletion may come after the answer. It also keeps the cases apart:
        // every dialog here has the same object name, and a leftover could be found by the next
        // lookup.
        EXPECT_TRUE(test::waitUntil([&]() { return open.isNull(); })) << "the dialog was not let go";
    }
}

TEST_F(AwaitDialogTest, ADialogThatGoesAwayWithItsParentEndsTheWaitWithNoAnswer) {
    m_parent->show();
    auto waiter = std::make_shared<Waiter>();
    core::detach(waitFor(textDialog(m_parent.get(), true), waiter), logger("Test"));
    ASSERT_TRUE(test::openDialog(QStringLiteral("textDialog")));
    // Deletes the dialog as a child, with no button, key or close event involved.
    m_parent.reset();
    ASSERT_TRUE(test::waitUntil([&]() { return waiter->done; }));
    // An empty optional is also the Waiter's initial value, so it is the wait for `done` above
    // that proves the coroutine resumed.
    EXPECT_EQ(waiter->answer, std::nullopt);
}

TEST_F(AwaitDialogTest, AFailingReaderFailsTheCaller) {
    // The reader returns a plain int and the task yields an optional of it. A reader that already
    // returns an optional, such as fieldIfAccepted, is not wrapped a second time.
    QCoro::Task<std::optional<int>> answering = awaitDialog(
        textDialog(m_parent.get(), true), [](QDialog&) -> int { throw std::runtime_error("kaputt"); });
    QDialog* open = test::openDialog(QStringLiteral("textDialog"));
    ASSERT_TRUE(open);
    ASSERT_TRUE(test::press(open, "ok"));
    // The exception comes out where the task is awaited. The press on the button before it
    // succeeds normally.
    EXPECT_THROW(runSync(std::move(answering)), std::runtime_error);
}

// The program's own dialogs by id: the real one opens unless a test answered it.
TEST_F(AwaitDialogTest, AskOpensTheRealDialogUnlessTheTestAnsweredIt) {
    // Makes openers that count how often the real dialog is built. The inner lambda's reference
    // binds to the test's own counter, so it stays valid after this outer call has returned.
    const auto opener = [this](int& opened) {
        return [this, &opened]() {
            ++opened;
            return awaitDialog(textDialog(m_parent.get(), true), &fieldIfAccepted);
        };
    };
    int opened = 0;
    core::ui::shell::QtDialogService service{QDir::tempPath()};
    QCoro::Task<std::optional<QString>> real = service.ask(QStringLiteral("textDialog"), opener(opened));
    ASSERT_TRUE(test::press(test::openDialog(QStringLiteral("textDialog")), "ok"));
    EXPECT_EQ(runSync(std::move(real)), QStringLiteral("Antwort"));
    EXPECT_EQ(opened, 1);

    test::FakeDialogService fake;
    fake.answer(QStringLiteral("textDialog"), std::optional<QString>(QStringLiteral("gegeben")));
    // The prepared answer is returned and the opener is not called: the counter stays at 1. That
    // answer serves a single ask, which is why the same question throws next.
    EXPECT_EQ(runSync(fake.ask(QStringLiteral("textDialog"), opener(opened))), QStringLiteral("gegeben"));
    EXPECT_EQ(opened, 1);
    // Unanswered: an unexpected dialog fails the test instead of waiting for a click.
    EXPECT_THROW(runSync(fake.ask(QStringLiteral("textDialog"), opener(opened))), std::logic_error);
    // Answered with the wrong type: said clearly instead of a bad cast.
    fake.answer(QStringLiteral("textDialog"), QStringLiteral("ohne optional"));
    EXPECT_THROW(runSync(fake.ask(QStringLiteral("textDialog"), opener(opened))), std::logic_error);
    EXPECT_EQ(opened, 1);

    // With its id listed as real, the question goes through to the opener, and the counter rises
    // from 1 to 2.
    fake.real << QStringLiteral("textDialog");
    QCoro::Task<std::optional<QString>> letThrough = fake.ask(QStringLiteral("textDialog"), opener(opened));
    ASSERT_TRUE(test::press(test::openDialog(QStringLiteral("textDialog")), "cancel"));
    EXPECT_EQ(runSync(std::move(letThrough)), std::nullopt);
    EXPECT_EQ(opened, 2);
}

// The confirmation every delete and clear goes through: the answer the button means, and Enter never
// destroys anything.
TEST_F(AwaitDialogTest, ConfirmationAnswersByButtonAndKey) {
    struct Case {
        const char* name;
        bool destructive;
        std::function<void(QMessageBox*)> answer;
        bool accepted;
    };
    // Enter gives false for a destructive question and true for a harmless one, because it presses
    // whichever button is the default. Escape and closing count as a refusal.
    const QList<Case> cases{
        {"Löschen clicked", true, [](QMessageBox* b) { ASSERT_TRUE(test::press(b, "Löschen")); }, true},
        {"Abbrechen clicked", true, [](QMessageBox* b) { ASSERT_TRUE(test::press(b, "Abbrechen")); }, false},
        {"Enter on a destructive question", true, [](QMessageBox* b) { test::pressKey(b, Qt::Key_Return); },
         false},
        {"Escape", true, [](QMessageBox* b) { test::pressKey(b, Qt::Key_Escape); }, false},
        {"closed", true, [](QMessageBox* b) { b->close(); }, false},
        {"Enter on a harmless question", false, [](QMessageBox* b) { test::pressKey(b, Qt::Key_Return); },
         true},
    };
    core::ui::shell::QtDialogService service{QDir::tempPath()};
    m_parent->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusing label comes before the accepting one. Swapping them would put "Löschen" on
        // the button that answers false.
        ConfirmRequest request{QStringLiteral("Eintrag löschen"), QStringLiteral("Wirklich löschen?"),
                               QStringLiteral("Abbrechen"), QStringLiteral("Löschen"), c.destructive};
        QCoro::Task<bool> asking = service.confirm(m_parent.get(), request);
        auto* box = test::openDialog<QMessageBox>(QStringLiteral("confirmDialog"));
        ASSERT_TRUE(box);
        auto* accept = box->findChild<QPushButton*>(QStringLiteral("confirmAcceptButton"));
        ASSERT_TRUE(accept);
        EXPECT_EQ(accept->property("role").toString() == QLatin1String("destructive"), c.destructive);
        // Exactly the harmless question has its accepting button as default.
        EXPECT_EQ(accept->isDefault(), !c.destructive);
        c.answer(box);
        // The box is not touched after it was answered, as it may already be deleted.
        EXPECT_EQ(runSync(std::move(asking)), c.accepted);
    }
}

TEST_F(AwaitDialogTest, MessageAndPasswordPromptComplete) {
    core::ui::shell::QtDialogService service{QDir::tempPath()};
    m_parent->show();
    QCoro::Task<> telling =
        service.message(m_parent.get(), {MessageRequest::Kind::Error, QStringLiteral("Fehler"),
                                         QStringLiteral("Es ging nicht.")});
    auto* box = test::openDialog<QMessageBox>(QStringLiteral("messageDialog"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Es ging nicht."));
    test::pressKey(box, Qt::Key_Return);
    // The task carries no value, so the check is that it ends at all after Enter.
    runSync(std::move(telling));

    QCoro::Task<std::optional<QString>> asking = service.password(m_parent.get(), QStringLiteral("Anna"));
    QDialog* prompt = test::openDialog(QStringLiteral("passwordPromptDialog"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Passwort für Anna"));
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("passwordPromptField")),
                     QStringLiteral("geheim"));
    test::pressKey(prompt, Qt::Key_Return);
    EXPECT_EQ(runSync(std::move(asking)), QStringLiteral("geheim"));

    // The first prompt has ended by now, so the lookup by the same object name finds the new one.
    asking = service.password(m_parent.get(), QStringLiteral("Anna"));
    prompt = test::openDialog(QStringLiteral("passwordPromptDialog"));
    ASSERT_TRUE(prompt);
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("passwordPromptField")),
                     QStringLiteral("x"));
    test::pressKey(prompt, Qt::Key_Escape);
    // The typed "x" is dropped: Escape gives an empty optional, not the text entered so far.
    EXPECT_EQ(runSync(std::move(asking)), std::nullopt);
}

TEST_F(AwaitDialogTest, FolderChoiceAnswersTheChosenFolder) {
    QTemporaryDir dir;
    core::ui::shell::QtDialogService service{QDir::tempPath()};
    m_parent->show();
    FolderRequest request;
    request.initialFolder = dir.path();
    QCoro::Task<std::optional<QString>> choosing = service.folder(m_parent.get(), request);
    auto* chooser = test::openDialog<QFileDialog>(QStringLiteral("folderDialog"));
    ASSERT_TRUE(chooser);
    // Selected first, so that accepting the dialog has a folder to return.
    chooser->selectFile(dir.path());
    // Qt's own dialog: its "Choose" button ends in accept(), protected in QFileDialog.
    QMetaObject::invokeMethod(chooser, "accept");
    EXPECT_EQ(runSync(std::move(choosing)), dir.path());

    choosing = service.folder(m_parent.get(), request);
    chooser = test::openDialog<QFileDialog>(QStringLiteral("folderDialog"));
    ASSERT_TRUE(chooser);
    test::pressKey(chooser, Qt::Key_Escape);
    EXPECT_EQ(runSync(std::move(choosing)), std::nullopt);
}

// The real folder dialog opens at the field's folder, the nearest one above it that is there, or the
// documents folder: never in the program's working folder.
TEST_F(AwaitDialogTest, FolderChoiceOpensAtTheFieldsFolder) {
    QTemporaryDir dir;
    // A separate directory stands for the documents folder, so the two possible starting points
    // cannot be confused.
    QTemporaryDir documentsDir;
    const QString documents = documentsDir.path();
    core::ui::shell::QtDialogService service(documents);
    // Each pair is the field's text and the expected start. "/noch/nicht/da" climbs three missing
    // levels to the directory that exists. For "/gibt-es-nicht/Eingang" the only folder above is
    // the root, which does not count as a find, so the documents folder is expected.
    const QList<std::pair<QString, QString>> cases = {
        {dir.path(), dir.path()},
        {dir.path() + "/noch/nicht/da", dir.path()},
        {"", documents},
        {"/gibt-es-nicht/Eingang", documents},
    };
    for (const auto& [field, opened] : cases)
        EXPECT_EQ(service.startFolder(field), opened) << field.toStdString();
    m_parent->show();
    FolderRequest request;
    // One missing level is enough to show that the dialog itself opens by the rule checked above
    // through startFolder.
    request.initialFolder = dir.path() + "/noch";
    QCoro::Task<std::optional<QString>> choosing = service.folder(m_parent.get(), request);
    auto* chooser = test::openDialog<QFileDialog>(QStringLiteral("folderDialog"));
    ASSERT_TRUE(chooser);
    // Both sides go through QDir, so that differences in how the path is written do not matter.
    EXPECT_EQ(chooser->directory().absolutePath(), QDir(dir.path()).absolutePath());
    test::pressKey(chooser, Qt::Key_Escape);
    EXPECT_EQ(runSync(std::move(choosing)), std::nullopt);
}

// The real file dialog opens as the folder dialog does: at the given folder, else in the documents
// folder (never the program's working folder); a name suggested for saving lies in the documents
// folder.
TEST_F(AwaitDialogTest, FileChoiceOpensInTheDocumentsFolderOrTheGivenOne) {
    QTemporaryDir dir;
    QTemporaryDir documentsDir;
    core::ui::shell::QtDialogService service(documentsDir.path());
    m_parent->show();
    struct Case {
        FileRequest::Mode mode;
        QString given;
        QString folder;
    };
    // The bare name "export.json" has no folder of its own and is placed in the documents folder.
    // An empty path leads there in both modes.
    const Case cases[] = {{FileRequest::Mode::Open, "", documentsDir.path()},
                          {FileRequest::Mode::Open, dir.path(), dir.path()},
                          {FileRequest::Mode::Save, "", documentsDir.path()},
                          {FileRequest::Mode::Save, "export.json", documentsDir.path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        FileRequest request;
        request.mode = c.mode;
        request.initialPath = c.given;
        QCoro::Task<std::optional<QString>> choosing = service.file(m_parent.get(), request);
        auto* chooser = test::openDialog<QFileDialog>(QStringLiteral("fileDialog"));
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->directory().absolutePath(), QDir(c.folder).absolutePath());
        // Ends this round's task before the next one opens a dialog with the same object name.
        test::pressKey(chooser, Qt::Key_Escape);
        EXPECT_EQ(runSync(std::move(choosing)), std::nullopt);
    }
}

} // namespace
} // namespace vexo::platform
