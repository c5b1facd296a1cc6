/*
 * Ties a document screen's actions to its own message bar and takes down its table and list. The
 * constructor fills the action context from the app context's services; the context's notify
 * callback ends in showMessage.
 */
#include "core/ui/documents/document_screen.h"
#include "core/core_logs.h"

#include <QPointer>

#include <utility>

namespace vexo::core::ui::documents {

DocumentScreen::DocumentScreen(const AppContext& context, CoreSettingsController* settings, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_actions(DocumentActionContext::forScreen(this, context.dialogs, context.fhir, context.patientDb,
                                                 context.logOf(kPatientsModule), settings)) {
    // Copies of the callback can outlive the screen; a late notice is then dropped.
    QPointer<DocumentScreen> self(this);
    m_actions.notify = [self](const QString& text, shell::MessageBar::Kind kind, int ms) {
        if (self)
            self->showMessage(text, kind, ms);
    };
}

QString DocumentScreen::userName() const {
    return m_context.userName();
}

void DocumentScreen::showMessage(const QString& text, shell::MessageBar::Kind kind, int ms) {
    m_messages->showMessage(text, kind, ms);
}

void DocumentScreen::dropList() {
    // The member is null before the delete runs, so a second call deletes null, which does
    // nothing.
    delete std::exchange(m_table, nullptr);
    delete std::exchange(m_list, nullptr);
}

void DocumentScreen::clearSelection() {
    m_list->setSelection({});
}

} // namespace vexo::core::ui::documents
