#include "modules/documents/vexo_docs_folder_listing.h"

#include <QDir>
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

std::optional<nlohmann::ordered_json> DokuFolderListing::diagnosesOf(const QByteArray& content) {
    if (content.trimmed().isEmpty())
        return nlohmann::ordered_json::array();
    const std::optional<nlohmann::ordered_json> parsed = core::parseJson(content);
    if (!parsed)
        return std::nullopt;
    if (!parsed->is_object() || !parsed->contains("diagnoses") || !(*parsed)["diagnoses"].is_array())
        return nlohmann::ordered_json::array();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (nlohmann::ordered_json item : (*parsed)["diagnoses"]) {
        if (item.is_object() && item.contains("icd10") && !item["icd10"].is_null())
            item["icd10"] = fhir::normalizeIcdCode(core::jsonText(item["icd10"])).toStdString();
        out.push_back(std::move(item));
    }
    return out;
}

bool DokuFolderListing::shows(const QString& fileName) {
    return fileName.size() > 4 && !fileName.startsWith(QLatin1Char('.')) &&
           fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

DokuFolderListing::Result DokuFolderListing::list(const platform::FileLayer& files, const QString& folder,
                                                  const QSet<QString>& cachedNames,
                                                  const QStringList& moveFolders) {
    Result result;
    const QDir dir(folder);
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
    std::optional<QStringList> names = files.listFiles(folder, &error);
    // A move cut short is settled first, so its document is listed once, with its sidecars.
    if (names && std::any_of(names->cbegin(), names->cend(), &core::files::DocumentMove::isIntent)) {
        result.setAside = core::files::DocumentMove::recover(files, folder, *names, moveFolders).setAside;
        names = files.listFiles(folder, &error);
    }
    if (!names) {
        result.error = error;
        return result;
    }
    // Sidecars are looked up in the listing itself: one stat per document, not four.
    const QSet<QString> present(names->cbegin(), names->cend());
    for (const QString& name : *names) {
        if (!shows(name))
            continue;
        const platform::FileStat stat = files.stat(dir.filePath(name));
        if (!stat.isFile)
            continue;
        Entry entry;
        entry.fileName = name;
        entry.modified = stat.lastModified;
        if (present.contains(SidecarStore::metaName(name)))
            entry.meta = SidecarStore::readListedMeta(files, folder, name, &result.oversize).object;
        const bool metaHasDiagnoses = entry.meta.contains("diagnoses") && entry.meta["diagnoses"].is_array();
        if (!cachedNames.contains(name) && !metaHasDiagnoses) {
            QString sidecarName = name + QStringLiteral(".json");
            if (!present.contains(sidecarName))
                sidecarName = SidecarStore::baseName(name) + QStringLiteral(".json");
            const QString sidecar = dir.filePath(sidecarName);
            if (present.contains(sidecarName)) {
                QString readError;
                const qsizetype known = result.oversize.size();
                const std::optional<QByteArray> content = core::files::FileSizeLimit::read(
                    files, sidecar, core::files::FileSizeLimit::kSidecarBytes, &result.oversize, &readError);
                if (content)
                    entry.sidecarDiagnoses = diagnosesOf(*content);
                // An oversize sidecar is reported once through the oversize list, not at every pass.
                if (!entry.sidecarDiagnoses && result.oversize.size() == known)
                    entry.sidecarWarning =
                        content ? QStringLiteral("ungültiges JSON in ") + sidecar : readError;
            }
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

} // namespace vexo::documents
