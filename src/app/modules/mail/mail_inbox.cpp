/*
 * Lists the files of the inbox folders with what their names and .meta sidecars tell, and deletes,
 * moves, renames and copies them for viewing. Each of these operations packs copies of its
 * arguments into a job, runs it through m_files and resumes with the job's result, so disk access
 * stays inside the jobs. A file and its sidecars are treated as one unit, and list first settles
 * moves that were cut short. Results of reading .meta files are held in m_reads, which the
 * listings share.
 */
#include "modules/mail/mail_inbox.h"

#include "core/files/document_name_scheme.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/files/collision_name.h"
#include "core/files/document_move.h"
#include "core/files/file_size_limit.h"
#include "core/files/safe_name.h"
#include "core/files/sidecar_store.h"
#include "core/files/viewing_copy.h"
#include "core/json_file.h"
#include "modules/mail/download_journal.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"

namespace vexo::mail {

namespace {

// Both suffixes are added to the whole file name, extension included: "scan.pdf" has
// "scan.pdf.meta" and "scan.pdf.json".
const QString kMeta = QStringLiteral(".meta");
const QString kInfo = QStringLiteral(".json");
// An attachment's sidecars are its .meta and .json; another file's base name with .json is its own file.
constexpr auto kSidecars = core::files::SidecarStore::Set::Attachment;

// A string comes back without its JSON quotes, null as empty text, and anything else as its JSON
// notation: the number 42 becomes "42".
QString textOf(const nlohmann::ordered_json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// The key is checked first because a const JSON object must not be subscripted with a key it
// lacks. A missing key, a null value and a meta that is no object all give empty text, so callers
// can't tell them apart.
QString metaText(const nlohmann::ordered_json& meta, const char* key) {
    return meta.is_object() && meta.contains(key) ? textOf(meta[key]) : QString();
}

// Goes by the ending alone, in upper or lower case: "note.JSON" counts whether or not a file
// "note" lies beside it.
bool isSidecar(const QString& name) {
    const QString lower = name.toLower();
    return lower.endsWith(kMeta) || lower.endsWith(kInfo);
}

bool exists(const platform::FileLayer& files, const QString& path) {
    return files.stat(path).exists;
}

} // namespace

MailInbox::MailInbox(platform::FileWorker& files, const platform::Clock& clock)
    : m_files(files)
    , m_clock(clock) {}

// Works only on its arguments and reads nothing from disk, so list can call it with a meta it has
// already read. Sender and mail date keep the defaults of EmailFile when the meta gives no usable
// value.
EmailFile MailInbox::parse(const QString& fileName, const nlohmann::ordered_json& meta,
                           const QString& inboxFolder, const QString& archiveFolder) {
    EmailFile file;
    file.fileName = fileName;
    file.inboxFolder = inboxFolder;
    file.archiveFolder = archiveFolder;
    // Patient, title and flags by the documents' name rules; the date is the mail's own.
    const core::files::DocumentName name =
        core::files::DocumentNameScheme::parse(fileName, meta, QDateTime());
    file.patientId = name.patientId;
    file.lastName = name.lastName;
    file.firstName = name.firstName;
    file.dob = name.dob;
    file.description = name.description;
    file.manuallyRenamed = name.manuallyRenamed;
    const QString sender = metaText(meta, "sender");
    if (!sender.isEmpty())
        file.sender = sender;
    // contains is false for a meta that is no object, so the subscripts after it are reached only
    // with the key present.
    if (meta.contains("emailDate") && !meta["emailDate"].is_null()) {
        const QDateTime date = QDateTime::fromString(textOf(meta["emailDate"]), Qt::ISODateWithMs);
        if (date.isValid())
            file.emailDate = date;
    }
    return file;
}

// Turns a typed name into the one to pass to renameFile, or nothing when it can't be used. The
// last dot splits it: "a.b.pdf" gives "a.b" and ".pdf", while ".pdf" has its dot at position 0 and
// is all base.
std::optional<QString> MailInbox::renameTarget(const QString& newName) {
    const qsizetype dot = newName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? newName.left(dot) : newName;
    const QString extension = dot > 0 ? newName.mid(dot) : QString();
    // The base is cleaned by itself first, because with the extension attached a base that has
    // nothing left would go unnoticed.
    const QString safeBase = core::files::safeName(base, QString());
    if (safeBase.isEmpty())
        return std::nullopt;
    // Cleaned again because the extension has not been through safeName yet, then fitted to the
    // byte limit the download journal sets for names.
    const QString target = core::files::fitName(core::files::safeName(safeBase + extension, QString()),
                                                DownloadJournal::kMaxNameBytes);
    // Tested on the final name, since cleaning and shortening can change the ending. A file with
    // such a name would be left out by list.
    if (isSidecar(target) || core::files::DocumentMove::isIntent(target))
        return std::nullopt;
    return target;
}

// Builds the whole listing in one job: each inbox folder is read, its files are parsed, and the
// result is sorted and compared with the listing the caller had before. A folder that can't be
// read is reported and the others are still listed.
QCoro::Task<MailInbox::Listing> MailInbox::list(QList<EmailAccount> accounts, QList<EmailFile> before) {
    auto job = [accounts, before, reads = m_reads](const platform::FileLayer& layer) {
        Listing listing;
        QList<EmailFile>& files = listing.files;
        // A file leaves an inbox only for an archive folder or under a new name in its inbox.
        QStringList moveFolders;
        for (const EmailAccount& account : accounts)
            for (const EmailFolderConfig& mailbox : account.folders)
                moveFolders << mailbox.inboxFolder << mailbox.destinationFolder;
        // Mailboxes may share an inbox folder. The first one with it lists the files and gives
        // them its archive folder; later ones are skipped, so no file appears twice.
        QSet<QString> seen;
        for (const EmailAccount& account : accounts) {
            for (const EmailFolderConfig& mailbox : account.folders) {
                if (seen.contains(mailbox.inboxFolder))
                    continue;
                seen.insert(mailbox.inboxFolder);
                QString error;
                std::optional<std::vector<platform::ListedFile>> listed =
                    layer.listFileVersions(mailbox.inboxFolder, &error);
                if (!listed) {
                    // A folder of blanks is no folder the user meant: the check passes it over, too.
                    if (!mailbox.inboxFolder.trimmed().isEmpty())
                        listing.unreachable << QStringLiteral("Eingangsordner %1 nicht erreichbar: %2.")
                                                   .arg(mailbox.inboxFolder, error);
                    continue;
                }
                // A move cut short is settled first, so its file is listed once, with its sidecars.
                const auto isIntent = [](const platform::ListedFile& file) {
                    return core::files::DocumentMove::isIntent(file.name);
                };
                // The names are gathered and recovery runs only when an intent is present; an
                // ordinary folder needs just the one listing.
                if (std::any_of(listed->cbegin(), listed->cend(), isIntent)) {
                    QStringList names;
                    for (const platform::ListedFile& file : *listed)
                        names << file.name;
                    listing.setAside +=
                        core::files::DocumentMove::recover(layer, mailbox.inboxFolder, names, moveFolders)
                            .setAside;
                    // Recovery can change which files are in the folder, so the first listing no
                    // longer holds.
                    listed = layer.listFileVersions(mailbox.inboxFolder, &error);
                    if (!listed)
                        continue;
                }
                // These pointers, like those in present, point into *listed. It must not be
                // assigned or changed again before the loop over shown has ended.
                std::vector<const QString*> shown;
                shown.reserve(listed->size());
                // A sidecar in the listing is read without asking the disk first whether it is there;
                // only the others (none, or one that is no plain file) are looked up.
                QHash<QString, const platform::ListedFile*> present;
                present.reserve(qsizetype(listed->size()));
                for (const platform::ListedFile& file : *listed) {
                    // Sidecars are entered too, although they are not shown: the loop below finds
                    // each file's .meta here by name.
                    present.insert(file.name, &file);
                    if (!isSidecar(file.name) && !DownloadJournal::isJournalFile(file.name) &&
                        !core::files::DocumentMove::isIntent(file.name))
                        shown.push_back(&file.name);
                }
                // Tens of thousands of files: the list is made once at its size, not grown.
                files.reserve(files.size() + qsizetype(shown.size()));
                const QDir folder(mailbox.inboxFolder);
                for (const QString* name : shown) {
                    using core::files::SidecarStore;
                    const auto meta = present.constFind(SidecarStore::metaName(*name));
                    if (meta == present.cend()) {
                        files << parse(
                            *name,
                            SidecarStore::readMeta(layer, mailbox.inboxFolder, *name, &listing.oversize)
                                .object,
                            mailbox.inboxFolder, mailbox.destinationFolder);
                        continue;
                    }
                    // The path and the listed entry of the .meta identify the read, and the
                    // callback does the reading and parsing. The parsed file and the note of an
                    // oversized sidecar form one result, so the note can be reported along with
                    // the file.
                    const auto& [file, oversize] = reads->take(folder.filePath(meta.key()), **meta, [&]() {
                        QList<core::files::OversizeFile> skipped;
                        const nlohmann::ordered_json object =
                            SidecarStore::readListedMeta(layer, mailbox.inboxFolder, *name, &skipped).object;
                        return std::pair(parse(*name, object, mailbox.inboxFolder, mailbox.destinationFolder),
                                         skipped.isEmpty() ? std::nullopt : std::optional(skipped.first()));
                    });
                    // A copy goes into the list, so correcting the archive folder below leaves the
                    // result held by reads untouched.
                    files << file;
                    // The archive folder is the settings', not the file's.
                    if (file.archiveFolder != mailbox.destinationFolder)
                        files.last().archiveFolder = mailbox.destinationFolder;
                    if (oversize)
                        listing.oversize << *oversize;
                }
            }
        }
        // By name ignoring case: each name lowered once, not at every comparison.
        std::vector<std::pair<QString, qsizetype>> keys;
        keys.reserve(size_t(files.size()));
        // Only the lowered names and their positions are sorted. "b.pdf" and "A.pdf" give
        // ("b.pdf", 0) and ("a.pdf", 1), which sort to the positions 1, 0.
        for (qsizetype i = 0; i < files.size(); ++i)
            keys.emplace_back(files[i].fileName.toLower(), i);
        // Stable, so files of the same name in different inboxes stay in the order of the
        // mailboxes and an unchanged disk gives an unchanged list.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<EmailFile> sorted;
        sorted.reserve(files.size());
        // Each position occurs once in keys, so no file is moved from twice.
        for (const auto& [key, at] : keys)
            sorted << std::move(files[at]);
        files = std::move(sorted);
        reads->endPass();
        // The comparison depends on the order, so it has to follow the sorting, and before should
        // be a list sorted the same way.
        listing.same = files == before;
        return listing;
    };
    QCoro::Task<Listing> listing = m_files.run(std::move(job));
    Listing listed = co_await std::move(listing);
    co_return listed;
}

// Removes the file together with its sidecars and passes on the text that DocumentMove::remove
// returns.
QCoro::Task<QString> MailInbox::deleteFile(EmailFile file) {
    auto job = [file](const platform::FileLayer& files) {
        return core::files::DocumentMove::remove(files, file.inboxFolder, file.fileName, kSidecars);
    };
    QCoro::Task<QString> deleting = m_files.run(std::move(job));
    QString refused = co_await std::move(deleting);
    co_return refused;
}

// Returns the name the file got in the target folder, which can differ from its old one when that
// was taken there.
QCoro::Task<QString> MailInbox::moveFile(EmailFile file, QString targetFolder) {
    auto job = [file, targetFolder](const platform::FileLayer& layer) {
        QString error;
        // The folder has to exist before a free name is sought in it. When it can't be made, the
        // job throws with the file still in its inbox.
        if (!layer.makePath(targetFolder, &error))
            throw platform::StorageError(
                QStringLiteral("Die Datei %1 konnte nicht verschoben werden. %2").arg(file.fileName, error));
        // The sidecar suffixes are passed along so that the chosen name also leaves room for the
        // .meta and .json that move with the file.
        const QString target = core::files::freeName(layer, targetFolder, file.fileName, {kMeta, kInfo});
        core::files::DocumentMove::move(layer, file.inboxFolder, file.fileName, targetFolder, target,
                                        core::files::DocumentMove::Sidecars::Move, kSidecars);
        return target;
    };
    QCoro::Task<QString> moving = m_files.run(std::move(job));
    QString target = co_await std::move(moving);
    co_return target;
}

// Renames within the inbox folder and merges updates into the .meta. The name is used as given, so
// it should come from renameTarget. The result is false when another file already has it, and
// nothing is changed then; failures of the move or of writing arrive as exceptions.
QCoro::Task<bool> MailInbox::renameFile(EmailFile file, QString newName, nlohmann::ordered_json updates) {
    auto job = [file, newName, updates](const platform::FileLayer& files) {
        const QString folder = file.inboxFolder;
        const QString newPath = QDir(folder).filePath(newName);
        // With an unchanged name only the .meta is updated. The check for a taken name must be
        // skipped then, as the file would find itself.
        if (file.fileName != newName) {
            if (exists(files, newPath))
                return false;
            core::files::DocumentMove::move(files, folder, file.fileName, folder, newName,
                                            core::files::DocumentMove::Sidecars::Move, kSidecars);
        }
        // Read under the new name, because the move above has taken the sidecar along.
        nlohmann::ordered_json meta = core::files::SidecarStore::readMeta(files, folder, newName).object;
        // Values in updates replace those of the same key; the other keys of the .meta are kept.
        for (const auto& [key, value] : updates.items())
            meta[key] = value;
        core::writeJsonFile(files, newPath + kMeta, meta);
        // The download record names its attachment; a record that can't be read stays as it was.
        if (file.fileName != newName && exists(files, newPath + kInfo)) {
            const std::optional<QByteArray> bytes = core::files::FileSizeLimit::read(
                files, newPath + kInfo, core::files::FileSizeLimit::kSidecarBytes);
            std::optional<nlohmann::ordered_json> info = bytes ? core::parseJson(*bytes) : std::nullopt;
            // Only an object can take the key: subscripting a JSON array or string with a name
            // throws, which would fail a rename that is already done on disk.
            if (info && info->is_object()) {
                (*info)["attachment"] = newName.toStdString();
                core::writeJsonFile(files, newPath + kInfo, *info);
            }
        }
        return true;
    };
    QCoro::Task<bool> renaming = m_files.run(std::move(job));
    const bool renamed = co_await std::move(renaming);
    co_return renamed;
}

// Returns false for every failure, unlike renameFile, which lets exceptions through to its caller.
QCoro::Task<bool> MailInbox::updatePatientId(EmailFile file, QString patientId) {
    auto job = [file, patientId](const platform::FileLayer& files) {
        using core::files::SidecarStore;
        // Only the one field is set and the whole object is written back, so what else the .meta
        // holds is kept.
        SidecarStore::Meta meta = SidecarStore::readMeta(files, file.inboxFolder, file.fileName);
        if (meta.state == SidecarStore::Meta::State::Broken)
            return false; // a broken .meta is left as it is
        meta.object["patientId"] = patientId.toStdString();
        core::writeJsonFile(files, QDir(file.inboxFolder).filePath(file.fileName + kMeta), meta.object);
        return true;
    };
    // The await has to be inside the try: an exception thrown in the job surfaces there, not where
    // the job is handed over.
    try {
        QCoro::Task<bool> updating = m_files.run(std::move(job));
        const bool updated = co_await std::move(updating);
        co_return updated;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Returns the path to open: the copy in tempFolder, or the inbox file itself when no copy was
// made. Callers must therefore not treat the path as a temporary file they may delete.
QCoro::Task<QString> MailInbox::viewingCopy(EmailFile file, QString tempFolder) {
    // The time is taken before the job is built, so the job carries a value and does not use the
    // clock.
    const QDateTime now = m_clock.now();
    auto job = [file, tempFolder, now](const platform::FileLayer& files) {
        const QString source = QDir(file.inboxFolder).filePath(file.fileName);
        return core::files::makeViewingCopy(files, source, tempFolder, QStringLiteral("email_"), now)
            .value_or(source);
    };
    QCoro::Task<QString> copying = m_files.run(std::move(job));
    QString path = co_await std::move(copying);
    co_return path;
}

} // namespace vexo::mail
