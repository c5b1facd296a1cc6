/*
 * Converts the mail settings to and from JSON and moves account passwords between the settings
 * value and the secure store. readJson() fills the value from either form of the file,
 * exchangePasswords() then trades passwords with the store, and fillDefaults() supplies missing
 * folders. toJson() writes a password only if the caller's map of kept passwords still matches it,
 * so that map decides what reaches the file.
 */
#include "modules/mail/vexo_mail_settings.h"

#include <QDir>

#include <limits>

#include "core/secret_store.h"
#include "core/settings_file.h"
#include "platform/app_error.h"

namespace vexo::mail {

namespace {

using Json = nlohmann::ordered_json;
using S = VexoMailSettings;

// At least a second (0 or less would check without pause); any longer period is the practice's choice.
constexpr core::IntRange kCheckIntervalSeconds{1, std::numeric_limits<int>::max()};

// Read before the accounts, written after them.
const core::SettingsKey<S> kKeys[] = {
    {"check_interval_seconds", &S::checkIntervalSeconds, kCheckIntervalSeconds},
    {"default_include_last_name", &S::defaultIncludeLastName},
    {"default_include_first_name", &S::defaultIncludeFirstName},
    {"default_include_dob", &S::defaultIncludeDob},
    {"default_include_desc", &S::defaultIncludeDesc},
};

// A missing key and a null both give an empty string; a value of another type, such as a number,
// makes get() throw.
QString textOf(const Json& json, const char* key) {
    if (!json.contains(key) || json[key].is_null())
        return {};
    return QString::fromStdString(json[key].get<std::string>());
}

// The older form with one account at the top level; no account without a user name.
QList<EmailAccount> readFlatAccount(const Json& doc) {
    EmailAccount account;
    // The check keeps the account's initial server when the key is missing or null; textOf() alone
    // would replace it with an empty string.
    if (doc.contains("imap_server") && !doc["imap_server"].is_null())
        account.imapServer = textOf(doc, "imap_server");
    account.emailUser = textOf(doc, "email_user");
    account.emailPassword = textOf(doc, "email_password");
    QStringList names;
    // The list wins over the single name. If imap_folders is present but not an array, folder_name
    // is still tried.
    if (doc.contains("imap_folders") && doc["imap_folders"].is_array()) {
        for (const Json& name : doc["imap_folders"])
            names << QString::fromStdString(name.get<std::string>());
    } else if (doc.contains("folder_name") && !doc["folder_name"].is_null()) {
        names << textOf(doc, "folder_name");
    }
    const QString inbox = textOf(doc, "inbox_folder");
    const QString destination = textOf(doc, "destination_folder");
    if (account.emailUser.isEmpty())
        return {};
    // Every mailbox gets the same two folders: the names INBOX and Labor give two entries that
    // differ only in the name.
    for (const QString& name : names)
        account.folders.append(EmailFolderConfig{name, inbox, destination});
    return {account};
}

} // namespace

void VexoMailSettings::readJson(const Json& object, VexoMailSettings& value) {
    if (!core::readSettingsKeys(object, kKeys, value))
        return;
    if (!object.contains("accounts")) {
        value.accounts = readFlatAccount(object);
        return;
    }
    // Collected apart and assigned at the end: if the second of three entries is not an object,
    // value keeps the accounts it had, not just the first new one. The plain keys read above stay
    // changed.
    QList<EmailAccount> accounts;
    for (const Json& account : object["accounts"].get_ref<const Json::array_t&>()) {
        if (!account.is_object())
            return;
        accounts.append(EmailAccount::fromJson(account));
    }
    value.accounts = accounts;
}

// Reports every filled password, whatever its source. To learn what the file carried, call it
// before exchangePasswords() adds those from the store. Of accounts sharing a secret key, the last
// one wins.
QMap<QString, QString> VexoMailSettings::passwords() const {
    QMap<QString, QString> found;
    for (const EmailAccount& account : accounts) {
        if (!account.emailPassword.isEmpty())
            found.insert(account.secretKey(), account.emailPassword);
    }
    return found;
}

Json VexoMailSettings::toJson(const VexoMailSettings& value, const QMap<QString, QString>& keptPasswords) {
    Json list = Json::array();
    for (const EmailAccount& account : value.accounts) {
        const auto kept = keptPasswords.constFind(account.secretKey());
        // True only for an unchanged password: if the map holds "a" and the account now has "b",
        // the flag is false. With an empty map it is false for every account.
        list.push_back(account.toJson(kept != keptPasswords.constEnd() && *kept == account.emailPassword));
    }
    Json object = Json::object();
    object["accounts"] = list;
    core::writeSettingsKeys(object, kKeys, value);
    return object;
}

// The loop keeps references into accounts across each co_await, so this object must stay alive and
// its list unchanged until the task is done.
QCoro::Task<bool> VexoMailSettings::exchangePasswords(core::SecretStore& secrets, core::Logger log) {
    bool passwordLeftFile = false;
    for (EmailAccount& account : accounts) {
        const QString key = account.secretKey();
        // Caught per account, so one failure is logged and the next account still gets its turn.
        try {
            if (!account.emailPassword.isEmpty()) {
                const QString password = account.emailPassword;
                co_await secrets.write(key, password);
                // A store that lasts only for the session does not count, since the file would
                // then hold the only lasting copy. One lasting write is enough for true.
                passwordLeftFile = passwordLeftFile || secrets.isPersistent();
            } else if (const std::optional<QString> stored = co_await secrets.read(key)) {
                account.emailPassword = *stored;
            }
        } catch (const std::exception& e) {
            log.warn(QStringLiteral("Passwort nicht im sicheren Speicher: ") + platform::errorText(e));
        }
    }
    co_return passwordLeftFile;
}

QCoro::Task<> VexoMailSettings::storePasswords(core::SecretStore& secrets) const {
    // The first exception ends the loop: accounts before it are already stored or removed, those
    // after it are not.
    for (const EmailAccount& account : accounts) {
        const QString key = account.secretKey();
        if (account.emailPassword.isEmpty()) {
            co_await secrets.remove(key);
        } else {
            const QString password = account.emailPassword;
            co_await secrets.write(key, password);
        }
    }
}

void VexoMailSettings::fillDefaults(const platform::AppPaths& paths) {
    const QDir documents(paths.documents);
    const QString defaultInbox = documents.filePath(QStringLiteral("Vexooffice/VexoMail/Eingang"));
    const QString defaultArchive = documents.filePath(QStringLiteral("Vexooffice/VexoMail/Archiv"));
    if (accounts.isEmpty()) {
        EmailAccount account;
        account.folders.append(EmailFolderConfig{QStringLiteral("INBOX"), defaultInbox, defaultArchive});
        accounts.append(account);
        return;
    }
    // Each folder is filled on its own, so a chosen inbox stays when only the archive is empty. An
    // account without mailboxes gets none added.
    for (EmailAccount& account : accounts) {
        for (EmailFolderConfig& folder : account.folders) {
            if (folder.inboxFolder.isEmpty())
                folder.inboxFolder = defaultInbox;
            if (folder.destinationFolder.isEmpty())
                folder.destinationFolder = defaultArchive;
        }
    }
}

} // namespace vexo::mail
