#include "modules/emaildownload/vexo_mail_controller.h"

#include <QDateTime>

#include "core/app_logger.h"
#include "core/secret_store.h"

namespace vexo::mail {

VexoMailController::VexoMailController(platform::AppPaths paths, core::SecretStore& secrets, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_secrets(secrets)
    , m_file(m_paths) {}

QCoro::Task<> VexoMailController::initialize(QString dbPath) {
    m_dbPath = dbPath;
    m_settings = VexoMailSettings();
    m_file.read(m_settings);
    m_filePasswords = m_settings.passwords();
    const bool passwordLeftFile = co_await m_settings.exchangePasswords(m_secrets);
    m_settings.fillDefaults(m_paths);
    if (passwordLeftFile) {
        // A password from an older file now lives in the keychain only: the file no longer carries it.
        m_filePasswords.clear();
        co_await writeSettings();
    } else if (!m_filePasswords.isEmpty()) {
        m_file.restrictToOwner();
        core::AppLogger::log(QStringLiteral("VexoMail"),
                             QStringLiteral("E-Mail-Passwort bleibt in vexomail.settings.json, bis der "
                                            "Schlüsselbund verfügbar ist."),
                             QStringLiteral("WARN"));
    }
    Q_EMIT changed();
}

QCoro::Task<> VexoMailController::saveSettings(VexoMailSettings settings) {
    m_settings = settings;
    co_await writeSettings();
    log(QStringLiteral("Einstellungen gespeichert."));
    if (!m_secrets.isPersistent() && !m_toldSessionOnly) {
        const QMap<QString, QString> entered = m_settings.passwords();
        for (auto it = entered.cbegin(); it != entered.cend(); ++it) {
            if (m_filePasswords.value(it.key()) != it.value()) {
                m_toldSessionOnly = true;
                log(QString::fromUtf8(kSessionOnlyNotice));
                break;
            }
        }
    }
}

QCoro::Task<> VexoMailController::writeSettings() {
    co_await m_settings.storePasswords(m_secrets);
    // A legacy password stays in the file only while the account still uses it unchanged.
    const QMap<QString, QString> current = m_settings.passwords();
    m_filePasswords.removeIf(
        [&current](const auto& kept) { return current.value(kept.key()) != kept.value(); });
    if (m_secrets.isPersistent())
        m_filePasswords.clear();
    if (m_filePasswords.isEmpty())
        m_file.write(m_settings);
    else
        m_file.writeOwnerOnly(m_settings, m_filePasswords);
}

void VexoMailController::log(const QString& message) {
    m_logs.append(QStringLiteral("[") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QStringLiteral("] ") + message);
    while (m_logs.size() > kMaxLogLines)
        m_logs.removeFirst();
    core::AppLogger::log(QStringLiteral("VexoMail"), message);
    Q_EMIT changed();
}

} // namespace vexo::mail
