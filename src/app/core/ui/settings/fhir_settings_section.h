#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "core/logger.h"
#include "platform/coro.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vexo::platform {
class DialogService;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::core {
class CoreSettingsController;
} // namespace vexo::core
namespace vexo::core::ui::shell {
class MessageBar;
} // namespace vexo::core::ui::shell

namespace vexo::core::ui::settings {

class CoalescedSettingsWriter;

// "T2med FHIR-Einstellungen": the direct export switch, the launch and base addresses, the client
// secret, the connection test and the device pairing.
class FhirSettingsSection : public QWidget {
    Q_OBJECT
public:
    FhirSettingsSection(CoreSettingsController& settings, CoalescedSettingsWriter& writer,
                        vexo::fhir::FhirSession* session, platform::DialogService& dialogs,
                        std::shared_ptr<platform::UrlLauncher> urls, shell::MessageBar& messages,
                        QWidget* parent, Logger log);

    void refresh();
    QCoro::Task<> testConnection();
    QCoro::Task<> startPairing();
    // True while a pairing waits for the practice system's answer; only one at a time.
    static bool isPairingRunning();

private:
    const Logger m_log;
    const Logger m_systemLog; // a failed save of the switch
    CoreSettingsController& m_settings;
    CoalescedSettingsWriter& m_writer;
    vexo::fhir::FhirSession* m_session;
    platform::DialogService& m_dialogs;
    std::shared_ptr<platform::UrlLauncher> m_urls;
    QPointer<shell::MessageBar> m_messages;
    QCheckBox* m_enabled;
    QPushButton* m_pair;
};

} // namespace vexo::core::ui::settings
