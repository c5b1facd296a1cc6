#include "core/shared_folder_mover.h"

#include <QDir>
#include <QFileInfo>

#include "core/app_logger.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_ops.h"

namespace vexo::core {

namespace {

// Runs on the worker: the new folder must exist (a dead share blocks here, not in the window), and
// config.json goes along unless the new folder has one; a failed copy of it is ignored.
void prepareFolder(const platform::FileLayer& files, const QString& oldFolder, const QString& newFolder) {
    if (!files.makePath(newFolder))
        throw platform::StorageError(QStringLiteral("Der Ordner '%1' ist nicht erreichbar.").arg(newFolder));
    const QString configName = QStringLiteral("config.json");
    const QString from = QDir(oldFolder).filePath(configName);
    const QString to = QDir(newFolder).filePath(configName);
    if (files.stat(from).exists && !files.stat(to).exists)
        platform::copyFileIntoPlace(from, to);
}

QString failureText(const QString& folder, const QString& reason) {
    return QStringLiteral("Der Speicherort konnte nicht nach '%1' verlegt werden: %2 "
                          "Die Datenbanken bleiben am bisherigen Ort.")
        .arg(folder, reason);
}

// Opens a database again at the place it had before a failed or undone move. A failure here is
// logged only: the caller reports the move's own failure.
template <typename Db> QCoro::Task<> returnTo(QPointer<Db> db, QString previousPath, Logger log) {
    if (!db || previousPath.isEmpty())
        co_return;
    try {
        co_await db->changeDbPath(previousPath);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("Datenbank konnte nicht an ihren bisherigen Ort zurück: ") +
                  platform::errorText(e));
    }
}

} // namespace

SharedFolderMover::SharedFolderMover(CoreSettingsController& settings, PatientDbController* patientDb,
                                     UserDbController* userDb, AppLogger* logDatabase, Logger log)
    : m_log(std::move(log))
    , m_settings(&settings)
    , m_patientDb(patientDb)
    , m_userDb(userDb)
    , m_logDatabase(logDatabase) {}

QCoro::Task<> SharedFolderMover::moveTo(QString folder) {
    // Everything needed is taken into the frame now: the mover may be gone before the move ends.
    const QPointer<CoreSettingsController> settings = m_settings;
    const QPointer<PatientDbController> patients = m_patientDb;
    const QPointer<UserDbController> users = m_userDb;
    const Logger log = m_log;
    AppLogger* const logDatabase = m_logDatabase;
    if (!settings)
        co_return;
    const QString appSupport = QFileInfo(settings->settingsFilePath()).absolutePath();
    const QString current = settings->values().custom_db_path;
    const QString oldFolder = current.isEmpty() ? appSupport : current;
    const QString newFolder = folder.isEmpty() ? appSupport : folder;

    auto prepare = [oldFolder, newFolder](const platform::FileLayer& files) {
        prepareFolder(files, oldFolder, newFolder);
    };
    QString failure;
    try {
        co_await settings->fileWorker().run(prepare);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!failure.isEmpty()) {
        const QString message = failureText(newFolder, failure);
        log.error(message);
        throw platform::StorageError(message);
    }

    // A store with its own path setting stays where that setting puts it.
    const bool movePatients = patients && settings && settings->values().patient_db_path.isEmpty();
    const bool moveUsers = users && settings && settings->values().user_db_path.isEmpty();
    const bool moveLog = settings && settings->values().log_db_path.isEmpty();
    const QString patientsBefore = patients ? patients->dbPath() : QString();
    const QString usersBefore = users ? users->dbPath() : QString();
    bool patientsDone = false;
    try {
        if (movePatients)
            co_await patients->changeDbPath(folder);
        patientsDone = true;
        if (moveUsers)
            co_await users->changeDbPath(folder);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!failure.isEmpty()) {
        // The database whose copy failed is closed at its old place and opens there again; the
        // patient database, when already moved, goes back.
        if (patientsDone && moveUsers)
            co_await returnTo(users, usersBefore, log);
        if (movePatients)
            co_await returnTo(patients, patientsBefore, log);
        const QString message = failureText(newFolder, failure);
        log.error(message);
        throw platform::StorageError(message);
    }

    if (moveLog && logDatabase)
        co_await logDatabase->changeDbPath(folder);
    if (!settings)
        co_return;
    auto setFolder = [folder](CoreSettings& s) {
        s.custom_db_path = folder;
    };
    detach(settings->update(setFolder), log);
}

} // namespace vexo::core
