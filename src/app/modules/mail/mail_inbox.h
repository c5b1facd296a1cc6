#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/files/file_size_limit.h"
#include "core/files/listed_file_cache.h"
#include "modules/mail/email_account.h"
#include "modules/mail/email_file.h"
#include "platform/coro.h"

namespace vexo::platform {
class Clock;
class FileWorker;
} // namespace vexo::platform

namespace vexo::mail {

// The files the mail check saved, across every inbox folder, and what can be done to them. A file
// travels with its two sidecars, <name>.meta and <name>.json. All file work runs on the file worker:
// the inbox folders are often network shares.
class MailInbox {
public:
    MailInbox(platform::FileWorker& files, const platform::Clock& clock);

    struct Listing {
        bool same = false; // the files listed before, unchanged
        QList<EmailFile> files;
        // The inbox folders that could not be listed, each with the reason in words for the user.
        QStringList unreachable;
        // Sidecars left unread: larger than a sidecar may be, or no regular file.
        QList<core::files::OversizeFile> oversize;
        // Log lines of move intents set aside unfollowed (they named a target outside the mailboxes'
        // inbox and archive folders).
        QStringList setAside;
    };
    // Every distinct inbox folder once (with the archive folder of the first mailbox naming it); every
    // file that is no sidecar, sorted by name ignoring case. A missing or unreadable folder is skipped
    // and named. A .meta is read again only when it changed since the last listing; before: the files
    // listed last, to tell whether anything changed.
    QCoro::Task<Listing> list(QList<EmailAccount> accounts, QList<EmailFile> before);

    // Deletes the file with its sidecars; empty when done, else why (in the program's words).
    QCoro::Task<QString> deleteFile(EmailFile file);
    // Into the target folder (created when missing) with its sidecars, recoverably (an interrupted move
    // is settled by the next listing); a taken name gets the next free "_k". The name in the target
    // folder; throws platform::StorageError saying why when the move failed.
    QCoro::Task<QString> moveFile(EmailFile file, QString targetFolder);
    // False when the new name is taken; throws platform::StorageError when the rename fails. The updates
    // go into the .meta (other keys stay); the .json learns the new name.
    QCoro::Task<bool> renameFile(EmailFile file, QString newName, nlohmann::ordered_json updates);
    // False when the .meta cannot be read or written.
    QCoro::Task<bool> updatePatientId(EmailFile file, QString patientId);
    // A viewing copy in tempFolder (email_<ms>_<name>); copies older than an hour are cleared away.
    // The inbox file itself when the copy fails.
    QCoro::Task<QString> viewingCopy(EmailFile file, QString tempFolder);

    // The name a rename gives: newName through the documents' safe-name rule (it stays one plain name
    // in its folder), cut to leave room for its sidecars' names; none when nothing is left before the
    // extension or the name would be taken for a sidecar.
    static std::optional<QString> renameTarget(const QString& newName);

    // The record of one file from its name, its .meta and its folders.
    static EmailFile parse(const QString& fileName, const nlohmann::ordered_json& meta,
                           const QString& inboxFolder, const QString& archiveFolder);

private:
    // The files as made from their listed .meta at the last listing, used by the listings alone, on the
    // file worker.
    using Reads =
        core::files::ListedFileCache<std::pair<EmailFile, std::optional<core::files::OversizeFile>>>;

    platform::FileWorker& m_files;
    const platform::Clock& m_clock;
    std::shared_ptr<Reads> m_reads = std::make_shared<Reads>();
};

} // namespace vexo::mail
