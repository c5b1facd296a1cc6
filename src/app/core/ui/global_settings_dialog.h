#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QMap>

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
    GlobalSettingsDialog(const AppContext& context, QWidget* parent = nullptr);

    // The shared database folder: moves the patient and user databases and the log there (an empty
    // folder means the application-support folder); a failure is shown in the dialog.
    QCoro::Task<> chooseSharedFolder();
    QCoro::Task<> resetSharedFolder();
    // Opens the application log with every module's entries.
    void showLogs();

private:
    void buildVisibility(QWidget* section);
    void buildDatabase(QWidget* section);
    void buildHotkeys(QWidget* section);
    void refresh();
    QCoro::Task<> moveDatabases(QString folder);

    AppContext m_context;
    QMap<QString, QCheckBox*> m_moduleSwitches; // by switch word
    QSlider* m_fontSize = nullptr;
    QLineEdit* m_dbDir = nullptr;
    QToolButton* m_resetDbDir = nullptr;
    QLabel* m_moveFailure = nullptr;
};

// The folder picker of every folder setting, through the context's dialog service, opened at the
// current folder; none when cancelled. It asks the host to keep access to the chosen folder.
QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, const AppContext& context,
                                                  QString initialFolder);
QCoro::Task<> rememberChosenFolder(platform::MethodChannel* sandbox, QString folder);

} // namespace vexo::core::ui
