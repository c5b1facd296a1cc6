#pragma once

namespace vexo::platform {
class DialogService;
class MethodChannel;
class Preferences;
} // namespace vexo::platform

namespace vexo::forms {
class VexoformsController;
}
namespace vexo::varodozed {
class VarodozedController;
}
namespace vexo::docs {
class VexoDocsController;
}
namespace vexo::mail {
class VexoMailController;
}

namespace vexo::core {

class CoreSettingsController;
class PatientDbController;
class ProtectedSettings;
class UserDbController;

// What the root state offers every screen: the controllers it owns for the life of the program
// and the shared services. Screens follow a controller through its changed() signal.
struct AppContext {
    PatientDbController* patientDb = nullptr;
    UserDbController* userDb = nullptr;
    CoreSettingsController* coreSettings = nullptr;
    forms::VexoformsController* vexoforms = nullptr;
    varodozed::VarodozedController* varodozed = nullptr;
    docs::VexoDocsController* docs = nullptr;
    mail::VexoMailController* mail = nullptr;
    ProtectedSettings* protectedSettings = nullptr;
    platform::Preferences* preferences = nullptr;
    platform::DialogService* dialogs = nullptr;
    platform::MethodChannel* sandbox = nullptr; // the host keeps access to chosen folders
};

} // namespace vexo::core
