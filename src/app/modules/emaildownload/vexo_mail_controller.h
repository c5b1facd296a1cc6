#pragma once

#include <QObject>
#include <QStringList>

#include "platform/coro.h"

#include "modules/emaildownload/vexo_mail_settings.h"
#include "platform/app_paths.h"

namespace vexo::mail {

// The mail module's state: its settings and its short log shown on the inbox screen.
class VexoMailController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 50;

    VexoMailController(platform::AppPaths paths, core::SecretStore& secrets, QObject* parent = nullptr);

    // Loads the settings; dbPath is where the download history lives (may be empty).
    virtual QCoro::Task<> initialize(QString dbPath);
    // Stores the values and writes the settings file; a write failure reaches the caller.
    QCoro::Task<> saveSettings(QList<EmailAccount> accounts, int checkIntervalSeconds, bool includeLastName,
                               bool includeFirstName, bool includeDob, bool includeDesc);

    const VexoMailSettings& settings() const { return m_settings; }
    const QStringList& logs() const { return m_logs; }
    const QString& historyDbLocation() const { return m_dbPath; }

Q_SIGNALS:
    void changed();

private:
    void log(const QString& message);

    platform::AppPaths m_paths;
    core::SecretStore& m_secrets;
    VexoMailSettings m_settings;
    QStringList m_logs{QStringLiteral("Modul bereit.")};
    QString m_dbPath;
};

} // namespace vexo::mail
