#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "platform/coro.h"
#include "run_sync.h"
#include "support/fhir_test_support.h"
#include "support/real_dialogs.h"

namespace vexo::test {

// The visible dialog with this object name (the newest when several are), or null.
template <typename D = QDialog> D* shownDialog(const QString& objectName) {
    D* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<D*>(top);
        if (dialog && dialog->isVisible() && dialog->objectName() == objectName)
            shown = dialog;
    }
    return shown;
}

// The visible dialog with this object name once it is shown, or null once the task finished without
// showing one: for a step that asks only sometimes.
template <typename D = QDialog, typename T>
D* dialogOrEnd(const QCoro::Task<T>& task, const QString& objectName) {
    D* shown = nullptr;
    EXPECT_TRUE(waitUntil([&]() {
        shown = shownDialog<D>(objectName);
        return shown || task.isReady();
    })) << "neither the dialog "
        << objectName.toStdString() << " nor the end of its step";
    return shown;
}

// The file's bytes; empty when it can't be read.
inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file, with its folder.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A practice over real folders and databases (core settings with a GDT folder, the patient table, the
// users Anna, signed in, and Ben), the practice system a fake on 127.0.0.1, and the program's own
// dialogs (QtDialogService): where a screen's real dialogs are answered.
class DialogWorld : public FhirFakeTest {
public:
    // The cases of a dialog table reach into the world they run in.
    using FhirFakeTest::fake;
    using FhirFakeTest::patient;

    static constexpr const char* kRemovePath = "/aps/rest/fhir/api/kontext/entfernen";

protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        signIn();
        fake.setDefault("GET", FakePracticeSystem::fhirPath("Patient"),
                        FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", Json::array()}}));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Encounter"),
                        FakeReply::created("Encounter/ctx-1"));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Observation"), FakeReply::created({}));
        fake.setDefault("POST", FakePracticeSystem::fhirPath("Condition"), FakeReply::created({}));
        fake.setDefault("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));

        core = std::make_unique<core::CoreSettingsController>(
            m_paths.paths(), secrets, std::make_shared<platform::FileWorker>(), logger(core::kSystemModule));
        test::runSync(core->load());
        gdtFolder = QDir(m_paths.root()).filePath(QStringLiteral("gdt"));
        test::runSync(core->update([this](core::CoreSettings& s) { s.gdt_import_dir = gdtFolder; }));
        patients = std::make_unique<core::PatientDbController>(m_paths.paths(), logger(core::kSystemModule));
        test::runSync(patients->init(QString()));
        core::UserDbOptions userOptions;
        userOptions.passwordIterations = 2;
        users = std::make_unique<core::UserDbController>(secrets, userPreferences, m_paths.paths(),
                                                         std::make_shared<platform::SystemClock>(),
                                                         logger(core::kSystemModule), userOptions);
        test::runSync(users->init(QString()));
        users->setCurrentUser(test::runSync(users->addUser(QStringLiteral("Anna"), QStringLiteral("pw"))));
        test::runSync(users->addUser(QStringLiteral("Ben"), QStringLiteral("pw")));
    }
    // After the derived world let go of its screen and controller.
    void TearDown() override {
        users.reset();
        patients.reset();
        core.reset();
        FhirFakeTest::TearDown();
    }

    // The context a screen is made with: this world's databases, session and dialogs.
    void fillContext() {
        context.patientDb = patients.get();
        context.userDb = users.get();
        context.coreSettings = core.get();
        context.fhir = session.get();
        context.dialogs = &dialogs;
    }

public:
    // From now on the practice system knows patient 4711: the typed number is found, and the context
    // opened for it checks out.
    void knowPatient4711() {
        Json known = patient(QStringLiteral("4711"));
        known["identifier"] = Json::array({Json{{"system", "urn:pvs"}, {"value", "4711"}}});
        fake.setDefault(
            "GET", FakePracticeSystem::fhirPath("Patient"),
            FakeReply::json(200, Json{{"resourceType", "Bundle"}, {"entry", {{{"resource", known}}}}}));
    }

    qsizetype gdtFiles() const { return QDir(gdtFolder).entryList(QDir::Files).size(); }
    qsizetype requests(const char* method, const QString& path) const {
        return fake.requestsTo(method, path).size();
    }
    QStringList patientIds() const {
        QStringList ids;
        for (const core::Patient& p : patients->patients())
            ids << p.id;
        return ids;
    }

    MemorySecretStore secrets;
    core::ui::shell::QtDialogService dialogs{QDir::tempPath()};
    std::unique_ptr<core::CoreSettingsController> core;
    std::unique_ptr<core::PatientDbController> patients;
    MemoryPreferences userPreferences;
    std::unique_ptr<core::UserDbController> users;
    core::AppContext context{logger(core::kSystemModule)};
    QString gdtFolder;
    // The dialog's parent was deleted instead of an answer (what stayed open went with it).
    bool parentGone = false;
};

// One dialog a screen waits for: how its step starts, what is typed before the answer, its buttons, and
// the effect the caller must produce after a yes and after anything else.
template <typename World> struct DialogCase {
    const char* name;
    const char* id;                      // the dialog's object name, its id at the dialog service
    std::function<void(World&)> arrange; // before the screen opens
    std::function<QCoro::Task<>(World&)> start;
    std::function<void(World&)> lead; // the steps before the dialog, once it started
    std::function<void(World&, QDialog&)> fill;
    const char* acceptButton; // empty: the first row of the dialog's list is its answer
    const char* rejectButton;
    std::optional<bool> enterAccepts;                 // none: Enter is not part of this dialog's answers
    std::function<void(World&, bool accepted)> after; // leaves what stays open after the answer
    std::function<void(World&, bool accepted)> effect;
};

// The practice-system patient of a step chosen in the resolve dialog by a typed number the practice
// system knows; sentTo: where the step posts once it has the patient.
template <typename World>
DialogCase<World> resolvePatientCase(const char* name, std::function<QCoro::Task<>(World&)> start,
                                     QString sentTo) {
    return {name,
            "patientResolveDialog",
            {},
            std::move(start),
            {},
            [](World& w, QDialog& d) {
                typeInto(d, "resolveNumberField", QStringLiteral("4711"));
                w.knowPatient4711();
            },
            "resolveManualButton",
            "resolveCancelButton",
            std::nullopt,
            {},
            [sentTo](World& w, bool accepted) {
                EXPECT_EQ(w.requests("POST", sentTo), accepted ? 1 : 0);
            }};
}

template <typename World> struct DialogRun {
    DialogCase<World> dialog;
    Answer reply;
};

// Every case with every answer it has.
template <typename World> std::vector<DialogRun<World>> dialogRuns(const QList<DialogCase<World>>& cases) {
    std::vector<DialogRun<World>> all;
    for (const DialogCase<World>& c : cases)
        for (Answer reply :
             {Answer::Accept, Answer::Reject, Answer::Escape, Answer::Enter, Answer::ParentGone})
            if (reply != Answer::Enter || c.enterAccepts)
                all.push_back({c, reply});
    return all;
}

template <typename World> std::string dialogRunName(const ::testing::TestParamInfo<DialogRun<World>>& info) {
    static const char* const replies[] = {"Accept", "Reject", "Escape", "Enter", "ParentGone"};
    return std::string(info.param.dialog.name) + "_" + replies[int(info.param.reply)];
}

template <typename World> void PrintTo(const DialogRun<World>& run, std::ostream* os) {
    *os << dialogRunName(::testing::TestParamInfo<DialogRun<World>>(run, 0));
}

// Opens the world's screen, starts the case's step and gives the answer to the real dialog; then the
// step must end, the dialog must be gone and the case's effect be there.
template <typename World> void answerDialog(World& world, const DialogRun<World>& run) {
    const DialogCase<World>& c = run.dialog;
    if (c.arrange)
        c.arrange(world);
    world.openScreen();
    QCoro::Task<> step = c.start(world);
    if (c.lead)
        c.lead(world);
    QPointer<QDialog> dialog = openDialog(QString::fromLatin1(c.id));
    ASSERT_TRUE(dialog) << c.id;
    expectNoDestructiveDefault(*dialog);
    if (c.fill)
        c.fill(world, *dialog);
    const bool accepted = run.reply == Answer::Accept || (run.reply == Answer::Enter && *c.enterAccepts);
    if (run.reply == Answer::Accept && !*c.acceptButton) {
        // The catalog's rows are its answers: the first one.
        auto* rows = dialog->findChild<QListWidget*>(QStringLiteral("icdResults"));
        ASSERT_TRUE(rows && rows->count() > 0);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
    } else {
        const auto dropParent = [&world, &dialog]() {
            world.parentGone = true;
            delete dialog->parentWidget();
        };
        ASSERT_TRUE(replyTo(dialog, run.reply, QString::fromUtf8(c.acceptButton),
                            QString::fromUtf8(c.rejectButton), dropParent))
            << (run.reply == Answer::Accept ? c.acceptButton : c.rejectButton);
    }
    if (c.after)
        c.after(world, accepted);
    // The waiting step ends whatever the answer, also when the dialog's parent went away.
    ASSERT_TRUE(waitUntil([&step]() { return step.isReady(); }));
    ASSERT_TRUE(waitUntil([&dialog]() { return dialog.isNull(); }));
    c.effect(world, accepted);
}

// The dialog table's test over a world: each run answers its dialog (answerDialog).
template <typename World>
class RealDialogTest : public World, public ::testing::WithParamInterface<DialogRun<World>> {
protected:
    void answer() { answerDialog(static_cast<World&>(*this), this->GetParam()); }
};

} // namespace vexo::test

// Registers the dialog table of a world: a test per case and answer, <prefix>/<World>Test.
#define VEXO_REAL_DIALOG_TESTS(prefix, World, cases)                                                         \
    using World##Test = ::vexo::test::RealDialogTest<World>;                                                 \
    TEST_P(World##Test, AnswerHasItsEffect) {                                                                \
        answer();                                                                                            \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(prefix, World##Test, ::testing::ValuesIn(::vexo::test::dialogRuns(cases)),      \
                             ::vexo::test::dialogRunName<World>)
