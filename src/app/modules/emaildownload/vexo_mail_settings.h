#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "modules/emaildownload/email_account.h"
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
    // the file is to be written again without it.
    QCoro::Task<bool> exchangePasswords(core::SecretStore& secrets);
    // Writes every account's password to the secure store (an empty one removes the entry); failures
    // reach the caller.
    QCoro::Task<> storePasswords(core::SecretStore& secrets) const;
    // Empty folders of every mailbox get their defaults under the documents folder; without any
    // account the default account is added.
    void fillDefaults(const platform::AppPaths& paths);

    // Reads the older flat form with one account as well.
    static void readJson(const nlohmann::ordered_json& object, VexoMailSettings& value);
    // The passwords only while no keychain keeps them: otherwise they would be gone after a restart.
    static nlohmann::ordered_json toJson(const VexoMailSettings& value, bool withPasswords);
};

} // namespace vexo::mail
