#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "platform/coro.h"

#include "core/app_context.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace vexo::core::ui {

// "Allgemeine Einstellungen": every control writes its core setting and saves at once.
class GlobalSettingsDialog : public QDialog {
    Q_OBJECT
public:
    using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;

    GlobalSettingsDialog(const AppContext& context, QWidget* parent = nullptr);

    void setFolderPicker(FolderPicker picker) { m_pickFolder = std::move(picker); }

    // The shared database folder: moves the patient and user databases and the log there (an empty
    // folder means the application-support folder); a failure is shown in the dialog.
    QCoro::Task<> chooseSharedFolder();
    QCoro::Task<> resetSharedFolder();

private:
    QWidget* addSection(QVBoxLayout* column, const QString& title);
    void buildVisibility(QWidget* section);
    void buildDatabase(QWidget* section);
    void buildHotkeys(QWidget* section);
    void refresh();
    QCoro::Task<> moveDatabases(QString folder);

    AppContext m_context;
    FolderPicker m_pickFolder;
    QCheckBox* m_varodozed = nullptr;
    QCheckBox* m_email = nullptr;
    QCheckBox* m_doku = nullptr;
    QCheckBox* m_vexoforms = nullptr;
    QSlider* m_fontSize = nullptr;
    QLineEdit* m_dbDir = nullptr;
    QToolButton* m_resetDbDir = nullptr;
    QLabel* m_moveFailure = nullptr;
};

// The folder picker of every folder setting, opened with open() and awaited; none when cancelled.
// It asks the host to keep access to the chosen folder.
QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent,
                                                  platform::MethodChannel* sandbox = nullptr);
QCoro::Task<> rememberChosenFolder(platform::MethodChannel* sandbox, QString folder);

} // namespace vexo::core::ui
