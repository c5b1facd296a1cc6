/*
 * Converts mail accounts and their folders to and from the JSON of the settings, filling gaps with
 * defaults on reading, and derives the key for an account's password.
 */
#include "modules/mail/email_account.h"

namespace vexo::mail {

namespace {

using Json = nlohmann::ordered_json;

// Only a missing or null value gets the fallback: an empty "imap_folder" stays empty and does not
// become INBOX. Any other non-string value makes get() throw.
QString textOf(const Json& json, const char* key, const QString& fallback) {
    if (!json.contains(key) || json[key].is_null())
        return fallback;
    return QString::fromStdString(json[key].get<std::string>());
}

} // namespace

EmailFolderConfig EmailFolderConfig::fromJson(const Json& json) {
    EmailFolderConfig folder;
    folder.imapFolder = textOf(json, "imap_folder", QStringLiteral("INBOX"));
    folder.inboxFolder = textOf(json, "inbox_folder", {});
    folder.destinationFolder = textOf(json, "destination_folder", {});
    return folder;
}

Json EmailFolderConfig::toJson() const {
    Json json = Json::object();
    json["imap_folder"] = imapFolder.toStdString();
    json["inbox_folder"] = inboxFolder.toStdString();
    json["destination_folder"] = destinationFolder.toStdString();
    return json;
}

EmailAccount EmailAccount::fromJson(const Json& json) {
    EmailAccount account;
    account.imapServer = textOf(json, "imap_server", QString::fromLatin1(kDefaultImapServer));
    account.emailUser = textOf(json, "email_user", {});
    account.emailPassword = textOf(json, "email_password", {});
    if (json.contains("folders") && !json["folders"].is_null()) {
        // get_ref throws unless "folders" is an array; a plain loop would also accept an object
        // and walk through its values.
        for (const Json& folder : json.at("folders").get_ref<const Json::array_t&>())
            account.folders.append(EmailFolderConfig::fromJson(folder));
    }
    return account;
}

Json EmailAccount::toJson(bool withPassword) const {
    Json list = Json::array();
    for (const EmailFolderConfig& folder : folders)
        list.push_back(folder.toJson());
    Json json = Json::object();
    json["imap_server"] = imapServer.toStdString();
    json["email_user"] = emailUser.toStdString();
    json["folders"] = list;
    if (withPassword && !emailPassword.isEmpty())
        json["email_password"] = emailPassword.toStdString();
    return json;
}

// " Mail.Local " and "Praxis" give "vexomail_password_mail.local_Praxis": the server is
// normalised, the user is taken as typed. A changed format would no longer find passwords stored
// before.
QString EmailAccount::secretKey() const {
    return QStringLiteral("vexomail_password_") + imapServer.trimmed().toLower() + QLatin1Char('_') +
           emailUser;
}

} // namespace vexo::mail
