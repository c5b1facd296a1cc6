#pragma once

#include <QPointer>
#include <QString>

#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::core {

class AppLogger;
class CoreSettingsController;
class PatientDbController;
class UserDbController;

// Moves the shared data of this workstation into another folder (custom_db_path): config.json goes
// along, the patient database, the user database and the log are moved, and then custom_db_path is
// set, which every reader of the settings follows. A store with its own path setting (patient_db_path,
// user_db_path, log_db_path) stays where that setting puts it; the mail history and the pipeline
// database stay where they are.
class SharedFolderMover {
public:
    SharedFolderMover(CoreSettingsController& settings, PatientDbController* patientDb,
                      UserDbController* userDb, AppLogger* logDatabase, Logger log);

    // folder empty: back to the application-support folder. When the folder can't be reached or a
    // database can't be copied there, both databases stay in (or return to) their old place,
    // custom_db_path keeps its value and a platform::StorageError with the German text for the user
    // follows. The move carries on when the caller goes away meanwhile.
    QCoro::Task<> moveTo(QString folder);

private:
    const Logger m_log;
    QPointer<CoreSettingsController> m_settings;
    QPointer<PatientDbController> m_patientDb;
    QPointer<UserDbController> m_userDb;
    AppLogger* m_logDatabase; // lives as long as the program
};

} // namespace vexo::core
