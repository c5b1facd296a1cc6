#pragma once

#include <QObject>

#include <memory>

#include "platform/coro.h"

#include "core/settings_file.h"
#include "modules/vivevurududer/vexo_docs_settings.h"
#include "platform/app_paths.h"

namespace vexo::platform {
class FileWorker;
}

namespace vexo::docs {

// The document organizer's state: its settings and folders.
class VexoDocsController : public QObject {
    Q_OBJECT
public:
    // files is the worker for all work on the module's folders; without it the controller has one
    // of its own.
    explicit VexoDocsController(platform::AppPaths paths, std::shared_ptr<platform::FileWorker> files = {},
                                QObject* parent = nullptr);

    // Loads the settings and creates the module's folders.
    virtual QCoro::Task<> initialize();
    // Takes the value (the active mode stays the controller's), writes the settings file (a failure
    // reaches the caller) and creates the folders.
    QCoro::Task<> saveSettings(VexoDocsSettings settings);
    // Creates each non-blank folder that is missing, on the file worker; a failure is only logged.
    QCoro::Task<> ensureFolders();

    const VexoDocsSettings& settings() const { return m_settings; }

Q_SIGNALS:
    void changed();

private:
    platform::AppPaths m_paths;
    core::SettingsFile<VexoDocsSettings> m_file;
    std::shared_ptr<platform::FileWorker> m_files;
    VexoDocsSettings m_settings;
};

} // namespace vexo::docs
