#pragma once

#include "modules/forms/editor/pdf_editor_controller.h"
#include "modules/forms/pdf_form_config.h"
#include "platform/coro.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vexo::platform {
class DialogService;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms::editor {

class PdfPreview;

// "PDF Konfigurator": one template beside its editor model. "Speichern" writes the model into the
// configuration and awaits the save callback, then closes; closing any other way stores nothing, and
// asks first when the edits differ from the configuration as opened or last saved.
class PdfEditorUI : public QWidget {
    Q_OBJECT
public:
    // Stores the edited configuration; throws (an AppError) when it could not be stored.
    using SaveCallback = std::function<QCoro::Task<>(PdfFormConfig)>;

    // dialogs asks before unsaved edits are discarded; without one the question opens directly.
    PdfEditorUI(QString pdfFile, PdfFormConfig config, std::shared_ptr<platform::FileWorker> files,
                SaveCallback save, platform::DialogService* dialogs, core::Logger log,
                QWidget* parent = nullptr);

    PdfEditorController& controller() { return *m_controller; }
    PdfPreview& preview() { return *m_preview; }
    QCoro::Task<> save();
    // The page has finished loading (or failed to): the model's lists are shown.
    bool isLoading() const { return m_controller->isLoading(); }
    bool hasUnsavedChanges() const;

    static const QStringList& phoneCategories();

Q_SIGNALS:
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void modelChanged();
    void buildFieldList();
    void refreshFieldList();
    void rebuildRows();
    void rebuildMappings();
    void refreshPreview();
    void selectAndShow(const QString& name, bool scroll);
    void scrollToField(int field);
    void showHelp();
    QComboBox* nameCombo(const QString& current, const QString& hint, const QString& objectName,
                         const QString& accessibleName);

    PdfFormConfig m_config;
    SaveCallback m_saveCallback;
    platform::DialogService* m_dialogs = nullptr;
    std::optional<PdfFormConfig> m_saved; // as loaded or last saved; none while the page loads
    bool m_discarding = false;            // the user agreed to close without saving
    PdfEditorController* m_controller = nullptr;
    bool m_started = false;
    bool m_fieldListBuilt = false;
    bool m_editing = false; // a change typed into a box: only texts elsewhere are refreshed
    QString m_structure;    // what the row and mapping columns were last built from

    QStackedWidget* m_stack = nullptr;
    PdfPreview* m_preview = nullptr;
    QScrollArea* m_fieldScroll = nullptr;
    QVBoxLayout* m_fieldRows = nullptr;
    QList<QFrame*> m_fieldFrames;
    QVBoxLayout* m_rowCards = nullptr;
    QList<QLabel*> m_resultLabels;
    QScrollArea* m_mappingScroll = nullptr;
    QVBoxLayout* m_mappings = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace vexo::forms::editor
