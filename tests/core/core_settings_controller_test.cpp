/*
 * Tests the controller that keeps the program's settings in core.settings.json and its secrets in
 * a separate store. load() fills the values from both; update() changes them in memory and signals
 * at once, then saves the whole set through the shared file worker, in the order the saves were
 * asked for. The tests compare the file's bytes, the store's entries, the signals and the log
 * lines. A second controller over the same folder and store stands for a restart, and special file
 * layers hold back or cut off file work to show what a save leaves behind at each moment.
 */
#include <functional>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include "core/core_settings_controller.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"
#include "support/blocking_file_layer.h"
#include "support/recording_file_layer.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::test {
namespace {

using core::CoreSettings;
using core::CoreSettingsController;
using test::runSync;

class CoreSettingsTest : public LoggedTest {
protected:
    // Each call gives a new controller over the same folder, store and file worker, so one made
    // later in a test behaves like the next program start.
    std::unique_ptr<CoreSettingsController> makeController(const QString& version = QStringLiteral("2.4.1")) {
        return std::make_unique<CoreSettingsController>(m_paths.paths(), m_store, m_files,
                                                        logger(core::kSystemModule), version);
    }
    // Replaces the settings file before the controller is made, and returns it with load()
    // finished.
    std::unique_ptr<CoreSettingsController> loadedWith(const QByteArray& fileContent) {
        writeSettingsFile(fileContent);
        auto controller = makeController();
        runSync(controller->load());
        return controller;
    }
    QString settingsPath() const {
        return m_paths.paths().appSupportFile(QStringLiteral("core.settings.json"));
    }
    // A failed ASSERT ends only this helper, not the test that called it, though the test is still
    // marked as failed.
    void writeSettingsFile(const QByteArray& content) {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray settingsFile() const {
        QFile file(settingsPath());
        // A file that isn't there reads as empty, so tests can poll for a text before the first
        // save has happened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString documentsDir(const QString& tail) const { return QDir(m_paths.paths().documents).filePath(tail); }

    // One store for all controllers of a test, which is how a secret survives a restart here.
    MemorySecretStore m_store;
    // The program's one file worker, handed in as the root does; a test may hold its jobs at the gate.
    std::shared_ptr<BlockingFileLayer> m_fileLayer = std::make_shared<BlockingFileLayer>();
    // Built from m_fileLayer, so it has to be declared after it.
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>(m_fileLayer);
};

TEST_F(CoreSettingsTest, WithoutFileEverythingIsDefaultAndGdtFoldersLieInDocuments) {
    // Blanks and line breaks around a stored secret are cut off at load: this one is read as
    // "secret".
    m_store.entries.insert(QStringLiteral("t2med_fhir_client_secret"), QStringLiteral("  secret \n"));
    m_store.entries.insert(QStringLiteral("t2med_fhir_access_token"), QStringLiteral("acc"));
    // An entry load() has to delete from the store, as checked below.
    m_store.entries.insert(QStringLiteral("t2med_fhir_api_key"), QStringLiteral("old"));
    auto c = makeController();
    runSync(c->load());
    const CoreSettings& v = c->values();
    EXPECT_TRUE(v.show_varodozed);
    EXPECT_EQ(v.pg_port, 5432);
    EXPECT_EQ(v.gdt_software, QStringLiteral("T2med GmbH & Co. KG"));
    EXPECT_EQ(v.tablet_callback_port, 8081);
    EXPECT_EQ(v.patient_db_path, QString());
    // The two folders are worked out from the documents folder when the settings have none, so
    // they are filled even without a file.
    EXPECT_EQ(v.gdt_import_dir, documentsDir(QStringLiteral("Vexooffice/GDT/Import")));
    EXPECT_EQ(v.gdt_export_dir, documentsDir(QStringLiteral("Vexooffice/GDT/Export")));
    EXPECT_EQ(c->fhirClientSecret(), QStringLiteral("secret"));
    EXPECT_EQ(c->fhirAccessToken(), QStringLiteral("acc"));
    // A secret the store doesn't have is an empty text, not an error.
    EXPECT_EQ(c->fhirRefreshToken(), QString());
    EXPECT_EQ(c->versionText(), QStringLiteral("2.4"));
    EXPECT_FALSE(m_store.entries.contains(QStringLiteral("t2med_fhir_api_key")));
    EXPECT_FALSE(QFile::exists(settingsPath())); // load writes nothing
}

TEST_F(CoreSettingsTest, VersionTextKeepsMajorAndMinor) {
    // Everything after the second number is dropped, and a version with fewer parts stays as it
    // is.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("2.4.1"), QStringLiteral("2.4")},
        {QStringLiteral("3.0"), QStringLiteral("3.0")},
        {QStringLiteral("7"), QStringLiteral("7")},
    };
    for (const auto& [version, expected] : cases) {
        auto c = makeController(version);
        runSync(c->load());
        EXPECT_EQ(c->versionText(), expected) << version.toStdString();
    }
}

// One settings file and a check of the values that loading it gives.
struct LoadCase {
    const char* name;
    QByteArray file;
    std::function<void(const CoreSettings&)> check;
};

// The rules of reading, one per case. A missing or null key keeps its default and the reading goes
// on, while a value of the wrong type stops it: what came before is kept and what follows stays at
// its default. Text that isn't a JSON object gives defaults throughout.
TEST_F(CoreSettingsTest, LoadTable) {
    const QString defaultTemplate = QString::fromLatin1(CoreSettings::kDefaultFhirUrlTemplate);
    const LoadCase cases[] = {
        {"missing and null keys give defaults",
         R"({"show_email":false,"pg_host":null,"gdt_sender":"ABC","fhir_enabled":null})",
         [](const CoreSettings& c) {
             EXPECT_FALSE(c.show_email);
             EXPECT_TRUE(c.show_doku);
             // null counts as a missing key for an ordinary setting; the path settings treat the
             // two differently.
             EXPECT_EQ(c.pg_host, QStringLiteral("127.0.0.1"));
             EXPECT_EQ(c.gdt_sender, QStringLiteral("ABC"));
             EXPECT_TRUE(c.fhir_enabled);
         }},
        {"missing path keys take custom_db_path",
         R"({"custom_db_path":"/srv/share ","user_db_path":"/srv/u.db","log_db_path":""})",
         [](const CoreSettings& c) {
             EXPECT_EQ(c.patient_db_path, QStringLiteral("/srv/share ")); // stored as entered
             EXPECT_EQ(c.user_db_path, QStringLiteral("/srv/u.db"));
             // An empty path that is present in the file stays empty; only an absent key takes
             // custom_db_path.
             EXPECT_EQ(c.log_db_path, QString());
             EXPECT_EQ(c.email_db_path, QStringLiteral("/srv/share "));
             EXPECT_EQ(c.vexoforms_config_path, QStringLiteral("/srv/share "));
             EXPECT_EQ(c.pipeline_db_path, QStringLiteral("/srv/share "));
         }},
        {"a null path key stays empty", R"({"custom_db_path":"/srv","patient_db_path":null})",
         [](const CoreSettings& c) {
             // Being null, the key is still present, so it doesn't inherit "/srv" as the absent
             // user_db_path does.
             EXPECT_EQ(c.patient_db_path, QString());
             EXPECT_EQ(c.user_db_path, QStringLiteral("/srv"));
         }},
        {"a wrong type ends the reading",
         R"({"show_varodozed":false,"pg_host":"db.local","pg_port":"5433","pg_user":"praxis","gdt_sender":"X"})",
         [](const CoreSettings& c) {
             EXPECT_FALSE(c.show_varodozed);
             EXPECT_EQ(c.pg_host, QStringLiteral("db.local"));
             // "5433" is text and not a number, so the port keeps its default, and the user and
             // the sender after it are not read although their types are right.
             EXPECT_EQ(c.pg_port, 5432);
             EXPECT_EQ(c.pg_user, QStringLiteral("postgres"));
             EXPECT_EQ(c.gdt_sender, QStringLiteral("RIRIRA"));
         }},
        {"a fraction in an int key ends the reading", R"({"pg_port":5432.5,"pg_user":"praxis"})",
         [](const CoreSettings& c) {
             // 5432.5 is not cut down to 5432: the value here is the default, and the unread
             // pg_user shows that the reading stopped.
             EXPECT_EQ(c.pg_port, 5432);
             EXPECT_EQ(c.pg_user, QStringLiteral("postgres"));
         }},
        {"a number beyond the int range is the nearest one and the reading goes on",
         R"({"pg_port":4294967296,"pg_user":"praxis","tablet_callback_port":-1e300,"gdt_sender":"X"})",
         [](const CoreSettings& c) {
             // 4294967296 is 2 to the power of 32; simply cutting it to 32 bits would give 0, so
             // the value has to be limited before it is converted.
             EXPECT_EQ(c.pg_port, 2147483647);
             EXPECT_EQ(c.pg_user, QStringLiteral("praxis"));
             // Written as a subtraction because 2147483648 doesn't fit an int, and the minus sign
             // is applied only after the number.
             EXPECT_EQ(c.tablet_callback_port, -2147483647 - 1);
             EXPECT_EQ(c.gdt_sender, QStringLiteral("X"));
         }},
        {"whole numbers written with a fraction part count as ints",
         R"({"pg_port":5433.0,"tablet_callback_port":9000,"font_size_step":-2.0})",
         [](const CoreSettings& c) {
             // 5433.0 has a fraction part but no fraction, so it counts as an int and the reading
             // goes on.
             EXPECT_EQ(c.pg_port, 5433);
             EXPECT_EQ(c.tablet_callback_port, 9000);
             EXPECT_EQ(c.font_size_step, -2);
         }},
        {"a bool written as a number ends the reading", R"({"show_varodozed":1,"show_email":false})",
         [](const CoreSettings& c) {
             // Both are defaults: the 1 is not taken as true, and the false that follows it is
             // never reached.
             EXPECT_TRUE(c.show_varodozed);
             EXPECT_TRUE(c.show_email);
         }},
        {"own link scheme template is replaced",
         R"({"fhir_url_template":"vexooffice://fhir?k=${kontextId}"})",
         [=](const CoreSettings& c) {
             EXPECT_EQ(c.fhir_url_template, defaultTemplate);
         }},
        {"old link scheme template is replaced", R"({"fhir_url_template":"r2oduz://x"})",
         [=](const CoreSettings& c) {
             EXPECT_EQ(c.fhir_url_template, defaultTemplate);
         }},
        {"upper-case scheme stays", R"({"fhir_url_template":"VEXOOFFICE://x"})",
         [](const CoreSettings& c) {
             // The scheme is compared with regard to case, so this one isn't recognised as the
             // program's own and stays.
             EXPECT_EQ(c.fhir_url_template, QStringLiteral("VEXOOFFICE://x"));
         }},
        {"font size step is taken unchanged", R"({"font_size_step":9})",
         [](const CoreSettings& c) {
             // The value is not limited at load; textScale() limits it when it is used.
             EXPECT_EQ(c.font_size_step, 9);
         }},
        {"not JSON", "{\"show_email\":false",
         [](const CoreSettings& c) {
             // The text is cut off before the closing brace, and not even the complete pair in it
             // is used.
             EXPECT_TRUE(c.show_email);
         }},
        {"not an object", "[1,2]",
         [](const CoreSettings& c) {
             EXPECT_TRUE(c.show_email);
         }},
        {"umlauts in texts", R"({"gdt_software":"Müller & Söhne"})",
         [](const CoreSettings& c) {
             EXPECT_EQ(c.gdt_software, QStringLiteral("Müller & Söhne"));
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file and reads it with a new controller, so nothing
        // carries over from the case before.
        auto controller = loadedWith(c.file);
        c.check(controller->values());
    }
}

TEST_F(CoreSettingsTest, WrongTypeIsLoggedWithTheKeyName) {
    loadedWith(R"({"pg_host":"h","pg_port":"5432"})");
    const QStringList lines = logLines(QStringLiteral("System"));
    // Exactly one line names the key, so whoever reads the log can find the faulty entry in the
    // file.
    ASSERT_EQ(lines.filter(QStringLiteral("\"pg_port\"")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("\"pg_port\"")).first().startsWith(QStringLiteral("WARN|")));
}

TEST_F(CoreSettingsTest, WarningsGoToTheLoggerTheControllerIsHanded) {
    // A second logger beside the fixture's one. The warning must appear here and, as the last
    // check shows, not there.
    auto [log, recorded] = test::recordingLogger(QStringLiteral("System"));
    writeSettingsFile(R"({"pg_host":"h","pg_port":"5432"})");
    CoreSettingsController c(m_paths.paths(), m_store, m_files, log, QStringLiteral("2.4.1"));
    runSync(c.load());
    EXPECT_EQ(recorded->lines().filter(QStringLiteral("WARN|core.settings.json: \"pg_port\"")).size(), 1);
    EXPECT_TRUE(logLines(QStringLiteral("System")).filter(QStringLiteral("\"pg_port\"")).isEmpty());
}

TEST_F(CoreSettingsTest, ListenersHearAFullLoadButNotAStoppedOne) {
    writeSettingsFile(R"({"show_email":false})");
    auto c = makeController();
    QSignalSpy spy(c.get(), &CoreSettingsController::changed);
    runSync(c->load());
    EXPECT_EQ(spy.count(), 1);

    // A text where a bool belongs stops the load, and a stopped load sends no signal.
    writeSettingsFile(R"({"show_email":"no"})");
    auto d = makeController();
    QSignalSpy stopped(d.get(), &CoreSettingsController::changed);
    runSync(d->load());
    EXPECT_EQ(stopped.count(), 0);
}

// A fixed setting set and the exact bytes it is saved as.
void fillFixedSet(CoreSettings& c) {
    // The values are chosen to test the writing: changed bools, a negative number, an umlaut with
    // quotation marks, and paths both filled and left empty.
    c.show_email = false;
    c.font_size_step = -3;
    c.pg_enabled = true;
    c.gdt_import_dir = QStringLiteral("/praxis/GDT/Import");
    c.gdt_export_dir = QStringLiteral("/praxis/GDT/Export");
    c.gdt_software = QStringLiteral("Müller \"Praxis\"");
    c.selected_printer = QStringLiteral("Brother_HL");
    c.hotkey_gdt = QStringLiteral("Ctrl+Shift+G");
    c.tablet_callback_port = 8090;
    c.custom_db_path = QStringLiteral("/srv/vexo");
    c.patient_db_path = QStringLiteral("/srv/vexo/p.db");
}

TEST_F(CoreSettingsTest, SaveWritesTheKeysInOrderCompactAndSecretsOnlyToTheStore) {
    m_store.entries.insert(QString::fromLatin1(CoreSettingsController::kPgPasswordKey),
                           QStringLiteral("pg-geheim"));
    auto c = makeController();
    runSync(c->load());
    const QString secret = QStringLiteral(" client-secret ");
    // The blanks around the secret are cut off before it is stored, so the entry is
    // "client-secret".
    runSync(c->setFhirClientSecret(secret));
    // Watches only from here, so the one signal counted below belongs to update() and not to the
    // load or the secret.
    QSignalSpy spy(c.get(), &CoreSettingsController::changed);
    runSync(c->update(fillFixedSet));

    // Keys come in a fixed order without blanks between them, umlauts as plain UTF-8 and quotation
    // marks escaped. A new, renamed or moved setting changes these bytes, and this text with them.
    const QByteArray expected =
        R"({"show_varodozed":true,"show_email":false,"show_doku":true,"show_vexoforms":true,"font_size_step":-3,)"
        R"("pg_enabled":true,"pg_host":"127.0.0.1","pg_port":5432,"pg_user":"postgres","pg_database":"vexooffice",)"
        R"("gdt_import_dir":"/praxis/GDT/Import","gdt_export_dir":"/praxis/GDT/Export",)"
        R"("gdt_export_receiver_enabled":true,"gdt_receiver":"D2EDO_VI","gdt_export_sender_enabled":true,)"
        R"("gdt_sender":"RIRIRA","gdt_export_encoding_enabled":true,"gdt_encoding":"1",)"
        R"("gdt_export_version_enabled":true,"gdt_version":"02.10","gdt_export_software_enabled":true,)"
        R"("gdt_software":"Müller \"Praxis\"","gdt_export_software_version_enabled":true,)"
        R"("gdt_software_version":"T2med","gdt_procedure":"ALLG00","fhir_enabled":true,)"
        R"("fhir_base_url":"https://127.0.0.1:16596/aps/fhir/api/r4",)"
        R"("fhir_url_template":"http://127.0.0.1:45124/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}&oAuthToken=${oAuthToken}",)"
        R"("fhir_hersteller":"Vexooffice","fhir_produkt":"Vexoforms","fhir_default_practitioner_id":"",)"
        R"("fhir_default_organization_id":"","direct_print_enabled":false,"selected_printer":"Brother_HL",)"
        R"("hotkey_gdt":"Ctrl+Shift+G","hotkey_fhir":"","hotkey_move_vexodocs":"","vexo_intelligence_server":"",)"
        R"("tablet_callback_port":8090,"custom_db_path":"/srv/vexo","patient_db_path":"/srv/vexo/p.db",)"
        R"("user_db_path":"","log_db_path":"","email_db_path":"","vexoforms_config_path":"","pipeline_db_path":""})";
    const QByteArray saved = settingsFile();
    EXPECT_EQ(saved.toStdString(), expected.toStdString());
    // The password is in the store, so not even an empty key for it may appear in the file.
    EXPECT_FALSE(saved.contains("pg_password"));
    EXPECT_FALSE(saved.contains("geheim"));
    EXPECT_FALSE(saved.contains("client-secret"));
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_client_secret")),
              QStringLiteral("client-secret"));
    EXPECT_EQ(m_store.entries.value(QString::fromLatin1(CoreSettingsController::kPgPasswordKey)),
              QStringLiteral("pg-geheim"));
    EXPECT_EQ(c->pgPassword(), QStringLiteral("pg-geheim"));
    EXPECT_EQ(spy.count(), 1);

    // An empty secret removes its entry; the saved file loads back to the same values.
    const QString blank = QStringLiteral("   ");
    // Three blanks are empty after trimming, and an empty secret deletes the entry instead of
    // storing an empty text.
    runSync(c->setFhirClientSecret(blank));
    EXPECT_FALSE(m_store.entries.contains(QStringLiteral("t2med_fhir_client_secret")));
    auto reloaded = makeController();
    runSync(reloaded->load());
    EXPECT_EQ(reloaded->values().gdt_software, QStringLiteral("Müller \"Praxis\""));
    EXPECT_EQ(reloaded->values().font_size_step, -3);
    EXPECT_EQ(reloaded->values().patient_db_path, QStringLiteral("/srv/vexo/p.db"));
    // The file holds this key with an empty text, so on loading it does not take over
    // custom_db_path. This is why empty paths have to be written too.
    EXPECT_EQ(reloaded->values().user_db_path, QString());
}

TEST_F(CoreSettingsTest, ASetterTellsTheListenersAndEveryReaderSeesTheNewValueAtOnce) {
    auto c = makeController();
    runSync(c->load());
    // A reference, not a copy: update() changes this same object, so a reader may keep it and
    // still see new values.
    const CoreSettings& reader = c->values(); // what a controller reads whenever it needs a setting
    QString seenInSignal;
    QObject::connect(c.get(), &CoreSettingsController::changed,
                     [&]() { seenInSignal = c->values().custom_db_path; });
    QSignalSpy spy(c.get(), &CoreSettingsController::changed);

    // The call runs as far as its first wait before it returns the task; by then the value is
    // changed and the signal sent.
    auto saving = c->update([](CoreSettings& s) { s.custom_db_path = QStringLiteral("/srv/neu"); });
    EXPECT_EQ(spy.count(), 1); // before the file is written
    EXPECT_EQ(seenInSignal, QStringLiteral("/srv/neu"));
    EXPECT_EQ(reader.custom_db_path, QStringLiteral("/srv/neu"));
    // The path for "config" has no value of its own here and falls back to custom_db_path.
    EXPECT_EQ(c->getResolvedDatabasePaths().value("config"), QStringLiteral("/srv/neu"));
    runSync(std::move(saving));
    EXPECT_TRUE(settingsFile().contains(R"("custom_db_path":"/srv/neu")"));
    // The end of the save sends no second signal.
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(CoreSettingsTest, PostgresPasswordFromAnOlderFileMovesToTheKeychain) {
    auto c = loadedWith(R"({"pg_user":"praxis","pg_password":"alt-pw","pg_database":"db"})");
    EXPECT_EQ(c->pgPassword(), QStringLiteral("alt-pw"));
    EXPECT_EQ(m_store.entries.value(QString::fromLatin1(CoreSettingsController::kPgPasswordKey)),
              QStringLiteral("alt-pw"));
    // load() itself rewrote the file once the store had taken the password; no setter was called.
    const QByteArray file = settingsFile();
    EXPECT_FALSE(file.contains("pg_password"));
    EXPECT_FALSE(file.contains("alt-pw"));
    // The rewriting removes only the password and keeps the other settings of the file.
    EXPECT_TRUE(file.contains(R"("pg_database":"db")"));

    // The next start finds it in the store.
    auto next = makeController();
    runSync(next->load());
    EXPECT_EQ(next->pgPassword(), QStringLiteral("alt-pw"));
}

TEST_F(CoreSettingsTest, PostgresPasswordStaysInTheFileWhileOnlyMemoryKeepsIt) {
    // The store now forgets its entries at the program's end, so taking the password out of the
    // file would lose it.
    m_store.persistent = false;
    const QByteArray original = R"({"pg_user":"praxis","pg_password":"alt-pw","pg_database":"db"})";
    auto c = loadedWith(original);
    EXPECT_EQ(c->pgPassword(), QStringLiteral("alt-pw"));
    EXPECT_EQ(settingsFile(), original); // load did not rewrite it

    // A change that changes nothing still saves the whole set. The password has to be written
    // again, at its place between the user and the database, or this save would drop it.
    runSync(c->update([](CoreSettings&) {}));
    EXPECT_TRUE(settingsFile().contains(R"("pg_user":"praxis","pg_password":"alt-pw","pg_database":"db")"));
}

TEST_F(CoreSettingsTest, AFileThatKeepsAPasswordIsReadableByItsOwnerAlone) {
    m_store.persistent = false;
    writeSettingsFile(R"({"pg_user":"praxis","pg_password":"alt-pw"})");
    // Opens the file to everybody first, so that load() has rights to take away.
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const auto othersMayRead = [this]() {
        return bool(QFile::permissions(settingsPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    };
    auto c = makeController();
    runSync(c->load());
    EXPECT_FALSE(othersMayRead()) << "made private at load";
    // Opened once more, to show that a save sets the rights itself and doesn't rely on what load()
    // did.
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    runSync(c->update([](CoreSettings& s) { s.pg_user = QStringLiteral("neu"); }));
    EXPECT_FALSE(othersMayRead()) << "and written private";
    EXPECT_TRUE(settingsFile().contains(R"("pg_password":"alt-pw")"));
}

TEST_F(CoreSettingsTest, WithoutKeychainAnEnteredSecretIsAnnouncedOnceAndNeverWritten) {
    m_store.persistent = false;
    auto c = makeController();
    runSync(c->load());
    QSignalSpy told(c.get(), &CoreSettingsController::secretKeptForSessionOnly);
    // Two secrets but one notice: the signal and the log line come once per controller, not once
    // per secret.
    runSync(c->setFhirClientSecret(QStringLiteral("client-geheim")));
    runSync(c->setFhirClientSecret(QStringLiteral("client-geheim-2")));
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(logLines("System").filter(QString::fromUtf8(CoreSettingsController::kSessionOnlyNotice)).size(),
              1);
    EXPECT_FALSE(settingsFile().contains("client-geheim"));
    // The secret is still usable in this session, and the later one counts.
    EXPECT_EQ(c->fhirClientSecret(), "client-geheim-2");
}

TEST_F(CoreSettingsTest, ThreeSavesWithoutWaitingLeaveOneFileWithTheLastValues) {
    auto c = makeController();
    runSync(c->load());
    m_store.delayMs = 20; // each save suspends in the store, so the next ones are requested meanwhile
    const QString s1 = QStringLiteral("s1");
    // None of the four tasks is waited for before the next is asked for, so they overlap.
    auto first = c->setFhirClientSecret(s1);
    auto second = c->update([](CoreSettings& s) { s.hotkey_gdt = QStringLiteral("F2"); });
    const QString s3 = QStringLiteral("s3");
    auto secret = c->setFhirClientSecret(s3);
    auto third = c->update([](CoreSettings& s) {
        s.hotkey_gdt = QStringLiteral("F3");
        s.pg_port = 6543;
    });
    // Waiting for the last one is enough: saves finish in the order they were asked for, so the
    // other three must be done by then.
    runSync(std::move(third));
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(secret.isReady());

    const QByteArray file = settingsFile();
    // Parsed with exceptions off, so a file mixed from two saves shows up as discarded and not as
    // a thrown error.
    const auto parsed = nlohmann::ordered_json::parse(file.toStdString(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << file.toStdString();
    // The full set without a password. A setting that is added or taken out changes this number.
    EXPECT_EQ(parsed.size(), 46u);
    EXPECT_EQ(parsed["hotkey_gdt"], "F3");
    EXPECT_EQ(parsed["pg_port"], 6543);
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_client_secret")), QStringLiteral("s3"));
    // The pattern also matches names that continue after ".json", so a temporary file left beside
    // the real one would be counted.
    EXPECT_TRUE(QDir(m_paths.paths().appSupport)
                    .entryList({QStringLiteral("core.settings.json*")}, QDir::Files)
                    .size() == 1);
}

// The settings file is written on the program's file worker, behind whatever file work is queued there,
// and the saves still land in the order they were asked for.
TEST_F(CoreSettingsTest, SavesWaitOnTheHandedInWorkerAndKeepTheirOrder) {
    auto c = makeController();
    runSync(c->load());
    // Closed only after load(), so that just the work from here on is held at the gate.
    m_fileLayer->close();
    bool otherJobDone = false;
    auto other = m_files->run([&otherJobDone](const platform::FileLayer& files) {
        files.stat(QStringLiteral("/"));
        otherJobDone = true;
    });
    // Makes sure the other job occupies the worker before the saves are asked for.
    ASSERT_TRUE(waitUntil([this] { return m_fileLayer->held() == 1; }));
    auto first = c->update([](CoreSettings& s) { s.hotkey_gdt = QStringLiteral("F2"); });
    auto second = c->update([](CoreSettings& s) { s.hotkey_gdt = QStringLiteral("F3"); });
    // While the worker is held, the user interface must keep running instead of waiting for the
    // file.
    expectUiLoopRuns();
    EXPECT_FALSE(first.isReady());
    EXPECT_FALSE(second.isReady());
    EXPECT_EQ(m_fileLayer->passed(QStringLiteral("writeAtomic")), 0);

    m_fileLayer->open();
    runSync(std::move(second));
    EXPECT_TRUE(first.isReady());
    // The job writes to a local variable of this test, so it must have ended before the test
    // returns.
    runSync(std::move(other));
    EXPECT_TRUE(otherJobDone);
    // Two saves, two writes: the earlier one is not skipped although the later one replaces its
    // values.
    EXPECT_EQ(m_fileLayer->passed(QStringLiteral("writeAtomic")), 2);
    EXPECT_EQ(m_fileLayer->uiThreadCalls(), 0);
    EXPECT_TRUE(settingsFile().contains(R"("hotkey_gdt":"F3")"));
}

TEST_F(CoreSettingsTest, SaveFailureReachesTheCallerAndValuesStay) {
    auto c = makeController();
    runSync(c->load());
    // The finished file can't take the place of a folder, so the save is bound to fail.
    ASSERT_TRUE(QDir().mkpath(settingsPath())); // a folder where the file should go
    EXPECT_THROW(runSync(c->update([](CoreSettings& s) { s.hotkey_fhir = QStringLiteral("F9"); })),
                 platform::StorageError);
    // The failed save doesn't undo the change: the program goes on with the new value.
    EXPECT_EQ(c->values().hotkey_fhir, QStringLiteral("F9"));
    // A later save is not blocked by the failed one.
    ASSERT_TRUE(QDir(settingsPath()).removeRecursively());
    // Without a change of its own this save still writes "F9", because each save writes all values
    // as they are at the time.
    runSync(c->update([](CoreSettings&) {}));
    EXPECT_TRUE(settingsFile().contains(R"("hotkey_fhir":"F9")"));
}

// A save cut off at any step, by a failure or by the program's end, leaves the file of the last save
// whole, so the next start reads its values, and the caller hears of the failure.
TEST_F(CoreSettingsTest, ASaveCutOffAtAnyStepLeavesTheLastSavedFileWhole) {
    using Cut = RecordingFileLayer::Cut;
    // Makes the change for update(): the same setter serves the first save, the measured one and
    // those cut off.
    const auto setHotkey = [](const char* key) {
        return [key](CoreSettings& s) {
            s.hotkey_fhir = QString::fromLatin1(key);
        };
    };
    qsizetype steps = 0;
    QByteArray saved;
    {
        auto layer = std::make_shared<RecordingFileLayer>();
        CoreSettingsController c(m_paths.paths(), m_store, std::make_shared<platform::FileWorker>(layer),
                                 logger(core::kSystemModule));
        runSync(c.load());
        runSync(c.update(setHotkey("F7")));
        saved = settingsFile();
        ASSERT_TRUE(saved.contains(R"("hotkey_fhir":"F7")"));
        // The steps of load() and of the first save are already in the counter, so the difference
        // is what one save over an existing file takes.
        const qsizetype before = layer->steps();
        // Saves the same value again, so the bytes in saved still match the file after the
        // measuring.
        runSync(c.update(setHotkey("F7")));
        steps = layer->steps() - before;
    }
    // With no steps counted the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_GE(steps, 1);
    for (const Cut cut : {Cut::Fail, Cut::Kill}) {
        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE(testing::Message()
                         << (cut == Cut::Kill ? "killed" : "failing") << " at step " << at);
            auto layer = std::make_shared<RecordingFileLayer>();
            {
                CoreSettingsController c(m_paths.paths(), m_store,
                                         std::make_shared<platform::FileWorker>(layer),
                                         logger(core::kSystemModule));
                runSync(c.load());
                // The counter already holds the steps of load(), so the place of the cut is
                // counted from there: with 3 steps done, at = 1 cuts at step 4.
                layer->cutAt(layer->steps() + at, cut);
                bool killed = false;
                bool refused = false;
                try {
                    runSync(c.update(setHotkey("F9")));
                } catch (const RecordingFileLayer::Killed&) {
                    // A kill stands for the program's end and comes through as a type of its own;
                    // a failure has to arrive as the StorageError a caller can show.
                    killed = true;
                } catch (const platform::StorageError&) {
                    refused = true;
                }
                // Rules out a cut placed beyond the end of the save, which would make the checks
                // below meaningless.
                EXPECT_TRUE(layer->cutReached());
                EXPECT_EQ(killed, cut == Cut::Kill);
                EXPECT_EQ(refused, cut == Cut::Fail) << "a save that did not happen was reported as done";
            }
            // The whole old file, byte for byte. It is also what the next round starts from, so
            // the rounds don't depend on each other.
            EXPECT_EQ(settingsFile(), saved);
            // Reads through the ordinary file layer, which has no cut set.
            auto restarted = makeController();
            runSync(restarted->load());
            EXPECT_EQ(restarted->values().hotkey_fhir, QStringLiteral("F7"));
        }
    }
}

TEST_F(CoreSettingsTest, ToggleModuleAndFontSizeSaveInTheBackground) {
    auto c = makeController();
    runSync(c->load());
    QSignalSpy spy(c.get(), &CoreSettingsController::changed);

    c->toggleModule(QStringLiteral("email"));
    EXPECT_FALSE(c->values().show_email);
    EXPECT_EQ(spy.count(), 1);
    // toggleModule() returns nothing to wait for, so the test polls the file until the background
    // save has landed.
    ASSERT_TRUE(waitUntil([&] { return settingsFile().contains(R"("show_email":false)"); }));
    c->toggleModule(QStringLiteral("vexoforms"));
    EXPECT_FALSE(c->values().show_vexoforms);
    c->toggleModule(QStringLiteral("Email")); // not a module word: nothing flips, still saved
    EXPECT_FALSE(c->values().show_email);
    EXPECT_TRUE(c->values().show_varodozed && c->values().show_doku);
    // Three calls, three signals, including the one whose word matched no module.
    EXPECT_EQ(spy.count(), 3);

    m_store.delayMs = 10; // the background save now finishes later
    c->setFontSize(9);
    // The setter limits the step to the range from -4 to 4, so 9 becomes 4 and -7 becomes -4.
    EXPECT_EQ(c->values().font_size_step, 4);
    EXPECT_EQ(spy.count(), 4); // at once, before the save
    ASSERT_TRUE(waitUntil([&] { return settingsFile().contains(R"("font_size_step":4)"); }));
    c->setFontSize(-7);
    EXPECT_EQ(c->values().font_size_step, -4);
    // Each step is a tenth: 1 + 0.1 * -4 = 0.6.
    EXPECT_DOUBLE_EQ(c->textScale(), 0.6);
    ASSERT_TRUE(waitUntil([&] { return settingsFile().contains(R"("font_size_step":-4)"); }));
    // saves run in order: this one ends after the background ones
    runSync(c->update([](CoreSettings& s) { s.font_size_step = -50; })); // as a file could hold it
    // update() lets -50 through, so textScale() has to limit the step again and treats it as -4.
    // Likewise the 9 read from a file counts as 4 and gives 1.4.
    EXPECT_DOUBLE_EQ(c->textScale(), 0.6);
    auto nine = loadedWith(R"({"font_size_step":9})");
    EXPECT_DOUBLE_EQ(nine->textScale(), 1.4);
}

TEST_F(CoreSettingsTest, SetFhirTokensKeepsAStoredRefreshTokenWhenGivenNone) {
    m_store.entries.insert(QStringLiteral("t2med_fhir_refresh_token"), QStringLiteral("old-refresh"));
    auto c = makeController();
    runSync(c->load());
    QSignalSpy spy(c.get(), &CoreSettingsController::changed);
    runSync(c->setFhirTokens(QStringLiteral("new-access"), QString()));
    EXPECT_EQ(c->fhirAccessToken(), QStringLiteral("new-access"));
    // Only the store keeps the old refresh token; the controller's own value follows the call and
    // is empty until tokens are set or loaded again.
    EXPECT_EQ(c->fhirRefreshToken(), QString());
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_access_token")), QStringLiteral("new-access"));
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_refresh_token")),
              QStringLiteral("old-refresh"));
    EXPECT_EQ(spy.count(), 1);
    // Tokens go to the store alone, so setting them writes no settings file.
    EXPECT_FALSE(QFile::exists(settingsPath()));

    // The access token has no such protection: an empty one replaces the stored one.
    runSync(c->setFhirTokens(QString(), QStringLiteral("r2")));
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_access_token")), QString());
    EXPECT_EQ(m_store.entries.value(QStringLiteral("t2med_fhir_refresh_token")), QStringLiteral("r2"));
}

TEST_F(CoreSettingsTest, ResolvedDatabasePathsFallBackToCustomThenAppSupport) {
    // Three ways to a path: an empty one, one with a value, and, as for pipeline, a key that is
    // missing altogether. custom_db_path is missing too, so the last resort is the application's
    // own folder.
    auto c = loadedWith(R"({"patient_db_path":"","user_db_path":"/u.db"})");
    auto paths = c->getResolvedDatabasePaths();
    // The map keeps its keys sorted, so the list is in alphabetical order.
    EXPECT_EQ(paths.keys(), (QStringList{"config", "emails", "logs", "patients", "pipeline", "users"}));
    EXPECT_EQ(paths.value("patients"), m_paths.paths().appSupport);
    EXPECT_EQ(paths.value("users"), QStringLiteral("/u.db"));
    EXPECT_EQ(paths.value("pipeline"), m_paths.paths().appSupport);

    runSync(c->update([](CoreSettings& s) {
        s.custom_db_path = QStringLiteral("/share");
        s.pipeline_db_path = QStringLiteral("/share/pipeline.db");
    }));
    // The map is a snapshot and has to be asked for again after a change. A path's own value still
    // goes before the shared folder.
    paths = c->getResolvedDatabasePaths();
    EXPECT_EQ(paths.value("patients"), QStringLiteral("/share"));
    EXPECT_EQ(paths.value("logs"), QStringLiteral("/share"));
    EXPECT_EQ(paths.value("config"), QStringLiteral("/share"));
    EXPECT_EQ(paths.value("pipeline"), QStringLiteral("/share/pipeline.db"));
    EXPECT_FALSE(runSync(c->checkForUpdates(false)));
}

} // namespace
} // namespace vexo::test
