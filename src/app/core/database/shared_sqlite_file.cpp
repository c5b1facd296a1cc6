#include "core/database/shared_sqlite_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <sys/stat.h>

#include "core/detach.h"
#include "platform/app_error.h"
#include "platform/file_ops.h"
#include "platform/owner_only_file.h"
#include "platform/sqlite_worker.h"

namespace vexo::core {

namespace {

using platform::errorText;
using platform::execSql;
using platform::SqlError;
using platform::SqliteWorker;

// The databases have no screen of their own: their notices go to the program's general log. The
// jobs below write them from the file's worker thread; the log hands such lines to the main thread.

bool hasDbSuffix(const QString& setting) {
    // Deliberately on the untrimmed text: "x.db " is a folder name, not a file.
    const QString lower = setting.toLower();
    return lower.endsWith(QStringLiteral(".db")) || lower.endsWith(QStringLiteral(".sqlite"));
}

int readUserVersion(QSqlDatabase& db) {
    QSqlQuery query = execSql(db, QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

// Worker thread: opens path and brings its schema to the wanted version. Another workstation may
// hold the write lock for a while, and reading needs no lock of ours: the version is read first, and
// only a file that must change takes BEGIN IMMEDIATE, reads the version again under the lock (another
// workstation may have upgraded it meanwhile) and runs the creation or upgrade exactly once.
void openVersioned(SqliteWorker& worker, const QString& path, const SharedSqliteFileTraits& traits,
                   int busyTimeoutMs, const QString& appSupport) {
    platform::applyFileAccess(path, appSupport);
    worker.openHere(path, busyTimeoutMs);
    QSqlDatabase& db = worker.database();
    try {
        execSql(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs));
        if (readUserVersion(db) < traits.userVersion) {
            execSql(db, QStringLiteral("BEGIN IMMEDIATE"));
            try {
                const int version = readUserVersion(db);
                if (version == 0) {
                    if (traits.onCreate)
                        traits.onCreate(db);
                } else if (version < traits.userVersion && traits.onUpgrade) {
                    traits.onUpgrade(db, version);
                }
                // A newer file (written by a later program version) keeps its number.
                if (version < traits.userVersion)
                    execSql(db, QStringLiteral("PRAGMA user_version = %1").arg(traits.userVersion));
                execSql(db, QStringLiteral("COMMIT"));
            } catch (...) {
                db.exec(QStringLiteral("ROLLBACK"));
                throw;
            }
        }
        if (traits.onOpen)
            traits.onOpen(db);
    } catch (...) {
        worker.closeHere();
        throw;
    }
}

// Worker thread: the legacy file beside the program (or, in a development build, in the working
// folder) becomes the database when none exists at the target yet. Errors are of no consequence.
void copyLegacyFile(const QString& executableDir, const QString& fileName, const QString& target) {
    const bool developmentBuild =
        executableDir.contains(QStringLiteral("Debug")) || platform::isBuildTreeRun(executableDir);
    const QString folder = developmentBuild ? QDir::currentPath() : executableDir;
    const QString legacy = QDir(folder).filePath(fileName);
    if (QDir::cleanPath(legacy) == QDir::cleanPath(target) || !QFileInfo::exists(legacy) ||
        QFileInfo::exists(target))
        return;
    platform::copyFileIntoPlace(legacy, target);
}

using FileIdentity = std::pair<quint64, quint64>;

std::optional<FileIdentity> identityOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

// A folder that is a mount point lies on another file system than its parent. An empty folder that is
// none is what a share's mount point looks like while the share is not connected.
bool isMountPoint(const QString& folder) {
    const std::optional<FileIdentity> self = identityOf(folder);
    const std::optional<FileIdentity> parent = identityOf(folder + QStringLiteral("/.."));
    return self && parent && self->first != parent->first;
}

// Worker thread: why a shared file that has no stand-in can't be used as it lies, or empty when it can.
QString sharedFileRefusal(const QString& path, SharedSqliteFile::NewFile newFile) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("der Ordner fehlt");
    if (file.exists()) {
        // SQLite takes an empty file for a new database and would start an empty table in it.
        if (file.isFile() && file.size() == 0)
            return QStringLiteral("die Datei ist leer (0 Byte)");
        return {};
    }
    if (newFile == SharedSqliteFile::NewFile::Allowed)
        return {};
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return isMountPoint(folder) ? QStringLiteral("der Ordner ist leer")
                                    : QStringLiteral("der Ordner ist leer: das Netzlaufwerk ist nicht "
                                                     "verbunden");
    return QStringLiteral("die Datei fehlt");
}

struct Resolved {
    QString path;
    QString error;   // why the setting could not be used; empty when it could
    QString refusal; // why the shared file is not opened as it lies (no stand-in); empty when it is
};

struct OpenAttempt {
    QString error; // empty when open
    bool busy = false;
    std::optional<FileIdentity> identity;
};

} // namespace

SharedSqliteFile::SharedSqliteFile(SharedSqliteFileTraits traits, platform::AppPaths paths, Logger log,
                                   SharedSqliteFileTimings timings, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_traits(std::move(traits))
    , m_paths(std::move(paths))
    , m_timings(timings)
    , m_worker(std::make_unique<SqliteWorker>(m_traits.fileName.section(QLatin1Char('.'), 0, 0))) {
    m_timer.setInterval(m_timings.pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this]() { detach(pollFromTimer(), m_log); });
}

SharedSqliteFile::~SharedSqliteFile() = default;

QString SharedSqliteFile::fallbackPath() const {
    return QDir::cleanPath(QDir(m_paths.appSupport).filePath(m_traits.fileName));
}

QString SharedSqliteFile::resolvePath(const QString& setting, const QString& fileName,
                                      const QString& appSupportDir, QString* error, MakeFolder makeFolder) {
    const QString fallback = QDir::cleanPath(QDir(appSupportDir).filePath(fileName));
    const QString trimmed = setting.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    // Made only when asked to; otherwise a missing folder is a share that is not there.
    auto haveFolder = [error, makeFolder](const QString& folder) {
        if (QFileInfo(folder).isDir())
            return true;
        if (makeFolder == MakeFolder::Yes && QDir().mkpath(folder) && QFileInfo(folder).isDir())
            return true;
        if (error)
            *error = makeFolder == MakeFolder::Yes
                         ? QStringLiteral("Ordner '%1' kann nicht angelegt werden").arg(folder)
                         : QStringLiteral("Ordner '%1' fehlt").arg(folder);
        return false;
    };
    if (hasDbSuffix(setting)) {
        const QFileInfo file(trimmed);
        if (!haveFolder(file.absolutePath()))
            return fallback;
        return QDir::cleanPath(file.absoluteFilePath());
    }
    if (!haveFolder(trimmed))
        return fallback;
    return QDir::cleanPath(QDir(QFileInfo(trimmed).absoluteFilePath()).filePath(fileName));
}

bool SharedSqliteFile::isBusy(const std::exception& e) {
    // SQLite's own words for SQLITE_BUSY and SQLITE_LOCKED, which the driver passes on in its text.
    const QString text = errorText(e);
    return text.contains(QLatin1String("database is locked")) ||
           text.contains(QLatin1String("database table is locked"));
}

void SharedSqliteFile::logBusy(const QString& path) const {
    m_log.info(m_traits.openFailureName + QStringLiteral(" unter ") + path +
               QStringLiteral(" ist von einem anderen Arbeitsplatz gesperrt. Neuer Versuch …"));
}

void SharedSqliteFile::setFallbackNotice(const QString& notice) {
    if (notice == m_fallbackNotice)
        return;
    m_fallbackNotice = notice;
    Q_EMIT fallbackNoticeChanged(m_fallbackNotice);
}

QCoro::Task<> SharedSqliteFile::open(QString setting, NewFile newFile) {
    const SharedSqliteFileTraits traits = m_traits;
    const QString appSupport = m_paths.appSupport;
    const QString executableDir = m_paths.executableDir;
    const QString fallback = fallbackPath();
    const int busyTimeoutMs = m_timings.busyTimeoutMs;
    SqliteWorker* worker = m_worker.get();
    m_open = false;
    m_openedIdentity.reset();

    const bool mayFallBack = traits.localFallback || setting.trimmed().isEmpty();
    const Logger log = m_log;
    const QString intended = intendedPath(setting);
    auto resolve = [traits, appSupport, executableDir, setting, log, mayFallBack, intended, newFile]() {
        // Without a stand-in, the file is looked at as it lies: a missing folder or file is reported,
        // never made anew.
        if (!mayFallBack) {
            const QString refusal = sharedFileRefusal(intended, newFile);
            if (!refusal.isEmpty())
                return Resolved{intended, {}, refusal};
        }
        QString error;
        const QString path = resolvePath(setting, traits.fileName, appSupport, &error, MakeFolder::No);
        if (!error.isEmpty())
            log.warn(traits.pathRuleName + QStringLiteral(": Netzwerkpfad '") + setting +
                     QStringLiteral("' nicht erreichbar (") + error +
                     QStringLiteral("). Nutze lokalen Pfad."));
        if (traits.copyLegacyFile)
            copyLegacyFile(executableDir, traits.fileName, path);
        return Resolved{path, error, {}};
    };
    const Resolved resolved = co_await m_worker->run(resolve);

    if (!resolved.refusal.isEmpty())
        failWithoutStandIn(intended, resolved.refusal);
    if (!resolved.error.isEmpty() && !mayFallBack)
        failWithoutStandIn(intended, resolved.error);

    auto openAt = [worker, traits, busyTimeoutMs, appSupport](const QString& path) {
        return [worker, traits, busyTimeoutMs, appSupport, path]() {
            try {
                openVersioned(*worker, path, traits, busyTimeoutMs, appSupport);
                return OpenAttempt{{}, false, identityOf(path)};
            } catch (const std::exception& e) {
                return OpenAttempt{errorText(e), isBusy(e), std::nullopt};
            }
        };
    };
    auto openShared = openAt(resolved.path);
    auto openFallback = openAt(fallback);
    // Another workstation's lock is no reason to leave the shared file: wait and try again.
    OpenAttempt attempt;
    for (int failures = 0;; ++failures) {
        attempt = co_await m_worker->run(openShared);
        if (!attempt.busy || failures >= m_timings.busyRetries)
            break;
        if (failures == 0 && m_lastOpenFailure.isEmpty())
            logBusy(resolved.path);
        QCoro::Task<> pause = platform::sleepFor(m_timings.busyPauseMs, this);
        co_await std::move(pause);
    }

    QString path = resolved.path;
    if (!attempt.error.isEmpty() && path != fallback) {
        if (!mayFallBack)
            failWithoutStandIn(path, attempt.busy ? QStringLiteral("von einem anderen Arbeitsplatz gesperrt")
                                                  : readableOpenError(attempt.error));
        m_log.warn(traits.fallbackLine.isEmpty()
                       ? QStringLiteral("Konnte ") + traits.openFailureName + QStringLiteral(" unter ") +
                             path + QStringLiteral(" nicht öffnen: ") + attempt.error +
                             QStringLiteral(". Fallback auf lokale DB.")
                       : traits.fallbackLine.arg(attempt.error));
        path = fallback;
        attempt = co_await m_worker->run(openFallback);
    }
    m_path = path;
    m_open = attempt.error.isEmpty();
    m_openedIdentity = attempt.identity;
    m_lastSeenMs.reset();
    if (!m_open)
        throw SqlError(attempt.error);
    if (!m_lastOpenFailure.isEmpty())
        m_log.info(traits.openFailureName + QStringLiteral(" unter ") + path +
                   QStringLiteral(" ist wieder erreichbar."));
    m_lastOpenFailure.clear();
    // Working on the local file while the others use the shared one must never go unnoticed.
    const bool fellBack = path == fallback && !setting.trimmed().isEmpty() && resolved.path != fallback;
    const bool unreachable = !resolved.error.isEmpty();
    if (fellBack || unreachable)
        setFallbackNotice(QStringLiteral("Die %1 unter '%2' ist nicht erreichbar. Dieser Arbeitsplatz "
                                         "arbeitet mit der lokalen Datei; Änderungen anderer Arbeitsplätze "
                                         "sind hier nicht zu sehen.")
                              .arg(traits.displayName, setting.trimmed()));
    else
        setFallbackNotice(QString());
}

void SharedSqliteFile::failWithoutStandIn(const QString& path, const QString& reason) {
    m_path = path;
    m_open = false;
    m_lastSeenMs.reset();
    if (reason != m_lastOpenFailure)
        m_log.warn(QStringLiteral("Konnte ") + m_traits.openFailureName + QStringLiteral(" unter ") + path +
                   QStringLiteral(" nicht öffnen: ") + reason +
                   QStringLiteral(". Neuer Versuch im Hintergrund."));
    m_lastOpenFailure = reason;
    throw platform::StorageError(reason);
}

QString SharedSqliteFile::intendedPath(const QString& setting) const {
    const QString trimmed = setting.trimmed();
    if (trimmed.isEmpty())
        return fallbackPath();
    return QDir::cleanPath(hasDbSuffix(setting) ? trimmed : QDir(trimmed).filePath(m_traits.fileName));
}

QString SharedSqliteFile::readableOpenError(const QString& error) {
    // SQLite answers in English; the sign-in card says it in the practice's words.
    if (error.contains(QLatin1String("file is not a database")) || error.contains(QLatin1String("malformed")))
        return QStringLiteral("die Datei ist beschädigt oder keine Datenbank (%1)").arg(error.trimmed());
    if (error.contains(QLatin1String("unable to open")) || error.contains(QLatin1String("Error opening")))
        return QStringLiteral("die Datei lässt sich nicht öffnen (%1)").arg(error.trimmed());
    if (error.contains(QLatin1String("readonly")) || error.contains(QLatin1String("read-only")))
        return QStringLiteral("die Datei ist schreibgeschützt (%1)").arg(error.trimmed());
    if (error.contains(QLatin1String("database is locked")) ||
        error.contains(QLatin1String("database table is locked")))
        return QStringLiteral("von einem anderen Arbeitsplatz gesperrt");
    return error.trimmed();
}

QCoro::Task<QString> SharedSqliteFile::explainWriteFailure(QString error) {
    const QString path = m_path;
    const std::optional<FileIdentity> opened = m_openedIdentity;
    // SQLite calls a file that was deleted or replaced under it read-only: say what happened instead.
    auto job = [path, opened]() -> QString {
        const QFileInfo file(path);
        if (!QFileInfo(file.absolutePath()).isDir())
            return QStringLiteral("der Ordner fehlt");
        if (!file.exists())
            return QStringLiteral("die Datei wurde gelöscht");
        if (opened && identityOf(path) != opened)
            return QStringLiteral("die Datei wurde durch eine andere ersetzt");
        return {};
    };
    QString reason;
    try {
        reason = co_await m_worker->run(job);
    } catch (const std::exception&) {
        reason.clear();
    }
    if (reason.isEmpty())
        reason = readableOpenError(error);
    // The reason stands inside a sentence of its own.
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    co_return QStringLiteral("Die %1 '%2' kann nicht gespeichert werden: %3.")
        .arg(m_traits.displayName, QDir::toNativeSeparators(path), reason);
}

QCoro::Task<> SharedSqliteFile::markSeen() {
    const QString path = m_path;
    auto job = [path]() -> std::optional<qint64> {
        const QFileInfo info(path);
        if (!info.exists())
            return std::nullopt;
        return info.lastModified().toMSecsSinceEpoch();
    };
    try {
        const std::optional<qint64> seen = co_await m_worker->run(job);
        if (seen)
            m_lastSeenMs = seen;
    } catch (const std::exception&) {
        // Nothing remembered: the next poll simply finds no change.
    }
}

void SharedSqliteFile::startWatching() {
    m_timer.start();
}

void SharedSqliteFile::stopWatching() {
    m_timer.stop();
}

QCoro::Task<bool> SharedSqliteFile::checkModified() {
    if (!m_open || m_writesInFlight > 0)
        co_return false;
    const quint64 generation = m_writeGeneration;
    const QString path = m_path;
    auto job = [path]() -> std::optional<qint64> {
        const QFileInfo info(path);
        if (!info.exists())
            return std::nullopt;
        return info.lastModified().toMSecsSinceEpoch();
    };
    const std::optional<qint64> current = co_await m_worker->run(job);
    // A write of our own that began meanwhile makes this reading worthless.
    if (!current || !m_lastSeenMs || generation != m_writeGeneration || m_writesInFlight > 0 ||
        path != m_path)
        co_return false;
    if (*current <= *m_lastSeenMs)
        co_return false;
    m_lastSeenMs = current;
    co_return true;
}

QCoro::Task<> SharedSqliteFile::pollFromTimer() {
    // A dead mount can hold a poll for long: never stack them up.
    if (m_polling)
        co_return;
    QPointer<SharedSqliteFile> self(this);
    m_polling = true;
    bool changed = false;
    try {
        changed = co_await checkModified();
    } catch (const std::exception&) {
        changed = false;
    }
    if (!self)
        co_return;
    m_polling = false;
    if (changed)
        Q_EMIT modified();
}

SharedSqliteFile::WriteScope::WriteScope(SharedSqliteFile& file)
    : m_file(file) {
    ++m_file.m_writesInFlight;
    ++m_file.m_writeGeneration;
}

SharedSqliteFile::WriteScope::~WriteScope() {
    --m_file.m_writesInFlight;
    ++m_file.m_writeGeneration;
}

void SharedSqliteFile::writeTransaction(QSqlDatabase& db, const std::function<void()>& body) {
    execSql(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        execSql(db, QStringLiteral("COMMIT"));
    } catch (...) {
        db.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

QCoro::Task<std::optional<SharedSqliteFile::PendingMove>> SharedSqliteFile::moveTo(QString setting) {
    stopWatching();
    m_open = false;
    const QString current = m_path;
    const QString fileName = m_traits.fileName;
    const QString appSupport = m_paths.appSupport;
    const QString notice = m_traits.moveNoticePrefix;
    const Logger log = m_log;
    SqliteWorker* worker = m_worker.get();
    // The copy is made with VACUUM INTO while the file is still open (a consistent snapshot even
    // when another workstation writes), under a temporary name that is renamed into place only once
    // complete. The old file stays until the new one has been opened.
    auto job = [worker, current, fileName, appSupport, notice, setting, log]() -> std::optional<PendingMove> {
        std::optional<PendingMove> move;
        QString failure;
        try {
            const QString target = resolvePath(setting, fileName, appSupport, nullptr, MakeFolder::Yes);
            if (!current.isEmpty() && QFileInfo::exists(current) && target != current &&
                !QFileInfo::exists(target)) {
                if (!worker->isOpenHere())
                    worker->openHere(current);
                const QString temp = platform::temporarySibling(target);
                try {
                    execSql(worker->database(), QStringLiteral("VACUUM INTO ?"), {temp});
                } catch (...) {
                    QFile::remove(temp);
                    throw;
                }
                if (!QFile::rename(temp, target)) {
                    QFile::remove(temp);
                    throw SqlError(QStringLiteral("Umbenennen nach '%1' fehlgeschlagen").arg(target));
                }
                move = PendingMove{current, target};
            }
        } catch (const std::exception& e) {
            failure = errorText(e);
            log.warn(notice + failure);
        }
        worker->closeHere();
        // Opening the new place now would start an empty database there: the caller stays put.
        if (!failure.isEmpty())
            throw platform::StorageError(QStringLiteral("Die Datenbank konnte nicht kopiert werden: ") +
                                         failure);
        return move;
    };
    std::optional<PendingMove> move = co_await m_worker->run(job);
    co_return move;
}

QCoro::Task<> SharedSqliteFile::completeMove(PendingMove move) {
    if (!m_open || m_path != move.newPath || move.oldPath == move.newPath)
        co_return;
    const QString notice = m_traits.moveNoticePrefix;
    auto job = [move, notice, log = m_log]() {
        if (!QFile::remove(move.oldPath) && QFileInfo::exists(move.oldPath))
            log.warn(notice + QStringLiteral("'%1' konnte nicht gelöscht werden").arg(move.oldPath));
    };
    co_await m_worker->run(job);
}

} // namespace vexo::core
