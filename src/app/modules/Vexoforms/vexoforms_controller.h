#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include "core/request_handler.h"
#include "modules/Vexoforms/forms_core_settings.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::forms {

// The state of the forms module, one for the life of the program: where the forms configuration
// config.json lives, the list of PDF templates, the watch that reloads both when the file changes,
// and the GDT folders of the module.
class VexoformsController : public QObject, public core::RequestHandler {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kWatchInterval{5000};

    explicit VexoformsController(platform::AppPaths paths,
                                 std::chrono::milliseconds watchInterval = kWatchInterval,
                                 QObject* parent = nullptr);

    // Keeps the settings, fixes the base folder, loads configuration and templates and starts the watch.
    QCoro::Task<> initialize(FormsCoreSettings settings);

    // The forms configuration folder, created when missing; the application-support folder when the
    // configured one can neither be found nor created.
    QString getConfigDirectory() const;
    // config.json in that folder, after copying in a legacy copy when it is missing; may not exist.
    QString getConfigFile() const;
    QCoro::Task<> reloadConfigAndTemplates();
    // Starts (or restarts) the periodic look at config.json.
    void startWatchingFile();

    QString vexoofficeGdtImportDir() const;
    QString vexoofficeGdtExportDir() const;

    QString baseDir() const { return m_baseDir; }
    // Raised while a GDT request or FHIR link is being served (and when one is refused, so that its
    // status shows); the shell then brings the forms tab forward.
    bool isRequestActive() const { return m_requestActive; }
    void setRequestActive(bool active);

    // Template key (file name without extension) → title.
    const QMap<QString, QString>& templates() const { return m_templates; }
    QString templatesDir() const { return m_templatesDir; }
    std::optional<QString> selectedTemplate() const { return m_selectedTemplate; }
    void selectTemplate(const QString& key);
    std::optional<QDateTime> configLastModified() const { return m_configLastModified; }

    // A program started from its build tree (a CMake build folder above it) keeps its files beside
    // itself; an installed program cannot write there and uses the application-support folder.
    static bool isDevelopmentRun(const QString& executableDir);

    // Until form jobs are served, a GDT wake-up is answered "DONE" at once (the waiting client ends
    // instead of running into its time-out) and a link is refused with a log line.
    void handleGdtRequest(QTcpSocket* connection) override;
    void handleFhirDeepLink(const QString& link) override;

Q_SIGNALS:
    void changed();

private:
    void watchTick();
    QStringList legacyConfigCandidates() const;

    platform::AppPaths m_paths;
    std::chrono::milliseconds m_watchInterval;
    std::optional<FormsCoreSettings> m_coreSettings;
    QString m_baseDir;
    QMap<QString, QString> m_templates;
    QString m_templatesDir;
    std::optional<QString> m_selectedTemplate;
    std::optional<QDateTime> m_configLastModified;
    QTimer* m_watchTimer = nullptr;
    bool m_requestActive = false;
};

} // namespace vexo::forms
