#pragma once

#include <QDialog>

#include "core/app_context.h"

class QFormLayout;
class QLabel;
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

    // "Speichern": saves in the background and closes; an interval out of range is refused with a
    // message and the dialog stays open.
    void save();
    // The interval text as seconds: a whole number (one beyond the int range as its nearest end), else 60.
    static int intervalSeconds(const QString& text);

private:
    QLineEdit* addFolder(QFormLayout* form, const QString& label, const QString& objectName,
                         const QString& value);

    VarodozedController& m_controller;
    core::AppContext m_context;
    QLineEdit* m_inputCtrl = nullptr;
    QLineEdit* m_outputCtrl = nullptr;
    QLineEdit* m_intervalCtrl = nullptr;
    QLabel* m_intervalError = nullptr;
};

} // namespace vexo::phone::ui
