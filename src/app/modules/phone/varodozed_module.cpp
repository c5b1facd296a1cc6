#include "modules/phone/varodozed_module.h"

#include "modules/phone/ui/varodozed_ui.h"
#include "modules/phone/varodozed_controller.h"

namespace vexo::phone {

VarodozedModule::VarodozedModule(VarodozedController& controller, QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_folders(controller) {
    connect(&m_controller, &VarodozedController::changed, this, &AppModule::stateChanged);
}

core::AppModule::Screen VarodozedModule::createScreen(const core::AppContext& context, QWidget* parent) {
    return {new ui::VarodozedUI(m_controller, context, {}, parent), nullptr};
}

bool VarodozedModule::needsAttention(const QString& username) const {
    return m_controller.hasUnreadAssigned(username);
}
} // namespace vexo::phone
