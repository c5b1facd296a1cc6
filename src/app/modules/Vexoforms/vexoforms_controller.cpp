/*
 * Keeps the module's picture of config.json and the PDF template list current, and starts the
 * callback server of the tablet link. initialize() fixes the base folder, loads the stored tablet
 * jobs, runs the first reload and then starts a timer whose ticks compare the file's modification
 * time with the last one known and reload when it is newer. File work goes to the worker as jobs
 * that capture plain copies and return their results with notes; the waiting coroutine then
 * applies and logs them. Reload and watch can outlive the controller during a wait, so they hold a
 * QPointer to it and stop once it is null.
 */
#include "modules/Vexoforms/vexoforms_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

#include <utility>

#include "core/app_logger.h"
#include "core/detach.h"
#include "modules/Vexoforms/forms_config_file.h"
#include "modules/Vexoforms/tablet/local_address_picker.h"
#include "modules/Vexoforms/tablet/tablet_address.h"
#include "modules/Vexoforms/tablet/tablet_callback_server.h"
#include "modules/Vexoforms/tablet/tablet_device.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "platform/one_shot.h"

namespace vexo::forms {

namespace {

const QString kModule = QStringLiteral("Vexoforms");

// Works on its own copy of the key, so the map key stays as the file name has it: "a_b-c" is shown
// as "a b c".
QString templateTitle(QString key) {
    return key.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
}

// Jobs only collect their notes while on the worker; they are written to the log here, after the
// waiting coroutine has resumed.
void logNotes(const QStringList& notes) {
    for (const QString& note : notes)
        core::AppLogger::log(kModule, note);
}

} // namespace

// What the file worker needs to find the configuration: plain values taken on the UI thread.
struct VexoformsController::Locations {
    QString configFolder; // as configured, may be empty
    QString appSupport;
    // Absolute, cleaned paths without duplicates, in order of preference: the first one that can
    // be copied wins.
    QStringList legacyConfigFiles;

    // File worker: the configuration folder, created when missing.
    QString configDirectory(const platform::FileLayer& files, QStringList& notes) const {
        // An empty setting goes straight to the local folder without a note. A configured folder
        // is tried anew at each look, so a share that comes back is used again without a restart.
        if (!configFolder.isEmpty()) {
            QString error;
            if (files.makePath(configFolder, &error))
                return configFolder;
            notes << QStringLiteral("Vexoforms: Netzwerkpfad nicht erreichbar (") + error +
                         QStringLiteral("). Wechsle auf lokalen Speicher.");
        }
        // There is no further fallback: the path is returned whether or not it could be created,
        // and callers learn from their own stat what is there.
        files.makePath(appSupport);
        return appSupport;
    }

    // File worker: config.json in that folder, a legacy copy brought in when it is missing.
    QString configFile(const platform::FileLayer& files, QStringList& notes) const {
        const QString file = QDir(configDirectory(files, notes)).filePath(QStringLiteral("config.json"));
        // An existing file ends the search, so a legacy copy never replaces a current
        // configuration.
        if (files.stat(file).exists)
            return file;
        // Brought into the same form as the candidates from locations(), because the two are
        // compared as text: "/a/x/../config.json" has to equal "/a/config.json", or the file would
        // be taken as its own legacy copy.
        const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        for (const QString& candidate : legacyConfigFiles) {
            if (candidate == target || !files.stat(candidate).isFile)
                continue;
            // A candidate that cannot be copied does not end the search; the next one gets its
            // turn.
            if (files.copy(candidate, file))
                break;
        }
        // Also reached when nothing could be copied, so the returned path may name a file that
        // does not exist.
        return file;
    }
};

namespace {

// What one reload round brings back from the worker. The job fills it without touching the
// controller, and reloadRound() takes it over only when it is complete.
struct Reloaded {
    QString templatesDir;
    QStringList templateFiles;
    // Empty when there is no config.json; the time known from before is then kept.
    std::optional<QDateTime> configModified;
    QStringList notes;
};

// The result of one watch tick; modified stays empty when config.json is absent, and no reload
// follows.
struct WatchLook {
    std::optional<QDateTime> modified;
    QStringList notes;
};

// Runs a job on the worker; a failure is logged after the prefix and gives nothing.
template <typename Job>
QCoro::Task<std::optional<std::invoke_result_t<Job&, const platform::FileLayer&>>>
runLogged(std::shared_ptr<platform::FileWorker> worker, Job job, QString failurePrefix) {
    using Result = std::invoke_result_t<Job&, const platform::FileLayer&>;
    // An exception thrown by the job surfaces at the co_await, so the wait has to stand inside the
    // try block.
    try {
        QCoro::Task<Result> running = worker->run(std::move(job));
        Result result = co_await std::move(running);
        co_return std::optional<Result>(std::move(result));
    } catch (const std::exception& e) {
        core::AppLogger::log(kModule, failurePrefix + platform::errorText(e));
    }
    // Tells a job that threw from one that found nothing: the latter still gives a filled optional
    // holding its own, perhaps empty, result.
    co_return std::nullopt;
}

// Runs one look for a path on the worker and logs what it noted.
QCoro::Task<QString> findOnWorker(std::shared_ptr<platform::FileWorker> worker,
                                  std::function<QString(const platform::FileLayer&, QStringList&)> find) {
    // find is copied into the job and so stays valid on the worker. Unlike runLogged(), nothing is
    // caught here: a failure reaches whoever awaits the path.
    auto job = [find](const platform::FileLayer& files) {
        QStringList notes;
        QString found = find(files, notes);
        return std::make_pair(found, notes);
    };
    QCoro::Task<std::pair<QString, QStringList>> looking = worker->run(job);
    const std::pair<QString, QStringList> found = co_await std::move(looking);
    logNotes(found.second);
    co_return found.first;
}

} // namespace

// m_baseDir is read from the member m_paths, as the parameter has already been moved from; m_paths
// must therefore stay declared before it. The executable folder is only a provisional base until
// initialize() decides.
VexoformsController::VexoformsController(platform::AppPaths paths, SettingsProvider settings,
                                         std::shared_ptr<platform::FileWorker> files,
                                         std::chrono::milliseconds watchInterval, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_settings(std::move(settings))
    , m_files(files ? std::move(files) : std::make_shared<platform::FileWorker>())
    , m_watchInterval(watchInterval)
    , m_baseDir(m_paths.executableDir)
    , m_formRun(pdf::processStandardForm) {
    setTabletServices({});
    setJobServices({});
}

bool VexoformsController::isDevelopmentRun(const QString& executableDir) {
    return platform::isBuildTreeRun(executableDir);
}

FormsCoreSettings VexoformsController::currentSettings() const {
    return m_settings ? m_settings() : FormsCoreSettings{};
}

// The base folder has to be settled first, since the job file, the legacy candidates and the
// template fallback are all found from it. The watch comes last, when the first reload has had its
// chance to record the file time that the ticks compare with.
QCoro::Task<> VexoformsController::initialize() {
    QPointer<VexoformsController> self(this);
    m_developmentRun = isDevelopmentRun(m_paths.executableDir);
    m_baseDir = m_developmentRun ? m_paths.executableDir : m_paths.appSupport;
    // Until this is set coreSettingsChanged() does nothing, so no settings change can start a
    // reload with the provisional base folder.
    m_initialized = true;
    // Before the callback server starts: a completed form for a job sent before the restart is known.
    QCoro::Task<> loadingJobs =
        m_tabletJobs.load(m_files, QDir(m_baseDir).filePath(QStringLiteral("tablet_jobs.json")));
    co_await std::move(loadingJobs);
    if (!self)
        co_return;
    co_await reloadConfigAndTemplates();
    if (self)
        startWatchingFile();
}

VexoformsController::Locations VexoformsController::locations() const {
    Locations where;
    where.configFolder = currentSettings().configFolder();
    where.appSupport = m_paths.appSupport;
    QStringList folders{m_baseDir};
    // The working folder of an installed program is wherever it was started from; only a build-tree
    // run takes a config.json from there.
    if (m_developmentRun)
        folders << QDir::currentPath();
    folders << m_paths.executableDir;
    // In a build-tree run the base folder is the executable folder, so the three entries shrink to
    // two: executable folder, then working folder. An installed program gets application support,
    // then the executable folder.
    for (const QString& folder : folders) {
        const QString file = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("config.json")));
        if (!where.legacyConfigFiles.contains(file))
            where.legacyConfigFiles << file;
    }
    return where;
}

QCoro::Task<QString> VexoformsController::getConfigDirectory() const {
    // Taken before the job starts and copied into it, so the worker never reads the settings or
    // the controller.
    const Locations where = locations();
    return findOnWorker(m_files, [where](const platform::FileLayer& files, QStringList& notes) {
        return where.configDirectory(files, notes);
    });
}

QCoro::Task<QString> VexoformsController::getConfigFile() const {
    const Locations where = locations();
    return findOnWorker(m_files, [where](const platform::FileLayer& files, QStringList& notes) {
        return where.configFile(files, notes);
    });
}

QCoro::Task<> VexoformsController::reloadConfigAndTemplates() {
    if (m_reloading) {
        // A round under way works with what it read at its start: wait for the next one.
        // Each waiter holds the signal, so it lives until the last of them has been woken.
        if (!m_nextRound)
            m_nextRound = std::shared_ptr<platform::OneShot>(
                new platform::OneShot, [](platform::OneShot* shot) { shot->deleteLater(); });
        const std::shared_ptr<platform::OneShot> round = m_nextRound;
        co_await qCoro(round.get(), &platform::OneShot::fired);
        co_return;
    }
    QPointer<VexoformsController> self(this);
    m_reloading = true;
    std::shared_ptr<platform::OneShot> served;
    // Example: A starts round 1; B and C arrive during it and share one signal. A then takes that
    // signal out, runs round 2 and fires it, which wakes both. D, arriving during round 2, finds
    // m_nextRound empty, makes a new signal and gets round 3.
    do {
        co_await reloadRound();
        if (!self)
            co_return;
        // Null after the first round, which began before any of the waiters came and may have
        // missed what they changed.
        if (served)
            served->fire();
        // Emptied before the next round starts, so that later callers cannot attach themselves to
        // a round already reading.
        served = std::exchange(m_nextRound, nullptr);
    } while (served);
    // Nothing suspends between finding no further signal and this line, so no caller can queue up
    // and be left waiting.
    m_reloading = false;
}

QCoro::Task<> VexoformsController::reloadRound() {
    QPointer<VexoformsController> self(this);
    // Recorded at the start of the round: a setting changed while the job runs then differs from
    // it, and coreSettingsChanged() asks for another round.
    m_reloadedWith = currentSettings();
    const Locations where = locations();
    const QString baseDir = m_baseDir;
    QStringList folders;
    for (const QString& gdtDir : {vexoofficeGdtExportDir(), vexoofficeGdtImportDir()})
        if (!gdtDir.trimmed().isEmpty())
            folders << gdtDir;
    folders << QDir(baseDir).filePath(QStringLiteral("archiv"));

    auto job = [where, baseDir, folders](const platform::FileLayer& files) {
        Reloaded result;
        const QString configFile = where.configFile(files, result.notes);
        const QDir configDir = QFileInfo(configFile).absoluteDir();

        // The template folder is chosen in three steps: the one beside config.json, the base
        // folder's if only that exists, and above both a non-blank "pdf_templates_dir" from the
        // file. If neither default exists, the one beside config.json stays chosen and is created
        // below.
        QString templatesDir = configDir.filePath(QStringLiteral("pdf_templates"));
        const QString baseTemplates = QDir(baseDir).filePath(QStringLiteral("pdf_templates"));
        if (!files.stat(templatesDir).isDir && files.stat(baseTemplates).isDir)
            templatesDir = baseTemplates;

        const platform::FileStat configInfo = files.stat(configFile);
        if (configInfo.exists) {
            // The time is taken before the content is read. A write that falls between the two
            // leaves an older time here, so the next tick sees a newer one and reloads; the other
            // order could miss that write.
            result.configModified = configInfo.lastModified;
            if (const auto config = readFormsConfig(files, configFile)) {
                const auto it = config->find("pdf_templates_dir");
                // A value of another type counts as not set; get<std::string>() would throw on it
                // and lose the whole round.
                if (it != config->end() && it->is_string()) {
                    const QString configured = QString::fromStdString(it->get<std::string>()).trimmed();
                    if (!configured.isEmpty())
                        templatesDir = configured;
                }
            }
        }

        // An unreachable folder costs only a note, so a missing GDT share does not keep the
        // templates from loading.
        for (const QString& folder : folders) {
            if (!files.makePath(folder))
                result.notes
                    << QStringLiteral(
                           "Hinweis: Verzeichnis nicht erreichbar oder konnte nicht angelegt werden: ") +
                           folder;
        }
        files.makePath(templatesDir);

        result.templatesDir = templatesDir;
        if (files.stat(templatesDir).isDir) {
            QString error;
            if (const std::optional<QStringList> names = files.listFiles(templatesDir, &error)) {
                // The ending is compared in lower case, so "Form.PDF" is listed too; the name
                // itself keeps its spelling.
                for (const QString& name : *names)
                    if (name.toLower().endsWith(QLatin1String(".pdf")))
                        result.templateFiles << name;
            } else {
                // The round still counts as done, with an empty list: the templates known so far
                // disappear. Only a job that throws leaves them as they were.
                result.notes << QStringLiteral("Konnte Vorlagen nicht lesen (") + templatesDir +
                                    QStringLiteral("): ") + error;
            }
        }
        return result;
    };
    QCoro::Task<std::optional<Reloaded>> loading =
        runLogged(m_files, job, QStringLiteral("Formulare konnten nicht geladen werden: "));
    const std::optional<Reloaded> loaded = co_await std::move(loading);
    // After a failed job the old templates, selection and file time stay, and changed() is not
    // emitted.
    if (!self || !loaded)
        co_return;
    const Reloaded& result = *loaded;

    logNotes(result.notes);
    if (result.configModified)
        m_configLastModified = result.configModified;
    m_templates.clear();
    m_templatesDir = result.templatesDir;
    for (const QString& name : result.templateFiles) {
        // Only the last ending is cut off: "a.b.pdf" gets the key "a.b".
        const QString key = QFileInfo(name).completeBaseName();
        m_templates.insert(key, templateTitle(key));
    }
    // The selection survives a reload as long as its template does; otherwise it moves to the
    // first one, or to none when the list is empty and has no first key.
    if (!m_selectedTemplate || !m_templates.contains(*m_selectedTemplate)) {
        if (m_templates.isEmpty())
            m_selectedTemplate.reset();
        else
            m_selectedTemplate = m_templates.firstKey();
    }
    // Called after every successful round; it returns at once when the server already listens on
    // the configured port.
    startCallbackServer();
    Q_EMIT changed();
}

void VexoformsController::coreSettingsChanged() {
    const FormsCoreSettings now = currentSettings();
    // Compared with what the latest round started with, not with the previous change. If a folder
    // goes from A to B and back to A during a round begun with A, the first change queues a round
    // and the second needs none: the queued one reads A.
    if (!m_initialized ||
        (now.configFolder() == m_reloadedWith.configFolder() &&
         now.gdtImportDir == m_reloadedWith.gdtImportDir && now.gdtExportDir == m_reloadedWith.gdtExportDir))
        return;
    core::detach(reloadConfigAndTemplates(), kModule);
}

void VexoformsController::selectTemplate(const QString& key) {
    // An unknown key leaves the selection alone, and choosing the current one again emits no
    // signal.
    if (!m_templates.contains(key) || m_selectedTemplate == key)
        return;
    m_selectedTemplate = key;
    Q_EMIT changed();
}

void VexoformsController::startWatchingFile() {
    // Deleted through the event loop, which keeps the old timer valid even if this is called from
    // its own timeout. The first look comes one full interval after the start.
    if (m_watchTimer)
        m_watchTimer->deleteLater();
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(m_watchInterval);
    connect(m_watchTimer, &QTimer::timeout, this, [this]() { core::detach(watchTick(), kModule); });
    m_watchTimer->start();
}

QCoro::Task<> VexoformsController::watchTick() {
    // A look held up by a dead share is not joined by further ones.
    if (m_watchBusy)
        co_return;
    // Gives a failed start another try on each free tick, for instance when another program has
    // since released the port.
    if (!m_callbackServer)
        startCallbackServer();
    QPointer<VexoformsController> self(this);
    m_watchBusy = true;
    const Locations where = locations();
    auto job = [where](const platform::FileLayer& files) {
        WatchLook look;
        const platform::FileStat info = files.stat(where.configFile(files, look.notes));
        if (info.exists)
            look.modified = info.lastModified;
        return look;
    };
    QCoro::Task<std::optional<WatchLook>> looking =
        runLogged(m_files, job, QStringLiteral("config.json-Überwachung: "));
    const std::optional<WatchLook> look = co_await std::move(looking);
    if (!self)
        co_return;
    // Cleared before the failure check, otherwise one failed look would end the watch for good.
    // runLogged() turns the job's exceptions into an empty result, so this line is reached after
    // them as well.
    m_watchBusy = false;
    if (!look)
        co_return;
    logNotes(look->notes);
    // Only a strictly newer time counts: with 10:00:00 known, 10:00:05 reloads, while the same or
    // an earlier time does not.
    if (look->modified && m_configLastModified && *look->modified > *m_configLastModified) {
        // Moved forward before the reload, so ticks that fall into a slow reload do not ask for
        // another one because of the same change.
        m_configLastModified = look->modified;
        core::AppLogger::log(kModule,
                             QStringLiteral("Änderung in config.json erkannt. Lade Formulare neu..."));
        co_await reloadConfigAndTemplates();
    }
}

// With settings attached their value is returned as it is, even when blank, and reloadRound() then
// creates no folder for it. The base folder serves only when no provider was given.
QString VexoformsController::vexoofficeGdtImportDir() const {
    if (m_settings)
        return m_settings().gdtImportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("import"));
}

QString VexoformsController::vexoofficeGdtExportDir() const {
    if (m_settings)
        return m_settings().gdtExportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("export"));
}

void VexoformsController::setRequestActive(bool active) {
    if (m_requestActive == active)
        return;
    m_requestActive = active;
    Q_EMIT changed();
}

// ---- Tablet link ----

void VexoformsController::setTabletServices(TabletServices services) {
    // The clock and the interfaces are used elsewhere without a null check, so they are filled in
    // here before the set is stored. The call replaces the whole set: a secret store given earlier
    // is dropped unless it is passed again.
    if (!services.interfaces)
        services.interfaces = std::make_shared<platform::SystemNetworkInterfaces>();
    if (!services.clock)
        services.clock = std::make_shared<platform::SystemClock>();
    m_tablet = std::move(services);
}

// The reference is good only as long as m_tablet holds this clock; a later setTabletServices() may
// destroy it.
const platform::Clock& VexoformsController::tabletClock() const {
    return *m_tablet.clock;
}

const platform::NetworkInterfaces& VexoformsController::networkInterfaces() const {
    return *m_tablet.interfaces;
}

bool VexoformsController::startCallbackServer() {
    // Port 0, or no settings provider, means there is nothing to start; that is no failure and is
    // not logged.
    const int port = tabletCallbackPort();
    if (!m_settings || port == 0)
        return false;
    if (m_callbackServer && m_callbackServer->isListening() && m_callbackServer->port() == port)
        return true;
    if (m_callbackServer) {
        // Another port was configured: the old server goes at once, with its open connections.
        m_callbackServer->close();
        m_callbackServer->deleteLater();
        // Forgotten even if the new port then fails: the null pointer is what makes the watch try
        // again.
        m_callbackServer = nullptr;
    }
    QString failure;
    // Checked before the cast to quint16, which would wrap around: 70000 would become port 4464.
    if (port < 1 || port > 65535) {
        failure = QStringLiteral("ungültiger Port ") + QString::number(port);
    } else {
        auto* server = new tablet::TabletCallbackServer(*this, this);
        if (server->listen(quint16(port))) {
            // Stored only once it listens, so a server that failed to start never looks like a
            // running one.
            m_callbackServer = server;
            // A success clears the remembered failure, so the same error is logged again if it
            // returns later.
            m_callbackFailure.clear();
            return true;
        }
        // The text has to be fetched before the server is deleted.
        failure = server->errorString();
        delete server;
    }
    // The watch tries again every 5 s: the same failure is logged once.
    if (failure != m_callbackFailure)
        core::AppLogger::log(kModule, QStringLiteral("Fehler beim Starten des Callback-Servers: ") + failure,
                             QStringLiteral("ERROR"));
    m_callbackFailure = failure;
    return false;
}

std::optional<quint16> VexoformsController::callbackServerPort() const {
    if (m_callbackServer && m_callbackServer->isListening())
        return m_callbackServer->port();
    return std::nullopt;
}

std::shared_ptr<tablet::PendingTabletJob> VexoformsController::registerJob(const QString& jobId,
                                                                           const QString& pairingId,
                                                                           const QString& tabletBaseUrl) {
    return m_tabletJobs.registerJob(jobId, pairingId, tabletBaseUrl);
}

void VexoformsController::cancelJob(const QString& jobId) {
    m_tabletJobs.cancelJob(jobId);
}

void VexoformsController::unregisterJob(const QString& jobId) {
    m_tabletJobs.unregisterJob(jobId);
}

// Heartbeats are held in memory only: no value means that none was recorded for this pairing since
// the program started.
std::optional<QDateTime> VexoformsController::lastHeartbeatFor(const QString& pairingId) const {
    const auto it = m_lastHeartbeats.constFind(pairingId);
    if (it == m_lastHeartbeats.constEnd())
        return std::nullopt;
    return *it;
}

void VexoformsController::recordHeartbeat(const QString& pairingId) {
    // One time is kept for each pairing id, the newest replacing the one before. It comes from the
    // replaceable clock, so ages must be reckoned with tabletClock() too.
    m_lastHeartbeats.insert(pairingId, m_tablet.clock->now());
    Q_EMIT changed();
}

void VexoformsController::noteOwnConfigWrite(const QDateTime& modified) {
    // An invalid time is ignored, since it would spoil the mark that the next tick compares with.
    if (modified.isValid())
        m_configLastModified = modified;
}

// Reads the file anew at each call. A file that cannot be read gives an empty list, just like one
// without tablets; a failure while finding the file is not caught and reaches the caller.
QCoro::Task<QList<tablet::TabletDevice>> VexoformsController::getConfiguredTablets() const {
    QCoro::Task<QString> finding = getConfigFile();
    const QString file = co_await std::move(finding);
    auto job = [file](const platform::FileLayer& files) {
        const std::optional<nlohmann::ordered_json> config = readFormsConfig(files, file);
        return config ? tablet::TabletDevice::listFrom(*config) : QList<tablet::TabletDevice>();
    };
    QCoro::Task<std::optional<QList<tablet::TabletDevice>>> reading =
        runLogged(m_files, job, QStringLiteral("Tablets konnten nicht gelesen werden: "));
    const std::optional<QList<tablet::TabletDevice>> tablets = co_await std::move(reading);
    co_return tablets.value_or(QList<tablet::TabletDevice>());
}

QCoro::Task<QList<tablet::TabletDevice>> VexoformsController::getRemoteTablets() const {
    QCoro::Task<QList<tablet::TabletDevice>> reading = getConfiguredTablets();
    const QList<tablet::TabletDevice> tablets = co_await std::move(reading);
    // The addresses are listed anew for each call, so a changed network connection counts at once;
    // one set serves for all tablets.
    const QSet<QString> local = tablet::localAddressSet(m_tablet.interfaces->list());
    QList<tablet::TabletDevice> remote;
    for (const tablet::TabletDevice& device : tablets)
        if (!tablet::isLocalTabletAddress(device.ip, local))
            remote << device;
    co_return remote;
}

} // namespace vexo::forms
