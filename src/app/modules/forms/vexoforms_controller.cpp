#include "modules/forms/vexoforms_controller.h"

#include <QPointer>

#include "platform/file_worker.h"

namespace vexo::forms {

VexoformsController::VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                                         std::shared_ptr<platform::FileWorker> files,
                                         std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                         std::chrono::milliseconds watchInterval, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(new FormsCatalog(std::move(paths), std::move(settings), std::move(files), m_log,
                                 watchInterval, this))
    , m_tablets(new tablet::TabletLink(*m_catalog, std::move(clock), m_log, this))
    , m_requests(new FormRequests(*m_catalog, *m_tablets, m_log, this)) {
    connect(m_catalog, &FormsCatalog::serverCheckDue, m_tablets, &tablet::TabletLink::startCallbackServer);
    connect(m_catalog, &FormsCatalog::changed, this, &VexoformsController::changed);
    connect(m_tablets, &tablet::TabletLink::changed, this, &VexoformsController::changed);
    connect(m_requests, &FormRequests::changed, this, &VexoformsController::changed);
}

QCoro::Task<> VexoformsController::initialize() {
    QPointer<VexoformsController> self(this);
    // Before the callback server starts: a completed form for a job sent before the restart is known.
    m_catalog->fixBaseDir();
    QCoro::Task<> loadingJobs = m_tablets->loadJobs();
    co_await std::move(loadingJobs);
    if (!self)
        co_return;
    QCoro::Task<> loading = m_catalog->initialize();
    co_await std::move(loading);
}

} // namespace vexo::forms
