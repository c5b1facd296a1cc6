#pragma once

#include <QList>

#include "core/app_module.h"
#include "modules/Vexoforms/vexoforms_controller.h"
#include "modules/Vexoforms/vexoforms_module.h"
#include "modules/emaildownload/vexo_mail_controller.h"
#include "modules/emaildownload/vexo_mail_module.h"
#include "modules/varodozed/varodozed_controller.h"
#include "modules/varodozed/varodozed_module.h"
#include "modules/vivevurududer/vexo_docs_controller.h"
#include "modules/vivevurududer/vexo_docs_module.h"

namespace vexo::test {

// A phone controller whose transcripts a test sets directly.
class TestPhone : public varodozed::VarodozedController {
public:
    using VarodozedController::setTranscripts;
    using VarodozedController::VarodozedController;
};

// The four real module controllers (not initialised) and their modules, in the tabs' order.
struct TestModules {
    TestModules(const platform::AppPaths& paths, core::SecretStore& secrets)
        : forms(paths)
        , phone(paths)
        , docs(paths)
        , mail(paths, secrets) {}

    QList<core::AppModule*> list() { return {&phoneModule, &mailModule, &docsModule, &formsModule}; }

    forms::VexoformsController forms;
    TestPhone phone;
    docs::VexoDocsController docs;
    mail::VexoMailController mail;
    varodozed::VarodozedModule phoneModule{phone};
    mail::VexoMailModule mailModule{mail};
    docs::VexoDocsModule docsModule{docs};
    forms::VexoformsModule formsModule{forms};
};

} // namespace vexo::test
