/*
 * Turns one folder into the list of its PDF documents, each with its metadata and, where needed,
 * the diagnoses from a JSON sidecar. The folder is checked first and then listed, and sidecars are
 * looked up by name in that listing, not on disk. Their contents come through the caller's Reads,
 * which is given the path and the listed version of each. Problems are returned in the result: an
 * unreachable folder, a listing error, oversize files, or a warning on the single entry.
 */
#include "modules/documents/vexo_docs_folder_listing.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

#include "core/fhir/fhir_resources.h"
#include "core/files/document_move.h"
#include "core/files/sidecar_store.h"
#include "core/json_file.h"
#include "modules/documents/vexo_docs_name_scheme.h"
#include "platform/file_layer.h"

namespace vexo::documents {

using core::files::SidecarStore;

// Two outcomes are kept apart: an empty array means no diagnoses, for a blank file or one without
// a diagnoses array, while nullopt means unreadable JSON, which list() turns into a warning.
std::optional<nlohmann::ordered_json> DokuFolderListing::diagnosesOf(const QByteArray& content) {
    if (content.trimmed().isEmpty())
        return nlohmann::ordered_json::array();
    const std::optional<nlohmann::ordered_json> parsed = core::parseJson(content);
    if (!parsed)
        return std::nullopt;
    if (!parsed->is_object() || !parsed->contains("diagnoses") || !(*parsed)["diagnoses"].is_array())
        return nlohmann::ordered_json::array();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Each item is a copy, so its code can be normalized in place. An item without a code, or with
    // null, is passed on as it is.
    for (nlohmann::ordered_json item : (*parsed)["diagnoses"]) {
        if (item.is_object() && item.contains("icd10") && !item["icd10"].is_null())
            item["icd10"] = fhir::normalizeIcdCode(core::jsonText(item["icd10"])).toStdString();
        out.push_back(std::move(item));
    }
    return out;
}

// a.pdf is shown; .a.pdf is hidden by its leading dot.
bool DokuFolderListing::shows(const QString& fileName) {
    return fileName.size() > 4 && !fileName.startsWith(QLatin1Char('.')) &&
           fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

DokuFolderListing::Result DokuFolderListing::list(const platform::FileLayer& files, const QString& folder,
                                                  const QSet<QString>& cachedNames,
                                                  const QStringList& moveFolders, Reads& reads) {
    Result result;
    const QDir dir(folder);
    // Caught before the disk is asked, as QDir takes an empty path for the current directory.
    if (folder.trimmed().isEmpty()) {
        result.unreachable = QStringLiteral("Für diese Ansicht ist kein Ordner eingestellt.");
        return result;
    }
    const platform::FileStat folderStat = files.stat(folder);
    if (!folderStat.isDir) {
        result.unreachable = folderStat.exists
                                 ? QStringLiteral("An dieser Stelle liegt eine Datei, kein Ordner.")
                                 : QStringLiteral("Der Ordner fehlt, oder das Laufwerk bzw. die "
                                                  "Netzwerkfreigabe ist nicht verbunden.");
        return result;
    }
    result.folderExists = true;
    QString error;
    std::optional<std::vector<platform::ListedFile>> listed = files.listFileVersions(folder, &error);
    // A move cut short is settled first, so its document is listed once, with its sidecars.
    if (listed && std::any_of(listed->cbegin(), listed->cend(), [](const platform::ListedFile& file) {
            return core::files::DocumentMove::isIntent(file.name);
        })) {
        QStringList names;
        for (const platform::ListedFile& file : *listed)
            names << file.name;
        result.setAside = core::files::DocumentMove::recover(files, folder, names, moveFolders).setAside;
        // Recovery may have changed the folder, so the first listing no longer holds. A failure of
        // either listing ends in the check below.
        listed = files.listFileVersions(folder, &error);
    }
    if (!listed) {
        result.error = error;
        return result;
    }
    // Sidecars are looked up in the listing itself, with the version each had there.
    QHash<QString, const platform::ListedFile*> present;
    // The map points into the vector, so it is filled only after a possible second listing, and
    // the vector must not change from here on.
    present.reserve(qsizetype(listed->size()));
    for (const platform::ListedFile& file : *listed)
        present.insert(file.name, &file);
    for (const platform::ListedFile& file : *listed) {
        const QString& name = file.name;
        if (!shows(name))
            continue;
        Entry entry;
        entry.fileName = name;
        // Nanoseconds to milliseconds: 1'500'000'000 becomes 1500.
        entry.modified = QDateTime::fromMSecsSinceEpoch(file.version.modifiedNs / 1'000'000);
        if (const auto meta = present.constFind(SidecarStore::metaName(name)); meta != present.cend()) {
            const Reads::Meta& read = reads.metas.take(dir.filePath(meta.key()), **meta, [&]() {
                QList<core::files::OversizeFile> oversize;
                Reads::Meta made{SidecarStore::readListedMeta(files, folder, name, &oversize).object, {}};
                if (!oversize.isEmpty())
                    made.oversize = oversize.first();
                return made;
            });
            entry.meta = read.object;
            if (read.oversize)
                result.oversize << *read.oversize;
        }
        // contains() has to come first: operator[] on this non-const object would otherwise insert
        // a null diagnoses key into the entry's metadata.
        const bool metaHasDiagnoses = entry.meta.contains("diagnoses") && entry.meta["diagnoses"].is_array();
        // The sidecar is the last source, consulted only when neither the cached names nor the
        // metadata cover the document.
        if (!cachedNames.contains(name) && !metaHasDiagnoses) {
            QString sidecarName = name + QStringLiteral(".json");
            // For Befund.pdf the name Befund.pdf.json wins; the one built from baseName() counts
            // only when the first is not listed.
            if (!present.contains(sidecarName))
                sidecarName = SidecarStore::baseName(name) + QStringLiteral(".json");
            const QString sidecar = dir.filePath(sidecarName);
            if (const auto version = present.constFind(sidecarName); version != present.cend()) {
                const Reads::Sidecar& read = reads.sidecars.take(sidecar, **version, [&]() {
                    Reads::Sidecar made;
                    QString readError;
                    QList<core::files::OversizeFile> oversize;
                    const std::optional<QByteArray> content = core::files::FileSizeLimit::read(
                        files, sidecar, core::files::FileSizeLimit::kSidecarBytes, &oversize, &readError);
                    if (content)
                        made.diagnoses = diagnosesOf(*content);
                    if (!oversize.isEmpty())
                        made.oversize = oversize.first();
                    // An oversize sidecar is reported once through the oversize list, not at every pass.
                    else if (!made.diagnoses)
                        made.warning = content ? QStringLiteral("ungültiges JSON in ") + sidecar : readError;
                    return made;
                });
                entry.sidecarDiagnoses = read.diagnoses;
                entry.sidecarWarning = read.warning;
                // The finding is part of the value take() returns, so reporting it does not depend
                // on the lambda having run in this pass.
                if (read.oversize)
                    result.oversize << *read.oversize;
            }
        }
        result.entries.push_back(std::move(entry));
    }
    // Reached only after a full listing; the early returns above leave both caches as they were.
    reads.metas.endPass();
    reads.sidecars.endPass();
    return result;
}

} // namespace vexo::documents
