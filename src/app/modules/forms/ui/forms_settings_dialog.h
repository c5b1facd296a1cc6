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
#include "modules/forms/ui/forms_settings_state.h"
#include "platform/coro.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::forms {
class VexoformsController;
}

namespace vexo::forms::ui {

// "Erweiterte Einstellungen" of the forms module: the folders, the paired tablets, the printer,
// the per-form settings and their export and import. Edits of config.json are collected and
// written by "Speichern"; the printer settings go to the core settings at once.
class FormsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The choice dialogs of export and import: key and label per item, the keys chosen at first.
    struct ChoiceRequest {
        QString title;
        QString hint;
        QList<std::pair<QString, QString>> items;
        QStringList chosen;
        QString acceptText;
    };
    using PrinterSource = std::function<QCoro::Task<QStringList>()>;

    // Loading starts at once; context gives the dialog service and the core settings.
    FormsSettingsDialog(VexoformsController& controller, const core::AppContext& context,
                        QWidget* parent = nullptr, core::Logger log = formsLog());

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
    void buildGeneral(QWidget* section);
    void buildFormManagement(QWidget* section);
    void buildLog(QWidget* section);
    QLineEdit* addPathPicker(QVBoxLayout* layout, const QString& label, const QString& objectName);
    void showTablets();
    void showForms();
    void refreshPrinters();
    QStringList templateKeys() const;
    PdfFormConfig cardConfig(const QString& key) const;
    QCoro::Task<> openEditor(QString key);
    QCoro::Task<> writeMembers(QStringList members);
    // Writes the dialog's whole state (newer heartbeat addresses merged in) and deletes the secrets of
    // tablets no longer listed; throws when the write fails.
    QCoro::Task<> writeState();
    QCoro::Task<> deleteSecrets(QStringList ids);
    // The check-box dialog of export and import ("formChoiceDialog"): the chosen keys in the order they
    // were chosen; none when cancelled.
    static QCoro::Task<std::optional<QStringList>> showChoice(QWidget* parent, ChoiceRequest request);
    QCoro::Task<std::optional<QStringList>> askChoice(ChoiceRequest request);

    VexoformsController& m_controller;
    core::AppContext m_context;
    core::Logger m_log;
    FormsSettingsState m_state;
    bool m_loading = true;
    PrinterSource m_printerSource;
    QStringList m_printers;

    QWidget* m_content = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QLineEdit* m_templatesDir = nullptr;
    QLineEdit* m_transferDir = nullptr;
    QVBoxLayout* m_tabletList = nullptr;
    QCheckBox* m_directPrint = nullptr;
    QComboBox* m_printer = nullptr;
    QLabel* m_printerLabel = nullptr;
    QLabel* m_formsSubtitle = nullptr;
    QLabel* m_formsCount = nullptr;
    QVBoxLayout* m_formCards = nullptr;
    core::ui::shell::MessageBar* m_messages = nullptr;
};

} // namespace vexo::forms::ui
