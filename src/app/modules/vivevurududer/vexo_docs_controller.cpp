#include "modules/vivevurududer/vexo_docs_controller.h"

#include <QPointer>
#include <QStringList>

#include "core/app_logger.h"
#include "platform/file_worker.h"

namespace vexo::docs {

VexoDocsController::VexoDocsController(platform::AppPaths paths, std::shared_ptr<platform::FileWorker> files,
                                       QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_files(files ? std::move(files) : std::make_shared<platform::FileWorker>()) {}

QCoro::Task<> VexoDocsController::initialize() {
    QPointer<VexoDocsController> self(this);
    m_settings.load(m_paths);
    co_await ensureFolders();
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> VexoDocsController::saveSettings(QString arztFolder, QString personalFolder,
                                               QString pvsFolder, int refreshIntervalSeconds,
                                               bool includeLastName, bool includeFirstName,
                                               bool includeDob, bool includeDesc) {
    m_settings.arztFolder = arztFolder;
    m_settings.personalFolder = personalFolder;
    m_settings.pvsFolder = pvsFolder;
    m_settings.refreshIntervalSeconds = refreshIntervalSeconds;
    m_settings.defaultIncludeLastName = includeLastName;
    m_settings.defaultIncludeFirstName = includeFirstName;
    m_settings.defaultIncludeDob = includeDob;
    m_settings.defaultIncludeDesc = includeDesc;
    if (m_settings._configFile.isEmpty())
        m_settings._configFile = m_paths.appSupportFile(QString::fromLatin1(VexoDocsSettings::kFileName));
    m_settings.save();
    QPointer<VexoDocsController> self(this);
    co_await ensureFolders();
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> VexoDocsController::ensureFolders() {
    const QStringList folders{m_settings.arztFolder, m_settings.personalFolder, m_settings.pvsFolder};
    auto job = [folders](const platform::FileLayer& files) {
        QStringList failures;
        for (const QString& folder : folders) {
            QString error;
            if (!folder.trimmed().isEmpty() && !files.makePath(folder, &error))
                failures << QStringLiteral("VexoDocs: Ordner ") + folder +
                                QStringLiteral(" nicht erreichbar: ") + error;
        }
        return failures;
    };
    QCoro::Task<QStringList> creating = m_files->run(job);
    const QStringList failures = co_await std::move(creating);
    for (const QString& failure : failures)
        core::AppLogger::log(QStringLiteral("VexoDocs"), failure);
}

} // namespace vexo::docs
