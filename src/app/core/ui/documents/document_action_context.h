#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/database/patient.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/fhir/fhir_patient.h"
#include "core/logger.h"
#include "core/ui/fhir/patient_resolve_dialog.h"
#include "core/ui/shell/message_bar.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
class PatientDbController;
class PatientIndex;
} // namespace vexo::core
namespace vexo::fhir {
class FhirSession;
}
namespace vexo::platform {
class DialogService;
}

namespace vexo::core::ui::documents {

// What the document runs of the organizer and the mail inbox need of the screen that starts them. A
// run ends quietly once the screen is gone; its dialogs go through the dialog service, so tests answer
// them by id.
struct DocumentActionContext {
    explicit DocumentActionContext(Logger patientLog)
        : patientLog(std::move(patientLog)) {}

    QPointer<QWidget> screen;
    platform::DialogService* dialogs = nullptr;
    vexo::fhir::FhirSession* fhir = nullptr;
    PatientDbController* patients = nullptr;
    CoreSettingsController* settings = nullptr;
    // Where storing a document's patient in the local table is logged.
    Logger patientLog;
    std::function<void(const QString& text, shell::MessageBar::Kind kind, int durationMs)> notify;
    // Set by a screen without a log panel of its own: shows an error with a link into the module's log.
    std::function<void(const QString& text)> tellErrorWithLog;
    // Shows a busy note with the text; the returned call closes it.
    std::function<std::function<void()>(const QString& text)> showBusy;
    // The runs of the screen that go one at a time. The context's copies share them; another screen's
    // context has its own, so a run held up on one screen never keeps another screen's from starting.
    struct Running {
        bool assigning = false;
        bool assignAgain = false; // a listing came while assigning ran
        bool deleting = false;
    };
    std::shared_ptr<Running> running = std::make_shared<Running>();

    bool shown() const { return !screen.isNull(); }

    // The practice-system patient when the search found none or several ("patientResolveDialog"); none
    // when cancelled.
    QCoro::Task<std::optional<vexo::fhir::FhirLookupPatient>>
    resolvePatient(fhir::PatientResolveRequest request) const;
    // The GDT patient id for a file without one ("gdtIdDialog"); none when cancelled.
    QCoro::Task<std::optional<QString>> askPatientId(QString displayName, QString patientLine) const;

    // The outcome of one file's FHIR hand-over, on the screen.
    void tellFhirOutcome(const QString& displayName, bool sent) const;

    // The two ends of a run's practice-system search. Before it: the log line and the busy note (the
    // returned call closes the note). After it: the only hit, else the patient chosen in the resolve
    // dialog (titled after none or several hits, prefilled from the file); none when cancelled or
    // when the screen went away. Both log under the module, for the user.
    // The GDT patient id of a file: its own, else the one typed in the id dialog, trimmed; none when
    // the dialog was cancelled or left empty.
    QCoro::Task<std::optional<QString>> gdtPatientId(QString displayName, QString lastName, QString firstName,
                                                     QString patientId) const;
    std::function<void()> announceSearch(const Logger& log, const QString& user, const QString& lastName,
                                         const QString& firstName, const QString& dob) const;
    QCoro::Task<std::optional<vexo::fhir::FhirPatient>>
    choosePatient(Logger log, QString user, QList<vexo::fhir::FhirPatient> hits,
                  fhir::PatientResolveRequest request) const;
    // The message, while the screen is shown.
    void tell(const QString& text, shell::MessageBar::Kind kind,
              int durationMs = shell::MessageBar::kDefaultDurationMs) const;
    // The real dialogs over the screen.
    static DocumentActionContext forScreen(QWidget* screen, platform::DialogService* dialogs,
                                           vexo::fhir::FhirSession* fhir, PatientDbController* patients,
                                           Logger patientLog, CoreSettingsController* settings = nullptr);
};

// The local patient of a file: by its id, else by the exact names and birth date.
std::optional<Patient> localDocumentPatient(const PatientDbController& patients, const QString& patientId,
                                            const QString& firstName, const QString& lastName,
                                            const QString& dob);
// The same from the match index of a patient snapshot, on the file worker.
std::optional<Patient> localDocumentPatient(const PatientIndex& patients, const QString& patientId,
                                            const QString& firstName, const QString& lastName,
                                            const QString& dob);

} // namespace vexo::core::ui::documents
