#include "modules/emaildownload/vexo_mail_controller.h"

#include <QDateTime>

#include "core/app_logger.h"

namespace vexo::mail {

VexoMailController::VexoMailController(platform::AppPaths paths, core::SecretStore& secrets, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_secrets(secrets) {}

QCoro::Task<> VexoMailController::initialize(QString dbPath) {
    m_dbPath = dbPath;
    co_await m_settings.load(m_paths, m_secrets);
    Q_EMIT changed();
}

QCoro::Task<> VexoMailController::saveSettings(QList<EmailAccount> accounts, int checkIntervalSeconds,
                                               bool includeLastName, bool includeFirstName, bool includeDob,
                                               bool includeDesc) {
    m_settings.accounts = accounts;
    m_settings.checkIntervalSeconds = checkIntervalSeconds;
    m_settings.defaultIncludeLastName = includeLastName;
    m_settings.defaultIncludeFirstName = includeFirstName;
    m_settings.defaultIncludeDob = includeDob;
    m_settings.defaultIncludeDesc = includeDesc;
    if (m_settings._configFile.isEmpty())
        m_settings._configFile = m_paths.appSupportFile(QString::fromLatin1(VexoMailSettings::kFileName));
    co_await m_settings.save(m_secrets);
    log(QStringLiteral("Einstellungen gespeichert."));
}

void VexoMailController::log(const QString& message) {
    m_logs.append(QStringLiteral("[") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                  + QStringLiteral("] ") + message);
    while (m_logs.size() > kMaxLogLines)
        m_logs.removeFirst();
    core::AppLogger::log(QStringLiteral("VexoMail"), message);
    Q_EMIT changed();
}

} // namespace vexo::mail
