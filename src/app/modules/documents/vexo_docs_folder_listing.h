#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/file_size_limit.h"
#include "core/files/listed_file_cache.h"

namespace vexo::platform {
class FileLayer;
}

namespace vexo::documents {

// One pass over an inbox, run on the file worker: which PDFs lie there and what their sidecars say.
// Turning that into documents happens on the caller's thread (the diagnoses cache lives there).
class DokuFolderListing {
public:
    struct Entry {
        QString fileName;
        QDateTime modified;                                             // invalid when it could not be read
        nlohmann::ordered_json meta = nlohmann::ordered_json::object(); // a broken .meta counts as empty
        // The diagnoses of the .json sidecar, read only when the document has no cached diagnoses and its
        // .meta holds none; none when there is no sidecar or it could not be read.
        std::optional<nlohmann::ordered_json> sidecarDiagnoses;
        QString sidecarWarning; // why a sidecar could not be read
    };
    struct Result {
        bool folderExists = false;
        // Why the folder is not there to list, in words for the user; empty when it is.
        QString unreachable;
        std::optional<QString> error; // the folder could not be listed
        std::vector<Entry> entries;
        QList<core::files::OversizeFile> oversize; // sidecars left unread for their size
        QStringList setAside;                      // log lines of move intents set aside unfollowed
    };

    // What the listings read from the sidecars, kept for the next listing: a sidecar is read again
    // only when it changed or was replaced. Lives on the file worker.
    struct Reads {
        struct Meta {
            nlohmann::ordered_json object;
            std::optional<core::files::OversizeFile> oversize;
        };
        struct Sidecar {
            std::optional<nlohmann::ordered_json> diagnoses;
            QString warning;
            std::optional<core::files::OversizeFile> oversize;
        };
        core::files::ListedFileCache<Meta> metas;
        core::files::ListedFileCache<Sidecar> sidecars;

        // The sidecars read so far (each read of a file counts).
        quint64 count() const { return metas.made() + sidecars.made(); }
    };

    // Whether a file of this name is a document of the list (a PDF that is not hidden).
    static bool shows(const QString& fileName);

    // cachedNames: documents whose diagnoses are cached already (their sidecars are not read again).
    // moveFolders: the folders the organizer moves documents between (for the intents of moves cut short).
    // reads: what the listings before read of the folder's sidecars.
    static Result list(const platform::FileLayer& files, const QString& folder,
                       const QSet<QString>& cachedNames, const QStringList& moveFolders, Reads& reads);

    // The diagnoses array of a .json sidecar, with each ICD code normalized; none when the content is
    // not an object with a "diagnoses" array (an empty sidecar gives an empty list).
    static std::optional<nlohmann::ordered_json> diagnosesOf(const QByteArray& content);
};

} // namespace vexo::documents
