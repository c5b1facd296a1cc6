/*
 * Carries the inbox and archive folder between the mail settings and a JSON object with the keys
 * "inbox" and "archiv". Export reads a single mailbox, whereas apply writes over all of them and
 * saves, so applying an export gives mailboxes that differed before the same folders.
 */
#include "modules/mail/mail_folder_sync_part.h"

#include "modules/mail/vexo_mail_controller.h"

namespace vexo::mail {

QCoro::Task<nlohmann::ordered_json> MailFolderSyncPart::exportValues() const {
    QString inbox;
    QString archive;
    const VexoMailSettings& s = m_controller.settings();
    // Without an account or mailbox both keys are still written, with empty strings.
    if (!s.accounts.isEmpty() && !s.accounts.first().folders.isEmpty()) {
        inbox = s.accounts.first().folders.first().inboxFolder;
        archive = s.accounts.first().folders.first().destinationFolder;
    }
    co_return nlohmann::ordered_json{{"inbox", inbox.toStdString()}, {"archiv", archive.toStdString()}};
}

QCoro::Task<bool> MailFolderSyncPart::apply(nlohmann::ordered_json values) {
    const QString inbox = text(values, "inbox");
    const QString archive = text(values, "archiv");
    if (inbox.isEmpty() && archive.isEmpty())
        co_return false;
    // Changes a copy, so the controller gets the new folders only through saveSettings.
    VexoMailSettings settings = m_controller.settings();
    for (EmailAccount& account : settings.accounts) {
        for (EmailFolderConfig& folder : account.folders) {
            if (!inbox.isEmpty())
                folder.inboxFolder = inbox;
            if (!archive.isEmpty())
                folder.destinationFolder = archive;
        }
    }
    QCoro::Task<> saving = m_controller.saveSettings(settings);
    co_await std::move(saving);
    co_return true;
}

} // namespace vexo::mail
