/*
 * Opens the add-patient dialog with what the action context holds; context.patients is
 * dereferenced and must be set.
 */
#include "core/ui/documents/document_screen_parts.h"

namespace vexo::core::ui::documents {

QCoro::Task<std::optional<Patient>> storeDocumentPatient(const DocumentActionContext& context,
                                                         patients::AddPatientRequest request) {
    return patients::showAddPatientDialog(
        context.screen, context.dialogs, *context.patients, std::move(request),
        [notify = context.notify](const QString& text, shell::MessageBar::Kind kind) {
            // The callback holds its own copy of notify; when none is set, the dialog's messages
            // are dropped.
            if (notify)
                notify(text, kind, shell::MessageBar::kDefaultDurationMs);
        },
        context.patientLog);
}

} // namespace vexo::core::ui::documents
