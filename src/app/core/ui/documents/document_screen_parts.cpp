/*
 * Opens the add-patient dialog for a document screen and passes on its result. Notices go to the
 * context's notify with the default duration, or nowhere if none is set.
 */
#include "core/ui/document_screen_parts.h"

namespace vexo::core::ui {

QCoro::Task<std::optional<Patient>> storeDocumentPatient(const DocumentActionContext& context,
                                                         AddPatientRequest request) {
    return showAddPatientDialog(
        context.screen, context.dialogs, *context.patients, std::move(request),
        [notify = context.notify](const QString& text, MessageBar::Kind kind) {
            if (notify)
                notify(text, kind, MessageBar::kDefaultDurationMs);
        },
        context.patientLog);
}

} // namespace vexo::core::ui
