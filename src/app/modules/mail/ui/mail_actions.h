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
#include "modules/mail/email_file.h"
#include "platform/coro.h"

namespace vexo::platform {
class DialogService;
}
namespace vexo::core {
class PatientDbController;
}
namespace vexo::fhir {
class FhirSession;
}

namespace vexo::mail {
class VexoMailController;
}

namespace vexo::mail::ui {

// What the runs need of the screen that starts them (the documents' shared context).
using MailActionContext = core::ui::DocumentActionContext;

// The inbox screen's runs over a list of file names (a copy of the selection, or one row's name).
// onDone is called per file handed over (hand-overs) or once at the end (archive, delete) while the
// screen is still shown.
class MailActions {
public:
    using Done = std::function<void(const QString& name)>;

    static QCoro::Task<> archive(MailActionContext context, VexoMailController& controller, QString user,
                                 QStringList names, Done onDone);
    static QCoro::Task<> remove(MailActionContext context, VexoMailController& controller, QString user,
                                QStringList names, Done onDone);
    static QCoro::Task<> exportToGdt(MailActionContext context, VexoMailController& controller, QString user,
                                     QStringList names, Done onDone);
    static QCoro::Task<> exportToFhir(MailActionContext context, VexoMailController& controller, QString user,
                                      QStringList names, Done onDone);

    // The first listed file of that name.
    static std::optional<EmailFile> listedFile(const VexoMailController& controller, const QString& name);
    // The stored patient of a file: by its patient id, else by names and birth date.
    static std::optional<core::Patient> localPatient(const core::PatientDbController& patients,
                                                     const QString& patientId, const QString& firstName,
                                                     const QString& lastName, const QString& dob);
};

} // namespace vexo::mail::ui
