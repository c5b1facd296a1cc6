/*
 * Loads the PDF templates and their folder, and loads them again when config.json changes, when
 * the folder settings change or when the config store reports that the templates have moved. Disk
 * work runs as jobs on the FileWorker, which get copies and hand back plain structs; the results
 * go into the members after the await. All reloads pass through reloadConfigAndTemplates, which
 * runs one round at a time. initialize() has to come first, because it fixes the base folder, does
 * the first load and then starts the watch timer.
 */
#include "modules/forms/forms_catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <utility>

#include "core/detach.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_log.h"
#include "platform/app_error.h"
#include "platform/file_ops.h"
#include "platform/file_worker.h"
#include "platform/one_shot.h"

namespace vexo::forms {

namespace {

// What a reload job brings back from the worker. configModified stays empty when there is no
// config.json; the notes are collected there and logged after the await.
struct Reloaded {
    QString templatesDir;
    QStringList templateFiles;
    std::optional<QDateTime> configModified;
    QStringList notes;
};

struct WatchLook {
    std::optional<QDateTime> modified;
    QStringList notes;
};

// Runs a job on the worker; a failure is logged after the prefix and gives nothing.
template <typename Job>
QCoro::Task<std::optional<std::invoke_result_t<Job&, const platform::FileLayer&>>>
runLogged(std::shared_ptr<platform::FileWorker> worker, Job job, QString failurePrefix, core::Logger log) {
    using Result = std::invoke_result_t<Job&, const platform::FileLayer&>;
    try {
        // The coroutine's own copy of worker keeps it alive until the job is done.
        QCoro::Task<Result> running = worker->run(std::move(job));
        Result result = co_await std::move(running);
        co_return std::optional<Result>(std::move(result));
    } catch (const std::exception& e) {
        log.note(failurePrefix + platform::errorText(e));
    }
    co_return std::nullopt;
}

} // namespace

FormsCatalog::FormsCatalog(platform::AppPaths paths, SettingsProvider settings,
                           std::shared_ptr<platform::FileWorker> files, core::Logger log,
                           std::chrono::milliseconds watchInterval, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_settings(std::move(settings))
    , m_files(std::move(files))
    , m_watchInterval(watchInterval)
    , m_baseDir(m_paths.executableDir)
    , m_config(new FormsConfigStore(
          m_files, [this]() { return locations(); }, m_log, this)) {
    // The time of the program's own write is noted before any reload, so that the next watch look
    // does not take it for a change from outside.
    connect(m_config, &FormsConfigStore::written, this,
            [this](const QDateTime& modified, bool templatesMoved) {
                noteOwnConfigWrite(modified);
                if (templatesMoved)
                    core::detach(reloadConfigAndTemplates(), m_log);
            });
}

bool FormsCatalog::isDevelopmentRun(const QString& executableDir) {
    return platform::isBuildTreeRun(executableDir);
}

FormsCoreSettings FormsCatalog::currentSettings() const {
    return m_settings ? m_settings() : FormsCoreSettings{};
}

void FormsCatalog::fixBaseDir() {
    m_developmentRun = isDevelopmentRun(m_paths.executableDir);
    // Never the program's own folder: an installed one may not be written, and a build tree must not
    // fill up with archived forms. A development run differs only in the config.json it looks for.
    m_baseDir = m_paths.appSupport;
}

// The watch starts only after the first load, which sets the file time that later looks are
// compared with.
QCoro::Task<> FormsCatalog::initialize() {
    QPointer<FormsCatalog> self(this);
    fixBaseDir();
    // Set before the load, so a settings change that arrives during it is no longer ignored but
    // asks for another round.
    m_initialized = true;
    co_await reloadConfigAndTemplates();
    if (self)
        startWatchingFile();
}

// Gathers the folders as they are now and returns them by value, so a worker job can use them
// without touching the catalog. The older config files keep the order in which their folders were
// added.
FormsConfigStore::Locations FormsCatalog::locations() const {
    FormsConfigStore::Locations where;
    where.configFolder = currentSettings().configFolder();
    where.appSupport = m_paths.appSupport;
    QStringList folders{m_baseDir};
    // The working folder of an installed program is wherever it was started from; only a build-tree
    // run takes a config.json from there.
    if (m_developmentRun)
        folders << QDir::currentPath();
    folders << m_paths.executableDir;
    for (const QString& folder : folders) {
        const QString file = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("config.json")));
        // Folders can coincide, for example when a build-tree run is started from its own program
        // folder; the same file is then listed once.
        if (!where.legacyConfigFiles.contains(file))
            where.legacyConfigFiles << file;
    }
    return where;
}

QCoro::Task<QString> FormsCatalog::getConfigDirectory() const {
    return m_config->configDirectory();
}

QCoro::Task<QString> FormsCatalog::getConfigFile() const {
    return m_config->configFile();
}

QCoro::Task<> FormsCatalog::reloadConfigAndTemplates() {
    if (m_reloading) {
        // A round under way works with what it read at its start: wait for the next one.
        // Each waiter holds the signal, so it lives until the last of them has been woken.
        if (!m_nextRound)
            m_nextRound = std::shared_ptr<platform::OneShot>(
                new platform::OneShot, [](platform::OneShot* shot) { shot->deleteLater(); });
        // A copy of its own, because the loop below empties m_nextRound before the round that
        // wakes this waiter.
        const std::shared_ptr<platform::OneShot> round = m_nextRound;
        co_await qCoro(round.get(), &platform::OneShot::fired);
        co_return;
    }
    QPointer<FormsCatalog> self(this);
    m_reloading = true;
    std::shared_ptr<platform::OneShot> served;
    // Calls made during round 1 share one signal and are woken together after round 2, which began
    // after they asked. A call made during round 2 gets a new signal and so brings about round 3.
    do {
        co_await reloadRound();
        if (!self)
            co_return;
        if (served)
            served->fire();
        served = std::exchange(m_nextRound, nullptr);
    } while (served);
    // Nothing suspends between the last look at m_nextRound and this line, so no waiter can slip
    // in unserved.
    m_reloading = false;
}

QCoro::Task<> FormsCatalog::reloadRound() {
    QPointer<FormsCatalog> self(this);
    // Remembered before the wait: a setting changed during the load then differs from it, and
    // coreSettingsChanged asks for another round.
    m_reloadedWith = currentSettings();
    const FormsConfigStore::Locations where = locations();
    const QString baseDir = m_baseDir;
    QStringList folders;
    // A blank GDT folder is left out, as there is nothing to create for it.
    for (const QString& gdtDir : {gdtRequestDir(), gdtAnswerDir()})
        if (!gdtDir.trimmed().isEmpty())
            folders << gdtDir;
    folders << QDir(baseDir).filePath(QStringLiteral("archiv"));

    auto job = [where, folders](const platform::FileLayer& files) {
        Reloaded result;
        const QString configFile = where.configFile(files, result.notes);
        std::optional<nlohmann::ordered_json> config;
        // The file time is taken before the content is read, so a write in between looks newer at
        // the next watch look and is loaded then.
        const platform::FileStat configInfo = files.stat(configFile);
        if (configInfo.exists) {
            result.configModified = configInfo.lastModified;
            config = readFormsConfig(files, configFile);
        }
        // Without a config.json the templates folder is worked out from an empty document.
        const QString templatesDir =
            where.templatesDirectory(files, configFile, config.value_or(nlohmann::ordered_json()));

        // An unreachable folder, such as a share that is down, only leaves a note; the templates
        // are still loaded.
        for (const QString& folder : folders) {
            if (!files.makePath(folder))
                result.notes
                    << QStringLiteral(
                           "Hinweis: Verzeichnis nicht erreichbar oder konnte nicht angelegt werden: ") +
                           folder;
        }
        // The result is not needed here, because the stat below decides whether there is a folder
        // to list.
        files.makePath(templatesDir);

        result.templatesDir = templatesDir;
        if (files.stat(templatesDir).isDir) {
            QString error;
            if (const std::optional<QStringList> names = files.listFiles(templatesDir, &error)) {
                for (const QString& name : *names)
                    if (name.toLower().endsWith(QLatin1String(".pdf")))
                        result.templateFiles << name;
            } else {
                result.notes << QStringLiteral("Konnte Vorlagen nicht lesen (") + templatesDir +
                                    QStringLiteral("): ") + error;
            }
        }
        return result;
    };
    QCoro::Task<std::optional<Reloaded>> loading =
        runLogged(m_files, job, QStringLiteral("Formulare konnten nicht geladen werden: "), m_log);
    const std::optional<Reloaded> loaded = co_await std::move(loading);
    // After a failed load the former templates and the selection stay, and no signal is emitted.
    if (!self || !loaded)
        co_return;
    const Reloaded& result = *loaded;

    logNotes(m_log, result.notes);
    // With no config.json the last known time is kept.
    if (result.configModified)
        m_configLastModified = result.configModified;
    m_templates = FormTemplates();
    m_templatesDir = result.templatesDir;
    for (const QString& name : result.templateFiles)
        m_templates.addFile(name);
    // The selection survives a reload as long as its key is still there. Otherwise the first
    // template is taken, or none if the list is empty.
    if (!m_selectedTemplate || !m_templates.contains(*m_selectedTemplate)) {
        if (m_templates.isEmpty())
            m_selectedTemplate.reset();
        else
            m_selectedTemplate = m_templates.entries().first().key;
    }
    Q_EMIT serverCheckDue();
    Q_EMIT changed();
}

// Only the three folder values call for a reload; other settings are ignored. Before initialize()
// nothing is done, as the first load reads the current settings anyway.
void FormsCatalog::coreSettingsChanged() {
    const FormsCoreSettings now = currentSettings();
    if (!m_initialized ||
        (now.configFolder() == m_reloadedWith.configFolder() &&
         now.gdtImportDir == m_reloadedWith.gdtImportDir && now.gdtExportDir == m_reloadedWith.gdtExportDir))
        return;
    core::detach(reloadConfigAndTemplates(), m_log);
}

// An unknown key is ignored, so the selection names a template that is in the list.
void FormsCatalog::selectTemplate(const QString& key) {
    if (!m_templates.contains(key) || m_selectedTemplate == key)
        return;
    m_selectedTemplate = key;
    Q_EMIT changed();
}

// A second call replaces the timer, so two of them do not go on side by side.
void FormsCatalog::startWatchingFile() {
    if (m_watchTimer)
        m_watchTimer->deleteLater();
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(m_watchInterval);
    connect(m_watchTimer, &QTimer::timeout, this, [this]() { core::detach(watchTick(), m_log); });
    m_watchTimer->start();
}

QCoro::Task<> FormsCatalog::watchTick() {
    // A look held up by a dead share is not joined by further ones.
    if (m_watchBusy)
        co_return;
    // Emitted before the file look, so a slow disk does not delay the server check of this tick.
    Q_EMIT serverCheckDue();
    QPointer<FormsCatalog> self(this);
    m_watchBusy = true;
    const FormsConfigStore::Locations where = locations();
    auto job = [where](const platform::FileLayer& files) {
        WatchLook look;
        const platform::FileStat info = files.stat(where.configFile(files, look.notes));
        if (info.exists)
            look.modified = info.lastModified;
        return look;
    };
    QCoro::Task<std::optional<WatchLook>> looking =
        runLogged(m_files, job, QStringLiteral("config.json-Überwachung: "), m_log);
    const std::optional<WatchLook> look = co_await std::move(looking);
    if (!self)
        co_return;
    // Cleared before the result is examined, otherwise one failed look would end the watching for
    // good.
    m_watchBusy = false;
    if (!look)
        co_return;
    logNotes(m_log, look->notes);
    if (look->modified && m_configLastModified && *look->modified > *m_configLastModified) {
        // Stored before the reload, so a reload that is slow or fails is not started again at the
        // next tick for the same file time.
        m_configLastModified = look->modified;
        m_log.note(QStringLiteral("Änderung in config.json erkannt. Lade Formulare neu..."));
        co_await reloadConfigAndTemplates();
    }
}

// Answers go to the import folder and requests come from the export folder, so the setting names
// run opposite to this program's view. Without a settings provider both lie below the base folder.
QString FormsCatalog::gdtAnswerDir() const {
    if (m_settings)
        return m_settings().gdtImportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("import"));
}

QString FormsCatalog::gdtRequestDir() const {
    if (m_settings)
        return m_settings().gdtExportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("export"));
}

// An invalid time is ignored, so watchTick keeps a usable one to compare with.
void FormsCatalog::noteOwnConfigWrite(const QDateTime& modified) {
    if (modified.isValid())
        m_configLastModified = modified;
}

} // namespace vexo::forms
