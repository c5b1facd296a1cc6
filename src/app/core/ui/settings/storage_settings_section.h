#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include "core/app_context.h"
#include "core/core_settings.h"
#include "platform/coro.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::core::data {
class PathProbe;
}

namespace vexo::core::ui::settings {

class CoalescedSettingsWriter;

// "Datenbank & Speicherort": the shared folder (moving the open databases there), a location per
// store for the next start, the local patient storage with its consent, and the folder-structure
// exchange.
class StorageSettingsSection : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString label;
        QString key; // of getResolvedDatabasePaths
        QString CoreSettings::*setting;
        bool databaseFile; // the database chooser (file or folder), else a folder
    };
    static const QList<Row>& rows();
    // The answer of "Datenbank auswählen" ("databaseChoiceDialog").
    enum class DatabaseChoice { Folder, File };

    StorageSettingsSection(const AppContext& context, CoalescedSettingsWriter& writer,
                           shell::MessageBar& messages, QWidget* parent = nullptr);

    void refresh();
    void loadResolvedPaths();
    QCoro::Task<> chooseSharedFolder();
    QCoro::Task<> resetSharedFolder();
    QCoro::Task<> editLocation(int row);
    // "Datenbank auswählen": a folder, or a database file whose folder is then granted; none when
    // cancelled or failed (the failure is shown).
    QCoro::Task<std::optional<QString>> pickDatabasePath();
    QCoro::Task<> setLocalStorage(bool on);

Q_SIGNALS:
    // "Datenbank verwalten": the settings dialog makes room for the patient manager.
    void manageRequested();
    // The folder-structure exchange changed settings the other sections show.
    void foldersImported();

private:
    QCoro::Task<> moveDatabases(QString folder);
    QCoro::Task<std::optional<DatabaseChoice>> openDatabaseChoice();
    void addFolderSync(QVBoxLayout* layout);

    AppContext m_context;
    const Logger m_log;
    // Checks the paths of an imported folder structure; each sync run shares it while it checks.
    const std::shared_ptr<data::PathProbe> m_probe;
    CoalescedSettingsWriter& m_writer;
    QPointer<shell::MessageBar> m_messages;
    QLineEdit* m_dbDir = nullptr;
    QToolButton* m_resetDbDir = nullptr;
    QLabel* m_moveFailure = nullptr;
    QStackedWidget* m_details = nullptr;
    QList<QLabel*> m_locations;
    QCheckBox* m_localStorage = nullptr;
    QWidget* m_localButtons = nullptr;
};

} // namespace vexo::core::ui::settings
