#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "platform/coro.h"

class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::forms::tablet {
struct TabletDevice;
}

namespace vexo::forms {
class VexoformsController;
}

namespace vexo::platform {
class DialogService;
}

namespace vexo::forms::ui {

// The screen of the forms module: the patient of the current request, the controller's status text
// and the templates; a chosen template starts a form job. Keeps no state of its own and is redrawn
// whenever the controller changes.
class FormsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kLocal = "LOCAL";

    FormsScreen(VexoformsController& controller, platform::DialogService& dialogs, QWidget* parent = nullptr);

    // The target choice for a template and then the form job; does not wait for the job.
    QCoro::Task<> startForm(QString key);

    // The patient line for the controller's current request.
    static QString patientLine(const VexoformsController& controller);

Q_SIGNALS:
    // The gear button: the forms settings dialog is opened by whoever listens.
    void settingsRequested();

private:
    void redraw();

    VexoformsController& m_controller;
    platform::DialogService& m_dialogs;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QStackedWidget* m_faces = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_patient = nullptr;
    QLabel* m_testHint = nullptr;
    QListWidget* m_templates = nullptr;
    core::ui::shell::MessageBar* m_messages = nullptr;
};

// The dialog "Ziel auswählen" ("targetChoiceDialog"): one button per remote tablet and "Lokal am PC
// öffnen"; a tablet id, kLocal, or nothing when cancelled.
QCoro::Task<std::optional<QString>> askWhichTablet(QWidget* parent, QList<tablet::TabletDevice> remote);

} // namespace vexo::forms::ui
