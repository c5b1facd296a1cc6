#pragma once

#include <QList>

#include "core/app_module.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_module.h"
#include "modules/forms/vexoforms_controller.h"
#include "modules/forms/vexoforms_module.h"
#include "modules/mail/vexo_mail_controller.h"
#include "modules/mail/vexo_mail_module.h"
#include "modules/phone/varodozed_controller.h"
#include "modules/phone/varodozed_module.h"

namespace vexo::test {

// A phone controller whose transcripts a test sets directly.
class TestPhone : public phone::VarodozedController {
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
    documents::VexoDocsController docs;
    mail::VexoMailController mail;
    phone::VarodozedModule phoneModule{phone};
    mail::VexoMailModule mailModule{mail};
    documents::VexoDocsModule docsModule{docs};
    forms::VexoformsModule formsModule{forms};
};

} // namespace vexo::test
