/*
 * Keeps the patient table in memory as an immutable index and writes changes through to a shared
 * SQLite file. Opening, storing, deleting and foreign changes lead to loadPatients, which reads
 * the whole table on the file's worker, swaps m_index and emits changed(). SQL runs in jobs given
 * to m_file.runDb, while m_index and m_retired are touched outside them. The store methods hold a
 * WriteScope over write, reload and markSeen. Replaced indexes wait in m_retired until nobody else
 * holds them.
 */
#include "core/database/patient_db_controller.h"

#include <sqlite3.h>

#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <QCoro/QCoroSignal>

#include "core/database/database_not_open_error.h"
#include "core/database/patient_match.h"
#include "core/detach.h"
#include "platform/app_error.h"
#include "platform/heap.h"
#include "platform/sqlite_worker.h"
#include "platform/write_refusal.h"

namespace vexo::core {

namespace {

using platform::errorText;
using platform::execSql;

const QString kNotOpen = QStringLiteral("Patienten-Datenbank ist nicht initialisiert.");

void createTable(QSqlDatabase& db) {
    // IF NOT EXISTS keeps this harmless when another workstation creates the table between the
    // look in checkSchema and this statement.
    execSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS patients (id TEXT PRIMARY KEY, firstName TEXT, "
                               "lastName TEXT, dob TEXT, phone TEXT, email TEXT)"));
}

void upgrade(QSqlDatabase& db, const Logger& log) {
    // SQLite has no ADD COLUMN IF NOT EXISTS, so an existing column shows up as an error here. It
    // is only logged, and other errors are treated the same way; checkSchema looks at the actual
    // columns by itself.
    try {
        execSql(db, QStringLiteral("ALTER TABLE patients ADD COLUMN email TEXT DEFAULT ''"));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("Spalte email existiert evtl. schon: ") + errorText(e));
    }
}

// Files written by older versions may lack columns whatever their version number says. Only a file
// that lacks something is written to, so a file in order opens while another workstation writes.
void checkSchema(QSqlDatabase& db, const Logger& log) {
    try {
        QStringList columns;
        {
            // The query has a block of its own so that it is finished before the table is altered.
            // Field 1 of table_info is the column name, lowered because SQLite ignores case in
            // names.
            QSqlQuery info = execSql(db, QStringLiteral("PRAGMA table_info(patients)"));
            while (info.next())
                columns << info.value(1).toString().toLower();
        }
        // table_info returns no rows for a missing table, so an empty list means there is none
        // yet. The list is not read again after createTable, which is why the phone check below
        // tests for empty too: the new table already has that column.
        if (columns.isEmpty())
            createTable(db);
        else if (!columns.contains(QStringLiteral("email")))
            execSql(db, QStringLiteral("ALTER TABLE patients ADD COLUMN email TEXT DEFAULT ''"));
        if (!columns.isEmpty() && !columns.contains(QStringLiteral("phone")))
            execSql(db, QStringLiteral("ALTER TABLE patients ADD COLUMN phone TEXT DEFAULT ''"));
    } catch (const std::exception& e) {
        // A busy file is opened again later; anything else leaves the file usable as it is.
        if (SharedSqliteFile::isBusy(e))
            throw;
        log.warn(QStringLiteral("Fehler bei Schema-Prüfung patients: ") + errorText(e));
    }
}

SharedSqliteFileTraits patientFileTraits(const Logger& log) {
    SharedSqliteFileTraits traits;
    traits.fileName = QString::fromLatin1(PatientDbController::kFileName);
    traits.pathRuleName = QStringLiteral("PatientDb");
    traits.openFailureName = QStringLiteral("Patient-DB");
    traits.moveNoticePrefix = QStringLiteral("Hinweis beim Verschieben der Datenbank: ");
    traits.displayName = QStringLiteral("Patienten-Datenbank");
    traits.userVersion = PatientDbController::kUserVersion;
    traits.onCreate = createTable;
    // The hooks hold their own copy of the logger because they are called after this function has
    // returned.
    traits.onUpgrade = [log](QSqlDatabase& db, int) {
        upgrade(db, log);
    };
    traits.onOpen = [log](QSqlDatabase& db) {
        checkSchema(db, log);
    };
    traits.copyLegacyFile = true;
    return traits;
}

// A statement on the connection's own sqlite3 handle, for the two places that move every value of the
// table (batch store and load): through QSqlQuery each value passes a QVariant and UTF-16, which at
// practice scale more than doubles their time. Worker thread only.
class NativeStatement {
public:
    NativeStatement(QSqlDatabase& db, const char* sql) {
        // Qt wraps the driver's handle in a QVariant. The type name is checked before the cast, so
        // a driver that is not SQLite leaves m_db null and ends in the exception below. The
        // connection keeps ownership of the handle; this class finalizes only its statement.
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3* const*>(handle.constData());
        if (!m_db)
            throw platform::SqlError(QStringLiteral("Die Datenbank ist nicht geöffnet."));
        // The destructor does not run when a constructor throws, but SQLite sets the statement to
        // null on a failed prepare, so nothing is left to finalize.
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            fail();
    }
    ~NativeStatement() { sqlite3_finalize(m_statement); }
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;

    // The bytes must stay alive until the next step has run. A null text is stored as NULL, as
    // QSqlQuery stores it.
    void bind(int index, const QString& text, const QByteArray& utf8) {
        // The index counts from 0 like the callers' arrays, while SQLite counts parameters from 1.
        // An empty text that is not null is stored as '', so the two stay distinct in the table.
        const int rc = text.isNull() ? sqlite3_bind_null(m_statement, index + 1)
                                     : sqlite3_bind_text(m_statement, index + 1, utf8.constData(),
                                                         int(utf8.size()), SQLITE_STATIC);
        if (rc != SQLITE_OK)
            fail();
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // step() has already thrown. Bindings survive a reset, so each parameter must be bound again
    // before the next step.
    void reset() { sqlite3_reset(m_statement); }
    QString text(int column) const {
        // The text has to be fetched before its length: sqlite3_column_text may convert the value
        // to UTF-8, and sqlite3_column_bytes then counts the bytes of that form. NULL comes back
        // as a null QString, which bind() would store as NULL again.
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        if (!value)
            return QString();
        const int bytes = sqlite3_column_bytes(m_statement, column);
        // The empty text without a buffer of its own: a table may hold a million of them.
        return bytes == 0 ? QStringLiteral("") : QString::fromUtf8(value, bytes);
    }

private:
    [[noreturn]] void fail() const {
        // The refusal text is preferred when the extended error code yields one; otherwise
        // SQLite's own message is used. Both are read from the connection, so no other call may
        // run on it between the failure and this point.
        const char* file = sqlite3_db_filename(m_db, "main");
        const QString refusal = platform::sqliteRefusalText(file ? QString::fromUtf8(file) : QString(),
                                                            sqlite3_extended_errcode(m_db));
        throw platform::SqlError(refusal.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(m_db)) : refusal);
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

// Worker thread: one prepared statement for a whole batch.
void upsertAll(QSqlDatabase& db, const QList<Patient>& patients) {
    // REPLACE removes the row with the same id and inserts a new one. All six columns are
    // therefore written, empty ones included, and when a batch holds an id twice the later patient
    // wins.
    NativeStatement upsert(db, "INSERT OR REPLACE INTO patients (id, firstName, lastName, dob, phone, email) "
                               "VALUES (?, ?, ?, ?, ?, ?)");
    for (const Patient& p : patients) {
        const QString* fields[] = {&p.id, &p.firstName, &p.lastName, &p.dob, &p.phone, &p.email};
        // These buffers are declared outside the binding loop because SQLite keeps pointers to
        // them until step() below has run.
        QByteArray utf8[6];
        for (int i = 0; i < 6; ++i) {
            utf8[i] = fields[i]->toUtf8();
            upsert.bind(i, *fields[i], utf8[i]);
        }
        // An INSERT yields no row, so a single step completes it.
        upsert.step();
        upsert.reset();
    }
}

// Texts that many patients share (first names, last names, birth dates) are kept once: the copies
// share one buffer.
class TextPool {
public:
    QString take(QString text) {
        // QString treats null and empty as equal, so pooling them would turn one into the other,
        // depending on which came first.
        if (text.isEmpty())
            return text;
        const auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd())
            return *it;
        m_texts.insert(text);
        return text;
    }

private:
    QSet<QString> m_texts;
};

// Worker thread: the whole table in the order of the list, and its match index (built here, so a large
// table keeps the window responsive).
std::shared_ptr<const PatientIndex> readAll(QSqlDatabase& db) {
    NativeStatement select(db, "SELECT id, firstName, lastName, dob, phone, email FROM patients "
                               "ORDER BY lastName ASC");
    QList<Patient> loaded;
    {
        // The count lets the list be allocated once instead of growing. It is only an estimate,
        // since the table can change before the rows are read. The block finalizes this statement
        // before the long read begins.
        NativeStatement count(db, "SELECT count(*) FROM patients");
        if (count.step())
            loaded.reserve(count.text(0).toLongLong());
    }
    // The pools end with this function; the shared buffers live on through the patients that refer
    // to them.
    TextPool firstNames, lastNames, dobs;
    while (select.step())
        loaded.emplaceBack(Patient{select.text(0), firstNames.take(select.text(1)),
                                   lastNames.take(select.text(2)), dobs.take(select.text(3)), select.text(4),
                                   select.text(5)});
    // A table smaller than reserved (rows deleted meanwhile) gives back the rest.
    if (loaded.capacity() > loaded.size() + loaded.size() / 8)
        loaded.squeeze();
    return std::make_shared<const PatientIndex>(std::move(loaded));
}

} // namespace

// m_log is declared before m_file and is thus ready when the traits and the file take it. m_index
// starts as an empty index, not null, so lookups before the first load simply find nothing.
PatientDbController::PatientDbController(platform::AppPaths paths, Logger log,
                                         SharedSqliteFileTimings timings, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_file(patientFileTraits(m_log), std::move(paths), m_log, timings)
    , m_index(std::make_shared<const PatientIndex>()) {
    // A single shot is enough because releaseRetired starts the timer again while a replaced index
    // is still held.
    m_retiredCheck.setSingleShot(true);
    m_retiredCheck.setInterval(1000);
    connect(&m_retiredCheck, &QTimer::timeout, this, &PatientDbController::releaseRetired);
    connect(&m_file, &SharedSqliteFile::modified, this,
            [this]() { detach(reloadAfterForeignChange(), m_log); });
    connect(&m_file, &SharedSqliteFile::fallbackNoticeChanged, this,
            &PatientDbController::fallbackNoticeChanged);
}

PatientDbController::~PatientDbController() = default;

const QList<Patient>& PatientDbController::patients() const {
    return m_index->patients();
}

QCoro::Task<> PatientDbController::init(QString pathSetting) {
    // The guard runs when the coroutine ends, also when openDb throws. The QPointer covers a
    // controller destroyed while the coroutine was suspended.
    QPointer<PatientDbController> self(this);
    // Whatever happens, whoever waits for the table is let go.
    const auto done = qScopeGuard([self]() {
        if (self && !self->m_loaded) {
            // Set before the signal, so that whoever is resumed by loaded() already sees the new
            // state. Later calls of init() find it set and do not emit again.
            self->m_loaded = true;
            Q_EMIT self->loaded();
        }
    });
    co_await openDb(pathSetting);
}

QCoro::Task<> PatientDbController::whenLoaded() {
    // loaded() is emitted once only, so waiting for it after the fact would never end.
    if (!m_loaded)
        co_await qCoro(this, &PatientDbController::loaded);
}

QCoro::Task<> PatientDbController::openDb(QString pathSetting) {
    // The state is marked as seen after the load and before the watch starts, so the watch begins
    // from what was just read. An exception from open skips the rest, whereas a failed read inside
    // loadPatients does not keep the watch from starting.
    co_await m_file.open(pathSetting);
    co_await loadPatients();
    co_await m_file.markSeen();
    m_file.startWatching();
}

QCoro::Task<> PatientDbController::loadPatients() {
    if (!m_file.isOpen())
        co_return;
    auto job = [](QSqlDatabase& db) {
        return readAll(db);
    };
    try {
        std::shared_ptr<const PatientIndex> loaded = co_await m_file.runDb(job);
        // The old index goes to m_retired instead of being dropped, because freeing a large table
        // here would block this thread. Holders of index() keep reading their own version. The
        // reference from patients() and the pointer from findById() do not count as holders, so
        // they must not be kept across a reload.
        m_retired.push_back(std::exchange(m_index, std::move(loaded)));
    } catch (const std::exception&) {
        // The previous list stays; the next change brings another chance.
        co_return;
    }
    releaseRetired();
    Q_EMIT changed();
}

void PatientDbController::releaseRetired() {
    // Held by nobody else: no other thread can reach it any more, so the worker may free it.
    auto free = std::make_shared<std::vector<std::shared_ptr<const PatientIndex>>>();
    // A use count of 1 means m_retired is the only owner. With counts 2, 1 and 3, the first and
    // third stay in order and the second is handed on for release.
    const auto unheld = std::stable_partition(m_retired.begin(), m_retired.end(),
                                              [](const auto& index) { return index.use_count() > 1; });
    std::move(unheld, m_retired.end(), std::back_inserter(*free));
    m_retired.erase(unheld, m_retired.end());
    if (!m_retired.empty())
        m_retiredCheck.start();
    // With the file closed there is no worker to hand the tables to: the local vector is their
    // last owner and frees them on return.
    if (free->empty() || !m_file.isOpen())
        return;
    // clear() runs inside the job, so the last references are dropped on the worker no matter
    // where the lambda itself is destroyed.
    detach(m_file.runDb([free](QSqlDatabase&) {
        free->clear();
        platform::releaseFreedMemory();
    }),
           m_log);
}

QCoro::Task<> PatientDbController::reloadAfterForeignChange() {
    m_log.info(QStringLiteral("Änderung in der Patienten-Datenbank erkannt. Lade Daten neu..."));
    co_await loadPatients();
}

QCoro::Task<> PatientDbController::pollNow() {
    bool changed = false;
    // A failed check counts as no change: the list stays and a later tick can try again.
    try {
        changed = co_await m_file.checkModified();
    } catch (const std::exception&) {
        changed = false;
    }
    if (changed)
        co_await reloadAfterForeignChange();
}

void PatientDbController::requireOpen() const {
    if (!m_file.isOpen())
        throw DatabaseNotOpenError(kNotOpen);
}

QCoro::Task<> PatientDbController::savePatient(Patient patient) {
    requireOpen();
    // The scope lives in the coroutine frame across all three awaits, so it is still held while
    // the own change is read back and marked as seen.
    SharedSqliteFile::WriteScope scope(m_file);
    auto job = [patient](QSqlDatabase& db) {
        // A single statement is atomic in SQLite by itself, so this needs no transaction of its
        // own.
        upsertAll(db, {patient});
    };
    co_await m_file.runDb(job);
    co_await loadPatients();
    co_await m_file.markSeen();
}

QCoro::Task<> PatientDbController::savePatients(QList<Patient> patients) {
    requireOpen();
    SharedSqliteFile::WriteScope scope(m_file);
    auto job = [patients](QSqlDatabase& db) {
        // One transaction makes the batch all or nothing and spares a commit per patient.
        SharedSqliteFile::writeTransaction(db, [&db, &patients]() { upsertAll(db, patients); });
    };
    co_await m_file.runDb(job);
    co_await loadPatients();
    co_await m_file.markSeen();
}

QCoro::Task<> PatientDbController::syncPatientsBatch(QStringList idsToDelete,
                                                     QList<Patient> patientsToStore) {
    requireOpen();
    // An empty batch returns before the write scope, so it causes neither a write nor a reload.
    if (idsToDelete.isEmpty() && patientsToStore.isEmpty())
        co_return;
    SharedSqliteFile::WriteScope scope(m_file);
    auto job = [idsToDelete, patientsToStore](QSqlDatabase& db) {
        SharedSqliteFile::writeTransaction(db, [&]() {
            QSqlQuery remove(db);
            if (!remove.prepare(QStringLiteral("DELETE FROM patients WHERE id = ?")))
                throw platform::SqlError(remove.lastError().text());
            // Deletes run before the upserts, so an id in both lists ends up stored: deleting "7"
            // and storing a patient "7" leaves the new row. An id that is not in the table removes
            // nothing and is no error.
            for (const QString& id : idsToDelete) {
                remove.bindValue(0, id);
                if (!remove.exec())
                    throw platform::SqlError(remove.lastError().text());
            }
            upsertAll(db, patientsToStore);
        });
    };
    co_await m_file.runDb(job);
    co_await loadPatients();
    co_await m_file.markSeen();
}

QCoro::Task<> PatientDbController::deletePatient(QString id) {
    // Unlike the saving methods, which throw, deleting on a closed database returns quietly.
    if (!m_file.isOpen())
        co_return;
    SharedSqliteFile::WriteScope scope(m_file);
    auto job = [id](QSqlDatabase& db) {
        execSql(db, QStringLiteral("DELETE FROM patients WHERE id = ?"), {id});
    };
    co_await m_file.runDb(job);
    co_await loadPatients();
    co_await m_file.markSeen();
}

QCoro::Task<> PatientDbController::changeDbPath(QString pathSetting) {
    // completeMove comes last, after the file at the new place has been opened; if openDb throws,
    // the move is not completed. When moveTo returns no pending move, only the reopening remains.
    const std::optional<SharedSqliteFile::PendingMove> move = co_await m_file.moveTo(pathSetting);
    co_await openDb(pathSetting);
    if (move)
        co_await m_file.completeMove(*move);
}

QString PatientDbController::normalizeName(const QString& name) {
    return patient_match::normalizeName(name);
}

// This and the searches below read the index in memory without touching the file. The patients are
// returned by value and stay valid after a reload.
std::optional<Patient> PatientDbController::findMatch(const Patient& query) const {
    return m_index->findMatch(query);
}

std::optional<Patient> PatientDbController::findExactMatch(const QString& firstName, const QString& lastName,
                                                           const QString& dob) const {
    return m_index->findExactMatch(firstName, lastName, dob);
}

QList<Patient> PatientDbController::findPartialMatches(const QString& firstName, const QString& lastName,
                                                       const QString& dob) const {
    return m_index->findPartialMatches(firstName, lastName, dob);
}

bool PatientDbController::isPatientUpToDate(const Patient& candidate) const {
    return m_index->isPatientUpToDate(candidate);
}

} // namespace vexo::core
