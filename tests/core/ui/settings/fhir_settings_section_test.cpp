/*
 * Runs the FHIR settings section against a fake practice system and checks what the user is told
 * and what ends up in the session settings. A test queues replies by method and path, runs one
 * call of the section with runSync and then reads the recorded dialogs, the message bar and the
 * opened addresses. Controller, writer and section are built in that order, because each later one
 * is handed the earlier ones.
 */
#include <QPushButton>

#include "core/core_settings_controller.h"
#include "core/ui/settings/coalesced_settings_writer.h"
#include "core/ui/settings/fhir_settings_section.h"
#include "core/ui/shell/message_bar.h"
#include "support/fhir_test_support.h"
#include "support/run_sync.h"

using namespace vexo;
using namespace vexo::test;
using test::runSync;

namespace {

class FhirSettingsSectionTest : public FhirFakeTest {
protected:
    void SetUp() override {
        FhirFakeTest::SetUp();
        m_core = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                std::make_shared<platform::FileWorker>(),
                                                                logger(core::kSystemModule));
        // Loading has finished before the writer and the section get the controller, so neither
        // starts on half-read settings.
        runSync(m_core->load());
        m_writer = std::make_unique<core::ui::settings::CoalescedSettingsWriter>(
            *m_core, core::ui::settings::CoalescedSettingsWriter::kDefaultDelayMs, nullptr,
            logger(core::kSystemModule));
        m_section = std::make_unique<core::ui::settings::FhirSettingsSection>(
            *m_core, *m_writer, session.get(), m_dialogs, m_urls, m_messages, nullptr,
            logger(core::kFhirModule));
    }
    void TearDown() override {
        // The section refers to the writer and the controller, the writer to the controller, so
        // they go in reverse order. Left to the destructor, they would still be alive while the
        // base TearDown runs.
        m_section.reset();
        m_writer.reset();
        m_core.reset();
        FhirFakeTest::TearDown();
    }

    MemorySecretStore m_secrets;
    FakeDialogService m_dialogs;
    std::shared_ptr<FakeUrlLauncher> m_urls = std::make_shared<FakeUrlLauncher>();
    core::ui::shell::MessageBar m_messages;
    std::unique_ptr<core::CoreSettingsController> m_core;
    std::unique_ptr<core::ui::settings::CoalescedSettingsWriter> m_writer;
    std::unique_ptr<core::ui::settings::FhirSettingsSection> m_section;
};

TEST_F(FhirSettingsSectionTest, ConnectionTestReportsTheCountsOrTheFailure) {
    settings.accessToken = QStringLiteral("acc");
    // The counts in the message come from these entries: two practitioners and one organization.
    const Json practitioners = {{"resourceType", "Bundle"},
                                {"entry", {{{"resource", {{"id", "p1"}}}}, {{"resource", {{"id", "p2"}}}}}}};
    const Json organizations = {{"resourceType", "Bundle"}, {"entry", {{{"resource", {{"id", "o1"}}}}}}};
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), FakeReply::json(200, practitioners));
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Organization"), FakeReply::json(200, organizations));
    runSync(m_section->testConnection());
    ASSERT_EQ(m_dialogs.messages.size(), 1);
    EXPECT_EQ(m_dialogs.messages.first().title, "T2med FHIR Verbindungstest");
    EXPECT_EQ(m_dialogs.messages.first().text,
              "Verbindung erfolgreich hergestellt!\n\nGefundene Ärzte: 2\nGefundene Betriebsstätten: 1");

    // Success was reported in a dialog; a failure goes to the message bar instead, with the HTTP
    // status and the server's own text.
    fake.enqueue("GET", FakePracticeSystem::fhirPath("Practitioner"), FakeReply::outcome(500, "kaputt"));
    runSync(m_section->testConnection());
    EXPECT_EQ(m_messages.text(), "Test fehlgeschlagen: HTTP 500: kaputt");
    EXPECT_EQ(m_messages.kind(), core::ui::shell::MessageBar::Kind::Error);
}

TEST_F(FhirSettingsSectionTest, PairingWithoutSecretFailsAndOpensNoBrowser) {
    settings.clientSecret.clear();
    runSync(m_section->startPairing());
    EXPECT_TRUE(m_messages.text().startsWith("Fehler: Das OAuth Client-Secret fehlt!"))
        << m_messages.text().toStdString();
    EXPECT_TRUE(m_urls->opened.isEmpty());
    // The flag belongs to the class and not to one section, so a pairing left running would still
    // show in the next test.
    EXPECT_FALSE(core::ui::settings::FhirSettingsSection::isPairingRunning());
}

TEST_F(FhirSettingsSectionTest, PairingOpensOnlyWebAddressesAndPollsOnceAtATime) {
    // The address to open is a file address. Pairing goes on without opening it, and the user can
    // still enter the code shown in the message bar.
    const Json device = {{"device_code", "d"},
                         {"user_code", "ABCD"},
                         {"verification_uri_complete", "file:///etc/passwd"},
                         {"expires_in", 600},
                         {"interval", 1}};
    fake.enqueue("POST", "/oauth2/device_authorization", FakeReply::json(200, device, "application/json"));
    // The token answer comes late, so the poll is still waiting when pairing is asked for again.
    fake.enqueue("POST", "/oauth2/token", tokens("neu", "r", 300));
    // The call returns once the code is shown, while polling goes on behind it. That is why the
    // flag is still set after runSync.
    runSync(m_section->startPairing());
    EXPECT_TRUE(m_urls->opened.isEmpty());
    EXPECT_EQ(m_messages.text(), "Code: ABCD im Browser eingeben. Warten...");
    EXPECT_TRUE(core::ui::settings::FhirSettingsSection::isPairingRunning());
    // Asked again during the poll, the section sends no second device request, hence the count of
    // 1.
    runSync(m_section->startPairing());
    EXPECT_EQ(fake.requestsTo("POST", "/oauth2/device_authorization").size(), 1);
    // The token arrives during the poll, so it can be read after the flag has dropped and not
    // before.
    ASSERT_TRUE(waitUntil([]() { return !core::ui::settings::FhirSettingsSection::isPairingRunning(); }));
    EXPECT_EQ(settings.accessToken, "neu");
    EXPECT_EQ(m_messages.text(), "OAuth-Kopplung erfolgreich!");
}

} // namespace
