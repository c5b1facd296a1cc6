/*
 * Runs the folder sync at two levels: tables of cases for the static path helpers, then whole
 * fetch, import, export and apply runs on real settings in a temporary folder. A JSON document
 * comes from a local HTTP server, a file or the test itself; its paths are mapped to local folders
 * and written to the settings, and export goes the other way. Dialog answers are queued before the
 * call, and afterwards the tests look at the settings, the message bar, the questions asked and
 * the log. SetUp must have loaded the settings and wired them into the shared context before a
 * service is built on it.
 */
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QWidget>

#include "core/core_settings_controller.h"
#include "core/data/folder_sync_part.h"
#include "core/data/sync_service.h"
#include "core/ui/shell/message_bar.h"
#include "platform/app_error.h"
#include "platform/http_server.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::data::SyncService;
using test::runSync;
using Json = SyncService::Json;

namespace {

struct RootCase {
    // Handed to GoogleTest as the row's name through test::rowLabel, so it has to be unique within
    // its table and made of letters and digits only.
    const char* label;
    const char* path;
    const char* root;
};

class ShareRootTest : public ::testing::TestWithParam<RootCase> {};

// The root is the part of a path that one mapping answers for, and its length depends on the kind
// of path. A UNC path keeps server and share, so \\srv\Praxis\GDT\Import gives \\srv\Praxis;
// /Users/Shared needs a third piece, because the first two are the same on every Mac. UNC and
// drive roots come back with backslashes even when the path was written with forward slashes, so
// both spellings share one mapping.
TEST_P(ShareRootTest, FolderAMappingIsMadeFor) {
    EXPECT_EQ(SyncService::shareRoot(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().root));
}

// A drive path keeps its first folder, P:/GDT/Import giving P:\GDT, while a bare P: gains a
// backslash. Paths too short to hold a root come back as they are, including the trailing slash of
// /Volumes/.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareRootTest,
    ::testing::Values(RootCase{"UncShare", "\\\\srv\\Praxis\\GDT\\Import", "\\\\srv\\Praxis"},
                      RootCase{"UncForwardSlashes", "//srv/Praxis/GDT/Import", "\\\\srv\\Praxis"},
                      RootCase{"MacVolume", "/Volumes/Praxis/GDT", "/Volumes/Praxis"},
                      RootCase{"MacUsersShared", "/Users/Shared/Praxis/GDT", "/Users/Shared/Praxis"},
                      RootCase{"DriveForwardSlashes", "P:/GDT/Import", "P:\\GDT"},
                      RootCase{"DriveFolder", "P:\\GDT", "P:\\GDT"}, RootCase{"DriveOnly", "P:", "P:\\"},
                      RootCase{"UnixFolder", "/srv/praxis/gdt", "/srv/praxis"},
                      // too few pieces for the share rule: the general rule
                      RootCase{"UncServerOnly", "\\\\srv", "\\\\srv"},
                      RootCase{"MacVolumesOnly", "/Volumes/", "/Volumes/"},
                      RootCase{"UnixTopFolder", "/srv", "/srv"}),
    test::rowLabel);

struct MapCase {
    const char* label;
    const char* value;
    const char* server;
    const char* local;
    const char* result; // nullptr: untouched
};

class MapStringTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapStringTest, Rewrites) {
    // The result is an optional: empty means the value does not lie under the server root and the
    // caller keeps it as it was.
    const auto mapped =
        SyncService::mapString(QString::fromUtf8(GetParam().value), QString::fromUtf8(GetParam().server),
                               QString::fromUtf8(GetParam().local));
    // GoogleTest evaluates the streamed text only when the expectation fails, that is when mapped
    // holds a value, so the arrow is not used on an empty optional.
    if (!GetParam().result)
        EXPECT_FALSE(mapped.has_value()) << mapped->toStdString();
    else
        EXPECT_EQ(mapped.value_or("<none>"), QString::fromUtf8(GetParam().result));
}

// What follows the server root is appended to the local folder with the separators of the local
// side: /data/a/b under /data becomes D:\Praxis\a\b. The root must end at a piece boundary, or
// \\srv\PraxisAlt would pass for a folder below \\srv\Praxis. A local folder that ends in a slash
// does not get a second one.
INSTANTIATE_TEST_SUITE_P(
    Table, MapStringTest,
    ::testing::Values(MapCase{"UncBelowTheShare", "\\\\srv\\Praxis\\GDT\\Import", "\\\\srv\\Praxis",
                              "/Volumes/Praxis", "/Volumes/Praxis/GDT/Import"},
                      MapCase{"UncTheShareItself", "\\\\srv\\Praxis", "\\\\srv\\Praxis", "/Volumes/Praxis",
                              "/Volumes/Praxis"},
                      // written with forward slashes in the document: the same share
                      MapCase{"UncForwardSlashes", "//srv/Praxis/GDT", "\\\\srv\\Praxis", "/mnt/praxis/",
                              "/mnt/praxis/GDT"},
                      MapCase{"UncLongerShareName", "\\\\srv\\PraxisAlt\\GDT", "\\\\srv\\Praxis",
                              "/Volumes/Praxis", nullptr},
                      MapCase{"UnixToDrive", "/data/a/b", "/data", "D:\\Praxis", "D:\\Praxis\\a\\b"},
                      MapCase{"UnixToUnc", "/data/a/b", "/data", "\\\\nas\\p", "\\\\nas\\p\\a\\b"},
                      MapCase{"UnixOtherFolder", "/other/a", "/data", "/x", nullptr}),
    test::rowLabel);

// Only host and port are taken from the input. Scheme and path are replaced, so an https address
// is also asked over http, and the port is 8182 unless the input names one. Blank input gives an
// empty URL, not one without a host.
TEST(SyncServiceTest, FolderUrlAlwaysPlainHttpOnTheDefaultPort) {
    EXPECT_EQ(SyncService::folderUrl("http://10.0.0.5/x").toString(), "http://10.0.0.5:8182/api/folders");
    EXPECT_EQ(SyncService::folderUrl("10.0.0.5:9000").toString(), "http://10.0.0.5:9000/api/folders");
    EXPECT_EQ(SyncService::folderUrl("https://10.0.0.5").toString(), "http://10.0.0.5:8182/api/folders");
    EXPECT_TRUE(SyncService::folderUrl("  ").isEmpty());
}

// The byte order mark alone is the error in the first line, since the {} behind it would parse.
// Valid JSON that is no object, like [1,2], is not an error but yields an empty document.
TEST(SyncServiceTest, DocumentWithByteOrderMarkIsAnError) {
    EXPECT_THROW(SyncService::parseDocument("\xEF\xBB\xBF{}"), platform::StorageError);
    EXPECT_THROW(SyncService::parseDocument("{kaputt"), platform::StorageError);
    EXPECT_TRUE(SyncService::parseDocument("[1,2]").empty());
}

// Strings are picked by their look, not by their key: "kein Pfad" is left out, while the URL in
// "c" counts as a path. Arrays are searched like objects.
TEST(SyncServiceTest, PathsAtAnyDepthInDocumentOrder) {
    const Json doc =
        Json::parse(R"({"a":{"x":"/srv/a","y":"kein Pfad"},"b":["C:\\x","\\\\s\\t"],"c":"http://h"})");
    EXPECT_EQ(SyncService::pathsOf(doc), QStringList({"/srv/a", "C:\\x", "\\\\s\\t", "http://h"}));
}

class SyncServiceFixture : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        runSync(m_settings->load());
        m_context.settings = m_settings.get();
        m_context.preferences = &m_preferences;
        m_context.dialogs = &m_dialogs;
        m_context.screen = &m_screen;
        m_context.messages = &m_messages;
        m_context.reachabilityTimeoutMs = 2000;
    }
    // The settings hold a logger and paths that come from the base fixture, so they go first. The
    // pointer in m_context is stale from here on.
    void TearDown() override {
        m_settings.reset();
        LoggedTest::TearDown();
    }
    test::MemorySecretStore m_secrets;
    test::MemoryPreferences m_preferences;
    test::FakeDialogService m_dialogs;
    QWidget m_screen;
    core::ui::shell::MessageBar m_messages;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    // Built with the fixture object, before SetUp runs, so only the logger and the probe are given
    // here. The plain pointers are filled in by SetUp and point to members of this fixture, which
    // owns them.
    core::data::SyncContext m_context{logger(core::kSystemModule), std::make_shared<core::data::PathProbe>(
                                                                       core::data::PathProbe::isReachable)};
};

TEST_F(SyncServiceFixture, FetchAppliesTheServersDocumentAndLogsEveryChangedPath) {
    const QString gdt = m_paths.root() + "/gdt";
    QDir().mkpath(gdt);
    QList<platform::HttpRequest> received;
    // The handler refers to received and gdt by reference, so both are declared before the server
    // and outlive it.
    platform::HttpServer server([&](platform::HttpRequest request) -> QCoro::Task<platform::HttpResponse> {
        received.append(request);
        Json doc = {{"core", {{"gdtImportDir", gdt.toStdString()}, {"gdtEncoding", "CP437"}}},
                    {"shares", {{"x", "/nirgends"}}},
                    {"sourcePlatform", "mac"}};
        co_return platform::HttpResponse::json(200, QByteArray::fromStdString(doc.dump()));
    });
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; server.port()
    // tells which one it was.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The document's CP437 is stored as "1". Starting from "2" makes sure the later check sees a
    // change and not a value that was there before.
    runSync(m_settings->update([](core::CoreSettings& s) { s.gdt_encoding = "2"; }));
    // Taken before the fetch, because the log line names the old value as well as the new one.
    const QString before = m_settings->values().gdt_import_dir;
    SyncService sync(m_context);
    // The path "egal" must not reach the server: the request recorded below asks for /api/folders.
    runSync(sync.fetchFromVexoIntelligence(QStringLiteral("http://127.0.0.1:%1/egal").arg(server.port())));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().method, "GET");
    EXPECT_EQ(received.first().path, "/api/folders");
    EXPECT_EQ(m_messages.text(), "Ordnerstruktur erfolgreich synchronisiert!");
    EXPECT_EQ(m_settings->values().gdt_import_dir, gdt);
    EXPECT_EQ(m_settings->values().gdt_encoding, "1");
    // "shares" is dropped before the paths are looked at: no dialog for /nirgends
    EXPECT_TRUE(m_dialogs.asked.isEmpty());
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("System|Ordner-Sync: gdt_import_dir: '" + before + "' → '" + gdt + "'"))
        << lines.join("\n").toStdString();
}

// The error answer has a plain text body. The status is reported before that body matters, so the
// message names HTTP 503 and not a parse error.
TEST_F(SyncServiceFixture, ServerErrorStatusChangesNothing) {
    platform::HttpServer server([](platform::HttpRequest) -> QCoro::Task<platform::HttpResponse> {
        co_return platform::HttpResponse::text(503, "busy");
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    SyncService sync(m_context);
    runSync(sync.fetchFromVexoIntelligence(QStringLiteral("127.0.0.1:%1").arg(server.port())));
    EXPECT_EQ(m_messages.text(), "Fehler vom Server: HTTP 503");
}

TEST_F(SyncServiceFixture, UnreachableServerSaysSo) {
    SyncService sync(m_context);
    // Nothing is expected to listen on port 1 of the loopback, so the connection is refused at
    // once and no timeout has to run out.
    runSync(sync.fetchFromVexoIntelligence(QStringLiteral("127.0.0.1:1")));
    EXPECT_TRUE(m_messages.text().startsWith("VexoIntelligence Server nicht erreichbar."));
}

TEST_F(SyncServiceFixture, OneFolderChoiceMapsEveryPathBelowTheRootAndIsRemembered) {
    const QString local = m_paths.root() + "/praxis";
    QDir().mkpath(local + "/GDT/Import");
    QDir().mkpath(local + "/GDT/Export");
    // Two spellings of one share: both paths have the root \\srv\Praxis, so the single yes and the
    // single folder queued below must do for both.
    const Json doc = {
        {"core",
         {{"gdtImportDir", "\\\\srv\\Praxis\\GDT\\Import"}, {"gdtExportDir", "//srv/Praxis/GDT/Export"}}}};
    m_dialogs.answers = {true};
    m_dialogs.folders = {local};
    SyncService sync(m_context);
    EXPECT_TRUE(runSync(sync.applySyncData(doc)));
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked.first().title, "Netzwerkordner zuordnen (Mac/Windows)");
    EXPECT_EQ(m_settings->values().gdt_import_dir, local + "/GDT/Import");
    EXPECT_EQ(m_settings->values().gdt_export_dir, local + "/GDT/Export");
    // The choice is stored under the root in its backslash form, which is why a path written with
    // forward slashes finds it too.
    EXPECT_EQ(m_preferences.values.value("path_map_\\\\srv\\Praxis").toString(), local);

    // The next import maps without asking.
    SyncService again(m_context);
    EXPECT_TRUE(runSync(again.applySyncData(doc)));
    EXPECT_EQ(m_dialogs.asked.size(), 1);
}

TEST_F(SyncServiceFixture, FileChoiceAppliesToThePathAsAnEarlierFolderChoiceLeftIt) {
    const QString local = m_paths.root() + "/praxis";
    QDir().mkpath(local + "/GDT");
    const QString chosenDb = m_paths.root() + "/echt.db";
    QFile(chosenDb).open(QIODevice::WriteOnly);
    // The folder choice for \\srv\Praxis also rewrites the database path, to local/db/patients.db.
    // No such file exists, so a second question asks for the file itself, and its answer replaces
    // the path already mapped.
    const Json doc = {{"core", {{"gdtImportDir", "\\\\srv\\Praxis\\GDT"}}},
                      {"databases", {{"patients", "\\\\srv\\Praxis\\db\\patients.db"}}}};
    m_dialogs.answers = {true, true};
    m_dialogs.folders = {local};
    m_dialogs.files = {chosenDb};
    SyncService sync(m_context);
    EXPECT_TRUE(runSync(sync.applySyncData(doc)));
    ASSERT_EQ(m_dialogs.asked.size(), 2) << logLines().join("\n").toStdString();
    EXPECT_EQ(m_dialogs.asked[1].title, "Datei zuordnen (Mac/Windows)");
    EXPECT_EQ(m_settings->values().patient_db_path, chosenDb);
}

TEST_F(SyncServiceFixture, ExportWritesEveryKeyWithTwoSpaceIndent) {
    // Chosen without an ending, so the export has to add .json; the message at the end names the
    // completed path.
    const QString target = m_paths.root() + "/sync";
    runSync(m_settings->update([](core::CoreSettings& s) { s.gdt_import_dir = "\\\\srv\\GDT"; }));
    m_dialogs.files = {target};
    SyncService sync(m_context);
    runSync(sync.exportJson());
    QFile file(target + ".json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The setting holds \\srv\GDT. JSON doubles each backslash and the C++ literal doubles them
    // once more, hence eight and four. Comparing raw bytes also pins the indent and the first key,
    // which parsing would hide.
    EXPECT_TRUE(bytes.startsWith("{\n  \"core\": {\n    \"gdtImportDir\": \"\\\\\\\\srv\\\\GDT\",\n"))
        << bytes.toStdString();
    const Json doc = Json::parse(bytes.toStdString());
    // The document carries the encoding by name, while the settings store a number as text.
    EXPECT_EQ(doc["core"]["gdtEncoding"], "cp437");
    EXPECT_EQ(doc["databases"].size(), 6u);
    EXPECT_EQ(m_messages.text(), "Ordnerstruktur erfolgreich exportiert nach:\n" + target + ".json");
}

TEST_F(SyncServiceFixture, ImportOfAFileWithByteOrderMarkFails) {
    const QString path = m_paths.root() + "/bom.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF{\"core\":{\"gdtReceiver\":\"X\"}}");
    // Closed before the import so that the bytes have left the buffer and the service reads the
    // whole file.
    file.close();
    m_dialogs.files = {path};
    SyncService sync(m_context);
    runSync(sync.importJson());
    EXPECT_TRUE(m_messages.text().startsWith("Fehler beim Importieren: "));
    EXPECT_NE(m_settings->values().gdt_receiver, "X");
}

} // namespace

namespace {

// A module's object that writes one folder and records when it is applied.
class RecordingPart : public core::data::FolderSyncPart {
public:
    RecordingPart(QString section, QStringList& applied)
        : m_section(std::move(section))
        , m_applied(applied) {}
    QString section() const override { return m_section; }
    QCoro::Task<Json> exportValues() const override { co_return Json{{"name", m_section.toStdString()}}; }
    // Returns true without looking at the values: only the order of the calls counts here.
    QCoro::Task<bool> apply(Json values) override {
        Q_UNUSED(values);
        m_applied << m_section;
        co_return true;
    }

private:
    QString m_section;
    // A reference to the test's list, shared by all parts of one test, so the list must be
    // declared before them and outlive them.
    QStringList& m_applied;
};

// Modules register in their own order (mail before the organizer); the document keeps its order of
// module objects on export and on import.
TEST_F(SyncServiceFixture, ModuleObjectsFollowTheDocumentsOrder) {
    QStringList applied;
    RecordingPart forms("vexoforms", applied), mail("email", applied), docs("doku", applied),
        phone("varodozed", applied);
    m_context.parts = {&forms, &mail, &docs, &phone};
    const QString target = m_paths.root() + "/ordnung.json";
    m_dialogs.files = {target};
    // The temporary service lives until the end of the full expression, so it is still there while
    // runSync drives the coroutine to its end.
    runSync(SyncService(m_context).exportJson());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json written = Json::parse(file.readAll().toStdString());
    QStringList keys;
    for (const auto& [key, value] : written.items())
        keys << QString::fromStdString(key);
    // The core object comes first and the databases last, with the module objects between them in
    // an order that matches neither the registration above nor the alphabet.
    EXPECT_EQ(keys, (QStringList{"core", "varodozed", "doku", "email", "vexoforms", "databases"}));

    m_dialogs.files = {target};
    // The folders of this test's settings are not there: each offer to map one is skipped.
    m_dialogs.answers = std::deque<bool>(16, false);
    runSync(SyncService(m_context).importJson());
    for (const platform::ConfirmRequest& asked : std::as_const(m_dialogs.asked))
        EXPECT_TRUE(asked.title.endsWith("zuordnen (Mac/Windows)")) << asked.title.toStdString();
    // Export does not touch this list, so it holds the order of the import alone, with each part
    // applied once.
    EXPECT_EQ(applied, (QStringList{"varodozed", "doku", "email", "vexoforms"}))
        << m_messages.text().toStdString();
}

} // namespace
