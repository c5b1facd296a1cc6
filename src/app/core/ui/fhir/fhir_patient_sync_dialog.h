#pragma once

#include <QDate>
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

#include "core/fhir/patient_reconciliation_run.h"
#include "platform/coro.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

namespace vexo::core {
class PatientDbController;
}
namespace vexo::platform {
class Clock;
class DialogService;
} // namespace vexo::platform

namespace vexo::fhir {
class FhirSession;
} // namespace vexo::fhir

namespace vexo::core::ui::fhir {

// The practice-system types these dialogs show.
using vexo::fhir::FhirEakteCheckResult;
using vexo::fhir::FhirSession;
using vexo::fhir::PatientReconciliationRun;
using vexo::fhir::ReconciliationInputs;

// The screen of the bulk patient reconciliation: range, limit, speed and preview choice, start and
// cancel, live status and summary, the table of active patients and a report for the clipboard. The run
// itself is a separate object: closing the dialog only cancels it, and it finishes on its own.
class FhirPatientSyncDialog : public QDialog {
    Q_OBJECT
public:
    FhirPatientSyncDialog(FhirSession& session, core::PatientDbController& patients, QString userName,
                          platform::DialogService& dialogs, std::shared_ptr<const platform::Clock> clock,
                          QWidget* parent, core::Logger log);
    ~FhirPatientSyncDialog() override;

    // The start button: checks the range, asks before a productive run, then runs to the end.
    QCoro::Task<> startRun();
    ReconciliationInputs inputs() const;
    PatientReconciliationRun& run() { return *m_run; }

    static QString activityText(const FhirEakteCheckResult& activity);
    static QString contactText(const core::Patient& patient);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QDate today() const;
    QCoro::Task<> pickDate(QLineEdit* field);
    // "Datum wählen" ("syncDatePicker"), opened on `shown`: the chosen day, none when cancelled.
    QCoro::Task<std::optional<QDate>> openDatePicker(QDate shown);
    void copyReport();
    void redraw();
    void redrawTable();

    platform::DialogService& m_dialogs;
    std::shared_ptr<const platform::Clock> m_clock;
    const core::Logger m_log;
    QPointer<PatientReconciliationRun> m_run;
    bool m_dryRun = false;
    bool m_asking = false;
    qsizetype m_shownRows = 0;

    QLineEdit* m_limit = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_end = nullptr;
    QPushButton* m_startPick = nullptr;
    QPushButton* m_endPick = nullptr;
    QComboBox* m_speed = nullptr;
    QPushButton* m_fourQuarters = nullptr;
    QPushButton* m_fiveQuarters = nullptr;
    QPushButton* m_dryRunChip = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_summary = nullptr;
    QLabel* m_summaryCounts = nullptr;
    QLabel* m_summaryResults = nullptr;
    QLabel* m_summaryListError = nullptr;
    QLabel* m_summaryTiming = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_empty = nullptr;
};

// Opens the dialog modally over `context` and completes when it closes.
QCoro::Task<> showFhirPatientSyncDialog(QWidget* context, FhirSession& session,
                                        core::PatientDbController& patients, QString userName,
                                        platform::DialogService& dialogs,
                                        std::shared_ptr<const platform::Clock> clock, core::Logger log);

} // namespace vexo::core::ui::fhir
