#include "modules/mail/vexo_mail_module.h"

#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"

namespace vexo::mail {

VexoMailModule::VexoMailModule(VexoMailController& controller, QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_folders(controller) {
    connect(&m_controller, &VexoMailController::changed, this, &AppModule::stateChanged);
}

core::AppModule::Screen VexoMailModule::createScreen(const core::AppContext& context, QWidget* parent) {
    auto* screen = new ui::VexoMailScreen(context, m_controller, nullptr, parent);
    return {screen, screen};
}
} // namespace vexo::mail
