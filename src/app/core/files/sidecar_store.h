#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/files/file_size_limit.h"

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// The sidecars that travel with a document N (base name B): N.meta (patient, title, mail date, ...),
// N.json (mail information or diagnoses) and B.json (diagnoses). A mail attachment in the mail inbox has
// only the first two; B.json there is a file of its own. Every call touches files and runs on a
// platform::FileWorker.
class SidecarStore {
public:
    enum class Set {
        Document,  // N.meta, N.json, B.json
        Attachment // N.meta, N.json
    };

    // What reading a .meta found. Missing counts as an empty object; Broken (unreadable, no valid JSON,
    // no object) is left to the caller: a listing takes it as empty, a writer refuses to overwrite it.
    struct Meta {
        enum class State { Missing, Ok, Broken };
        State state = State::Missing;
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
    };

    // N without its last extension.
    static QString baseName(const QString& fileName);
    // The sidecar names of a document, in the order N.meta, N.json, B.json.
    static QStringList sidecarNames(const QString& fileName, Set set = Set::Document);
    static QString metaName(const QString& fileName) { return fileName + QStringLiteral(".meta"); }

    // A .meta larger than FileSizeLimit::kSidecarBytes, or no regular file, is not read and counts as
    // Broken; a listing that passes oversize learns of it there.
    static Meta readMeta(const platform::FileLayer& files, const QString& folder, const QString& fileName,
                         QList<OversizeFile>* oversize = nullptr);
    // A .meta known to be there (from a folder listing): read without looking for it first.
    static Meta readListedMeta(const platform::FileLayer& files, const QString& folder,
                               const QString& fileName, QList<OversizeFile>* oversize = nullptr);
    // Writes the object compact and whole over the document's .meta; throws platform::StorageError.
    static void writeMeta(const QString& folder, const QString& fileName,
                          const nlohmann::ordered_json& object);
    // Reads the present .meta (missing = empty), puts every key of updates over it and writes it back, so
    // keys this program does not know survive. A broken .meta is left byte-identical and StorageError
    // thrown.
    static void mergeMeta(const platform::FileLayer& files, const QString& folder, const QString& fileName,
                          const nlohmann::ordered_json& updates);

    // Moves each existing sidecar of fromName in fromFolder to the matching sidecar of toName in
    // toFolder (copy, then delete the source). The names of those that failed come back, and error says
    // why the first one failed.
    static QStringList moveSidecars(const platform::FileLayer& files, const QString& fromFolder,
                                    const QString& fromName, const QString& toFolder, const QString& toName,
                                    Set set = Set::Document, QString* error = nullptr);
    // Deletes each existing sidecar; the names of those that could not be deleted come back, and error
    // says why the first one failed.
    static QStringList removeSidecars(const platform::FileLayer& files, const QString& folder,
                                      const QString& fileName, Set set = Set::Document,
                                      QString* error = nullptr);
};

} // namespace vexo::core::files
