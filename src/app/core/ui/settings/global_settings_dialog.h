#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QMap>

#include "platform/coro.h"

#include "core/app_context.h"

class QCheckBox;
class QLabel;
class QSlider;
class QWidget;

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::core::ui::settings {

class CoalescedSettingsWriter;
class FhirSettingsSection;
class GdtSettingsSection;
class StorageSettingsSection;

// "Allgemeine Einstellungen": every control writes its core setting; switches save at once, text
// fields through one gathered save shortly after typing stops.
class GlobalSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // urls: where the pairing page and patient links open.
    GlobalSettingsDialog(const AppContext& context, platform::UrlLauncher& urls, QWidget* parent = nullptr);
    ~GlobalSettingsDialog() override;

    // The shared database folder: moves the patient and user databases and the log there (an empty
    // folder means the application-support folder); a failure is shown in the dialog.
    QCoro::Task<> chooseSharedFolder();
    QCoro::Task<> resetSharedFolder();
    // Opens the application log with every module's entries.
    void showLogs();
    // The administrator switch: asks for the administrator password before it unlocks.
    QCoro::Task<> setAdminUnlocked(bool on);
    bool isAdminUnlocked() const { return m_adminUnlocked; }
    QCoro::Task<> checkForUpdates();
    // Writes what the text fields still hold back.
    QCoro::Task<> flushPendingSave();
    shell::MessageBar* messageBar() const { return m_messages; }

private:
    void buildVisibility(QWidget* section);
    void buildUsers(QWidget* section);
    void buildHotkeys(QWidget* section);
    void buildAdmin(QWidget* section);
    void refresh();
    void openPatientManager();

    AppContext m_context;
    const Logger m_log;
    std::shared_ptr<platform::UrlLauncher> m_urls;
    CoalescedSettingsWriter* m_writer;
    shell::MessageBar* m_messages;
    QMap<QString, QCheckBox*> m_moduleSwitches; // by switch word
    QSlider* m_fontSize = nullptr;
    StorageSettingsSection* m_storage = nullptr;
    FhirSettingsSection* m_fhir = nullptr;
    GdtSettingsSection* m_gdt = nullptr;
    QCheckBox* m_adminSwitch = nullptr;
    QWidget* m_adminArea = nullptr;
    bool m_adminUnlocked = false;
};

} // namespace vexo::core::ui::settings
