#pragma once

#include <QList>
#include <QString>

#include "platform/coro.h"

#include "modules/emaildownload/email_account.h"
#include "platform/app_paths.h"

namespace vexo::core {
class SecretStore;
}

namespace vexo::mail {

// The mail module's settings, kept in vexomail.settings.json; account passwords live in the secure store.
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
    QString _configFile;

    // Never fails: adopts an older file, reads the older flat form, moves a password found in the
    // file into the secure store, fills empty folders and adds the default account when none is read.
    QCoro::Task<> load(platform::AppPaths paths, core::SecretStore& secrets);
    // Stores the passwords in the secure store, then writes the file without them; failures reach
    // the caller.
    QCoro::Task<> save(core::SecretStore& secrets) const;
};

} // namespace vexo::mail
