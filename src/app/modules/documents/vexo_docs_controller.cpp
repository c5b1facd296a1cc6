/*
 * Shows one of two document inboxes as a list and carries out the user's actions on its files
 * through jobs on the FileWorker. listOnce() reads the folder in such a job, then folds the
 * outcome into the diagnoses cache, the folder problem and m_docs, and emits changed(). Moving,
 * renaming, deleting, exporting and patient updates don't edit m_docs; they request a new listing
 * when they are done. Jobs work on captured copies, and a QPointer tells after a wait whether the
 * controller still exists. initialize() comes first: it loads the settings and prepares the
 * folders before the first listing and the timer.
 */
#include "modules/documents/vexo_docs_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "core/database/patient.h"
#include "core/detach.h"
#include "core/fhir/fhir_patient.h"
#include "core/files/collision_name.h"
#include "core/files/document_hand_over.h"
#include "core/files/document_move.h"
#include "core/files/safe_name.h"
#include "core/files/sidecar_store.h"
#include "core/files/viewing_copy.h"
#include "core/gdt/mount_table.h"
#include "core/json_file.h"
#include "modules/documents/icd_catalog.h"
#include "modules/documents/vexo_docs_folder_listing.h"
#include "modules/documents/vexo_docs_name_scheme.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"

namespace vexo::documents {

using core::files::DocumentMove;
using core::files::SidecarStore;

namespace {

// Which file system each organizer folder lay on when it last held documents.
constexpr char kFilledOnFile[] = "vexodocs_shares.json";

using platform::errorText;

// A missing file counts as removed; false means that an existing file could not be deleted.
bool removeIfThere(const platform::FileLayer& files, const QString& path) {
    return !files.stat(path).exists || files.remove(path);
}

} // namespace

// The parameters are moved into members, so the hand-over is built from m_files, m_paths and
// m_clock instead of the emptied parameters. These members therefore have to be declared before
// m_handOver. The refresh timer is only connected here; startTimer() sets it going.
VexoDocsController::VexoDocsController(platform::AppPaths paths, std::shared_ptr<platform::FileWorker> files,
                                       std::shared_ptr<const platform::Clock> clock,
                                       std::shared_ptr<const gdt::MountTable> mounts, core::Logger log,
                                       platform::UrlLauncher& launcher, platform::ProcessRunner& processes,
                                       QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_file(m_paths)
    , m_files(std::move(files))
    , m_listings([this]() { return listOnce(); })
    , m_launcher(launcher)
    , m_processes(processes)
    , m_clock(std::move(clock))
    , m_handOver(std::make_shared<core::files::DocumentHandOver>(
          m_files, core::files::DocumentHandOver::archiveFolderFor(m_paths), std::move(mounts), m_clock)) {
    Q_ASSERT(m_files && m_clock);
    // A tick while a pass still runs on a slow share is skipped, so passes never pile up.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this]() {
        if (!m_listings.running())
            core::detach(refreshFiles(), m_log);
    });
}

VexoDocsController::~VexoDocsController() = default;

// The steps depend on each other: stored settings are read over fresh defaults, and the remembered
// file systems are loaded before the first listing, which compares against them. changed() is
// emitted before the listing, so listeners get the settings without waiting for a slow folder. The
// timer starts last.
QCoro::Task<> VexoDocsController::initialize() {
    QPointer<VexoDocsController> self(this);
    m_settings = VexoDocsSettings();
    m_file.read(m_settings);
    m_settings.fillDefaultFolders(m_paths);
    co_await readFilledOn();
    if (!self)
        co_return;
    co_await ensureFolders();
    if (!self)
        co_return;
    Q_EMIT changed();
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    if (self)
        startTimer();
}

QCoro::Task<> VexoDocsController::saveSettings(VexoDocsSettings settings) {
    // The mode in use wins over the one passed in, so saving settings that were copied before a
    // mode switch doesn't switch the inbox back.
    settings.activeMode = m_settings.activeMode;
    m_settings = settings;
    // An AppError from writing reaches the caller here, whereas setMode() logs it. The new
    // settings already apply in memory by then.
    m_file.write(m_settings);
    QPointer<VexoDocsController> self(this);
    co_await ensureFolders();
    if (!self)
        co_return;
    Q_EMIT changed();
    // Starting the timer again applies a changed interval at once.
    startTimer();
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
}

// Creates the configured folders and settles interrupted moves. The job runs on the worker, so it
// only collects messages; they are logged after the wait.
QCoro::Task<> VexoDocsController::ensureFolders() {
    const QStringList folders = moveFolders();
    // Moves start from one of these two folders, so only they are searched for unfinished ones.
    // All three folders are handed to recover(), since each of them can be a destination.
    const QStringList inboxes{m_settings.arztFolder, m_settings.personalFolder};
    struct Found {
        QStringList failures;
        QStringList setAside;
    };
    auto job = [folders, inboxes](const platform::FileLayer& files) {
        Found found;
        for (const QString& folder : folders) {
            QString error;
            // A blank setting is skipped, and a folder that can't be created is reported without
            // stopping the others.
            if (!folder.trimmed().isEmpty() && !files.makePath(folder, &error))
                found.failures << QStringLiteral("VexoDocs: Ordner ") + folder +
                                      QStringLiteral(" nicht erreichbar: ") + error;
        }
        // A move cut short by the end of the last run is settled before anything is listed.
        for (const QString& folder : inboxes) {
            if (folder.trimmed().isEmpty())
                continue;
            const DocumentMove::Recovery recovery = DocumentMove::recover(files, folder, folders);
            for (const QString& name : recovery.unsettled)
                found.failures << QStringLiteral("VexoDocs: Verschieben von ") + name +
                                      QStringLiteral(" noch nicht abgeschlossen");
            found.setAside += recovery.setAside;
        }
        return found;
    };
    QCoro::Task<Found> creating = m_files->run(this, job);
    const Found found = co_await std::move(creating);
    for (const QString& failure : found.failures)
        m_log.note(failure);
    noteSetAside(found.setAside);
}

QStringList VexoDocsController::moveFolders() const {
    return {m_settings.arztFolder, m_settings.personalFolder, m_settings.pvsFolder};
}

// Logs each line once in the controller's lifetime. The listing passes report set-aside files too,
// so without the set a timer tick could repeat the same warning.
void VexoDocsController::noteSetAside(const QStringList& lines) {
    for (const QString& line : lines)
        if (!m_setAsideNoted.contains(line)) {
            m_setAsideNoted.insert(line);
            m_log.warn(line);
        }
}

// Any mode other than "arzt" selects the personal folder.
QString VexoDocsController::currentFolder() const {
    return m_settings.activeMode == QLatin1String("arzt") ? m_settings.arztFolder : m_settings.personalFolder;
}

// The key is the full path, so documents of the same name in the two inboxes don't share
// diagnoses. It has to match the key listOnce() builds with dir.filePath().
QString VexoDocsController::cacheKey(const QString& fileName) const {
    return QDir(currentFolder()).filePath(fileName);
}

int VexoDocsController::refreshIntervalMs() const {
    // At least one second: a setting of 0 or -5 gives 1000 ms, 30 gives 30000 ms. An interval of 0
    // would make the timer fire without pause.
    return std::max(1, m_settings.refreshIntervalSeconds) * 1000;
}

void VexoDocsController::startTimer() {
    m_refreshTimer.start(refreshIntervalMs());
}

QString VexoDocsController::formatFilename(const DokuFile& file) const {
    return DokuNameScheme::formatFilename(file, m_settings);
}

// Ignores unknown modes. When the settings can't be written, the failure is noted and the new mode
// still applies until the program ends.
void VexoDocsController::setMode(const QString& mode) {
    if (mode != QLatin1String("arzt") && mode != QLatin1String("personal"))
        return;
    m_settings.activeMode = mode;
    try {
        m_file.write(m_settings);
    } catch (const platform::AppError& e) {
        m_log.note(e.message());
    }
    core::detach(refreshFiles(), m_log);
}

QCoro::Task<> VexoDocsController::readFilledOn() {
    const QString path = m_paths.appSupportFile(QString::fromLatin1(kFilledOnFile));
    auto job = [path](const platform::FileLayer& files) {
        return files.read(path, nullptr, 0, 1024 * 1024);
    };
    QCoro::Task<std::optional<QByteArray>> reading = m_files->run(this, job);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    // Without usable content m_filledOn gains no entries. listOnce() then can't tell a lost share
    // from an empty folder until the folder has held documents once more.
    if (!bytes)
        co_return;
    const std::optional<nlohmann::ordered_json> json = core::parseJson(*bytes);
    if (!json || !json->is_object()) {
        m_log.note(QStringLiteral("VexoDocs: ") + path + QStringLiteral(" ist kein JSON-Objekt, übergangen"));
        co_return;
    }
    for (auto it = json->begin(); it != json->end(); ++it)
        if (it.value().is_string())
            m_filledOn.insert(QString::fromStdString(it.key()),
                              QString::fromStdString(it.value().get<std::string>()));
}

// Writes the whole map anew, for example {"/mnt/share/in": "/mnt/share"}. The text is built here,
// before the detached part starts, so later changes to m_filledOn don't reach into a running
// write.
void VexoDocsController::keepFilledOn() {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (auto it = m_filledOn.cbegin(); it != m_filledOn.cend(); ++it)
        json[it.key().toStdString()] = it.value().toStdString();
    const QString path = m_paths.appSupportFile(QString::fromLatin1(kFilledOnFile));
    const QByteArray bytes = QByteArray::fromStdString(json.dump(4));
    // The coroutine has no captures and gets everything as parameters, because it may outlive both
    // this call and the controller. For the same reason run() is called without the controller as
    // context.
    core::detach(
        [](std::shared_ptr<platform::FileWorker> files, QString path, QByteArray bytes,
           core::Logger log) -> QCoro::Task<> {
            auto job = [path, bytes](const platform::FileLayer& layer) {
                QString error;
                return layer.writeAtomic(path, bytes, &error) ? QString() : error;
            };
            QCoro::Task<QString> writing = files->run(job);
            const QString error = co_await std::move(writing);
            if (!error.isEmpty())
                log.note(QStringLiteral("VexoDocs: ") + path + QStringLiteral(" nicht geschrieben: ") +
                         error);
        }(m_files, path, bytes, m_log),
        m_log);
}

// Requests go through m_listings instead of calling listOnce() directly, so the timer's running()
// check also sees listings started by user actions.
QCoro::Task<> VexoDocsController::refreshFiles() {
    return m_listings.request();
}

// Drops a reference on the worker, so that freeing a long list doesn't hold up the calling thread.
// The caller has to move its pointer in: if another reference remains, the memory is freed
// wherever the last one goes.
void VexoDocsController::letGo(std::shared_ptr<const void> values) {
    QCoro::Task<> freeing =
        m_files->run([values = std::move(values)](const platform::FileLayer&) mutable { values.reset(); });
    core::detach(std::move(freeing), m_log);
}

// The job holds its own reference to the current list, so it stays valid when a listing replaces
// m_docs meanwhile.
QCoro::Task<std::vector<DokuRow>> VexoDocsController::makeRows(RowMaker maker) {
    return m_files->run(
        this, [docs = m_docs, maker = std::move(maker)](const platform::FileLayer&) { return maker(*docs); });
}

std::optional<std::vector<DokuRow>> VexoDocsController::takeRows() {
    std::optional<std::vector<DokuRow>> rows = std::move(m_rows);
    // A moved-from optional still counts as filled. The reset makes a second call return no rows
    // instead of an empty list.
    m_rows.reset();
    return rows;
}

// One listing pass in two halves. The job reads the folder and gathers what it finds in a Pass;
// after the wait, the second half applies that Pass to the members. The folder is taken once at
// the start, so a mode switch during the pass doesn't mix two inboxes.
QCoro::Task<> VexoDocsController::listOnce() {
    QPointer<VexoDocsController> self(this);
    const QString folder = currentFolder();
    const QStringList folders = moveFolders();
    // The worker reads the cache through its own (implicitly shared) copy; what it learns comes back.
    const QHash<QString, nlohmann::ordered_json> cache = m_diagnosesCache;
    // The row maker is fetched here and runs later inside the job. Without a row source it is
    // empty, and the pass makes no rows.
    const RowMaker makeRows = m_rowSource ? m_rowSource() : RowMaker();
    // The documents listed last, when they came from this folder: a pass that finds them again as they
    // were makes no rows and tells nobody.
    const std::shared_ptr<const std::vector<DokuFile>> before = folder == m_docsFolder ? m_docs : nullptr;
    struct Pass {
        bool same = false; // the documents listed before, unchanged
        std::vector<DokuFile> docs;
        QSet<QString> listed;
        std::vector<std::pair<QString, nlohmann::ordered_json>> learned;
        QStringList warnings;
        QList<core::files::OversizeFile> oversize;
        std::optional<QString> error;
        QString unreachable;
        QString fileSystem; // the root of the file system the folder lies on
        std::optional<std::vector<DokuRow>> rows;
        QStringList setAside;
    };
    auto job = [folder, folders, cache, makeRows, before, reads = m_reads](const platform::FileLayer& files) {
        const QDir dir(folder);
        // The cache covers both inboxes, so only names from this folder are picked. For the folder
        // "/a/arzt", the key "/a/arzt/x.pdf" gives "x.pdf" and "/a/personal/x.pdf" is passed over.
        // Empty entries don't count as known diagnoses.
        QSet<QString> cached;
        for (auto it = cache.cbegin(); it != cache.cend(); ++it)
            if (!it.value().empty() && QFileInfo(it.key()).path() == dir.path())
                cached.insert(QFileInfo(it.key()).fileName());
        DokuFolderListing::Result result = DokuFolderListing::list(files, folder, cached, folders, *reads);
        Pass pass;
        pass.setAside = std::move(result.setAside);
        pass.error = result.error;
        pass.unreachable = result.unreachable;
        // The name stays empty for a missing folder, which later turns off both the check for a
        // lost share and the remembering of the file system.
        if (result.folderExists)
            pass.fileSystem = QStorageInfo(folder).rootPath();
        pass.oversize = std::move(result.oversize);
        pass.docs.reserve(result.entries.size());
        for (DokuFolderListing::Entry& entry : result.entries) {
            DokuFile doc = DokuNameScheme::parse(entry.fileName, entry.meta, entry.modified);
            const QString key = dir.filePath(entry.fileName);
            const auto hit = cache.constFind(key);
            // The first source wins: the cache, then an array in the metadata, then the diagnoses
            // sidecar. An empty array in the metadata also ends the search. A sidecar warning is
            // passed on only when none of them supplied a value.
            if (hit != cache.cend() && !hit.value().empty()) {
                doc.diagnoses = hit.value();
            } else if (entry.meta.contains("diagnoses") && entry.meta["diagnoses"].is_array()) {
                doc.diagnoses = entry.meta["diagnoses"];
            } else if (entry.sidecarDiagnoses) {
                // The copy for the cache has to be made before the next line moves the value into
                // the document.
                pass.learned.emplace_back(key, *entry.sidecarDiagnoses);
                doc.diagnoses = std::move(*entry.sidecarDiagnoses);
            } else if (!entry.sidecarWarning.isEmpty()) {
                pass.warnings << entry.sidecarWarning;
            }
            doc.hasDiagnoses = !doc.diagnoses.empty();
            pass.listed.insert(doc.fileName);
            pass.docs.push_back(std::move(doc));
        }
        // The lists are compared in order, element by element. A failed read never counts as
        // unchanged, nor does the first pass after a switch of folder, where before is null.
        pass.same = before && !pass.error && pass.docs == *before;
        if (makeRows && !pass.same)
            pass.rows = makeRows(pass.docs);
        return pass;
    };
    QCoro::Task<Pass> listing = m_files->run(this, job);
    Pass pass = co_await std::move(listing);
    if (!self)
        co_return;
    if (pass.error)
        m_log.note(QStringLiteral("VexoDocs: Ordner nicht lesbar (") + folder + QStringLiteral("): ") +
                   *pass.error);
    // Kept for the comparison below: a problem that appears or disappears has to be announced even
    // when the documents are the same.
    const QString problemBefore = m_folderProblem;
    const auto filled = m_filledOn.constFind(folder);
    // An empty folder is suspicious only when it once held documents on another file system. If
    // "/mnt/share/in" was filled on "/mnt/share" and now lies on "/", the share is taken as gone.
    // If it still lies on "/mnt/share", it is simply empty. Folders never seen with documents have
    // no entry and raise no alarm.
    const bool shareGone = !pass.fileSystem.isEmpty() && pass.docs.empty() && !pass.error &&
                           filled != m_filledOn.cend() && *filled != pass.fileSystem;
    // Remembers the file system only when it differs from the stored one, so a quiet pass writes
    // no file. This needs documents while shareGone needs none, so the iterator filled, which
    // insert() could invalidate, is not read after an insert.
    if (!pass.docs.empty() && !pass.fileSystem.isEmpty() && m_filledOn.value(folder) != pass.fileSystem) {
        m_filledOn.insert(folder, pass.fileSystem);
        keepFilledOn();
    }
    // The first matching cause sets the text, and a lost share is checked before the more general
    // reasons. A blank folder setting gets the bare reason, since there is no path to name.
    if (folder.trimmed().isEmpty())
        m_folderProblem = pass.unreachable;
    else if (shareGone && QDir::cleanPath(*filled) == QDir::cleanPath(folder))
        // The folder was itself the mount point: "no longer on" itself would say nothing.
        m_folderProblem = QStringLiteral("Ordner %1 nicht erreichbar: Das Netzlaufwerk scheint getrennt zu "
                                         "sein (der Ordner ist leer, das Laufwerk ist dort nicht mehr "
                                         "eingebunden).")
                              .arg(folder);
    else if (shareGone)
        m_folderProblem = QStringLiteral("Ordner %1 nicht erreichbar: Das Netzlaufwerk scheint getrennt zu "
                                         "sein (der Ordner ist leer und liegt nicht mehr auf %2).")
                              .arg(folder, *filled);
    else if (!pass.unreachable.isEmpty())
        m_folderProblem = QStringLiteral("Ordner %1 nicht erreichbar: %2").arg(folder, pass.unreachable);
    else if (pass.error)
        m_folderProblem = QStringLiteral("Ordner %1 nicht lesbar: %2.").arg(folder, *pass.error);
    else
        m_folderProblem.clear();
    for (const QString& line : m_oversize.fresh(pass.oversize))
        m_log.note(line);
    noteSetAside(pass.setAside);
    for (const QString& warning : pass.warnings)
        m_log.note(QStringLiteral("Warnung: Begleitdatei gelockt oder fehlerhaft: ") + warning);
    // This happens before the early return below, so an unchanged pass still fills the cache.
    for (auto& [key, diagnoses] : pass.learned)
        m_diagnosesCache.insert(key, std::move(diagnoses));
    // Nothing changed in a quiet inbox: the list, its rows and the screen stay as they are.
    if (pass.same && m_folderProblem == problemBefore) {
        // The new list equals the shown one and is discarded, so holders of m_docs keep the same
        // object.
        letGo(std::make_shared<std::vector<DokuFile>>(std::move(pass.docs)));
        co_return;
    }
    // The folder and the list have to change together: the next pass uses m_docsFolder to decide
    // whether m_docs may serve as its comparison.
    m_docsFolder = folder;
    letGo(std::exchange(m_docs, std::make_shared<const std::vector<DokuFile>>(std::move(pass.docs))));
    ++m_listingNumber;
    // Replaces rows of the previous listing even when they were never taken, so takeRows() doesn't
    // return rows that belong to an older list.
    m_rows = std::move(pass.rows);
    // Names that are no longer listed are dropped from the set.
    m_autoMatchedNames.intersect(pass.listed);
    Q_EMIT changed();
}

// Moves the files one by one and returns those that failed; one failure doesn't stop the rest. Any
// target other than "arzt" or "personal" is an export to the pvsFolder. Source and target folders
// are fixed before the first wait, so a mode switch during the batch doesn't redirect the
// remaining files.
QCoro::Task<core::files::FileFailures> VexoDocsController::moveFiles(QStringList fileNames, QString user,
                                                                     QString target) {
    QPointer<VexoDocsController> self(this);
    const bool toExport = target != QLatin1String("arzt") && target != QLatin1String("personal");
    const QString targetFolder = target == QLatin1String("arzt")       ? m_settings.arztFolder
                                 : target == QLatin1String("personal") ? m_settings.personalFolder
                                                                       : m_settings.pvsFolder;
    const QString sourceFolder = currentFolder();
    core::files::FileFailures failed;
    for (const QString& name : fileNames) {
        if (!self)
            co_return failed;
        // Looked up anew for each name, because a listing may have replaced m_docs during the
        // previous wait. A name that is no longer listed is skipped and not reported as failed.
        const auto doc = std::find_if(m_docs->cbegin(), m_docs->cend(),
                                      [&name](const DokuFile& file) { return file.fileName == name; });
        if (doc == m_docs->cend())
            continue;
        // An export applies the name scheme unless the user named the document by hand. Between
        // the inboxes the name stays.
        const QString wanted = toExport && !doc->manuallyRenamed ? formatFilename(*doc) : name;
        auto job = [sourceFolder, targetFolder, name, wanted, toExport](const platform::FileLayer& files) {
            // The name used may differ from the wanted one when that is taken, so the job returns
            // it for the log.
            const QString destination = core::files::freeName(files, targetFolder, wanted);
            DocumentMove::move(files, sourceFolder, name, targetFolder, destination,
                               toExport ? DocumentMove::Sidecars::Drop : DocumentMove::Sidecars::Move);
            return destination;
        };
        try {
            QCoro::Task<QString> moving = m_files->run(this, job);
            const QString destination = co_await std::move(moving);
            if (!self)
                co_return failed;
            // A later document of the same name must not take over the diagnoses of the exported
            // one.
            if (toExport)
                m_diagnosesCache.remove(QDir(sourceFolder).filePath(name));
            m_log.asUser(user, QStringLiteral("Datei verschoben nach ") + targetFolder +
                                   QStringLiteral(": ") + destination);
        } catch (const platform::AppError& e) {
            m_log.error(e.message());
            failed.add(name, e.message());
        } catch (const std::exception& e) {
            m_log.error(QStringLiteral("Verschieben von %1 fehlgeschlagen: %2").arg(name, errorText(e)));
            // Only an AppError carries its message into the result; for other exceptions the
            // caller gets just the name, and the details go to the log.
            failed.add(name);
        }
    }
    if (!self)
        co_return failed;
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return failed;
}

// Renames a document in the current inbox and merges metaUpdates into its metadata. With an
// unchanged name only the metadata is written. The result is false for a name that can't be
// listed, a name already taken or a failed file operation.
QCoro::Task<bool> VexoDocsController::renameFile(QString oldName, QString newName, QString user,
                                                 nlohmann::ordered_json metaUpdates) {
    QPointer<VexoDocsController> self(this);
    const QString folder = currentFolder();
    const QString target = core::files::safeName(newName);
    // A name the list would not show would leave the document on disk only.
    if (!DokuFolderListing::shows(target)) {
        m_log.note(QStringLiteral("Umbenennen abgelehnt, kein gültiger Dokumentname: ") + newName);
        co_return false;
    }
    auto job = [folder, oldName, target, metaUpdates](const platform::FileLayer& files) {
        const QDir dir(folder);
        const bool differ = oldName != target;
        try {
            if (differ) {
                // A taken name is refused here, whereas moveFiles() looks for a free one.
                if (files.stat(dir.filePath(target)).exists)
                    return false;
                // The sidecars move along first, so the metadata read below is found under the new
                // name.
                DocumentMove::move(files, folder, oldName, folder, target, DocumentMove::Sidecars::Move);
            }
            // An unreadable .meta is replaced: the rename dialog sets every value it shows.
            SidecarStore::Meta meta = SidecarStore::readMeta(files, folder, target);
            // Keys are replaced singly: {"lastName": "B"} merged into {"lastName": "A", "dob":
            // "x"} gives {"lastName": "B", "dob": "x"}.
            for (const auto& [key, value] : metaUpdates.items())
                meta.object[key] = value;
            SidecarStore::writeMeta(folder, target, meta.object);
        } catch (const platform::AppError&) {
            return false;
        }
        return true;
    };
    QCoro::Task<bool> renaming = m_files->run(this, job);
    const bool renamed = co_await std::move(renaming);
    if (!self || !renamed)
        co_return false;
    if (oldName != target) {
        const QString oldKey = cacheKey(oldName);
        // The cached diagnoses follow the document to its new key. The check avoids storing an
        // empty entry for a document that had none cached.
        if (m_diagnosesCache.contains(oldKey))
            m_diagnosesCache.insert(cacheKey(target), m_diagnosesCache.take(oldKey));
    }
    m_log.asUser(user, QStringLiteral("Datei umbenannt: ") + oldName + QStringLiteral(" -> ") + target);
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

// Each file gets its own job, so one that can't be deleted doesn't stop the others. An empty
// string from the job means success; otherwise it holds the reason, which is logged and returned
// to the caller.
QCoro::Task<core::files::FileFailures> VexoDocsController::deleteFiles(QStringList fileNames, QString user) {
    QPointer<VexoDocsController> self(this);
    const QString folder = currentFolder();
    core::files::FileFailures failed;
    for (const QString& name : fileNames) {
        auto job = [folder, name](const platform::FileLayer& files) {
            return DocumentMove::remove(files, folder, name);
        };
        QCoro::Task<QString> deleting = m_files->run(this, job);
        const QString refused = co_await std::move(deleting);
        if (!self)
            co_return failed;
        // The entry goes even when the deletion was refused; the next listing then takes the
        // diagnoses from the files again.
        m_diagnosesCache.remove(QDir(folder).filePath(name));
        if (!refused.isEmpty()) {
            m_log.error(refused);
            failed.add(name, refused);
            continue;
        }
        m_log.asUser(user, QStringLiteral("Datei gelöscht: ") + name);
    }
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return failed;
}

// Writes the patient's data into the document's metadata and refreshes the list. False means that
// the metadata could not be written or that the controller was gone.
QCoro::Task<bool> VexoDocsController::updatePatientInfo(QString fileName, core::Patient patient,
                                                        QString user) {
    QPointer<VexoDocsController> self(this);
    const QString folder = currentFolder();
    // Only the ID is written in every case. Blank names and a birth date that is blank or "-" are
    // left out, so they don't overwrite values stored earlier.
    nlohmann::ordered_json updates{{"patientId", patient.id.toStdString()}};
    if (!patient.lastName.isEmpty())
        updates["lastName"] = patient.lastName.toStdString();
    if (!patient.firstName.isEmpty())
        updates["firstName"] = patient.firstName.toStdString();
    if (!patient.dob.isEmpty() && patient.dob != QLatin1String("-"))
        updates["dob"] = patient.dob.toStdString();
    auto job = [folder, fileName, updates](const platform::FileLayer& files) {
        try {
            SidecarStore::mergeMeta(files, folder, fileName, updates);
            return true;
        } catch (const platform::AppError&) {
            return false;
        }
    };
    QCoro::Task<bool> writing = m_files->run(this, job);
    const bool written = co_await std::move(writing);
    if (!self || !written)
        co_return false;
    m_log.asUser(user, QStringLiteral("Patienten-Daten für ") + fileName +
                           QStringLiteral(" aktualisiert (ID: ") + patient.id + QLatin1Char(')'));
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

QCoro::Task<> VexoDocsController::clearDiagnoses(QString fileName) {
    QPointer<VexoDocsController> self(this);
    const QString folder = currentFolder();
    // A listing prefers the cache to the files, so without this line the removed diagnoses would
    // show up again.
    m_diagnosesCache.remove(QDir(folder).filePath(fileName));
    auto job = [folder, fileName](const platform::FileLayer& files) {
        const QStringList names = SidecarStore::sidecarNames(fileName);
        // Starts at 1 to keep the first sidecar name; the other sidecars are deleted if they
        // exist.
        for (qsizetype i = 1; i < names.size(); ++i)
            removeIfThere(files, QDir(folder).filePath(names[i]));
    };
    QCoro::Task<> removing = m_files->run(this, job);
    co_await std::move(removing);
    // The listing is not awaited, so the caller continues once the files are removed.
    if (self)
        core::detach(refreshFiles(), m_log);
}

QCoro::Task<bool> VexoDocsController::waitForFileUnlocked(QString path, int timeoutMs) {
    return m_handOver->waitForFileUnlocked(std::move(path), timeoutMs);
}

// A running export keeps its own reference to the hand-over it began with, so replacing it here
// affects later calls only.
void VexoDocsController::setHandOver(std::shared_ptr<core::files::DocumentHandOver> handOver) {
    m_handOver = std::move(handOver);
}

// Builds a new catalog on each call, because the search dialog takes ownership and closes its
// catalog when it ends.
std::unique_ptr<IcdCatalog> VexoDocsController::makeIcdCatalog() const {
    return std::make_unique<IcdCatalog>(m_files->layer(),
                                        m_paths.appSupportFile(QStringLiteral("icd_catalog.db")),
                                        m_settings.icdCatalogFile);
}

// The pointer leads into the current list and is valid only until a listing replaces m_docs. Don't
// keep it across a co_await.
const DokuFile* VexoDocsController::findFile(const QString& fileName) const {
    const auto doc = std::find_if(m_docs->cbegin(), m_docs->cend(),
                                  [&fileName](const DokuFile& file) { return file.fileName == fileName; });
    return doc == m_docs->cend() ? nullptr : &*doc;
}

// Copies what a hand-over needs out of the list, so the result can be used across waits. A
// document that isn't listed gives no value.
std::optional<core::files::HandOverDocument>
VexoDocsController::handOverDocument(const QString& fileName) const {
    const DokuFile* doc = findFile(fileName);
    if (!doc)
        return std::nullopt;
    return core::files::HandOverDocument{currentFolder(), fileName,
                                         SidecarStore::baseName(formatFilename(*doc))};
}

// Hands a listed document over as GDT. The settings, folder and hand-over used are those at the
// start of the call. A failure is logged and returns false without a new listing.
QCoro::Task<bool> VexoDocsController::exportAsGdt(QString fileName, QString patientId,
                                                  core::CoreSettings settings, QString user) {
    QPointer<VexoDocsController> self(this);
    const std::optional<core::files::HandOverDocument> listed = handOverDocument(fileName);
    if (!listed)
        co_return false;
    const core::files::HandOverDocument document = *listed;
    const std::shared_ptr<core::files::DocumentHandOver> handOver = m_handOver;
    const QString pvsFolder = m_settings.pvsFolder;
    // A failure is logged also when the controller went away meanwhile.
    const core::Logger log = m_log;
    try {
        QCoro::Task<core::files::DocumentHandOver::GdtResult> sending =
            handOver->toGdt(document, patientId, settings, pvsFolder);
        co_await std::move(sending);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("GDT Export Fehler: ") + errorText(e));
        co_return false;
    }
    // The hand-over has succeeded by this point, so the answer is true even though the cache and
    // the list can no longer be updated.
    if (!self)
        co_return true;
    m_diagnosesCache.remove(QDir(document.folder).filePath(fileName));
    m_log.asUser(user, QStringLiteral("GDT Export: ") + fileName + QStringLiteral(" für Pat-ID ") +
                           patientId + QStringLiteral(" gesendet."));
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

// Works like exportAsGdt(), with the FHIR session in place of the GDT settings. The session is
// passed by reference and used across the wait, so the caller has to keep it alive until the task
// ends.
QCoro::Task<bool> VexoDocsController::exportAsFhir(QString fileName, fhir::FhirPatient patient,
                                                   fhir::FhirSession& session, QString user) {
    QPointer<VexoDocsController> self(this);
    const std::optional<core::files::HandOverDocument> listed = handOverDocument(fileName);
    if (!listed)
        co_return false;
    const core::files::HandOverDocument document = *listed;
    const std::shared_ptr<core::files::DocumentHandOver> handOver = m_handOver;
    const core::Logger log = m_log;
    // Logged before sending, so the log shows the attempt even when it fails.
    m_log.asUser(user, QStringLiteral("Schritt 1: Lege FHIR-Behandlungskontext für Patienten-ID ") +
                           patient.id + QStringLiteral(" an..."));
    try {
        QCoro::Task<> sending = handOver->toFhir(document, patient.id, session);
        co_await std::move(sending);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("FHIR EXPORT FEHLER bei ") + fileName + QStringLiteral(": ") + errorText(e));
        co_return false;
    }
    if (!self)
        co_return true;
    // The folder comes from the document taken at the start, since the user may have switched the
    // inbox during the transfer.
    m_diagnosesCache.remove(QDir(document.folder).filePath(fileName));
    m_log.asUser(user, QStringLiteral("FHIR Export ABGESCHLOSSEN: ") + fileName +
                           QStringLiteral(" erfolgreich an T2med übertragen."));
    QCoro::Task<> listing = refreshFiles();
    co_await std::move(listing);
    co_return true;
}

// xdg-open is tried only when the launcher reports failure. fromLocalFile() encodes characters
// such as "#" that would otherwise cut the path short in a URL.
bool VexoDocsController::open(const QString& path) {
    return m_launcher.openUrl(QUrl::fromLocalFile(path)) ||
           m_processes.startDetached(QStringLiteral("xdg-open"), {path});
}

// Opens a copy from the temp folder instead of the document in the inbox. The time is read before
// the job starts and passed in as a value.
QCoro::Task<> VexoDocsController::openFile(QString fileName, QString user) {
    QPointer<VexoDocsController> self(this);
    const QString document = QDir(currentFolder()).filePath(fileName);
    const QString tempFolder = QDir(m_paths.documents).filePath(QStringLiteral("Vexooffice/Temp"));
    const QDateTime now = m_clock->now();
    // Copies and cleans up; none when the document is gone, an empty path when the copy failed.
    auto job = [document, tempFolder, now](const platform::FileLayer& files) -> std::optional<QString> {
        if (!files.stat(document).isFile)
            return std::nullopt;
        return core::files::makeViewingCopy(files, document, tempFolder, QStringLiteral("doku_"), now)
            .value_or(QString());
    };
    QCoro::Task<std::optional<QString>> copying = m_files->run(this, job);
    const std::optional<QString> copy = co_await std::move(copying);
    // A document that is gone ends the call without a log line.
    if (!self || !copy)
        co_return;
    m_log.asUser(user, QStringLiteral("Datei geöffnet: ") + fileName);
    // The document itself is opened only when the copy could not be made or could not be opened.
    if (copy->isEmpty() || !open(*copy))
        open(document);
}

} // namespace vexo::documents
