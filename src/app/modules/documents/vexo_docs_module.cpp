#include "modules/documents/vexo_docs_module.h"

#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_screen.h"

namespace vexo::documents {

VexoDocsModule::VexoDocsModule(VexoDocsController& controller, QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_folders(controller) {
    connect(&m_controller, &VexoDocsController::changed, this, &AppModule::stateChanged);
}

core::AppModule::Screen VexoDocsModule::createScreen(const core::AppContext& context, QWidget* parent) {
    auto* screen = new VexoDocsScreen(context, m_controller, parent);
    return {screen, screen};
}
} // namespace vexo::documents
