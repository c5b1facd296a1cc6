#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "modules/mail/email_account.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::core {
class SecretStore;
}

namespace vexo::mail {

// The mail module's settings, kept in vexomail.settings.json (core::SettingsFile; an older
// emaildownload.settings.json is taken over); account passwords live in the secure store.
struct VexoMailSettings {
    static constexpr const char* kFileName = "vexomail.settings.json";
    static constexpr const char* kLegacyFileName = "emaildownload.settings.json";
    static constexpr int kDefaultCheckIntervalSeconds = 600;

    QList<EmailAccount> accounts;
    int checkIntervalSeconds = kDefaultCheckIntervalSeconds;
    bool defaultIncludeLastName = true;
    bool defaultIncludeFirstName = true;
    bool defaultIncludeDob = true;
    bool defaultIncludeDesc = true;

    // A password read from the file goes to the secure store, the others come from it; a secure-store
    // failure only leaves that password as it is. True when a password now lives in a keychain, so
    // the file is to be written again without it. A failure is a line in log.
    QCoro::Task<bool> exchangePasswords(core::SecretStore& secrets, core::Logger log);
    // Writes every account's password to the secure store (an empty one removes the entry); failures
    // reach the caller.
    QCoro::Task<> storePasswords(core::SecretStore& secrets) const;
    // Empty folders of every mailbox get their defaults under the documents folder; without any
    // account the default account is added.
    void fillDefaults(const platform::AppPaths& paths);

    // Reads the older flat form with one account as well.
    static void readJson(const nlohmann::ordered_json& object, VexoMailSettings& value);
    // Passwords of accounts (secret key → password) that an older file carried and that stay in the
    // file until a keychain keeps them.
    QMap<QString, QString> passwords() const;
    // A password goes into the file only where keptPasswords holds it unchanged for that account: a
    // password the user enters is never written to a settings file.
    static nlohmann::ordered_json toJson(const VexoMailSettings& value,
                                         const QMap<QString, QString>& keptPasswords = {});
    bool operator==(const VexoMailSettings&) const = default;
};

} // namespace vexo::mail
