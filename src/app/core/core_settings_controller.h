#pragma once

#include <functional>
#include <memory>

#include <QMap>
#include <QObject>
#include <QString>

#include "core/core_settings.h"
#include "core/logger.h"
#include "core/secret_store.h"
#include "platform/app_paths.h"
#include "platform/coro.h"
#include "platform/file_worker.h"
#include "platform/one_shot.h"

namespace vexo::core {

// The store of the settings the whole program shares: the current CoreSettings value, kept in
// core.settings.json in the application-support folder, and the secrets that live in the secure store
// (FHIR client secret and tokens, PostgreSQL password). Every change goes through a setter, which
// tells the listeners (changed()) and saves. Readers take values() at the moment they need a setting
// and keep no copy, so a change reaches them at once.
class CoreSettingsController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "core.settings.json";
    static constexpr const char* kClientSecretKey = "t2med_fhir_client_secret";
    static constexpr const char* kAccessTokenKey = "t2med_fhir_access_token";
    static constexpr const char* kRefreshTokenKey = "t2med_fhir_refresh_token";
    // Kept by earlier versions; removed at every load.
    static constexpr const char* kLegacyApiKeyKey = "t2med_fhir_api_key";
    static constexpr const char* kPgPasswordKey = "vexooffice_pg_password";
    static constexpr int kMinFontSizeStep = -4;
    static constexpr int kMaxFontSizeStep = 4;
    static constexpr const char* kSessionOnlyNotice =
        "Ohne Schlüsselbund wird das Client-Secret nur für diese Sitzung gehalten und nicht gespeichert.";

    using Change = std::function<void(CoreSettings&)>;

    // files: the program's file worker, which the settings file shares with every other file job.
    // programVersion: the running program's version, e.g. "2.4.1".
    CoreSettingsController(platform::AppPaths paths, SecretStore& store,
                           std::shared_ptr<platform::FileWorker> files, Logger log,
                           QString programVersion = currentProgramVersion(), QObject* parent = nullptr);
    ~CoreSettingsController() override;

    static QString currentProgramVersion();

    // Fills the store from the secure store, the program version and the settings file. Only a
    // failing secure store fails it; a missing or broken file leaves the defaults.
    QCoro::Task<> load();
    // The two halves of load(), for a start that must not wait for the keychain: the program version
    // and the settings file (never fails)...
    QCoro::Task<> loadFile();
    // ...then the secrets (after loadFile(): a PostgreSQL password still in the file moves to the store).
    QCoro::Task<> loadSecrets();

    // The current settings. A reference into the store: read it when needed, don't keep a copy.
    const CoreSettings& values() const { return m_values; }
    // Applies the change, tells the listeners at once, then saves. Saves run one after the other,
    // each with the values current when its turn comes, and replace the file atomically. The task
    // completes when the change is written; a failed write reaches whoever awaits it (the values
    // stay). Callers that don't wait start it with detach().
    QCoro::Task<> update(Change change);

    // "varodozed", "email", "doku" or "vexoforms"; any other text flips nothing but still saves.
    // Saves in the background.
    void toggleModule(const QString& module);
    // Stores the step limited to -4..4 and saves in the background.
    void setFontSize(int step);
    // The program's text scale; the step is limited here as well, since the file may hold any number.
    double textScale() const;
    // The factor of a font-size step (clamped to the steps offered).
    static double textScaleOf(int fontSizeStep);

    // The secrets: never part of values(), never written to the settings file.
    QString fhirClientSecret() const { return m_fhirClientSecret; }
    QString fhirAccessToken() const { return m_fhirAccessToken; }
    QString fhirRefreshToken() const { return m_fhirRefreshToken; }
    QString pgPassword() const { return m_pgPassword; }
    // Stored trimmed in the secure store (an empty secret removes the entry) by the save it starts;
    // never in the settings file. Without a keychain the first one of the run is logged and announced
    // through secretKeptForSessionOnly.
    QCoro::Task<> setFhirClientSecret(QString secret);
    // The access token is always stored; an empty refresh token leaves the stored one alone. The
    // settings file is not touched.
    QCoro::Task<> setFhirTokens(QString accessToken, QString refreshToken);

    // Keys patients, users, logs, emails, config, pipeline: the setting, else custom_db_path, else
    // the application-support folder; as stored, nothing appended.
    QMap<QString, QString> getResolvedDatabasePaths() const;
    // There is no update source: always false.
    QCoro::Task<bool> checkForUpdates(bool silent);
    // Major and minor number of the program's version ("2.4" for 2.4.1).
    const QString& versionText() const { return m_versionText; }
    QString settingsFilePath() const;
    // The thread for file work on paths from these settings (often network shares), so that the
    // window never waits for a share. It lives at least as long as the store.
    platform::FileWorker& fileWorker() { return *m_files; }

Q_SIGNALS:
    void changed();
    // Once per run: a secret the user entered is kept for this session only (no keychain). The text is
    // meant for the message bar.
    void secretKeptForSessionOnly(const QString& message);

private:
    struct SaveTurn {
        bool done = false;
        platform::OneShot finished;
    };

    QCoro::Task<> save();
    QCoro::Task<> readSettingsFile();

    const Logger m_log;
    platform::AppPaths m_paths;
    SecretStore& m_store;
    QString m_programVersion;
    CoreSettings m_values;
    bool m_secretsLoaded = true; // false between loadFile() and loadSecrets()
    QString m_fhirClientSecret;
    QString m_fhirAccessToken;
    QString m_fhirRefreshToken;
    QString m_pgPassword;
    QString m_versionText = QStringLiteral("1.0");
    // An older file's PostgreSQL password that the secure store could only keep in memory: it stays
    // in the file (readable by its owner alone) until a keychain takes it, or it would be lost at the
    // next start. No other secret is ever written to the file.
    bool m_keepPgPasswordInFile = false;
    bool m_toldSessionOnly = false;
    std::shared_ptr<SaveTurn> m_lastSave;
    std::shared_ptr<platform::FileWorker> m_files;
};

} // namespace vexo::core
