#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "modules/forms/form_templates.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_core_settings.h"
#include "modules/forms/forms_log.h"
#include "platform/app_paths.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileWorker;
class OneShot;
} // namespace vexo::platform

namespace vexo::forms {

// The forms module's base folder, where config.json lives, the list of PDF templates and the watch
// that reloads both when the file changes, and the module's GDT folders. The configuration and GDT
// folders are often network shares: every look at them runs on the file worker.
class FormsCatalog : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kWatchInterval{5000};
    using SettingsProvider = std::function<FormsCoreSettings()>;

    // settings gives the current core settings at each use; without it no core settings are
    // attached and the base folder's "import" and "export" serve. files is the worker for all file
    // work on those folders.
    FormsCatalog(platform::AppPaths paths, SettingsProvider settings,
                 std::shared_ptr<platform::FileWorker> files, core::Logger log,
                 std::chrono::milliseconds watchInterval = kWatchInterval, QObject* parent = nullptr);

    // Fixes the base folder (once known, the program's other files there can be read).
    void fixBaseDir();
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

    // Where the form jobs' GDT answers go (gdt_import_dir), and where the practice system's GDT
    // requests come in (gdt_export_dir); the base folder's "import" and "export" without core settings.
    QString gdtAnswerDir() const;
    QString gdtRequestDir() const;
    // The worker for file work on the module's folders (GDT answers, requests).
    const std::shared_ptr<platform::FileWorker>& fileWorker() const { return m_files; }
    const core::Logger& log() const { return m_log; }
    // The current core settings (the empty ones when none are attached).
    FormsCoreSettings currentSettings() const;
    bool hasCoreSettings() const { return bool(m_settings); }

    QString baseDir() const { return m_baseDir; }
    // The templates, in the order the folder lists them.
    const FormTemplates& templates() const { return m_templates; }
    QString templatesDir() const { return m_templatesDir; }
    std::optional<QString> selectedTemplate() const { return m_selectedTemplate; }
    void selectTemplate(const QString& key);
    std::optional<QDateTime> configLastModified() const { return m_configLastModified; }

    // A program started from its build tree (a CMake build folder above it) keeps its files beside
    // itself; an installed program cannot write there and uses the application-support folder.
    static bool isDevelopmentRun(const QString& executableDir);

Q_SIGNALS:
    void changed();
    // A reload ended or the watch looked: the tablet callback server is started again when it stopped.
    void serverCheckDue();

private:
    FormsConfigStore::Locations locations() const;
    void noteOwnConfigWrite(const QDateTime& modified);
    QCoro::Task<> reloadRound();
    QCoro::Task<> watchTick();

    const core::Logger m_log;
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
};

} // namespace vexo::forms
