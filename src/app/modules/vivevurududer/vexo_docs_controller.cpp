#include "modules/vivevurududer/vexo_docs_controller.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace vexo::docs {

VexoDocsController::VexoDocsController(platform::AppPaths paths, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_file(m_paths) {}

QCoro::Task<> VexoDocsController::initialize() {
    m_settings = VexoDocsSettings();
    m_file.read(m_settings);
    m_settings.fillDefaultFolders(m_paths);
    ensureFolders();
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> VexoDocsController::saveSettings(VexoDocsSettings settings) {
    settings.activeMode = m_settings.activeMode;
    m_settings = settings;
    m_file.write(m_settings);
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
