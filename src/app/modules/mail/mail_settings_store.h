#pragma once

#include <QMap>
#include <QString>

#include "platform/coro.h"

#include "core/logger.h"
#include "core/settings_file.h"
#include "modules/mail/vexo_mail_settings.h"
#include "platform/app_paths.h"

namespace vexo::core {
class SecretStore;
}

namespace vexo::mail {

// The module's settings: the settings file and the secure store that keeps the account passwords.
// Passwords an older file carried stay there, readable by its owner alone, until a keychain keeps them.
class MailSettingsStore {
public:
    MailSettingsStore(platform::AppPaths paths, core::SecretStore& secrets, core::Logger log);

    // Reads the file (a password found in it moves to the secure store; the file is written again once
    // a keychain keeps it, until then it stays readable by its owner alone).
    QCoro::Task<> load();
    // Stores the value, its passwords in the secure store, and writes the file without any password the
    // user entered. A failure reaches the caller.
    QCoro::Task<> save(VexoMailSettings settings);
    const VexoMailSettings& values() const { return m_settings; }

    // False without a keychain: an entered password is then kept for this session only.
    bool keepsPasswords() const;
    // Without a keychain so far, asks it again; once it answers, the passwords of this session are
    // written to it. Whether passwords are kept now.
    QCoro::Task<bool> retryKeychain();
    // True once per session, after a save: a password the user entered is kept for this session only.
    bool sessionOnlyNoticeDue();

private:
    QCoro::Task<> write();

    core::Logger m_log;
    platform::AppPaths m_paths;
    core::SecretStore& m_secrets;
    core::SettingsFile<VexoMailSettings> m_file;
    VexoMailSettings m_settings;
    // Passwords an older file carried, kept there (and only there) until a keychain keeps them.
    QMap<QString, QString> m_filePasswords;
    bool m_toldSessionOnly = false;
};

} // namespace vexo::mail
