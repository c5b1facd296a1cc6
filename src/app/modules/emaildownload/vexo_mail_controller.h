#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

#include "platform/coro.h"

#include "core/settings_file.h"
#include "modules/emaildownload/email_history_db.h"
#include "modules/emaildownload/mail_message.h"
#include "modules/emaildownload/vexo_mail_settings.h"
#include "platform/app_paths.h"

namespace vexo::mail {

// The mail module's state: its settings and its short log shown on the inbox screen.
class VexoMailController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 50;

    VexoMailController(platform::AppPaths paths, core::SecretStore& secrets, QObject* parent = nullptr,
                       EmailHistoryTimings historyTimings = {});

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
    bool hasHistory() const { return m_history.isOpen(); }
    const QSet<QString>& processedKeys() const { return m_processedKeys; }

    // Saves the attachments of one fetched mail into the mailbox's inbox folder and records it in the
    // history, unless it is known already; a mail whose recording failed is tried again at the next
    // check. Returns the number of saved files.
    QCoro::Task<int> processMessage(EmailAccount account, EmailFolderConfig folder, QString messageId,
                                    MailMessage message);

    // The history dialog's operations; without a history database they answer empty or false.
    QCoro::Task<QList<EmailHistoryRow>> getHistory(QString search);
    QCoro::Task<> resetHistory();
    QCoro::Task<bool> deleteHistoryEntry(QString id);
    QCoro::Task<bool> updateHistoryEntry(QString oldId, QString newId);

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
    EmailHistoryDb m_history;
    QSet<QString> m_processedKeys;
};

} // namespace vexo::mail
