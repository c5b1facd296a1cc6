#pragma once

#include <QList>

#include "core/app_module.h"
#include "core/module_services.h"
#include "fakes.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_module.h"
#include "modules/forms/forms_core_settings.h"
#include "modules/forms/vexoforms_controller.h"
#include "modules/forms/vexoforms_module.h"
#include "modules/mail/vexo_mail_controller.h"
#include "modules/mail/vexo_mail_module.h"
#include "modules/phone/varodozed_controller.h"
#include "modules/phone/varodozed_module.h"
#include "mount_tables.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "root/vexooffice_root.h"

namespace vexo::test {

// A phone controller whose transcripts a test sets directly.
class TestPhone : public phone::VarodozedController {
public:
    using VarodozedController::setTranscripts;
    using VarodozedController::VarodozedController;
};

// The four real module controllers (not initialised) and their modules, in the tabs' order; each writes
// under its own name on log's sink.
struct TestModules {
    TestModules(const platform::AppPaths& paths, core::SecretStore& secrets, const core::Logger& log)
        : forms(paths, {}, files, clock, log.forModule(QStringLiteral("Vexoforms")))
        , phone(paths, files, clock, log.forModule(QStringLiteral("Varodozed")), urls)
        , docs(paths, files, clock, mounts, log.forModule(QStringLiteral("VexoDocs")), urls, processes)
        , mail(paths, secrets, files, clock,
               log.forModule(QString::fromLatin1(mail::VexoMailModule::kLogName)), urls) {
        forms.tablets().setServices({nullptr, interfaces, {}});
    }

    QList<core::AppModule*> list() { return {&phoneModule, &mailModule, &docsModule, &formsModule}; }

    // The file worker and clock the module controllers work with.
    std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    // The desktop the modules open files and links with: it only records.
    FakeUrlLauncher urls;
    FakeProcessRunner processes;
    // This computer's interfaces, which the forms screen reads to tell the remote tablets.
    std::shared_ptr<const platform::NetworkInterfaces> interfaces =
        std::make_shared<platform::SystemNetworkInterfaces>();
    // A computer without network shares.
    std::shared_ptr<const gdt::MountTable> mounts = std::make_shared<NoMounts>();
    forms::VexoformsController forms;
    TestPhone phone;
    documents::VexoDocsController docs;
    mail::VexoMailController mail;
    phone::VarodozedModule phoneModule{phone, urls};
    mail::VexoMailModule mailModule{mail, urls};
    documents::VexoDocsModule docsModule{docs};
    forms::VexoformsModule formsModule{forms, processes};
};

// The forms controller as the root makes it, with the tablet callback server off: tests never bind the
// port of a real installation. scriptedRun, when given, takes the place of the form run.
inline forms::VexoformsController* formsWithoutTabletServer(const core::ModuleServices& services,
                                                            forms::FormJobs::Run scriptedRun = {}) {
    auto settings = [real = forms::VexoformsModule::settingsOf(*services.coreSettings)]() {
        forms::FormsCoreSettings values = real();
        values.tabletCallbackPort = 0;
        return values;
    };
    forms::VexoformsController::RequestParts parts = forms::VexoformsModule::requestPartsOf(services);
    if (scriptedRun)
        parts.makeRun = [scriptedRun](forms::FormsCatalog&, forms::tablet::TabletLink&, const core::Logger&) {
            return scriptedRun;
        };
    return new forms::VexoformsController(services.paths, settings, services.files, services.clock,
                                          services.log.forModule(QStringLiteral("Vexoforms")),
                                          std::move(parts), forms::FormsCatalog::kWatchInterval,
                                          services.owner);
}

// The root's real modules in their real order, forms without its tablet server.
inline QList<root::ModuleFactory> rootModulesWithoutTabletServer() {
    QList<root::ModuleFactory> modules = root::standardModules();
    for (root::ModuleFactory& module : modules) {
        if (module.name == QStringLiteral("Vexoforms"))
            module.create = [](const core::ModuleServices& services) -> core::AppModule* {
                return forms::VexoformsModule::create(services, formsWithoutTabletServer(services));
            };
    }
    return modules;
}

} // namespace vexo::test
