#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/fhir/fhir_treatment_session.h"
#include "core/gdt/gdt_utils.h"
#include "core/request_handler.h"
#include "modules/Vexoforms/form_templates.h"
#include "modules/Vexoforms/forms_config_store.h"
#include "modules/Vexoforms/forms_core_settings.h"
#include "modules/Vexoforms/gdt_patient_session.h"
#include "modules/Vexoforms/pdf/form_processing_run.h"
#include "modules/Vexoforms/tablet/tablet_job_registry.h"
#include "modules/Vexoforms/vexoform_result.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

class QTcpSocket;

namespace vexo::core {
class CoreSettingsController;
class PatientDbController;
class SecretStore;
} // namespace vexo::core

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::gdt {
class MountTable;
}

namespace vexo::platform {
class Clock;
class FileWorker;
class DialogService;
class NetworkInterfaces;
class OneShot;
} // namespace vexo::platform

namespace vexo::forms::tablet {
class TabletCallbackServer;
struct TabletDevice;
} // namespace vexo::forms::tablet

namespace vexo::forms {

// The state of the forms module, one for the life of the program: where the forms configuration
// config.json lives, the list of PDF templates, the watch that reloads both when the file changes,
// and the GDT folders of the module. The configuration and GDT folders are often network shares:
// every look at them runs on the file worker.
class VexoformsController : public QObject, public core::RequestHandler {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kWatchInterval{5000};
    using SettingsProvider = std::function<FormsCoreSettings()>;

    // settings gives the current core settings at each use; without it no core settings are
    // attached and the base folder's "import" and "export" serve. files is the worker for all file
    // work on those folders; without it the controller has one of its own.
    explicit VexoformsController(platform::AppPaths paths, SettingsProvider settings = {},
                                 std::shared_ptr<platform::FileWorker> files = {},
                                 std::chrono::milliseconds watchInterval = kWatchInterval,
                                 QObject* parent = nullptr);

    // Fixes the base folder, loads configuration and templates and starts the watch.
    QCoro::Task<> initialize();

    // The forms configuration folder, created when missing; the application-support folder when the
    // configured one can neither be found nor created.
    QCoro::Task<QString> getConfigDirectory() const;
    // config.json in that folder, after copying in a legacy copy when it is missing; may not exist.
    QCoro::Task<QString> getConfigFile() const;
    // Every read and write of config.json goes through it.
    FormsConfigStore& configStore() const { return *m_config; }
    // Reloads configuration and templates. A call while a reload runs waits for one more reload that
    // starts after the running one and serves every caller that came meanwhile.
    QCoro::Task<> reloadConfigAndTemplates();
    // Starts (or restarts) the periodic look at config.json.
    void startWatchingFile();
    // For the core settings' changed(): reloads when the configuration folder or a GDT folder moved.
    void coreSettingsChanged();

    QString vexoofficeGdtImportDir() const;
    QString vexoofficeGdtExportDir() const;
    // The worker for file work on the module's folders (GDT answers, requests).
    const std::shared_ptr<platform::FileWorker>& fileWorker() const { return m_files; }

    QString baseDir() const { return m_baseDir; }
    // Raised while a GDT request or FHIR link is being served (and when one is refused, so that its
    // status shows); the shell then brings the forms tab forward.
    bool isRequestActive() const { return m_requestActive; }
    void setRequestActive(bool active);

    // The templates, in the order the folder lists them.
    const FormTemplates& templates() const { return m_templates; }
    QString templatesDir() const { return m_templatesDir; }
    std::optional<QString> selectedTemplate() const { return m_selectedTemplate; }
    void selectTemplate(const QString& key);
    std::optional<QDateTime> configLastModified() const { return m_configLastModified; }

    // A program started from its build tree (a CMake build folder above it) keeps its files beside
    // itself; an installed program cannot write there and uses the application-support folder.
    static bool isDevelopmentRun(const QString& executableDir);

    // ---- Form jobs ----
    // What form jobs need from the root; without core settings the module switch and the PostgreSQL
    // mirror are left alone and every form job fails.
    struct JobServices {
        core::CoreSettingsController* coreSettings = nullptr;
        core::PatientDbController* patientDb = nullptr; // completes the patient fields
        platform::DialogService* dialogs = nullptr;     // shows a failed job
        std::shared_ptr<const gdt::MountTable> mounts;  // the system's when empty
        // The longest a request waits for its PostgreSQL mirror before it is shown.
        std::chrono::milliseconds mirrorWait{std::chrono::seconds(15)};
        // What every form run starts from (viewer, printer commands, waits); the job's own callbacks and
        // the controller's tablet services and file worker fill it, empty members are the system's.
        pdf::ProcessStandardFormOptions runServices{};
    };
    void setJobServices(JobServices services);
    // The form run every job calls; the real one unless another is set (empty sets the real one).
    void setFormRun(pdf::ProcessStandardFormFn run);
    // The one session with the practice system, for FHIR links.
    void setFhirSession(fhir::FhirSession* session) { m_fhir = session; }

    // Takes over the waiting connection; it is answered "DONE" when the job ends.
    void handleGdtRequest(QTcpSocket* connection) override;
    // Completes when the request is taken (or refused).
    QCoro::Task<> takeGdtRequest(QTcpSocket* connection);
    void handleFhirDeepLink(const QString& link) override;
    // Completes when the treatment context is open, or the link was refused or failed.
    QCoro::Task<> takeFhirDeepLink(QString link);

    bool isProcessing() const { return m_processing; }
    bool isCancelled() const { return m_cancelled; }
    const QString& statusMessage() const { return m_statusMessage; }
    const gdt::GdtFieldMap& gdtData() const { return m_gdtData; }
    const std::optional<GdtPatientSession>& gdtSession() const { return m_gdtSession; }
    const std::optional<fhir::FhirTreatmentSession>& fhirSession() const { return m_fhirSession; }

    // Runs the form for the current request (or as a local test) and sends its result back.
    // Completes when the job has ended.
    QCoro::Task<> processForm(QString key, std::shared_ptr<pdf::FormRunContext> context, bool pcOnly,
                              std::optional<QString> tabletId);
    // Ends the current request without a result (a GDT request gets its closing record); a running
    // job sees the cancellation and stops.
    QCoro::Task<> closeTab();

    // ---- Tablet link ----
    // What the tablet link needs from outside; without a secret store every tablet is refused.
    struct TabletServices {
        core::SecretStore* secrets = nullptr;
        std::shared_ptr<const platform::NetworkInterfaces> interfaces; // the system's when empty
        std::shared_ptr<const platform::Clock> clock;                  // the system's when empty
    };
    void setTabletServices(TabletServices services);
    core::SecretStore* secretStore() const { return m_tablet.secrets; }
    const platform::Clock& tabletClock() const;
    const platform::NetworkInterfaces& networkInterfaces() const;
    int tabletCallbackPort() const { return currentSettings().tabletCallbackPort; }

    // Starts the callback server on tablet_callback_port when none runs there; a server on another
    // port is closed first. Failures are logged; true when a server runs afterwards.
    bool startCallbackServer();
    bool ensureCallbackServerRunning() { return startCallbackServer(); }
    // The port the callback server listens on, when it runs.
    std::optional<quint16> callbackServerPort() const;

    // The jobs a form run waits for. registerJob records the tablet (pairing id and base URL) the
    // job went to: only that tablet can answer or cancel it.
    tablet::TabletJobRegistry& tabletJobs() { return m_tabletJobs; }
    std::shared_ptr<tablet::PendingTabletJob> registerJob(const QString& jobId, const QString& pairingId,
                                                          const QString& tabletBaseUrl);
    void cancelJob(const QString& jobId);
    void unregisterJob(const QString& jobId);

    std::optional<QDateTime> lastHeartbeatFor(const QString& pairingId) const;
    void recordHeartbeat(const QString& pairingId);
    // config.json was rewritten by the program itself: the watch does not reload for it.
    void noteOwnConfigWrite(const QDateTime& modified);

    // The tablets of config.json; the remote ones are those whose address is not this computer.
    QCoro::Task<QList<tablet::TabletDevice>> getConfiguredTablets() const;
    QCoro::Task<QList<tablet::TabletDevice>> getRemoteTablets() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> mirrorPatient(gdt::GdtFieldMap fields);
    QCoro::Task<fhir::VexoformPatientFields> completedPatientFields(fhir::VexoformPatientFields fields);
    QCoro::Task<> deliverResult(QString key, VexoformResult result, std::optional<GdtPatientSession> gdt,
                                std::optional<fhir::FhirTreatmentSession> treatment);
    // Adopts the link's base URL when only its path differs from the configured one.
    QCoro::Task<> adoptLinkBaseUrl(QString link);
    void showJobError(const std::shared_ptr<pdf::FormRunContext>& context, const std::exception& error);
    void finishAndNotifyClient();
    void saveCoreSettingsLater(bool showForms);
    FormsConfigStore::Locations locations() const;
    FormsCoreSettings currentSettings() const;
    QCoro::Task<> reloadRound();
    QCoro::Task<> watchTick();

    platform::AppPaths m_paths;
    SettingsProvider m_settings;
    std::shared_ptr<platform::FileWorker> m_files;
    std::chrono::milliseconds m_watchInterval;
    bool m_initialized = false;
    bool m_developmentRun = false;
    QString m_baseDir;
    FormsConfigStore* m_config;
    FormTemplates m_templates;
    QString m_templatesDir;
    std::optional<QString> m_selectedTemplate;
    std::optional<QDateTime> m_configLastModified;
    QTimer* m_watchTimer = nullptr;
    bool m_watchBusy = false;
    bool m_reloading = false;
    std::shared_ptr<platform::OneShot> m_nextRound; // fires when the round asked for meanwhile ends
    FormsCoreSettings m_reloadedWith;               // the settings the latest round started with
    bool m_requestActive = false;
    TabletServices m_tablet;
    tablet::TabletCallbackServer* m_callbackServer = nullptr;
    QString m_callbackFailure; // the last start failure, logged once
    tablet::TabletJobRegistry m_tabletJobs;
    QHash<QString, QDateTime> m_lastHeartbeats;

    JobServices m_jobs;
    pdf::ProcessStandardFormFn m_formRun;
    fhir::FhirSession* m_fhir = nullptr;
    bool m_processing = false;
    bool m_cancelled = false;
    bool m_moduleSwitchedOnByGdt = false;
    QString m_statusMessage;
    gdt::GdtFieldMap m_gdtData;
    std::optional<GdtPatientSession> m_gdtSession;
    std::optional<fhir::FhirTreatmentSession> m_fhirSession;
    QPointer<QTcpSocket> m_waitingClient;
    bool m_fhirLinkOpening = false; // a link's context is being opened
    quint64 m_requestGeneration =
        0; // rises when a request ends; an opening context of an older one is dropped
};

} // namespace vexo::forms
