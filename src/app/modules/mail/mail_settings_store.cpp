/*
 * Loads and saves the mail settings, sending the passwords to the secret store and the rest to the
 * settings file. m_filePasswords holds those the file itself still carries: load() fills it,
 * write() thins it out, and while an entry remains the file is kept readable by its owner alone.
 */
#include "modules/mail/mail_settings_store.h"

#include "core/secret_store.h"

namespace vexo::mail {

MailSettingsStore::MailSettingsStore(platform::AppPaths paths, core::SecretStore& secrets, core::Logger log)
    : m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_secrets(secrets)
    , m_file(m_paths) {}

QCoro::Task<> MailSettingsStore::load() {
    m_settings = VexoMailSettings();
    m_file.read(m_settings);
    // Taken before the exchange below, so it holds exactly what the file carried.
    m_filePasswords = m_settings.passwords();
    const bool passwordLeftFile = co_await m_settings.exchangePasswords(m_secrets, m_log);
    m_settings.fillDefaults(m_paths);
    if (passwordLeftFile) {
        // A password from an older file now lives in the keychain only: the file no longer carries it.
        m_filePasswords.clear();
        co_await write();
    } else if (!m_filePasswords.isEmpty()) {
        m_file.restrictToOwner();
        m_log.warn(QStringLiteral("E-Mail-Passwort bleibt in vexomail.settings.json, bis der "
                                  "Schlüsselbund verfügbar ist."));
    }
}

QCoro::Task<> MailSettingsStore::save(VexoMailSettings settings) {
    m_settings = std::move(settings);
    co_await write();
}

bool MailSettingsStore::keepsPasswords() const {
    return m_secrets.isPersistent();
}

QCoro::Task<bool> MailSettingsStore::retryKeychain() {
    if (m_secrets.isPersistent())
        co_return true;
    co_return co_await m_secrets.retryKeychain();
}

// A password equal to the one still in the file outlives the session and needs no notice; a
// changed or new one does, and sets the flag that silences later calls.
bool MailSettingsStore::sessionOnlyNoticeDue() {
    if (m_secrets.isPersistent() || m_toldSessionOnly)
        return false;
    const QMap<QString, QString> entered = m_settings.passwords();
    for (auto it = entered.cbegin(); it != entered.cend(); ++it) {
        if (m_filePasswords.value(it.key()) != it.value()) {
            m_toldSessionOnly = true;
            return true;
        }
    }
    return false;
}

QCoro::Task<> MailSettingsStore::write() {
    // Asked before storing, so a keychain that has become available receives the passwords in this
    // same write.
    QCoro::Task<bool> asking = retryKeychain();
    co_await std::move(asking);
    co_await m_settings.storePasswords(m_secrets);
    // A legacy password stays in the file only while the account still uses it unchanged.
    const QMap<QString, QString> current = m_settings.passwords();
    // An account that was removed yields an empty value here, so its old password leaves the file
    // as well.
    m_filePasswords.removeIf(
        [&current](const auto& kept) { return current.value(kept.key()) != kept.value(); });
    if (m_secrets.isPersistent())
        m_filePasswords.clear();
    if (m_filePasswords.isEmpty())
        m_file.write(m_settings);
    else
        m_file.writeOwnerOnly(m_settings, m_filePasswords);
}

} // namespace vexo::mail
