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
    const bool passwordLeftFile = co_await m_settings.exchangePasswords(m_secrets);
    m_settings.fillDefaults(m_paths);
    // A password from an older file now lives in the keychain only: the file no longer carries it.
    if (passwordLeftFile)
        co_await writeSettings();
    Q_EMIT changed();
}

QCoro::Task<> VexoMailController::saveSettings(VexoMailSettings settings) {
    m_settings = settings;
    co_await writeSettings();
    log(QStringLiteral("Einstellungen gespeichert."));
}

QCoro::Task<> VexoMailController::writeSettings() {
    co_await m_settings.storePasswords(m_secrets);
    m_file.write(m_settings, !m_secrets.isPersistent());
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
