#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "platform/coro.h"

#include "core/database/patient.h"
#include "core/database/patient_index.h"
#include "core/database/shared_sqlite_file.h"
#include "platform/app_paths.h"

namespace vexo::core {

// Owner of the shared patient table: the whole table in memory, reloaded when another workstation
// changes the file, and the store operations every module uses.
class PatientDbController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "vexooffice_patients.db";
    static constexpr int kUserVersion = 2;

    PatientDbController(platform::AppPaths paths, Logger log, SharedSqliteFileTimings timings = {},
                        QObject* parent = nullptr);
    ~PatientDbController() override;

    // Opens the file the path setting names (or the local fallback) and starts the watch; throws
    // when not even the fallback opens.
    QCoro::Task<> init(QString pathSetting);

    const QList<Patient>& patients() const;
    // The list and its match index as one value that stays as it is: whoever lists against the table
    // on a worker holds it rather than building a copy. A reload brings a new one.
    std::shared_ptr<const PatientIndex> index() const { return m_index; }
    // Completes once the first init() has ended, loaded or not: the table may still be loading while
    // the program starts (sign-in needs the user table only).
    QCoro::Task<> whenLoaded();
    bool isLoaded() const { return m_loaded; }
    bool isOpen() const { return m_file.isOpen(); }
    // The file in use.
    const QString& dbPath() const { return m_file.path(); }
    // Empty while the configured file is in use; otherwise the sentence for the message bar saying
    // that this workstation works on its local file.
    const QString& fallbackNotice() const { return m_file.fallbackNotice(); }

    QCoro::Task<> savePatient(Patient patient);
    QCoro::Task<> savePatients(QList<Patient> patients);
    QCoro::Task<> syncPatientsBatch(QStringList idsToDelete, QList<Patient> patientsToStore);
    QCoro::Task<> deletePatient(QString id);
    // Moves the file to the place the setting names (a file there already is used as it is) and reopens.
    QCoro::Task<> changeDbPath(QString pathSetting);

    // One tick of the watch: reloads when another workstation changed the file.
    QCoro::Task<> pollNow();

    static QString normalizeName(const QString& name);
    // The first patient whose id is exactly this one (no scan: the table may hold 100k).
    const Patient* findById(const QString& id) const { return m_index->findById(id); }
    std::optional<Patient> findMatch(const Patient& query) const;
    std::optional<Patient> findExactMatch(const QString& firstName, const QString& lastName,
                                          const QString& dob) const;
    QList<Patient> findPartialMatches(const QString& firstName, const QString& lastName,
                                      const QString& dob) const;
    bool isPatientUpToDate(const Patient& candidate) const;

Q_SIGNALS:
    // After every reload.
    void changed();
    void fallbackNoticeChanged(const QString& notice);
    // The first init() has ended.
    void loaded();

private:
    QCoro::Task<> openDb(QString pathSetting);
    QCoro::Task<> loadPatients();
    QCoro::Task<> reloadAfterForeignChange();
    void requireOpen() const;
    // Frees the replaced tables nobody holds any longer, on the worker: a large one takes longer
    // than a frame.
    void releaseRetired();

    const Logger m_log;
    SharedSqliteFile m_file;
    bool m_loaded = false; // the first init() has ended
    // The list and its match index, replaced together on every reload.
    std::shared_ptr<const PatientIndex> m_index;
    // Replaced tables a screen's listing may still hold, and the look whether they are free now.
    std::vector<std::shared_ptr<const PatientIndex>> m_retired;
    QTimer m_retiredCheck;
};

} // namespace vexo::core
