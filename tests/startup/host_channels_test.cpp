/*
 * Puts the host's side and the application's side of the channels together in one process and
 * checks what crosses between them. Deep links wait in the host's queue until the application
 * listens, then end up in the startup state, where they stay parked because no forms controller is
 * registered. Folder grants go from a channel call into the preferences and are read back from
 * there. A channel without a host side must not stop the application.
 */
#include "deep_link_queue.h"
#include "folder_grant_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "startup/deep_link_listener.h"
#include "startup/startup_state.h"
#include "support/test_helpers.h"

using namespace vexo;
using namespace vexo::startup;

namespace {

class HostChannelsTest : public test::LoggedTest {
protected:
    platform::HostChannels m_channels;
    StartupState m_state{logger(core::kMainModule)};
    test::FakeWindowManager m_window;
};

// The link with a foreign scheme is dropped, and the scheme is compared without regard to case, so
// two of three links wait. The startup state has room for one parked link, so the second replaces
// the first.
TEST_F(HostChannelsTest, LinksBeforeTheLogicIsReadyArriveInOrderAndOnlyTheLastStaysParked) {
    host::DeepLinkQueue queue(m_channels.deeplink);
    queue.receive("vexooffice://fhir-context?kontextId=1");
    queue.receive("https://andere.example/ignoriert");
    queue.receive("VEXOOFFICE://fhir-context?kontextId=2");
    EXPECT_EQ(queue.pending().size(), 2);

    test::runSync(listenForDeepLinks(m_channels.deeplink, m_state, m_window, logger(core::kMainModule)));
    EXPECT_TRUE(queue.isReady());
    EXPECT_TRUE(queue.pending().isEmpty());
    EXPECT_EQ(m_state.pendingFhirDeepLink(), QString("VEXOOFFICE://fhir-context?kontextId=2"));
    EXPECT_TRUE(m_window.calls.isEmpty()) << "pending links do not bring the window up";
}

// Once the application listens, a link goes straight through within receive, so the test needs no
// wait. The window is minimised here, which is why restore comes before show and focus.
TEST_F(HostChannelsTest, LaterLinksArePushedAndBringTheWindowUp) {
    host::DeepLinkQueue queue(m_channels.deeplink);
    test::runSync(listenForDeepLinks(m_channels.deeplink, m_state, m_window, logger(core::kMainModule)));
    m_window.minimized = true;
    queue.receive("vexooffice://fhir-context?kontextId=3");
    EXPECT_EQ(m_state.pendingFhirDeepLink(), QString("vexooffice://fhir-context?kontextId=3"));
    EXPECT_EQ(m_window.calls, QStringList({"restore", "show", "focus"}));
}

// No queue is attached to the channel, so nothing answers the listener. It must end with a single
// warning and not with an exception.
TEST_F(HostChannelsTest, MissingHostSideIsLogged) {
    test::runSync(listenForDeepLinks(m_channels.deeplink, m_state, m_window, logger(core::kMainModule)));
    EXPECT_EQ(logLines("Main").filter("WARN|Deep-Link-Kanal nicht verfügbar: ").size(), 1);
}

TEST_F(HostChannelsTest, FolderGrantsAreKeptUnderTheirExactPath) {
    platform::SettingsFilePreferences prefs(m_paths.root() + "/prefs.ini");
    host::FolderGrantStore grants(prefs);
    grants.attach(m_channels.sandbox);
    // The space and the trailing slash must survive, since the path is the key of the grant.
    // Remembering it twice succeeds both times and leaves one entry.
    const QString folder = "/mnt/praxis/GDT Import/";
    EXPECT_TRUE(test::runSync(m_channels.sandbox.invokeHost("rememberFolder", folder)).toBool());
    EXPECT_TRUE(test::runSync(m_channels.sandbox.invokeHost("rememberFolder", folder)).toBool());
    EXPECT_EQ(grants.grantedFolders(), QStringList({folder}));
    // A path that is not text is answered in the same way as an unknown method name.
    EXPECT_THROW(test::runSync(m_channels.sandbox.invokeHost("rememberFolder", 42)),
                 platform::NotImplementedError);
    EXPECT_THROW(test::runSync(m_channels.sandbox.invokeHost("forget", folder)),
                 platform::NotImplementedError);

    // A later run reads the same store back; what is not a grant is dropped.
    QVariantMap stored = prefs.value("sandbox_folder_bookmarks").toMap();
    // A number is no grant, so restoreGrants must leave this entry out and still keep the folder
    // next to it.
    stored.insert("/kaputt", 17);
    prefs.setValue("sandbox_folder_bookmarks", stored);
    platform::SettingsFilePreferences reopened(m_paths.root() + "/prefs.ini");
    host::FolderGrantStore again(reopened);
    again.restoreGrants();
    EXPECT_EQ(again.grantedFolders(), QStringList({folder}));
}

// Text where the map should be reads as no grants at all. The next rememberFolder must still work
// and leave a usable store behind.
TEST_F(HostChannelsTest, AStoreThatIsNoDictionaryCountsAsEmpty) {
    platform::SettingsFilePreferences prefs(m_paths.root() + "/prefs.ini");
    prefs.setValue("sandbox_folder_bookmarks", "Unsinn");
    host::FolderGrantStore grants(prefs);
    EXPECT_TRUE(grants.grantedFolders().isEmpty());
    EXPECT_TRUE(grants.rememberFolder("/daten"));
    EXPECT_EQ(grants.grantedFolders(), QStringList({"/daten"}));
}

} // namespace

#include "core/chosen_folder_memory.h"
#include "support/run_sync.h"

namespace {

TEST_F(HostChannelsTest, AChosenFolderIsHandedToTheHostAndItsAnswerDoesNotMatter) {
    platform::SettingsFilePreferences prefs(m_paths.root() + "/prefs.ini");
    host::FolderGrantStore grants(prefs);
    grants.attach(m_channels.sandbox);
    test::runSync(core::rememberChosenFolder(&m_channels.sandbox, "/mnt/praxis/Eingang"));
    EXPECT_EQ(grants.grantedFolders(), QStringList({"/mnt/praxis/Eingang"}));

    // With nothing attached the host call cannot be answered, and with a null pointer there is no
    // channel to call. Neither may reach the caller as an exception, because the user's choice of
    // folder stands without the host.
    platform::HostChannels withoutHost;
    EXPECT_NO_THROW(test::runSync(core::rememberChosenFolder(&withoutHost.sandbox, "/x")));
    EXPECT_NO_THROW(test::runSync(core::rememberChosenFolder(nullptr, "/x")));
}

} // namespace
