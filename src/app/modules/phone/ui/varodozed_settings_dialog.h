#pragma once

#include <QDialog>

#include "core/app_context.h"

class QFormLayout;
class QLineEdit;

namespace vexo::phone {
class VarodozedController;
}

namespace vexo::phone::ui {

// "Varodozed Einstellungen": the audio and transcript folders, the refresh interval and the module's log.
class VarodozedSettingsDialog : public QDialog {
    Q_OBJECT
public:
    VarodozedSettingsDialog(VarodozedController& controller, const core::AppContext& context,
                            QWidget* parent = nullptr);

    // "Speichern": saves in the background and closes.
    void save();
    // The interval text as seconds: a whole number (held to 1 s .. 1 day), else 60.
    static int intervalSeconds(const QString& text);

private:
    QLineEdit* addFolder(QFormLayout* form, const QString& label, const QString& objectName,
                         const QString& value);

    VarodozedController& m_controller;
    core::AppContext m_context;
    QLineEdit* m_inputCtrl = nullptr;
    QLineEdit* m_outputCtrl = nullptr;
    QLineEdit* m_intervalCtrl = nullptr;
};

} // namespace vexo::phone::ui
