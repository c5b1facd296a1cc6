#include "modules/documents/vexo_docs_module.h"

#include "core/module_services.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_screen.h"

namespace vexo::documents {

VexoDocsModule::VexoDocsModule(VexoDocsController& controller, QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_folders(controller) {
    // No state of the shell's (attention, a running request) follows the documents: a re-list every few
    // seconds does not make the shell lay out its tabs again.
}

VexoDocsModule* VexoDocsModule::create(const core::ModuleServices& services, VexoDocsController* controller) {
    if (!controller)
        controller = new VexoDocsController(services.paths, services.files, services.clock, services.mounts,
                                            services.log.forModule(QStringLiteral("VexoDocs")),
                                            *services.urls, *services.processRunner, services.owner);
    return new VexoDocsModule(*controller, services.owner);
}

QCoro::Task<> VexoDocsModule::initialize() {
    QCoro::Task<> starting = m_controller.initialize();
    co_await std::move(starting);
}

core::AppModule::Screen VexoDocsModule::createScreen(const core::AppContext& context, QWidget* parent) {
    auto* screen = new VexoDocsScreen(context, m_controller, parent);
    return {screen, screen};
}
} // namespace vexo::documents
