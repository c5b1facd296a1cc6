#pragma once

#include <QDialog>

#include "modules/mail/vexo_mail_settings.h"
#include "platform/coro.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vexo::core {
class AppLogger;
}

namespace vexo::platform {
class DialogService;
}

namespace vexo::mail {
class VexoMailController;
}

namespace vexo::mail::ui {

// "VexoMail Download Einstellungen": the accounts with their mailboxes, the rename defaults and the
// check interval. Everything is edited on copies; only "Speichern" hands them to the controller.
// "Abbrechen" discards at once; Escape and the window's close button ask before unsaved changes go.
class VexoMailSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // logDatabase: the log database its log viewer reads.
    VexoMailSettingsDialog(VexoMailController& controller, platform::DialogService& dialogs,
                           core::AppLogger* logDatabase, QWidget* parent = nullptr);

    // The example file name for the four switches.
    static QString previewName(bool lastName, bool firstName, bool dob, bool desc);
    // A whole number (held to the int range); 600 for anything else (an empty text included).
    static int parseInterval(const QString& text);
    // The values as entered.
    VexoMailSettings enteredSettings() const;
    void save();
    // Escape and the close button: closes at once without changes, else only once the user agreed to
    // discard them.
    void reject() override;

private:
    // The parts below the mailbox cards: the name switches with their preview, the tools line with the
    // check interval, and the dialog's buttons.
    void buildNameDefaults(QVBoxLayout& layout, const VexoMailSettings& settings);
    void buildTools(QVBoxLayout& layout, const VexoMailSettings& settings);
    QDialogButtonBox* buildButtons();
    // Cards and rows are made again from the working copy after every added or removed entry, so each
    // shows and edits its own account and mailbox.
    void rebuildAccounts();
    QWidget* accountCard(int account);
    QWidget* folderRow(int account, int folder);
    QCoro::Task<> pickFolder(int account, int folder, QLineEdit* field);
    void updatePreview();
    // The keychain may answer by now (made after the start): its notes go once it does.
    QCoro::Task<> askKeychainAgain();

    VexoMailController& m_controller;
    platform::DialogService& m_dialogs;
    core::AppLogger* m_logs;
    // The settings as last loaded or saved: what the entries are compared with.
    VexoMailSettings m_saved;
    QList<EmailAccount> m_accounts;
    QWidget* m_accountList = nullptr;
    QVBoxLayout* m_accountLayout = nullptr;
    QLabel* m_intervalError = nullptr;
    QLineEdit* m_interval = nullptr;
    QCheckBox* m_defLastName = nullptr;
    QCheckBox* m_defFirstName = nullptr;
    QCheckBox* m_defDob = nullptr;
    QCheckBox* m_defDesc = nullptr;
    QLabel* m_preview = nullptr;
};

} // namespace vexo::mail::ui
