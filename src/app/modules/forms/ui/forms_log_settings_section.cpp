/*
 * Shows a single button and passes its click on as logsRequested(), leaving it to whoever connects
 * to that signal to open the log; the widget keeps no state.
 */
#include "modules/forms/ui/forms_log_settings_section.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "modules/forms/ui/forms_dialog_parts.h"

namespace vexo::forms::ui {

FormsLogSettingsSection::FormsLogSettingsSection(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    QPushButton* logs =
        button(QStringLiteral("Vexoforms Logs anzeigen"), QStringLiteral("showFormsLogsButton"));
    connect(logs, &QPushButton::clicked, this, &FormsLogSettingsSection::logsRequested);
    layout->addWidget(logs);
}

} // namespace vexo::forms::ui
