#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/coro.h"

#include "core/files/file_failures.h"
#include "core/files/oversize_log.h"
#include "core/logger.h"
#include "core/pass_queue.h"
#include "core/settings_file.h"
#include "modules/documents/vexo_docs_file.h"
#include "modules/documents/vexo_docs_folder_listing.h"
#include "modules/documents/vexo_docs_list_model.h"
#include "modules/documents/vexo_docs_settings.h"
#include "platform/app_paths.h"

namespace vexo::platform {
class Clock;
class FileWorker;
class ProcessRunner;
class UrlLauncher;
} // namespace vexo::platform
namespace vexo::core {
struct CoreSettings;
struct Patient;
namespace files {
class DocumentHandOver;
struct HandOverDocument;
} // namespace files
} // namespace vexo::core
namespace vexo::fhir {
class FhirSession;
struct FhirPatient;
} // namespace vexo::fhir
namespace vexo::gdt {
class MountTable;
}

namespace vexo::documents {

class IcdCatalog;

// The document organizer's state: its settings and folders.
class VexoDocsController : public QObject {
    Q_OBJECT
public:
    // files is the worker for all work on the module's folders; mounts names the network share of a
    // document handed to the practice system; log is where the module's lines go. launcher opens
    // documents with the desktop's default application; xdg-open through processes when it finds none.
    VexoDocsController(platform::AppPaths paths, std::shared_ptr<platform::FileWorker> files,
                       std::shared_ptr<const platform::Clock> clock,
                       std::shared_ptr<const gdt::MountTable> mounts, core::Logger log,
                       platform::UrlLauncher& launcher, platform::ProcessRunner& processes,
                       QObject* parent = nullptr);
    ~VexoDocsController() override;

    // Loads the settings, creates the module's folders, lists the active inbox and starts re-listing it.
    virtual QCoro::Task<> initialize();
    // Takes the value (the active mode stays the controller's), writes the settings file (a failure
    // reaches the caller), creates the folders, restarts the re-listing and lists the inbox.
    QCoro::Task<> saveSettings(VexoDocsSettings settings);
    // Creates each non-blank folder that is missing, on the file worker; a failure is only logged.
    QCoro::Task<> ensureFolders();

    const VexoDocsSettings& settings() const { return m_settings; }
    // The module's log, for its screen and dialogs.
    const core::Logger& log() const { return m_log; }

    // The active inbox: the doctor's folder in mode "arzt", else the staff folder.
    QString currentFolder() const;
    // The documents of the active inbox in listing order, replaced whole by every listing that finds a
    // change.
    const std::vector<DokuFile>& files() const { return *m_docs; }
    // Re-lists the active inbox on the file worker and notifies when anything changed; never fails (a
    // broken .meta counts as empty, an unlistable folder gives an empty list and a log line). Only
    // sidecars that changed since the last listing are read again. While a re-list runs, a call
    // starts none beside it: it waits for the next one, which then sees every change made before.
    QCoro::Task<> refreshFiles();
    // The re-lists, one at a time.
    const core::PassQueue& listings() const { return m_listings; }
    // Why the last listing could not look into the active inbox, naming the folder; empty when it could.
    // An unreachable inbox lists no documents, as an empty one does: this tells the two apart.
    const QString& folderProblem() const { return m_folderProblem; }
    // Turns a listing's documents into the rows the screen shows. Made on the UI thread from what the
    // rows need (patient table, settings, sort order), run on the file worker with the listing.
    using RowMaker = std::function<std::vector<DokuRow>(const std::vector<DokuFile>& docs)>;
    // The screen's maker of row makers; none: listings make no rows.
    void setRowSource(std::function<RowMaker()> source) { m_rowSource = std::move(source); }
    // Frees the values on the file worker: freeing tens of thousands of rows would hold up the window.
    void letGo(std::shared_ptr<const void> values);
    // Rows made by the maker from the documents listed now, on the file worker (after the work queued
    // before it, a running listing included): the screen's rows for a change other than a listing (the
    // patient table, the settings) without holding up the window.
    QCoro::Task<std::vector<DokuRow>> makeRows(RowMaker maker);
    // Counts the listings that changed the list: a new value, a new list of documents.
    quint64 listingNumber() const { return m_listingNumber; }
    // The rows made with the last listing, once; none when it made none (nothing changed) or they were
    // taken.
    std::optional<std::vector<DokuRow>> takeRows();
    // Switches the active inbox ("arzt" or "personal"; anything else is ignored), saves and re-lists.
    void setMode(const QString& mode);
    // The display and export name of a document under the include flags.
    QString formatFilename(const DokuFile& file) const;
    // Names the automatic patient assignment has looked at; names that leave the listing are forgotten.
    QSet<QString>& autoMatchedNames() { return m_autoMatchedNames; }
    // The re-listing period: the setting, at least one second.
    int refreshIntervalMs() const;

    // Moves listed documents with their sidecars to "arzt", "personal" or (any other target) the export
    // folder, there under their export name and without sidecars; a taken name gets "_1", "_2", ...
    // Names no longer listed are skipped; the names that failed come back with why.
    QCoro::Task<core::files::FileFailures> moveFiles(QStringList fileNames, QString user, QString target);
    // Renames a document with its sidecars and merges metaUpdates into its .meta (created when
    // missing). newName is taken from outside and made safe; false when it failed or the name is taken
    // (then nothing changes).
    QCoro::Task<bool> renameFile(QString oldName, QString newName, QString user,
                                 nlohmann::ordered_json metaUpdates);
    // Deletes documents with their sidecars (also when the document itself is gone already); the names
    // that failed come back with why.
    QCoro::Task<core::files::FileFailures> deleteFiles(QStringList fileNames, QString user);
    // Writes the patient into the document's .meta; false when that failed (a broken .meta is left as
    // it is).
    QCoro::Task<bool> updatePatientInfo(QString fileName, core::Patient patient, QString user);
    // Forgets the cached diagnoses and deletes the two .json sidecars; the .meta's diagnoses stay.
    QCoro::Task<> clearDiagnoses(QString fileName);
    // Waits up to timeoutMs until the file is non-empty and can be opened for appending.
    QCoro::Task<bool> waitForFileUnlocked(QString path, int timeoutMs = 10000);

    // The hand-over to the practice system, shared with the mail inbox; tests put in their own.
    core::files::DocumentHandOver& handOver() { return *m_handOver; }
    void setHandOver(std::shared_ptr<core::files::DocumentHandOver> handOver);
    // Hands a listed document over as a GDT record with a copy in the export folder; false when it
    // is not listed or the hand-over failed (then it stays in the inbox).
    QCoro::Task<bool> exportAsGdt(QString fileName, QString patientId, core::CoreSettings settings,
                                  QString user);
    // Hands a listed document over as a FHIR document of the patient in a treatment context; false
    // when it is not listed or the hand-over failed (then it stays in the inbox).
    QCoro::Task<bool> exportAsFhir(QString fileName, fhir::FhirPatient patient, fhir::FhirSession& session,
                                   QString user);
    // The ICD-10 catalog: the practice's own file when set, else the one that comes with the program.
    std::unique_ptr<IcdCatalog> makeIcdCatalog() const;
    // The listed document of that name; none when it is not listed (any more).
    const DokuFile* findFile(const QString& fileName) const;
    // Opens a viewing copy of the document (in Vexooffice/Temp) with the opener; the document itself
    // when the copy fails. Copies older than an hour are cleaned up.
    QCoro::Task<> openFile(QString fileName, QString user);

Q_SIGNALS:
    void changed();

private:
    void startTimer();
    // One pass over the active inbox.
    QCoro::Task<> listOnce();
    // Opens a file with the desktop's default application; true when that was started.
    bool open(const QString& path);
    // The diagnoses cache is kept per inbox: the same scanner name in both inboxes is two documents.
    QString cacheKey(const QString& fileName) const;
    // A listed document as the hand-over takes it: in the active inbox, under its export name.
    std::optional<core::files::HandOverDocument> handOverDocument(const QString& fileName) const;
    QCoro::Task<> readFilledOn();
    void keepFilledOn();
    // The folders documents are moved between: a move intent naming another target is never followed.
    QStringList moveFolders() const;
    // Logs each set-aside move intent once (one that could not be hidden is met at every listing).
    void noteSetAside(const QStringList& lines);

    const core::Logger m_log;
    platform::AppPaths m_paths;
    core::SettingsFile<VexoDocsSettings> m_file;
    std::shared_ptr<platform::FileWorker> m_files;
    VexoDocsSettings m_settings;
    // Shared with row makers on the worker; replaced whole by every listing.
    std::shared_ptr<const std::vector<DokuFile>> m_docs = std::make_shared<const std::vector<DokuFile>>();
    QString m_docsFolder; // the folder m_docs were listed from
    // What the listings read of the sidecars; used by the listings alone, on the file worker.
    std::shared_ptr<DokuFolderListing::Reads> m_reads = std::make_shared<DokuFolderListing::Reads>();
    QString m_folderProblem;
    // Per folder, the file system it lay on when it last held documents: an empty folder no longer on
    // it is a share that went away (the mount point stays behind), not an empty inbox. Kept in the
    // application-support folder, so that a start with the share still gone says so too.
    QHash<QString, QString> m_filledOn;
    QSet<QString> m_autoMatchedNames;
    QHash<QString, nlohmann::ordered_json> m_diagnosesCache;
    core::files::OversizeLog m_oversize;
    QSet<QString> m_setAsideNoted;
    QTimer m_refreshTimer;
    core::PassQueue m_listings;
    quint64 m_listingNumber = 0;
    std::function<RowMaker()> m_rowSource;
    std::optional<std::vector<DokuRow>> m_rows;
    platform::UrlLauncher& m_launcher;
    platform::ProcessRunner& m_processes;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<core::files::DocumentHandOver> m_handOver;
};

} // namespace vexo::documents
