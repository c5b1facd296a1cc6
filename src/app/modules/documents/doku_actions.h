#pragma once

#include "core/ui/document_action_context.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/database/patient.h"
#include "core/fhir/fhir_lookup_patient.h"
#include "core/ui/fhir/patient_resolve_dialog.h"
#include "core/ui/message_bar.h"
#include "platform/coro.h"

namespace vexo::platform {
class DialogService;
}
namespace vexo::core {
class PatientDbController;
class CoreSettingsController;
} // namespace vexo::core
namespace vexo::fhir {
class FhirSession;
}

namespace vexo::documents {

class VexoDocsController;

// What the runs need of the screen that starts them (the documents' shared context).
using DokuActionContext = core::ui::DocumentActionContext;

// The organizer's user-level actions on a list of documents (a copy of the selection). onDone is
// called per document (hand-overs) or once (move, delete) while the screen is still shown.
class DokuActions {
public:
    using Done = std::function<void()>;

    static QCoro::Task<> moveFiles(DokuActionContext context, VexoDocsController& controller, QString target,
                                   QString user, QStringList fileNames, Done onDone);
    static QCoro::Task<> deleteFiles(DokuActionContext context, VexoDocsController& controller, QString user,
                                     QStringList fileNames, Done onDone);
    static QCoro::Task<> exportToGdt(DokuActionContext context, VexoDocsController& controller, QString user,
                                     QStringList fileNames, Done onDone);
    static QCoro::Task<> exportToFhir(DokuActionContext context, VexoDocsController& controller, QString user,
                                      QStringList fileNames, Done onDone);
    // Assigns local patients to unassigned documents: exact matches at once, a partial match after the
    // user agreed. Each document is looked at once while it stays listed; one run at a time.
    static QCoro::Task<> checkForPatientMatches(DokuActionContext context, VexoDocsController& controller,
                                                QString user);

    // The local patient of a document: by its patient id, else by name and birth date.
    static std::optional<core::Patient> localPatient(const core::PatientDbController& patients,
                                                     const QString& patientId, const QString& firstName,
                                                     const QString& lastName, const QString& dob);
};

} // namespace vexo::documents
