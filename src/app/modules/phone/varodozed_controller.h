#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

#include "platform/coro.h"

#include "core/files/oversize_log.h"
#include "core/logger.h"
#include "core/settings_file.h"
#include "modules/phone/transcript.h"
#include "modules/phone/transcript_folder.h"
#include "modules/phone/varodozed_settings.h"
#include "platform/app_paths.h"

namespace vexo::platform {
class Clock;
class FileWorker;
class UrlLauncher;
} // namespace vexo::platform
namespace vexo::core {
class CoreSettingsController;
class PatientDbController;
} // namespace vexo::core
namespace vexo::fhir {
class FhirSession;
struct FhirPatient;
} // namespace vexo::fhir

namespace vexo::phone {

// The phone module's state: its settings, the transcripts of the output folder (read on a timer,
// matched to local patients, sorted) and which of them were read here. Status, assignee, notes and
// patient number are written back into the transcript files; transcripts done for more than 60 days
// are removed with their audio, sidecars and pipeline row.
class VarodozedController : public QObject {
    Q_OBJECT
public:
    // files does all work on the transcript and audio folders; log is where the module's lines go;
    // launcher opens audio files with the desktop's default application.
    VarodozedController(platform::AppPaths paths, std::shared_ptr<platform::FileWorker> files,
                        std::shared_ptr<const platform::Clock> clock, core::Logger log,
                        platform::UrlLauncher& launcher, QObject* parent = nullptr);
    ~VarodozedController() override;

    // The module's log; the screens and dialogs write through it too.
    const core::Logger& log() const { return m_log; }

    // Keeps both controllers, loads the settings, runs a first pass (which logs no new transcripts)
    // and starts the refresh timer.
    virtual QCoro::Task<> initialize(core::PatientDbController* patientDb,
                                     core::CoreSettingsController* coreSettings);
    // Takes the folders and the interval of the value (the read marks stay the controller's), writes
    // the settings file (a write failure reaches the caller), restarts the timer and runs a pass.
    QCoro::Task<> saveSettings(VarodozedSettings settings);
    // Re-reads the transcript folder (the files that changed). Passes never overlap: a call during a pass
    // waits for one more pass after it.
    QCoro::Task<> refreshTranscripts();

    // Whether a transcript not done and not yet opened here is assigned to exactly this user.
    bool hasUnreadAssigned(const QString& username) const;
    bool isUnread(const Transcript& transcript) const;
    // Why the last pass could not look into the transcript folder (the folder and the reason, in the
    // user's words); empty when it could, also when it holds no transcripts.
    const QString& folderProblem() const { return m_folderProblem; }
    // The transcript folder the last pass waited for: set, not made yet, its parent there (the
    // analysis server makes it with its first transcript); empty otherwise.
    const QString& awaitedFolder() const { return m_awaitedFolder; }
    // Counts the changes of the listed transcripts; a selection or a read mark leaves it alone, so a
    // screen can tell that only those two rows changed.
    quint64 listRevision() const { return m_listRevision; }

    const VarodozedSettings& settings() const { return m_settings; }
    // Sorted: priority first, then newest first.
    const QList<Transcript>& transcripts() const { return m_transcripts; }
    const Transcript* transcript(const QString& id) const;
    // None while nothing is selected.
    const Transcript* selected() const;
    bool isInitialized() const { return m_initialized; }
    // The refresh period in milliseconds: the setting, at least one second.
    int refreshIntervalMs() const;
    core::PatientDbController* patientDb() const;
    core::CoreSettingsController* coreSettings() const;

    // Selects a transcript (an empty id clears the selection) and marks it read on this installation;
    // the mark is written on the file worker, after every write queued before it.
    void setSelected(const QString& id);
    // The note is kept in memory; the file gets it appended to the notes found there.
    QCoro::Task<> addNoteToTranscript(QString id, QString text, QString user);
    QCoro::Task<> updateTranscriptStatus(QString id, QString status, QString assignedUser, QString changedBy);
    QCoro::Task<> updatePatientId(QString id, QString patientId);
    // Deletes the transcript file with its audio, sidecars and pipeline row; false when that failed
    // (the list then stays as it was).
    QCoro::Task<bool> deleteTranscript(QString id, QString user);
    // Opens the selected transcript's audio with the desktop's default application; false when
    // there is none, it is no audio file or it lies outside the audio folder.
    QCoro::Task<bool> playAudio();
    // After the practice system took the caller's number: the mark clears until the next pass.
    void markPhoneUpdated(const QString& id);

    // The hand-overs: true when written; failures are logged and answered with false.
    QCoro::Task<bool> exportAsGdt(Transcript transcript, QString patientNumber, QString user);
    QCoro::Task<bool> exportAsFhir(Transcript transcript, fhir::FhirPatient patient,
                                   fhir::FhirSession& session, QString user);

    // Priority first, then the later message time; undated ones count as the oldest.
    static void sortTranscripts(QList<Transcript>& transcripts);
    static bool comesBefore(const Transcript& a, const Transcript& b);

Q_SIGNALS:
    void changed();
    // A refresh pass (with the passes it absorbed) has ended.
    void refreshFinished();

protected:
    void setTranscripts(QList<Transcript> transcripts);

private:
    QCoro::Task<> runPass();
    QCoro::Task<> removeFromPipelineDb(QString id, QString audioBaseName);
    // Writes the keys into the transcript file; a failure is logged after the prefix.
    QCoro::Task<> writeBack(QString id, nlohmann::ordered_json updates, QString failure);
    void startTimer();
    QCoro::Task<> saveReadMarks();
    // Writes the settings file as it is now on the file worker, in the order of the calls.
    QCoro::Task<> writeSettingsFile();
    void listChanged();
    Transcript* find(const QString& id);

    const core::Logger m_log;
    platform::AppPaths m_paths;
    core::SettingsFile<VarodozedSettings> m_file;
    std::shared_ptr<platform::FileWorker> m_files;
    std::shared_ptr<const platform::Clock> m_clock;
    platform::UrlLauncher& m_launcher;
    VarodozedSettings m_settings;
    QSet<QString> m_readIds; // m_settings.readTranscripts, for the question per listed row
    QList<Transcript> m_transcripts;
    QString m_selectedId;
    QTimer m_refreshTimer;
    QPointer<core::PatientDbController> m_patientDb;
    QPointer<core::CoreSettingsController> m_coreSettings;
    bool m_initialized = false;
    QSet<QString> m_seenIds;
    QSet<QString> m_reportedSkips; // unreadable files are logged once, not at every pass
    core::files::OversizeLog m_oversize;
    // What the passes read of the transcript files; used by the passes alone, on the file worker.
    std::shared_ptr<TranscriptFolder::Reads> m_reads = std::make_shared<TranscriptFolder::Reads>();
    QString m_folderProblem;
    QString m_awaitedFolder;
    quint64 m_listRevision = 0;
    bool m_passRunning = false;
    bool m_passAgain = false;
};

} // namespace vexo::phone
