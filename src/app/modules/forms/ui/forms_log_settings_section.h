#pragma once

#include <QWidget>

namespace vexo::forms::ui {

// "Protokoll / Fehleranalyse": the way to the module's log.
class FormsLogSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit FormsLogSettingsSection(QWidget* parent = nullptr);

Q_SIGNALS:
    // "Vexoforms Logs anzeigen".
    void logsRequested();
};

} // namespace vexo::forms::ui
