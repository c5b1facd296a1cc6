#pragma once

#include <QObject>

#include <chrono>
#include <memory>

#include "modules/forms/form_requests.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_link.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::platform {
class Clock;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms {

// The state of the forms module, one for the life of the program, in three parts with one job each:
// the catalog (configuration, templates and their watch), the requests (the practice system's GDT
// and FHIR requests and the form jobs) and the tablet link (callback server, waiting jobs,
// heartbeats). Screens listen to changed(), which any of them raises.
class VexoformsController : public QObject {
    Q_OBJECT

public:
    // settings gives the current core settings at each use; without it no core settings are
    // attached and the base folder's "import" and "export" serve. files is the worker for all file
    // work on the module's folders; clock gives the tablets' heartbeat and answer times.
    VexoformsController(platform::AppPaths paths, FormsCatalog::SettingsProvider settings,
                        std::shared_ptr<platform::FileWorker> files,
                        std::shared_ptr<const platform::Clock> clock, core::Logger log,
                        std::chrono::milliseconds watchInterval = FormsCatalog::kWatchInterval,
                        QObject* parent = nullptr);

    // Fixes the base folder, loads configuration and templates and starts the watch.
    QCoro::Task<> initialize();

    FormsCatalog& catalog() const { return *m_catalog; }
    FormRequests& requests() const { return *m_requests; }
    tablet::TabletLink& tablets() const { return *m_tablets; }
    // The module's log, for the screens and dialogs of the module.
    const core::Logger& log() const { return m_log; }

Q_SIGNALS:
    void changed();

private:
    const core::Logger m_log;
    FormsCatalog* m_catalog;
    tablet::TabletLink* m_tablets;
    FormRequests* m_requests;
};

} // namespace vexo::forms
