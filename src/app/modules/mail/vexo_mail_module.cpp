/*
 * Builds the mail controller from the program's services, attaches the document hand-over and the
 * certificate store to it, and gives the shell its screen. create() has to come before
 * initialize(), because only create() sets the core settings that initialize() reads the database
 * path from.
 */
#include "modules/mail/vexo_mail_module.h"

#include "core/core_settings_controller.h"
#include "core/files/document_hand_over.h"
#include "core/module_services.h"
#include "modules/mail/mail_document_hand_over.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/certificate_pins.h"

namespace vexo::mail {

VexoMailModule::VexoMailModule(VexoMailController& controller, platform::UrlLauncher& urls, QObject* parent)
    : AppModule(parent)
    , m_controller(controller)
    , m_urls(urls)
    , m_folders(controller) {
    // No state of the shell's (attention, a running request) follows the inbox: a re-list or a check's
    // progress does not make the shell lay out its tabs again.
}

VexoMailModule::~VexoMailModule() = default;

VexoMailModule* VexoMailModule::create(const core::ModuleServices& services, VexoMailController* controller) {
    // A controller made here belongs to services.owner, not to the module, which keeps only a
    // reference. One passed in gets the same hand-over and certificate store, replacing what it
    // had.
    if (!controller)
        controller = new VexoMailController(services.paths, *services.secrets, services.files, services.clock,
                                            services.log.forModule(QString::fromLatin1(kLogName)),
                                            *services.urls, services.owner);
    auto* module = new VexoMailModule(*controller, *services.urls, services.owner);
    module->m_coreSettings = services.coreSettings;
    module->m_handOver = std::make_unique<MailDocumentHandOver>(
        services.files, *services.coreSettings, services.fhir,
        core::files::DocumentHandOver::archiveFolderFor(services.paths), services.mounts, services.clock);
    // Only a plain pointer is passed; the module keeps ownership, so the controller must not use
    // the hand-over after the module is gone. The same holds for the certificate pins below.
    controller->setHandOver(module->m_handOver.get());
    module->m_certificatePins =
        std::make_unique<platform::CertificatePins>(*services.preferences, QStringLiteral("mail"));
    controller->setCertificatePins(module->m_certificatePins.get());
    return module;
}

QCoro::Task<> VexoMailModule::initialize() {
    // The path is worked out before the first suspension, so the reference to the settings is not
    // used after it.
    const core::CoreSettings& values = m_coreSettings->values();
    const QString dbPath = values.dataFolder(values.email_db_path);
    QCoro::Task<> starting = m_controller.initialize(dbPath);
    co_await std::move(starting);
}

core::AppModule::Screen VexoMailModule::createScreen(const core::AppContext& context, QWidget* parent) {
    auto* screen = new ui::VexoMailScreen(context, m_controller, m_urls, parent);
    // The same object fills both members of Screen.
    return {screen, screen};
}
} // namespace vexo::mail
