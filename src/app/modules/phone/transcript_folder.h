#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/file_size_limit.h"
#include "core/files/listed_file_cache.h"
#include "modules/phone/transcript.h"

namespace vexo::platform {
class FileLayer;
}

namespace vexo::phone {

// The file work on the transcript folder (output) and the audio folder (input). Both are often
// network shares, so every call runs on a platform::FileWorker. Names taken from transcripts (the
// audio base name) are acted on only when they name a regular file directly inside the audio folder.
class TranscriptFolder {
public:
    static constexpr int kExpiryDays = 60;

    // A transcript removed by the expiry: its pipeline row is to be removed as well.
    struct Expired {
        QString id;
        QString audioBaseName;
    };
    struct Listing {
        // Why the folder could not be looked at (missing, no folder, refused); empty when it was
        // listed. Keeps "no transcripts" apart from "could not look".
        QString problem;
        std::vector<Transcript> transcripts; // in listing order, patient fields as read
        std::vector<Expired> expired;
        QStringList skipped;                       // files left out of this pass, with the reason
        QList<core::files::OversizeFile> oversize; // transcripts and audio sidecars left unread
    };

    // What the passes read of the transcript files, kept for the next pass: a file is read again only
    // when it changed or was replaced. Lives on the file worker.
    struct Read {
        std::optional<nlohmann::ordered_json> object; // none: left out of the pass
        QString skipped;                              // why it was left out; empty for an oversize file
        std::optional<core::files::OversizeFile> oversize;
    };
    using Reads = core::files::ListedFileCache<Read>;

    // One pass: reads every "*.json" directly in the output folder that changed since the last pass,
    // determines its message time, removes "done" transcripts older than kExpiryDays (counted to now)
    // with their audio and sidecars.
    static Listing list(const platform::FileLayer& files, const QString& outputFolder,
                        const QString& inputFolder, const QDateTime& now, Reads& reads);

    // The message time text of a parsed transcript: emailDate when the key is present, else the
    // audio's .meta (emailDate) or, without one, its .json (timestamp), when that is ISO 8601.
    // A sidecar larger than its limit counts as none and is added to oversize when given.
    static QString messageTimeText(const platform::FileLayer& files, const nlohmann::ordered_json& object,
                                   const QString& inputFolder,
                                   QList<core::files::OversizeFile>* oversize = nullptr);

    // Reads the transcript file again, puts the keys of updates over it (a present key keeps its
    // place, a new one goes to the end, other keys stay as they are) and replaces the file atomically.
    // False when the file no longer exists (it is not recreated); throws platform::StorageError.
    static bool writeKeys(const platform::FileLayer& files, const QString& outputFolder, const QString& id,
                          const nlohmann::ordered_json& updates);
    // Reads the file again and appends the note to the notes found there (those kept in memory when
    // the file holds none), so a note another workstation added meanwhile stays. The notes as written;
    // none when the file no longer exists. Throws platform::StorageError.
    static std::optional<QList<TranscriptNote>> appendNote(const platform::FileLayer& files,
                                                           const QString& outputFolder, const QString& id,
                                                           const QList<TranscriptNote>& known,
                                                           const TranscriptNote& note);
    // Deletes the transcript file and, for a non-empty base name, the audio with its two sidecars
    // (each only when present). Throws platform::StorageError when one cannot be deleted.
    static void remove(const platform::FileLayer& files, const QString& outputFolder,
                       const QString& inputFolder, const QString& id, const QString& audioBaseName);
    // The audio file's path when the base name names a regular file inside the audio folder.
    static std::optional<QString> audioFile(const platform::FileLayer& files, const QString& inputFolder,
                                            const QString& audioBaseName);
    // Why the folder cannot be listed, in the user's words; empty when it is a folder.
    static QString folderProblem(const platform::FileLayer& files, const QString& folder);
    // folderProblem's answer for a folder that isn't there yet while its parent is: the analysis server
    // creates it with its first transcript.
    static constexpr const char* kFolderMissing = "Ordner fehlt";
    static constexpr const char* kParentMissing = "der übergeordnete Ordner %1 fehlt";
    // Whether the name may be used inside a folder: not empty, no separators, no "." or "..".
    static bool isPlainName(const QString& name);
};

} // namespace vexo::phone
