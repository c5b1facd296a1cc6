#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "core/fhir/fhir_lookup_patient.h"
#include "core/logger.h"
#include "platform/coro.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vexo::fhir {
class FhirSession;
class T2medFhirService;
} // namespace vexo::fhir

namespace vexo::core::ui::fhir {

// The practice-system types these dialogs show.
using vexo::fhir::FhirLookupPatient;
using vexo::fhir::FhirSession;
using vexo::fhir::T2medFhirService;

// What the caller found and what it knows about the local patient; the titles are the caller's choice.
struct PatientResolveRequest {
    QString birthDate;
    QString given;
    QList<FhirLookupPatient> candidates;
    QString family;
    QString patientNumber;
    QString title;
    // Why the caller's search failed (practice system unreachable, refused, ...); empty when it ran.
    QString searchFailure;
};

// The title of the resolve dialog after a caller's search: a failed search is not "no such patient".
QString resolveTitle(qsizetype hits, const QString& searchFailure);

// Lets the user settle which practice-system patient a local item belongs to: pick a candidate, search
// again with what was typed, or take a typed patient number. All traffic goes through one lookup client
// over the given session, which must outlive the dialog.
class PatientResolveDialog : public QDialog {
    Q_OBJECT
public:
    PatientResolveDialog(FhirSession& session, PatientResolveRequest request, QWidget* parent = nullptr);
    ~PatientResolveDialog() override;

    // Set once the dialog was accepted.
    const std::optional<FhirLookupPatient>& result() const { return m_result; }

    // The search of the "In T2med suchen" button; awaitable so that callers and tests can follow it.
    QCoro::Task<> search();
    // The texts of the candidate lines as shown.
    QStringList candidateLines() const;
    QString notice() const { return m_notice; }
    bool isSearching() const { return m_searching; }

    // A candidate's line text: name, birth date when known, and its patient number or resource id.
    static QString candidateLine(const FhirLookupPatient& patient, const QHash<QString, QString>& numbers);

signals:
    // After a patient-number fetch has ended (numbers found or not, finished or superseded).
    void patientNumbersFetched();

private:
    QCoro::Task<> fetchPatientNumbers(QList<FhirLookupPatient> candidates);
    QCoro::Task<> useManualEntry();
    void pick(const FhirLookupPatient& patient);
    FhirLookupPatient typedRecord() const;
    void redraw();

    const core::Logger m_log; // the session's
    std::shared_ptr<T2medFhirService> m_service;
    QLineEdit* m_family = nullptr;
    QLineEdit* m_given = nullptr;
    QLineEdit* m_birthDate = nullptr;
    QLineEdit* m_number = nullptr;
    QPushButton* m_searchButton = nullptr;
    QPushButton* m_manualButton = nullptr;
    QLabel* m_noticeLabel = nullptr;
    QLabel* m_candidatesHeading = nullptr;
    QWidget* m_candidateBox = nullptr;
    QVBoxLayout* m_candidateLayout = nullptr;

    bool m_searching = false;
    QString m_notice;
    bool m_noticeIsFailure = false; // the notice says a search failed: shown in the error colour
    QList<FhirLookupPatient> m_candidates;
    std::optional<FhirLookupPatient> m_selected;
    QHash<QString, QString> m_numbers; // resource id -> patient number
    // A new search supersedes the number fetch of the previous one.
    quint64 m_generation = 0;
    std::optional<FhirLookupPatient> m_result;
};

// Opens the dialog modally over `context` and completes when it closes: the chosen or typed patient, or
// none when the user cancelled.
QCoro::Task<std::optional<FhirLookupPatient>>
showFhirPatientResolveDialog(QWidget* context, FhirSession& session, PatientResolveRequest request);

} // namespace vexo::core::ui::fhir
