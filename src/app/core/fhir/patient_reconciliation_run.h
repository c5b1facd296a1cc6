#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/database/patient.h"
#include "core/fhir/fhir_read_results.h"
#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::core {
class PatientDbController;
}

namespace vexo::fhir {

class FhirSession;
class T2medFhirTransfer;

// The colour a table row's reconciliation label is drawn in; the screen maps it to its look.
enum class SyncLabelColor { Green, Red, Purple, Teal, Blue, Grey };

// One active practice-system patient of a run: the record stored locally (or that would be), its
// activity in the range and what the run did with it.
struct SyncPreviewRow {
    core::Patient patient;
    FhirEakteCheckResult activity;
    QString label;
    SyncLabelColor color = SyncLabelColor::Grey;
};

// What the user chose when the run started.
struct ReconciliationInputs {
    QString startText;
    QString endText;
    QString limitText;
    int workerCount = 2;
    bool dryRun = false;
};

struct ReconciliationStats {
    int pagesLoaded = 0;
    std::optional<qint64> serverTotal;
    int loadedCount = 0;
    qint64 listFetchMs = 0;
    std::optional<QString> listError;
    int toCheckCount = 0;
    int examinedCount = 0;
    int activeCount = 0;
    int noEntriesCount = 0;
    int errorCount = 0;
    qint64 checkMsSum = 0;
    qint64 totalMs = 0;
    int newCount = 0;
    int updatedCount = 0;
    int unchangedCount = 0;
    int addedToT2medCount = 0;
    int t2medWriteErrorCount = 0;
};

// Brings the local patient table into line with the practice system for every patient with record
// entries in a date range: list pages, one activity check and one detail read per patient on a small
// worker pool, contact write-back where the practice system lacks a phone or e-mail, and one batch
// store at the end. It lives apart from its screen: closing the screen only cancels it, and every
// await checks that the run itself still exists. Failures become counts, log lines and the status,
// never exceptions to the caller.
class PatientReconciliationRun : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 500;
    static constexpr int kMaxLogLines = 300;
    static constexpr int kLoggedFailures = 5;

    // The session and the patient table must outlive the run; `userName` goes into the application log
    // (empty: "System") through log.
    PatientReconciliationRun(FhirSession& session, core::PatientDbController& patients, QString userName,
                             QObject* parent, core::Logger log);
    ~PatientReconciliationRun() override;

    // The first message that keeps a run from starting with these texts, or none.
    static std::optional<QString> rangeError(const QString& startText, const QString& endText);
    // Runs once to its end; does nothing while a run is under way. The range must have passed
    // rangeError and a productive run must have been confirmed.
    QCoro::Task<> run(ReconciliationInputs inputs);
    // Lets the list loading and the workers stop at their next test; what was collected is still stored.
    void cancel();
    // As cancel, but no status is set any more (the screen is gone).
    void detachFromScreen();

    bool isRunning() const { return m_running; }
    bool hasRun() const { return m_hasRun; }
    bool cancelRequested() const { return m_cancelRequested; }
    const QString& status() const { return m_status; }
    const QString& abortReason() const { return m_abortReason; }
    const ReconciliationStats& stats() const { return m_stats; }
    const QList<SyncPreviewRow>& rows() const { return m_rows; }
    const QStringList& logLines() const { return m_logLines; }

    // The text report of the latest run, with the current inputs.
    QString buildTextReport(const ReconciliationInputs& current) const;
    QString estimateFor20k() const;
    static QString formatDuration(qint64 ms);
    // The confirmation text a productive run asks with.
    static QString confirmationText(const QString& startText, const QString& endText, int limit);
    static int parseLimit(const QString& text);

    static bool isFatalAuthOrLimitStatus(int statusCode, const std::optional<QString>& error);
    static std::optional<QDate> parseUserDate(const QString& text);
    static QString formatIsoDate(const QDate& date);
    static QString formatGermanDate(const QDate& date);
    static QString formatDisplayDate(const std::optional<QString>& text);
    static QDate fourQuartersStart(const QDate& date);
    static QDate fiveQuartersStart(const QDate& date);

signals:
    // Status, counters, rows or flags changed.
    void changed();
    // A run has ended (finished, cancelled or aborted).
    void finished();

private:
    struct Upsert {
        core::Patient patient;
        std::optional<core::Patient> base; // the local row it replaces, as the run found it
    };
    struct Work;

    QCoro::Task<> examine(std::shared_ptr<Work> work, QString id);
    QCoro::Task<> runPool(std::shared_ptr<Work> work, QStringList ids, int concurrency);
    QCoro::Task<> store(std::shared_ptr<Work> work);
    void resetStats();
    void addLog(const QString& message);
    void setStatus(const QString& status);
    bool stopping() const { return m_cancelRequested || m_stopRequested; }
    void stopFatal(int statusCode, const std::optional<QString>& error);
    void countExamined(qint64 ms);
    void progress();

    const core::Logger m_log;
    FhirSession& m_session;
    core::PatientDbController& m_patients;
    QString m_userName;

    bool m_running = false;
    bool m_cancelRequested = false;
    bool m_stopRequested = false;
    bool m_screenGone = false;
    bool m_hasRun = false;
    QString m_status = QStringLiteral("Bereit für den Abgleich mit T2med.");
    QString m_abortReason;
    ReconciliationStats m_stats;
    QList<SyncPreviewRow> m_rows;
    QStringList m_logLines;
};

} // namespace vexo::fhir
