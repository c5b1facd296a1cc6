#pragma once

#include <QObject>
#include <QStringList>

#include "platform/coro.h"

#include "core/settings_file.h"
#include "modules/emaildownload/vexo_mail_settings.h"
#include "platform/app_paths.h"

namespace vexo::mail {

// The mail module's state: its settings and its short log shown on the inbox screen.
class VexoMailController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 50;

    VexoMailController(platform::AppPaths paths, core::SecretStore& secrets, QObject* parent = nullptr);

    static constexpr const char* kSessionOnlyNotice =
        "Ohne Schlüsselbund wird das Passwort nur für diese Sitzung gehalten und nicht gespeichert.";

    // Loads the settings (a password found in the file moves to the secure store; the file is written
    // again once a keychain keeps it, until then it stays readable by its owner alone); dbPath is where
    // the download history lives (may be empty).
    virtual QCoro::Task<> initialize(QString dbPath);
    // Stores the value, its passwords in the secure store, and writes the settings file without any
    // password the user entered; without a keychain the log says once that it is kept for this session
    // only. A failure reaches the caller.
    QCoro::Task<> saveSettings(VexoMailSettings settings);

    const VexoMailSettings& settings() const { return m_settings; }
    const QStringList& logs() const { return m_logs; }
    const QString& historyDbLocation() const { return m_dbPath; }

Q_SIGNALS:
    void changed();

private:
    void log(const QString& message);
    QCoro::Task<> writeSettings();

    platform::AppPaths m_paths;
    core::SecretStore& m_secrets;
    core::SettingsFile<VexoMailSettings> m_file;
    VexoMailSettings m_settings;
    QStringList m_logs{QStringLiteral("Modul bereit.")};
    // Passwords an older file carried, kept there (and only there) until a keychain keeps them.
    QMap<QString, QString> m_filePasswords;
    bool m_toldSessionOnly = false;
    QString m_dbPath;
};

} // namespace vexo::mail
