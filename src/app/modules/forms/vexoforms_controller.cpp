/*
 * Builds the module's three parts, wires their signals together and starts them in order. The
 * catalog comes first, the tablet link is built on it, and the requests receive the form jobs,
 * which use both. Changes in any part are passed on through the controller's own changed().
 */
#include "modules/forms/vexoforms_controller.h"

#include <QPointer>

#include "platform/file_worker.h"

namespace vexo::forms {

// The initialisers rely on the members' declaration order: m_log is set before the catalog and
// tablet link take it, and m_catalog before m_tablets dereferences it. The three parts are QObject
// children of the controller, which deletes them.
VexoformsController::VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                                         std::shared_ptr<platform::FileWorker> files,
                                         std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                         RequestParts parts, std::chrono::milliseconds watchInterval,
                                         QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(new FormsCatalog(std::move(paths), std::move(settings), std::move(files), m_log,
                                 watchInterval, this))
    , m_tablets(new tablet::TabletLink(*m_catalog, clock, m_log, this)) {
    // Only a run's result is handed over with a share's path; without a run no table is needed.
    Q_ASSERT(parts.mounts || !parts.makeRun);
    // The run maker is called only now because it needs the finished catalog and tablet link.
    // Without one, the jobs get an empty function.
    FormJobs::Run run = parts.makeRun ? parts.makeRun(*m_catalog, *m_tablets, m_log) : FormJobs::Run();
    auto jobs = std::make_unique<FormJobs>(*m_catalog, *m_tablets, std::move(run), parts.coreSettings,
                                           parts.patientDb, parts.dialogs, std::move(parts.mounts),
                                           parts.fhir, std::move(clock), m_log);
    auto links = std::make_unique<FhirLinkOpener>(parts.coreSettings, parts.fhir, m_log);
    m_requests = new FormRequests(*m_catalog, parts.coreSettings, parts.patientMirror, parts.mirrorWait,
                                  std::move(links), std::move(jobs), m_log, this);
    // Connected during construction, so signals the catalog raises while initialize() runs already
    // reach the tablet link and the screens.
    connect(m_catalog, &FormsCatalog::serverCheckDue, m_tablets, &tablet::TabletLink::startCallbackServer);
    connect(m_catalog, &FormsCatalog::changed, this, &VexoformsController::changed);
    connect(m_tablets, &tablet::TabletLink::changed, this, &VexoformsController::changed);
    connect(m_requests, &FormRequests::changed, this, &VexoformsController::changed);
}

VexoformsController::VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                                         std::shared_ptr<platform::FileWorker> files,
                                         std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                         std::chrono::milliseconds watchInterval, QObject* parent)
    : VexoformsController(std::move(paths), std::move(settings), std::move(files), std::move(clock),
                          std::move(log), RequestParts{}, watchInterval, parent) {}

// Run this once after construction. The waiting jobs are loaded to the end before the catalog
// starts.
QCoro::Task<> VexoformsController::initialize() {
    QPointer<VexoformsController> self(this);
    // Before the callback server starts: a completed form for a job sent before the restart is known.
    m_catalog->fixBaseDir();
    QCoro::Task<> loadingJobs = m_tablets->loadJobs();
    co_await std::move(loadingJobs);
    // The controller may have been destroyed while the jobs were loading; m_catalog must not be
    // touched then.
    if (!self)
        co_return;
    QCoro::Task<> loading = m_catalog->initialize();
    co_await std::move(loading);
}

} // namespace vexo::forms
