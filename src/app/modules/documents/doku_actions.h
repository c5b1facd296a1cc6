#pragma once

#include "core/ui/documents/controller_documents.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/documents/document_run.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "core/database/patient.h"
#include "platform/coro.h"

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
using DokuActionContext = core::ui::documents::DocumentActionContext;

// The organizer's user-level actions on a list of documents (a copy of the selection), and the active
// inbox as the shared document runs see it: its documents with their sidecars, whose .meta carries the
// assigned patient. onDone is called per document (hand-overs) or once (move, delete) while the screen
// is still shown.
class DokuActions : public core::ui::documents::ControllerDocuments<VexoDocsController> {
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
    // user agreed. Each document is looked at once while it stays listed; one run at a time per screen.
    static QCoro::Task<> checkForPatientMatches(DokuActionContext context, VexoDocsController& controller,
                                                QString user);

    // The local patient of a document: by its patient id, else by name and birth date.
    static std::optional<core::Patient> localPatient(const core::PatientDbController& patients,
                                                     const QString& patientId, const QString& firstName,
                                                     const QString& lastName, const QString& dob);

    // The GDT hand-over writes where the core settings say (none: it fails); the FHIR one goes over the
    // session, which the FHIR run has.
    DokuActions(VexoDocsController& controller, core::CoreSettingsController* settings,
                fhir::FhirSession* fhir);

    std::optional<core::ui::documents::DocumentRun::Document> find(const QString& name) const override;
    QCoro::Task<bool> sendGdt(QString name, QString patientId, QString user) override;
    QCoro::Task<bool> sendFhir(QString name, fhir::FhirPatient patient, QString user) override;
    bool keepsPatients() const override { return true; }
    QCoro::Task<bool> assign(QString name, core::Patient patient, QString user) override;
    std::vector<core::ui::documents::DocumentRun::Document> unassigned() const override;
    bool lookAt(const QString& name) override;

private:
    // The run step over the documents of the screen's context.
    static QCoro::Task<> inRun(DokuActionContext context, VexoDocsController& controller,
                               std::function<QCoro::Task<>(core::ui::documents::DocumentRun& run)> step);

    core::CoreSettingsController* m_settings = nullptr;
    fhir::FhirSession* m_fhir = nullptr;
};

} // namespace vexo::documents
