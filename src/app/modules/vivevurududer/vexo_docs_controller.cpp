#include "modules/vivevurududer/vexo_docs_controller.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace vexo::docs {

VexoDocsController::VexoDocsController(platform::AppPaths paths, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths)) {}

QCoro::Task<> VexoDocsController::initialize() {
    m_settings.load(m_paths);
    ensureFolders();
    Q_EMIT changed();
    co_return;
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
    ensureFolders();
    Q_EMIT changed();
    co_return;
}

void VexoDocsController::ensureFolders() {
    for (const QString& folder : {m_settings.arztFolder, m_settings.personalFolder, m_settings.pvsFolder}) {
        if (folder.trimmed().isEmpty() || QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkpath(folder))
            qDebug().noquote() << QStringLiteral("VexoDocs: Ordner ") + folder
                                      + QStringLiteral(" nicht erreichbar: Ordner konnte nicht angelegt werden");
    }
}

} // namespace vexo::docs
