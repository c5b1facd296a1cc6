/*
 * Connects the phone controller to the application's module interface. The factory builds the
 * module around a given or new controller, initialize then starts that controller, and screens and
 * the attention state draw on it.
 */
#include "modules/phone/varodozed_module.h"

#include "core/module_services.h"
#include "modules/phone/ui/varodozed_screen.h"
#include "modules/phone/varodozed_controller.h"

namespace vexo::phone {

VarodozedModule::VarodozedModule(VarodozedController& controller, platform::UrlLauncher& urls,
                                 QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_urls(urls)
    , m_folders(controller) {
    // Signal to signal: the controller's changes go out as the module's own, for instance when a
    // read mark alters the answer of needsAttention.
    connect(&m_controller, &VarodozedController::changed, this, &AppModule::stateChanged);
}

VarodozedModule* VarodozedModule::create(const core::ModuleServices& services,
                                         VarodozedController* controller) {
    // A controller passed in keeps its own parent; a new one becomes a child of services.owner, as
    // the module does.
    if (!controller)
        controller = new VarodozedController(services.paths, services.files, services.clock,
                                             services.log.forModule(QStringLiteral("Varodozed")),
                                             *services.urls, services.owner);
    auto* module = new VarodozedModule(*controller, *services.urls, services.owner);
    // Kept only for initialize, which hands both to the controller, so they must be set before it
    // runs.
    module->m_patientDb = services.patientDb;
    module->m_coreSettings = services.coreSettings;
    return module;
}

QCoro::Task<> VarodozedModule::initialize() {
    QCoro::Task<> starting = m_controller.initialize(m_patientDb, m_coreSettings);
    co_await std::move(starting);
}

core::AppModule::Screen VarodozedModule::createScreen(const core::AppContext& context, QWidget* parent) {
    return {new ui::VarodozedUI(m_controller, context, m_urls, parent), nullptr};
}

bool VarodozedModule::needsAttention(const QString& username) const {
    return m_controller.hasUnreadAssigned(username);
}
} // namespace vexo::phone
