#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include "core/app_context.h"
#include "core/logger.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/pdf_form_config.h"
#include "modules/forms/ui/form_choice_dialog.h"
#include "modules/forms/ui/forms_settings_state.h"
#include "platform/coro.h"

class QLabel;

namespace vexo::platform {
class ProcessRunner;
}
namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::forms {
class VexoformsController;
}

namespace vexo::forms::ui {

class FormsGeneralSettingsSection;
class FormsManagementSettingsSection;

// "Erweiterte Einstellungen" of the forms module: holds the sections (general, form management,
// log), the state they edit and its load and writes, and what their buttons start. Edits of
// config.json are collected and written by "Speichern"; the printer settings go to the core
// settings at once.
class FormsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The choice dialogs of export and import.
    using ChoiceRequest = FormChoiceRequest;
    using PrinterSource = std::function<QCoro::Task<QStringList>()>;

    // Loading starts at once; context gives the dialog service and the core settings, processes asks
    // lpstat for the printers.
    FormsSettingsDialog(VexoformsController& controller, const core::AppContext& context,
                        platform::ProcessRunner& processes, core::Logger log, QWidget* parent = nullptr);

    // Tests name the printers; by default lpstat's.
    void setPrinterSource(PrinterSource source);

    bool isLoading() const { return m_loading; }
    const FormsSettingsState& state() const { return m_state; }

    QCoro::Task<> loadConfig();
    // "Speichern": true when written (the dialog then closes).
    QCoro::Task<bool> saveConfig();
    QCoro::Task<> exportConfigurations();
    QCoro::Task<> importConfigurations();
    QCoro::Task<> pairNewTablet();
    // The template editor's save: the form's object replaces its member in config.json at once;
    // the dialog's other unsaved edits stay unsaved. Throws when the write fails.
    QCoro::Task<> saveFromEditor(QString key, PdfFormConfig config);

    // Escape and the window's close button: with unsaved edits only once the user agrees to discard
    // them. "Abbrechen" discards unasked.
    void reject() override;

Q_SIGNALS:
    void loadingFinished();
    // "PDF & Formeln bearbeiten": the template exists; the editor saves through saveFromEditor.
    void templateEditorRequested(const QString& key, const QString& pdfFile,
                                 const vexo::forms::PdfFormConfig& config);

private:
    // A section fills the body of its collapsible heading.
    static void placeSection(QWidget* body, QWidget* section);
    void showLogs();
    QStringList templateKeys() const;
    PdfFormConfig cardConfig(const QString& key) const;
    QCoro::Task<> openEditor(QString key);
    QCoro::Task<> writeMembers(QStringList members);
    // Writes the dialog's whole state (newer heartbeat addresses merged in) and deletes the secrets of
    // tablets no longer listed; throws when the write fails.
    QCoro::Task<> writeState();
    QCoro::Task<> deleteSecrets(QStringList ids);
    QCoro::Task<std::optional<QStringList>> askChoice(ChoiceRequest request);

    VexoformsController& m_controller;
    core::AppContext m_context;
    core::Logger m_log;
    FormsSettingsState m_state;
    bool m_loading = true;
    PrinterSource m_printerSource;

    QWidget* m_content = nullptr;
    QLabel* m_loadingLabel = nullptr;
    FormsGeneralSettingsSection* m_general = nullptr;
    FormsManagementSettingsSection* m_management = nullptr;
    core::ui::shell::MessageBar* m_messages = nullptr;
};

} // namespace vexo::forms::ui
