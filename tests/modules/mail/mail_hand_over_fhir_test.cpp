/*
 * Checks how a voice message in the inbox folder reaches a faked practice system as a FHIR
 * document, and what remains on disk after success and after a refusal. The fixture signs in,
 * loads the core settings, saves a mail account whose folder points at the inbox, and gives the
 * mail controller its hand-over object. A test first prepares the fake's answers, then puts a file
 * with its two sidecars into the inbox and exports it; the answers must be in place before the
 * export starts. The outcome is read from the requests the fake recorded and from the folders.
 */
#include <QDir>
#include <QFile>

#include "core/core_settings_controller.h"
#include "core/gdt/proc_mount_table.h"
#include "modules/mail/mail_document_hand_over.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/file_worker.h"
#include "support/fhir_paths.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

namespace vexo::mail {
namespace {

using test::FakePracticeSystem;
using test::FakeReply;
using Json = nlohmann::ordered_json;

using test::kRemovePath;

// A downloaded voice message travels from the mail inbox to the fake practice system.
class MailHandOverFhirTest : public test::FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        signIn();
        m_inbox = m_paths.root() + "/Eingang";
        m_core = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                std::make_shared<platform::FileWorker>(),
                                                                logger(core::kSystemModule));
        test::runSync(m_core->load());
        m_ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), {}, &m_opener);
        test::runSync(m_ctrl->initialize(m_paths.root() + "/share"));
        EmailAccount account;
        account.emailUser = "empfang";
        // The account's own archive folder is "/Archiv", while the hand-over below gets
        // "/programm-archiv". The two differ so that a test can tell which one received the file.
        account.folders = {EmailFolderConfig{"INBOX", m_inbox, m_paths.root() + "/Archiv"}};
        VexoMailSettings mail = m_ctrl->settings();
        mail.accounts = {account};
        test::runSync(m_ctrl->saveSettings(mail));
        m_handOver = std::make_unique<MailDocumentHandOver>(
            std::make_shared<platform::FileWorker>(), *m_core, session.get(),
            m_paths.root() + "/programm-archiv", std::make_shared<gdt::ProcMountTable>(),
            std::make_shared<platform::SystemClock>());
        // A short limit of 300 ms, so that a hand-over stuck waiting for an unlock ends the test
        // soon.
        m_handOver->unlockTimeoutMs = 300;
        m_ctrl->setHandOver(m_handOver.get());
    }
    void downloaded(const QString& name) {
        // Only the first element spells out the pair type; the loop deduces its list type from it,
        // and the two braced sidecar entries convert to it. An assertion failing in here leaves
        // this helper, not the calling test.
        for (const auto& [file, bytes] : {std::pair<QString, QByteArray>{name, "RIFF....WAVE"},
                                          {name + ".meta", R"({"sender":"Anrufer"})"},
                                          {name + ".json", R"({"subject":"s","attachment":"x"})"}}) {
            QDir().mkpath(m_inbox);
            QFile f(m_inbox + "/" + file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // Listing comes last, when the file and both sidecars are on disk, so the controller sees
        // them as one complete download.
        test::runSync(m_ctrl->refreshFiles());
    }
    // Prepares the answers around the document itself: the encounter is created, the patient
    // search finds p-1, and the closing call succeeds. The answer for the document is left to each
    // test, because that is where they differ.
    void answerContext() {
        fake.enqueue("POST", FakePracticeSystem::fhirPath("Encounter"),
                     FakeReply::created("Encounter/ctx-1"));
        const Json bundle = {{"resourceType", "Bundle"}, {"entry", {{{"resource", patient("p-1")}}}}};
        fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, bundle));
        fake.setDefault("POST", kRemovePath, FakeReply::json(200, Json::object(), "application/json"));
    }

    test::MemorySecretStore m_secrets;
    // Declared ahead of m_ctrl, which is given its address: members are destroyed in reverse
    // order, so the launcher outlives the controller.
    test::FakeUrlLauncher m_opener;
    QString m_inbox;
    std::unique_ptr<core::CoreSettingsController> m_core;
    std::unique_ptr<VexoMailController> m_ctrl;
    std::unique_ptr<MailDocumentHandOver> m_handOver;
};

TEST_F(MailHandOverFhirTest, AVoiceMessageGoesAsAudioDocumentAndLeavesTheInbox) {
    answerContext();
    fake.setDefault("POST", FakePracticeSystem::fhirPath("DocumentReference"), FakeReply::created({}));
    downloaded("voicemail_1.wav");
    ASSERT_TRUE(test::runSync(m_ctrl->exportAsFhir("voicemail_1.wav", "p-1", "Anna")));
    const auto bodies = fake.bodiesTo("POST", FakePracticeSystem::fhirPath("DocumentReference"));
    ASSERT_EQ(bodies.size(), 1);
    const std::string type = bodies.front()["content"][0]["attachment"]["contentType"].get<std::string>();
    // A match at position 0 means "starts with", so any audio subtype will do for the .wav file.
    EXPECT_EQ(type.rfind("audio/", 0), 0u) << type;
    EXPECT_EQ(fake.requestsTo("POST", kRemovePath).size(), 1);
    // The sidecars must go along with the recording; one left behind would show up here as a file.
    EXPECT_TRUE(QDir(m_inbox).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFile::exists(m_paths.root() + "/programm-archiv/voicemail_1.wav"));
}

TEST_F(MailHandOverFhirTest, ARefusedDocumentKeepsTheFileAndItsSidecars) {
    answerContext();
    fake.enqueue("POST", FakePracticeSystem::fhirPath("DocumentReference"),
                 FakeReply::outcome(500, QStringLiteral("kaputt")));
    downloaded("voicemail_2.wav");
    EXPECT_FALSE(test::runSync(m_ctrl->exportAsFhir("voicemail_2.wav", "p-1", "Anna")));
    // The three files are the recording, its .meta and its .json. All of them have to stay, so
    // that the export can be repeated with its details intact.
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(fake.requestsTo("POST", kRemovePath).size(), 1) << "the context is closed after the failure";
}

} // namespace
} // namespace vexo::mail
