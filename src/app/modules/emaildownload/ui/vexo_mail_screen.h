#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <memory>

#include "core/app_context.h"
#include "core/message_bar.h"
#include "core/module_shortcut_target.h"
#include "core/ui/document_table_view.h"
#include "modules/emaildownload/ui/mail_actions.h"
#include "modules/emaildownload/ui/mail_list_model.h"

class QCheckBox;
class QFont;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::mail {
class VexoMailController;
}

namespace vexo::mail::ui {

// The VexoMail tab: the files of every inbox folder in a sortable list with a selection (by name) that
// survives every re-listing, the action bar, the manual check and the module's log lines.
class VexoMailScreen : public QWidget, public core::ModuleShortcutTarget {
    Q_OBJECT
public:
    // mailOpener opens mailto: links (none: the desktop's).
    VexoMailScreen(const core::AppContext& context, VexoMailController& controller,
                   platform::UrlLauncher* mailOpener = nullptr, QWidget* parent = nullptr);
    ~VexoMailScreen() override;

    void triggerGdtExport() override;
    void triggerFhirExport() override;
    void triggerArchive();
    void triggerRename();
    void triggerDelete();
    void checkNow();

    MailListModel& model() { return *m_model; }
    // What the inbox runs are started with: the screen, its dialogs (through the service) and its messages.
    MailActionContext& actionContext() { return m_actions; }
    QString userName() const;

    // "mailto:" with the percent-encoded address of the sender text (the part in angle brackets when
    // there is one); empty when the text holds no address.
    static QUrl mailtoUrl(const QString& sender);
    // The "Von" column's width for these senders at the given font.
    static int senderColumnWidth(const QList<EmailFile>& files, const QFont& font);

private:
    void rebuild();
    void updateBar();
    void updateLogs();
    void onCellClicked(const QModelIndex& index);
    void onRowAction(int row, const QString& action);
    QList<core::ui::DocumentTableView::Action> rowActions(int row) const;
    void showMessage(const QString& text, core::MessageBar::Kind kind, int ms);
    void clearSelection();
    QCoro::Task<> renameFile(QString name);
    QCoro::Task<> reviewCertificate();
    QCoro::Task<> editId(QString name);
    QCoro::Task<> storePatient(EmailFile file);
    void startRun(const QString& run, QStringList names, bool selectionRun);

    const core::AppContext m_context;
    VexoMailController& m_controller;
    std::unique_ptr<platform::UrlLauncher> m_ownOpener;
    platform::UrlLauncher* m_mailOpener = nullptr;
    MailActionContext m_actions;
    MailListModel* m_model = nullptr;
    core::ui::DocumentTableView* m_table = nullptr;
    QPushButton* m_checkButton = nullptr;
    QProgressBar* m_checkProgress = nullptr;
    QWidget* m_certificateNotice = nullptr;
    QLabel* m_certificateLine = nullptr;
    QPushButton* m_certificateButton = nullptr;
    QLabel* m_inboxLine = nullptr;
    QCheckBox* m_allBox = nullptr;
    QPushButton* m_allButton = nullptr;
    QPushButton* m_archiveButton = nullptr;
    QPushButton* m_fhirButton = nullptr;
    QPushButton* m_gdtButton = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QToolButton* m_logToggle = nullptr;
    QPlainTextEdit* m_logView = nullptr;
    core::MessageBar* m_messages = nullptr;
};

} // namespace vexo::mail::ui
