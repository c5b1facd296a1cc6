#pragma once

#include <QObject>

#include "platform/coro.h"

#include "modules/vivevurududer/vexo_docs_settings.h"
#include "platform/app_paths.h"

namespace vexo::docs {

// The document organizer's state: its settings and folders.
class VexoDocsController : public QObject {
    Q_OBJECT
public:
    explicit VexoDocsController(platform::AppPaths paths, QObject* parent = nullptr);

    // Loads the settings and creates the module's folders.
    virtual QCoro::Task<> initialize();
    // Stores the eight values (the active mode stays), writes the settings file (a failure reaches
    // the caller) and creates the folders.
    QCoro::Task<> saveSettings(QString arztFolder, QString personalFolder, QString pvsFolder,
                               int refreshIntervalSeconds, bool includeLastName, bool includeFirstName,
                               bool includeDob, bool includeDesc);
    // Creates each non-blank folder that is missing; a failure only reaches the debug output.
    void ensureFolders();

    const VexoDocsSettings& settings() const { return m_settings; }

Q_SIGNALS:
    void changed();

private:
    platform::AppPaths m_paths;
    VexoDocsSettings m_settings;
};

} // namespace vexo::docs
