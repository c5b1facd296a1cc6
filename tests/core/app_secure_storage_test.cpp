/*
 * Tests the secret store over a scripted keychain, then over the real one with no service
 * reachable, and the settings that are read from such a store. The store begins in memory only;
 * probe() writes a canary entry and reads it back to decide whether the keychain is used, and
 * retryKeychain() asks again later. With a working keychain, reads ask it first and fall back to
 * the memory map, while writes and removals also update memory even when the keychain then fails.
 * The tests reach past the store into the backend to set up entries and failures and to see what
 * really arrived there.
 */
#include <functional>

#include <QMap>
#include <qt6keychain/keychain.h>

#include "core/app_secure_storage.h"
#include "core/protected_settings.h"
#include "platform/keychain_secure_store_backend.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::test {
namespace {

using platform::SecureStoreResult;
using test::runSync;

// A keychain whose answers the test scripts: entries it holds, and failures per key and request.
class ScriptedBackend final : public platform::SecureStoreBackend {
public:
    QMap<QString, QString> entries;
    // Looked up by key before the entries, so a key can be present and still fail. A failure stays
    // in force until the test takes it out.
    QMap<QString, SecureStoreResult> readFailures, writeFailures, removeFailures;
    // Counts each request, failed ones too, so a test can show that the keychain was not asked at
    // all.
    int calls = 0;

    QCoro::Task<SecureStoreResult> read(QString key) override {
        ++calls;
        if (readFailures.contains(key))
            co_return readFailures.value(key);
        if (!entries.contains(key))
            co_return SecureStoreResult::notFound();
        co_return SecureStoreResult::ok(entries.value(key));
    }
    QCoro::Task<SecureStoreResult> write(QString key, QString value) override {
        ++calls;
        // A refused write leaves the entries as they were, so tests can tell what reached the
        // keychain from what only memory holds.
        if (writeFailures.contains(key))
            co_return writeFailures.value(key);
        entries.insert(key, value);
        co_return SecureStoreResult::ok();
    }
    QCoro::Task<SecureStoreResult> remove(QString key) override {
        ++calls;
        if (removeFailures.contains(key))
            co_return removeFailures.value(key);
        // QMap::remove returns the number of entries removed; 0 means the key was not there.
        if (!entries.remove(key))
            co_return SecureStoreResult::notFound();
        co_return SecureStoreResult::ok();
    }
};

class AppSecureStorageTest : public LoggedTest {
protected:
    void SetUp() override {
        // The base class has to be set up first, because fresh() asks it for a logger.
        LoggedTest::SetUp();
        fresh();
    }
    // A new store over a new keychain, as after a restart.
    void fresh() {
        auto backend = std::make_unique<ScriptedBackend>();
        // The pointer is taken before the backend moves into the store, which owns it from then
        // on. It is valid until the next fresh().
        m_backend = backend.get();
        // The former store goes together with its backend and all entries in it. A test that wants
        // them to outlive the restart must copy them across.
        m_storage = std::make_unique<core::AppSecureStorage>(std::move(backend), logger(core::kSystemModule));
    }

    std::optional<QString> read(const QString& key) { return runSync(m_storage->read(key)); }
    // An error the store raises comes out of runSync, so tests can expect the exception from this
    // call.
    void write(const QString& key, const QString& value) { runSync(m_storage->write(key, value)); }
    void remove(const QString& key) { runSync(m_storage->remove(key)); }
    // Puts a value only into the memory map (before the probe, the keychain is not used).
    void seedMemory(const QString& key, const QString& value) { write(key, value); }
    void probe() { runSync(m_storage->probe()); }

    // Not owned: it points to the backend inside m_storage.
    ScriptedBackend* m_backend = nullptr;
    std::unique_ptr<core::AppSecureStorage> m_storage;
};

const QString kKey = QStringLiteral("t2med_fhir_client_secret");

// One row of the read table: where the key has a value, how the keychain answers and what the
// caller gets.
struct ReadCase {
    const char* name;
    std::optional<QString> keychain; // what the keychain holds
    std::optional<QString> memory;   // what only the memory map holds
    // Given by the keychain instead of its value, even when it holds one.
    std::optional<SecureStoreResult> failure;
    // Empty means that no value is found. Not looked at when throws is set.
    std::optional<QString> expected;
    bool throws = false;
};

// The error -34018 means that the keychain can't be used for want of an entitlement, and the read
// then answers from memory. It is recognised in the code or inside the message: the fifth case has
// code 5 and the number only in its text, and as memory is empty there the result is no value, not
// the keychain's "kc". Any other error is raised, although memory could have answered.
TEST_F(AppSecureStorageTest, ReadAnswersFromKeychainThenMemoryAndRaisesOtherFailures) {
    const ReadCase cases[] = {
        {"found in keychain", QStringLiteral("kc"), QStringLiteral("mem"), {}, QStringLiteral("kc")},
        {"not found, memory holds it", {}, QStringLiteral("mem"), {}, QStringLiteral("mem")},
        {"not found anywhere", {}, {}, {}, std::nullopt},
        {"-34018 in the code", QStringLiteral("kc"), QStringLiteral("mem"),
         SecureStoreResult::error(QStringLiteral("-34018"), QString()), QStringLiteral("mem")},
        {"-34018 only in the message",
         QStringLiteral("kc"),
         {},
         SecureStoreResult::error(QStringLiteral("5"),
                                  QStringLiteral("OSStatus -34018: missing entitlement")),
         std::nullopt},
        {"other failure",
         QStringLiteral("kc"),
         QStringLiteral("mem"),
         SecureStoreResult::error(QStringLiteral("7"), QStringLiteral("locked")),
         {},
         true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The order matters: written before the probe, the value goes to memory only, and the
        // keychain's own value is put in after it. So the two places can hold different values for
        // one key, and the result shows which one answered.
        if (c.memory)
            seedMemory(kKey, *c.memory);
        probe();
        // Without a successful probe the keychain would not be asked, and the cases would test
        // nothing but the memory map.
        ASSERT_TRUE(m_storage->isPersistent());
        if (c.keychain)
            m_backend->entries.insert(kKey, *c.keychain);
        if (c.failure)
            m_backend->readFailures.insert(kKey, *c.failure);
        if (c.throws) {
            try {
                read(kKey);
                // Reached only when read() returns normally, which would let a missing error pass
                // unnoticed.
                ADD_FAILURE() << "no error raised";
            } catch (const platform::SecureStoreError& e) {
                EXPECT_EQ(e.code(), c.failure->errorCode);
                EXPECT_EQ(e.platformMessage(), c.failure->errorMessage);
            }
        } else {
            EXPECT_EQ(read(kKey), c.expected);
        }
    }
}

TEST_F(AppSecureStorageTest, WriteWithMissingEntitlementLivesInMemoryOnly) {
    probe();
    m_backend->writeFailures.insert(kKey, SecureStoreResult::error(QStringLiteral("-34018"), QString()));
    // This failure is not raised: the write counts as done, with the value in memory.
    write(kKey, QStringLiteral("geheim"));
    EXPECT_FALSE(m_backend->entries.contains(kKey));
    EXPECT_EQ(read(kKey), QStringLiteral("geheim"));
    // The missing entitlement also changes what the store says of itself: values no longer outlive
    // the program.
    EXPECT_FALSE(m_storage->isPersistent());

    remove(kKey);
    EXPECT_EQ(read(kKey), std::nullopt);

    write(kKey, QStringLiteral("nur im Speicher"));
    // Neither place has the value now: the keychain refused it and the memory map went with the
    // old store.
    fresh(); // a restart
    probe();
    EXPECT_EQ(read(kKey), std::nullopt);
}

TEST_F(AppSecureStorageTest, OtherWriteAndRemoveFailuresAreRaisedAfterMemoryWasUpdated) {
    probe();
    m_backend->writeFailures.insert(kKey,
                                    SecureStoreResult::error(QStringLiteral("2"), QStringLiteral("boom")));
    // The error reaches the caller, but the memory map was changed before it, as the next read
    // shows.
    EXPECT_THROW(write(kKey, QStringLiteral("neu")), platform::SecureStoreError);
    EXPECT_EQ(read(kKey), QStringLiteral("neu")); // keychain has none, the memory map serves
    // Unlike a missing entitlement, an ordinary failure doesn't make the store give up the
    // keychain.
    EXPECT_TRUE(m_storage->isPersistent());

    m_backend->entries.insert(QStringLiteral("other"), QStringLiteral("x"));
    // The probe has run, so this write reaches the keychain as well; it repeats the value that is
    // already there and adds the copy in memory.
    seedMemory(QStringLiteral("other"), QStringLiteral("x"));
    m_backend->removeFailures.insert(QStringLiteral("other"),
                                     SecureStoreResult::error(QStringLiteral("2"), QStringLiteral("boom")));
    EXPECT_THROW(remove(QStringLiteral("other")), platform::SecureStoreError);
    // The refused removal left the keychain's entry in place. It is taken out by hand so that the
    // read can only be answered from memory, where the value must be gone.
    m_backend->entries.remove(QStringLiteral("other"));
    EXPECT_EQ(read(QStringLiteral("other")), std::nullopt);
}

TEST_F(AppSecureStorageTest, WorkingKeychainIsUsedAndTheCanaryIsRemoved) {
    // Put in before the probe, like an entry of an earlier run: probing must not disturb what is
    // there.
    m_backend->entries.insert(kKey, QStringLiteral("from last run"));
    probe();
    EXPECT_TRUE(m_storage->isPersistent());
    // The probe writes under a key of its own and has to clean up after itself.
    EXPECT_FALSE(m_backend->entries.contains(QString::fromLatin1(core::AppSecureStorage::kProbeKey)));
    EXPECT_EQ(read(kKey), QStringLiteral("from last run"));
    write(QStringLiteral("k2"), QStringLiteral("v2"));
    EXPECT_EQ(m_backend->entries.value(QStringLiteral("k2")), QStringLiteral("v2"));
    remove(QStringLiteral("k2"));
    EXPECT_FALSE(m_backend->entries.contains(QStringLiteral("k2")));
}

TEST_F(AppSecureStorageTest, FailedProbeKeepsEverythingInMemory) {
    const QString probeKey = QString::fromLatin1(core::AppSecureStorage::kProbeKey);
    struct Case {
        const char* name;
        // Takes the backend as an argument because fresh() makes a new one for each case, after
        // this table was built.
        std::function<void(ScriptedBackend&)> script;
    };
    const Case cases[] = {
        {"write refused",
         [&](ScriptedBackend& b) {
             b.writeFailures.insert(
                 probeKey, SecureStoreResult::error(QStringLiteral("1"), QStringLiteral("no backend")));
         }},
        {"read back fails",
         [&](ScriptedBackend& b) {
             b.readFailures.insert(probeKey,
                                   SecureStoreResult::notFound()); // a locked keyring answers like this
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.script(*m_backend);
        // The log is shared by the cases, so warnings are counted before and after the probe
        // instead of expecting a fixed number.
        const auto warnings = [&] {
            return logLines(QStringLiteral("System"))
                .filter(QStringLiteral("Schlüsselbund nicht verfügbar"))
                .size();
        };
        const auto before = warnings();
        probe();
        EXPECT_FALSE(m_storage->isPersistent());
        const int callsAfterProbe = m_backend->calls;
        // A value only the keychain has: finding nothing under this key proves that reads no
        // longer go there.
        m_backend->entries.insert(kKey, QStringLiteral("kc"));
        write(QStringLiteral("k"), QStringLiteral("v"));
        EXPECT_EQ(read(QStringLiteral("k")), QStringLiteral("v"));
        EXPECT_EQ(read(kKey), std::nullopt);
        remove(QStringLiteral("k"));
        EXPECT_EQ(read(QStringLiteral("k")), std::nullopt);
        // Two writes and removals and several reads later the number of requests is unchanged, so
        // everything was served from memory.
        EXPECT_EQ(m_backend->calls, callsAfterProbe);
        // One warning for the failed probe and none for the calls that followed.
        EXPECT_EQ(warnings(), before + 1);
    }
}

// A keychain the desktop makes after the program started (the first day): asked again, it takes what
// was held in memory meanwhile, and later values go to it; while it still fails nothing changes.
TEST_F(AppSecureStorageTest, AKeychainThatAnswersLaterTakesTheSecretsOfTheSession) {
    const QString probeKey = QString::fromLatin1(core::AppSecureStorage::kProbeKey);
    // Only the canary's write is refused, which is enough to fail the probe.
    m_backend->writeFailures.insert(
        probeKey, SecureStoreResult::error(QStringLiteral("1"), QStringLiteral("no keyring yet")));
    probe();
    ASSERT_FALSE(m_storage->isPersistent());
    // Held in memory only for now; this is the value the later retry must hand over.
    write(QStringLiteral("mail_pw"), QStringLiteral("geheim"));
    EXPECT_FALSE(runSync(m_storage->retryKeychain()));
    EXPECT_FALSE(m_backend->entries.contains(QStringLiteral("mail_pw")));
    EXPECT_EQ(
        logLines(QStringLiteral("System")).filter(QStringLiteral("Schlüsselbund nicht verfügbar")).size(), 1)
        << "a retry that fails is not logged again";

    // From here the keychain answers, as if the desktop had just made it.
    m_backend->writeFailures.clear();
    EXPECT_TRUE(runSync(m_storage->retryKeychain()));
    EXPECT_TRUE(m_storage->isPersistent());
    // Nobody wrote the password again: the successful retry carried it over from memory.
    EXPECT_EQ(m_backend->entries.value(QStringLiteral("mail_pw")), QStringLiteral("geheim"));
    EXPECT_FALSE(m_backend->entries.contains(probeKey));
    write(QStringLiteral("later"), QStringLiteral("x"));
    EXPECT_EQ(m_backend->entries.value(QStringLiteral("later")), QStringLiteral("x"));
    EXPECT_EQ(
        logLines(QStringLiteral("System")).filter(QStringLiteral("Schlüsselbund jetzt verfügbar")).size(), 1);
    // After a restart the password is still there.
    auto kept = m_backend->entries;
    fresh();
    // fresh() also makes an empty keychain, so the entries are copied over to stand for one that
    // outlives the program.
    m_backend->entries = kept;
    probe();
    EXPECT_EQ(read(QStringLiteral("mail_pw")), QStringLiteral("geheim"));
}

// --- protected settings ---

class ProtectedSettingsTest : public ::testing::Test {
protected:
    // Each call stands for one program start: new settings that read the store as it is at that
    // moment.
    core::ProtectedSettings loaded() {
        core::ProtectedSettings settings;
        runSync(settings.loadProtectedSettings(m_store));
        return settings;
    }
    MemorySecretStore m_store;
};

TEST_F(ProtectedSettingsTest, NoAdministratorPasswordRefusesEverything) {
    const auto settings = loaded();
    // With no password set, an empty input must not count as a match, and neither must a likely
    // default.
    EXPECT_FALSE(settings.verifyAdminPassword(QString()));
    EXPECT_FALSE(settings.verifyAdminPassword(QStringLiteral("admin")));

    // An entry that is present but empty is treated like none, otherwise leaving the field blank
    // would open the settings.
    m_store.entries.insert(QString::fromLatin1(core::ProtectedSettings::kAdminPasswordKey), QString());
    EXPECT_FALSE(loaded().verifyAdminPassword(QString()));
}

TEST_F(ProtectedSettingsTest, AdministratorPasswordIsComparedOnItsUtf8Bytes) {
    // The three letters ü, ß and Ä take two bytes each in UTF-8, so these 13 characters are 16
    // bytes. Decomposed, ü and Ä take three bytes each, which makes 18, although the text looks
    // the same on screen.
    const QString password = QStringLiteral("Grüße-Ärztin1");
    m_store.entries.insert(QString::fromLatin1(core::ProtectedSettings::kAdminPasswordKey), password);
    const auto settings = loaded();
    EXPECT_TRUE(settings.verifyAdminPassword(password));
    EXPECT_FALSE(settings.verifyAdminPassword(QStringLiteral("Grüße-Ärztin2")));  // last byte differs
    EXPECT_FALSE(settings.verifyAdminPassword(password + QLatin1Char('x')));      // one byte longer
    EXPECT_FALSE(settings.verifyAdminPassword(QStringLiteral("Grusse-Arztin1"))); // transliterated
    EXPECT_FALSE(settings.verifyAdminPassword(QString()));
    // Precomposed and decomposed umlauts are different bytes.
    EXPECT_FALSE(settings.verifyAdminPassword(password.normalized(QString::NormalizationForm_D)));

    // Read once: later changes of the entry count from the next start.
    m_store.entries.insert(QString::fromLatin1(core::ProtectedSettings::kAdminPasswordKey),
                           QStringLiteral("neu"));
    EXPECT_TRUE(settings.verifyAdminPassword(password));
}

TEST_F(ProtectedSettingsTest, ApiCredentialComesFromItsOwnKey) {
    EXPECT_EQ(loaded().t2medApiKey(), QString());
    // A value under this similar key must not be taken for the credential; only kApiKeyKey counts.
    m_store.entries.insert(QStringLiteral("t2med_fhir_api_key"), QStringLiteral("alt"));
    EXPECT_EQ(loaded().t2medApiKey(), QString());
    m_store.entries.insert(QString::fromLatin1(core::ProtectedSettings::kApiKeyKey),
                           QStringLiteral("abc-123"));
    EXPECT_EQ(loaded().t2medApiKey(), QStringLiteral("abc-123"));
}

} // namespace
} // namespace vexo::test

namespace vexo::test {
namespace {

// Without a reachable Secret Service the real keychain must fail the probe quickly, and the store
// then serves from memory.
TEST_F(AppSecureStorageTest, RealKeychainWithoutSecretServiceFallsBackToMemory) {
    // Points to a socket that doesn't exist, so the real backend finds no service even on a
    // desktop that has one. It must be set before the backend is used.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexo-test-bus");
    // A store of its own over the real backend; the fixture's scripted one takes no part here.
    core::AppSecureStorage storage(
        std::make_unique<platform::KeychainSecureStoreBackend>(QStringLiteral("VexoofficeTest"), 5000),
        logger(core::kSystemModule));
    // The probe returns normally although the keychain fails; the failure shows in isPersistent()
    // and in the log.
    runSync(storage.probe());
    EXPECT_FALSE(storage.isPersistent());
    runSync(storage.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(runSync(storage.read(QStringLiteral("k"))), QStringLiteral("v"));
    // The administrator reads why in German.
    const QStringList warnings =
        logLines(QStringLiteral("System")).filter(QStringLiteral("Schlüsselbund nicht verfügbar"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_FALSE(warnings.first().contains(QStringLiteral("Unknown error")))
        << warnings.first().toStdString();
    // Which reason is reported depends on the machine, so any of the three wordings will do.
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("Schlüsselbund-Dienst")) ||
                warnings.first().contains(QStringLiteral("Schlüsselbund hat")) ||
                warnings.first().contains(QStringLiteral("Keine Antwort")))
        << warnings.first().toStdString();
}

// The system's text is added after "Meldung des Systems:" only when it tells something. Empty
// texts and "unknown error" in either spelling are left out, while "Collection is locked" is kept.
TEST(KeychainReason, EveryFailureIsSaidInGermanAndTheSystemsTextOnlyWhenItSaysMore) {
    const struct {
        QKeychain::Error error;
        const char* systemText;
        const char* expected;
    } cases[] = {
        {QKeychain::OtherError, "Unknown error", "Der Schlüsselbund hat einen unbekannten Fehler gemeldet."},
        {QKeychain::NoBackendAvailable, "",
         "Auf diesem Rechner läuft kein Schlüsselbund-Dienst (Secret Service oder KWallet)."},
        {QKeychain::AccessDeniedByUser, "unknown error", "Der Zugriff wurde am Desktop abgelehnt."},
        {QKeychain::AccessDenied, "Collection is locked",
         "Der Zugriff wurde verweigert (ist der Schlüsselbund gesperrt?). Meldung des Systems: Collection is "
         "locked"},
        {QKeychain::CouldNotDeleteEntry, "", "Der Eintrag konnte nicht gelöscht werden."},
        {QKeychain::NotImplemented, "", "Dieses System bietet keinen Schlüsselbund an."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::KeychainSecureStoreBackend::reasonText(c.error, QString::fromUtf8(c.systemText)),
                  QString::fromUtf8(c.expected))
            << c.systemText;
}

} // namespace
} // namespace vexo::test
