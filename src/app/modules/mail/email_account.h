#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::mail {

// One mailbox of an account and the local folders its attachments go to.
struct EmailFolderConfig {
    QString imapFolder = QStringLiteral("INBOX");
    QString inboxFolder;
    QString destinationFolder;

    // Throws nlohmann::json::exception for a value of the wrong type.
    static EmailFolderConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const EmailFolderConfig&) const = default;
};

// One IMAP account. The password is never written to the settings file.
struct EmailAccount {
    // No provider is assumed: the practice enters its own server.
    static constexpr const char* kDefaultImapServer = "";

    QString imapServer = QString::fromLatin1(kDefaultImapServer);
    QString emailUser;
    QString emailPassword;
    QList<EmailFolderConfig> folders;

    // Throws nlohmann::json::exception for a value of the wrong type.
    static EmailAccount fromJson(const nlohmann::ordered_json& json);
    // With the password only while no keychain keeps it: otherwise it would be gone after a restart.
    nlohmann::ordered_json toJson(bool withPassword = false) const;
    // The secure-store entry of this account's password.
    QString secretKey() const;
    bool operator==(const EmailAccount&) const = default;
};

} // namespace vexo::mail
