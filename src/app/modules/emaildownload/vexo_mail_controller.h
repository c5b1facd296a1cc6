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

    // Loads the settings (a password found in the file moves to the secure store; the file is written
    // again once a keychain keeps it); dbPath is where the download history lives (may be empty).
    virtual QCoro::Task<> initialize(QString dbPath);
    // Stores the value, its passwords in the secure store, and writes the settings file; a failure
    // reaches the caller.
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
    QString m_dbPath;
};

} // namespace vexo::mail
