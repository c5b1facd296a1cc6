/*
 * Lists the transcripts of an output folder, changes single ones, and deletes them together with
 * the audio file and sidecars in the input folder. A listing checks the folder, gets parsed files
 * through the caller's Reads, works out the message times, builds the Transcripts and deletes the
 * expired ones on the way. Trouble with one file ends up in the Listing, while writeKeys,
 * appendNote and remove throw. Ids go through transcriptPath and audio names through isPlainName
 * before they become paths, so neither can carry a separator. Nothing is kept here between calls;
 * what lasts from one pass to the next belongs to Reads.
 */
#include "modules/phone/transcript_folder.h"

#include <QDir>
#include <QFileInfo>

#include "core/json_file.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::phone {

using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

using core::files::FileSizeLimit;

// None stands alike for a file not read, one over the limit, broken JSON and JSON that is no
// object. The caller decides whether that is an error: writeKeys and appendNote throw,
// messageTimeText goes on without a time.
std::optional<Json> readObject(const platform::FileLayer& files, const QString& path, qint64 limit,
                               QList<core::files::OversizeFile>* oversize = nullptr) {
    const std::optional<QByteArray> bytes = FileSizeLimit::read(files, path, limit, oversize);
    if (!bytes)
        return std::nullopt;
    std::optional<Json> parsed = core::parseJson(*bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// A regular file (no folder, no link that could lead out of the folder).
bool isRegularFile(const platform::FileLayer& files, const QString& path) {
    const platform::FileStat stat = files.stat(path);
    return stat.exists && stat.isFile && !stat.isSymLink;
}

// The gate for writeKeys, appendNote and remove: a bad id or an empty folder setting throws before
// the disk is touched.
QString transcriptPath(const QString& outputFolder, const QString& id) {
    if (outputFolder.isEmpty() || !TranscriptFolder::isPlainName(id))
        throw platform::StorageError(QStringLiteral("Ungültiger Transkript-Name: ") + id);
    return QDir(outputFolder).filePath(id);
}

void throwUnlessRemoved(const platform::FileLayer& files, const QString& path) {
    QString reason;
    if (!files.remove(path, &reason))
        throw platform::StorageError(QStringLiteral("Datei konnte nicht gelöscht werden: ") + path +
                                     QStringLiteral(" (") + reason + QLatin1Char(')'));
}

void removeIfPresent(const platform::FileLayer& files, const QString& path) {
    const platform::FileStat stat = files.stat(path);
    // A missing file is fine and passes silently. The link flag is asked as well, so that a link
    // is refused even when its target does not exist.
    if (stat.isSymLink || stat.exists) {
        if (!isRegularFile(files, path))
            throw platform::StorageError(QStringLiteral("Keine reguläre Datei: ") + path);
        throwUnlessRemoved(files, path);
    }
}

// Only done transcripts expire, and only with a status time that parses; a missing or unreadable
// one keeps the file.
bool isExpired(const Transcript& t, const QDateTime& now) {
    if (!t.isDone() || t.statusUpdatedAt.isEmpty())
        return false;
    const std::optional<QDateTime> updated = parseIsoDateTime(t.statusUpdatedAt);
    if (!updated)
        return false;
    // The division drops the started day, so the age must reach kExpiryDays + 1 full days: with a
    // limit of 10, an age of 10 days and 23 hours gives 10 and stays, 11 days goes. A status time
    // in the future is not expired either.
    return updated->msecsTo(now) / kDayMs > TranscriptFolder::kExpiryDays;
}

} // namespace

// Whole names "." and ".." are refused, but dots inside a name are fine: "a..json" passes,
// "../a.json" does not.
bool TranscriptFolder::isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

TranscriptFolder::Listing TranscriptFolder::list(const platform::FileLayer& files,
                                                 const QString& outputFolder, const QString& inputFolder,
                                                 const QDateTime& now, Reads& reads) {
    Listing listing;
    listing.problem = folderProblem(files, outputFolder);
    if (!listing.problem.isEmpty())
        return listing;
    QString refusal;
    const std::optional<std::vector<platform::ListedFile>> listed =
        files.listFileVersions(outputFolder, &refusal);
    if (!listed) {
        listing.problem = refusal;
        return listing;
    }
    const QDir folder(outputFolder);
    for (const platform::ListedFile& file : *listed) {
        const QString& name = file.name;
        // The ending is compared with case, so "a.JSON" is not listed.
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        const QString path = folder.filePath(name);
        // The callback covers only the transcript's own bytes and JSON. Message time and expiry
        // are worked out after it, on every pass, because they depend on the sidecars and on now.
        const Read& read = reads.take(path, file, [&]() {
            Read made;
            QList<core::files::OversizeFile> oversize;
            const std::optional<QByteArray> bytes =
                FileSizeLimit::read(files, path, FileSizeLimit::kTranscriptBytes, &oversize);
            // Reported once through the oversize list, not at every pass as unreadable.
            if (!oversize.isEmpty()) {
                made.oversize = oversize.first();
                return made;
            }
            if (!bytes) {
                made.skipped = QStringLiteral("nicht lesbar");
                return made;
            }
            std::optional<Json> object = core::parseJson(*bytes);
            if (!object || !object->is_object())
                made.skipped = QStringLiteral("kein JSON-Objekt");
            else
                made.object = std::move(object);
            return made;
        });
        if (read.oversize)
            listing.oversize << *read.oversize;
        if (!read.object) {
            // An oversize file has neither object nor reason, so it is passed over here without a
            // skipped line.
            if (!read.skipped.isEmpty())
                listing.skipped << name + QStringLiteral(": ") + read.skipped;
            continue;
        }
        try {
            // Worked on as a copy, since the entry handed out by reads is const and must not take
            // on the computed timestamp.
            Json object = *read.object;
            // Replaces a "timestamp" the file itself holds, even by an empty text, so the message
            // time comes only from emailDate or a sidecar.
            object["timestamp"] =
                messageTimeText(files, object, inputFolder, &listing.oversize).toStdString();
            Transcript transcript = Transcript::fromJson(object, name);
            if (isExpired(transcript, now)) {
                // Deleted before it is recorded: a failed delete throws to the catch below, and
                // the name then goes to skipped instead of expired.
                remove(files, outputFolder, inputFolder, name, transcript.audioBaseName());
                listing.expired.push_back({name, transcript.audioBaseName()});
                continue;
            }
            listing.transcripts.push_back(std::move(transcript));
        } catch (const std::exception& e) {
            // Caught per file, so one bad transcript does not end the listing.
            listing.skipped << name + QStringLiteral(": ") + platform::errorText(e);
        }
    }
    // Reached only after the whole folder was gone through; the early returns above for an
    // unusable folder do not end a pass.
    reads.endPass();
    return listing;
}

// An empty answer means the folder can be used.
QString TranscriptFolder::folderProblem(const platform::FileLayer& files, const QString& folder) {
    // An empty setting is no folder at all (never the working folder).
    if (folder.isEmpty())
        return QStringLiteral("kein Ordner eingestellt");
    const platform::FileStat stat = files.stat(folder);
    if (stat.isDir)
        return {};
    if (stat.exists)
        return QStringLiteral("das ist eine Datei, kein Ordner");
    // The nearest part of the path that is there tells a folder not made yet (its parent is there)
    // from a path through a file or a parent that is gone (a share not connected).
    const QString parent = QFileInfo(folder).absolutePath();
    // Climbs until something exists. For /a/b/c/d with /a/b being a file, /a/b/c is not there and
    // /a/b gets the blame; with /a/b a folder the climb stops and /a/b/c is reported as the
    // missing parent. At the root the parent equals the path itself, which ends the loop.
    for (QString above = parent; !above.isEmpty();) {
        const platform::FileStat part = files.stat(above);
        if (part.exists && !part.isDir)
            return QStringLiteral("der Pfad führt durch die Datei ") + above;
        if (part.exists)
            break;
        const QString next = QFileInfo(above).absolutePath();
        if (next == above)
            break;
        above = next;
    }
    if (!files.stat(parent).isDir)
        return QString::fromUtf8(kParentMissing).arg(parent);
    return QString::fromUtf8(kFolderMissing);
}

QString TranscriptFolder::messageTimeText(const platform::FileLayer& files, const Json& object,
                                          const QString& inputFolder,
                                          QList<core::files::OversizeFile>* oversize) {
    // An emailDate key decides by its presence, and its text is passed on unchecked, unlike that
    // of a sidecar.
    if (const auto it = object.find("emailDate"); it != object.end())
        return core::jsonText(*it);
    const auto source = object.find("sourceFile");
    if (source == object.end() || source->is_null() || inputFolder.isEmpty())
        return {};
    // The probe exists only to cut the name with audioBaseName, so that sidecars are looked up
    // under the same name remove uses.
    Transcript probe;
    probe.sourceFile = core::jsonText(*source);
    const QString base = probe.audioBaseName();
    if (!isPlainName(base))
        return {};
    const QDir folder(inputFolder);
    // For "call.wav" that is "call.wav.meta" first, then "call.wav.json", each with its own key.
    const std::pair<QString, const char*> sidecars[] = {{base + QStringLiteral(".meta"), "emailDate"},
                                                        {base + QStringLiteral(".json"), "timestamp"}};
    for (const auto& [name, key] : sidecars) {
        const QString path = folder.filePath(name);
        if (!files.stat(path).exists)
            continue;
        // The first sidecar present decides alone.
        const std::optional<Json> sidecar = readObject(files, path, FileSizeLimit::kSidecarBytes, oversize);
        if (!sidecar)
            return {};
        const auto it = sidecar->find(key);
        const QString text = it == sidecar->end() ? QString() : core::jsonText(*it);
        // Only ISO text is accepted from a sidecar; a time in milliseconds gives an empty text.
        return parseIsoDateTime(text) ? text : QString();
    }
    return {};
}

// Reads the file afresh and sets only the keys in updates, so other keys keep their current values
// on disk. A file that is gone gives false and is not created again.
bool TranscriptFolder::writeKeys(const platform::FileLayer& files, const QString& outputFolder,
                                 const QString& id, const Json& updates) {
    const QString path = transcriptPath(outputFolder, id);
    if (!files.stat(path).isFile)
        return false;
    std::optional<Json> object = readObject(files, path, FileSizeLimit::kTranscriptBytes);
    if (!object)
        throw platform::StorageError(QStringLiteral("Transkript nicht lesbar: ") + id);
    for (auto it = updates.begin(); it != updates.end(); ++it)
        (*object)[it.key()] = it.value();
    core::writeJsonFile(files, path, *object);
    return true;
}

// The notes on disk take precedence over the caller's: with two in the file and one in known, the
// result has three. Returns the list as written, or none when the file is gone.
std::optional<QList<TranscriptNote>>
TranscriptFolder::appendNote(const platform::FileLayer& files, const QString& outputFolder, const QString& id,
                             const QList<TranscriptNote>& known, const TranscriptNote& note) {
    const QString path = transcriptPath(outputFolder, id);
    if (!files.stat(path).isFile)
        return std::nullopt;
    std::optional<Json> object = readObject(files, path, FileSizeLimit::kTranscriptBytes);
    if (!object)
        throw platform::StorageError(QStringLiteral("Transkript nicht lesbar: ") + id);
    QList<TranscriptNote> notes;
    const auto it = object->find("notes");
    if (it != object->end() && it->is_array()) {
        for (const Json& element : *it)
            notes.append(TranscriptNote::fromJson(element));
    } else {
        // Without a notes array in the file, the notes the caller knows are written along with the
        // new one.
        notes = known;
    }
    notes.append(note);
    Json list = Json::array();
    for (const TranscriptNote& n : notes)
        list.push_back(n.toJson());
    (*object)["notes"] = list;
    // Written only after the old notes were all read, so a bad note throws and leaves the file as
    // it was.
    core::writeJsonFile(files, path, *object);
    return notes;
}

// The transcript goes first; if that fails, the audio file and sidecars stay. One already gone is
// no error, and the input files are still cleaned up.
void TranscriptFolder::remove(const platform::FileLayer& files, const QString& outputFolder,
                              const QString& inputFolder, const QString& id, const QString& audioBaseName) {
    const QString path = transcriptPath(outputFolder, id);
    if (files.stat(path).exists)
        throwUnlessRemoved(files, path);
    if (audioBaseName.isEmpty())
        return;
    if (inputFolder.isEmpty() || !isPlainName(audioBaseName))
        return;
    const QDir folder(inputFolder);
    // The first failure throws and leaves the remaining names in place.
    for (const QString& name :
         {audioBaseName, audioBaseName + QStringLiteral(".json"), audioBaseName + QStringLiteral(".meta")})
        removeIfPresent(files, folder.filePath(name));
}

// Gives a path only for a regular file directly in the input folder; an empty name, a folder or a
// link gives none.
std::optional<QString> TranscriptFolder::audioFile(const platform::FileLayer& files,
                                                   const QString& inputFolder, const QString& audioBaseName) {
    if (inputFolder.isEmpty() || !isPlainName(audioBaseName))
        return std::nullopt;
    const QString path = QDir(inputFolder).filePath(audioBaseName);
    if (!files.stat(path).isFile || !isRegularFile(files, path))
        return std::nullopt;
    return path;
}

} // namespace vexo::phone
