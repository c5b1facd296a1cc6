#include "modules/Vexoforms/vexoforms_controller.h"

#include "platform/file_ops.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <filesystem>
#include <system_error>

#include "core/app_logger.h"
#include "modules/Vexoforms/forms_config_file.h"

namespace vexo::forms {

namespace {

QString templateTitle(QString key) {
    return key.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
}

} // namespace

VexoformsController::VexoformsController(platform::AppPaths paths, std::chrono::milliseconds watchInterval,
                                         QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_watchInterval(watchInterval)
    , m_baseDir(m_paths.executableDir) {}

bool VexoformsController::isDevelopmentRun(const QString& executableDir) {
    return platform::isBuildTreeRun(executableDir);
}

QCoro::Task<> VexoformsController::initialize(FormsCoreSettings settings) {
    m_coreSettings = std::move(settings);
    m_baseDir = isDevelopmentRun(m_paths.executableDir) ? m_paths.executableDir : m_paths.appSupport;
    co_await reloadConfigAndTemplates();
    startWatchingFile();
}

QString VexoformsController::getConfigDirectory() const {
    QString path;
    if (m_coreSettings) {
        path = m_coreSettings->vexoformsConfigPath.trimmed();
        if (path.isEmpty())
            path = m_coreSettings->customDbPath.trimmed();
    }
    if (!path.isEmpty()) {
        if (QFileInfo(path).isDir())
            return path;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
        if (!error && QFileInfo(path).isDir())
            return path;
        const QString reason =
            error ? QString::fromStdString(error.message()) : QStringLiteral("kein Ordner: ") + path;
        qDebug().noquote() << "Vexoforms: Netzwerkpfad nicht erreichbar (" + reason +
                                  "). Wechsle auf lokalen Speicher.";
    }
    QDir().mkpath(m_paths.appSupport);
    return m_paths.appSupport;
}

QStringList VexoformsController::legacyConfigCandidates() const {
    QStringList folders{m_baseDir};
    // The working folder of an installed program is wherever it was started from; only a build-tree
    // run takes a config.json from there.
    if (isDevelopmentRun(m_paths.executableDir))
        folders << QDir::currentPath();
    folders << m_paths.executableDir;
    QStringList files;
    for (const QString& folder : folders) {
        const QString file = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("config.json")));
        if (!files.contains(file))
            files << file;
    }
    return files;
}

QString VexoformsController::getConfigFile() const {
    const QString file = QDir(getConfigDirectory()).filePath(QStringLiteral("config.json"));
    if (QFileInfo::exists(file))
        return file;
    const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    for (const QString& candidate : legacyConfigCandidates()) {
        if (candidate == target || !QFileInfo(candidate).isFile())
            continue;
        if (QFile::copy(candidate, file))
            break;
    }
    return file;
}

QCoro::Task<> VexoformsController::reloadConfigAndTemplates() {
    const QString configFile = getConfigFile();
    const QDir configDir = QFileInfo(configFile).absoluteDir();

    QString templatesDir = configDir.filePath(QStringLiteral("pdf_templates"));
    const QString baseTemplates = QDir(m_baseDir).filePath(QStringLiteral("pdf_templates"));
    if (!QFileInfo(templatesDir).isDir() && QFileInfo(baseTemplates).isDir())
        templatesDir = baseTemplates;

    const QFileInfo configInfo(configFile);
    if (configInfo.exists()) {
        m_configLastModified = configInfo.lastModified();
        if (const auto config = readFormsConfig(configFile)) {
            const auto it = config->find("pdf_templates_dir");
            if (it != config->end() && it->is_string()) {
                const QString configured = QString::fromStdString(it->get<std::string>()).trimmed();
                if (!configured.isEmpty())
                    templatesDir = configured;
            }
        }
    }

    QStringList folders;
    for (const QString& gdtDir : {vexoofficeGdtExportDir(), vexoofficeGdtImportDir()})
        if (!gdtDir.trimmed().isEmpty())
            folders << gdtDir;
    folders << QDir(m_baseDir).filePath(QStringLiteral("archiv"));
    for (const QString& folder : folders) {
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            qDebug().noquote()
                << "Hinweis: Verzeichnis nicht erreichbar oder konnte nicht angelegt werden: " + folder;
    }
    QDir().mkpath(templatesDir);

    m_templates.clear();
    m_templatesDir = templatesDir;
    const QDir dir(templatesDir);
    if (dir.exists()) {
        if (!dir.isReadable()) {
            qDebug().noquote() << "Konnte Vorlagen nicht lesen (" + templatesDir + "): Zugriff verweigert";
        } else {
            const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
            for (const QFileInfo& entry : entries) {
                if (!entry.filePath().toLower().endsWith(QLatin1String(".pdf")))
                    continue;
                const QString key = entry.completeBaseName();
                m_templates.insert(key, templateTitle(key));
            }
        }
    }

    if (!m_selectedTemplate || !m_templates.contains(*m_selectedTemplate)) {
        if (m_templates.isEmpty())
            m_selectedTemplate.reset();
        else
            m_selectedTemplate = m_templates.firstKey();
    }
    Q_EMIT changed();
    co_return;
}

void VexoformsController::selectTemplate(const QString& key) {
    if (!m_templates.contains(key) || m_selectedTemplate == key)
        return;
    m_selectedTemplate = key;
    Q_EMIT changed();
}

void VexoformsController::startWatchingFile() {
    if (m_watchTimer)
        m_watchTimer->deleteLater();
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(m_watchInterval);
    connect(m_watchTimer, &QTimer::timeout, this, &VexoformsController::watchTick);
    m_watchTimer->start();
}

void VexoformsController::watchTick() {
    try {
        const QString configFile = getConfigFile();
        const QFileInfo info(configFile);
        if (!info.exists())
            return;
        const QDateTime modified = info.lastModified();
        if (m_configLastModified && modified > *m_configLastModified) {
            m_configLastModified = modified;
            qDebug().noquote() << QStringLiteral("Änderung in config.json erkannt. Lade Formulare neu...");
            reloadConfigAndTemplates();
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "config.json-Überwachung: " + QString::fromUtf8(e.what());
    }
}

QString VexoformsController::vexoofficeGdtImportDir() const {
    if (m_coreSettings)
        return m_coreSettings->gdtImportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("import"));
}

QString VexoformsController::vexoofficeGdtExportDir() const {
    if (m_coreSettings)
        return m_coreSettings->gdtExportDir;
    return QDir(m_baseDir).filePath(QStringLiteral("export"));
}

void VexoformsController::setRequestActive(bool active) {
    if (m_requestActive == active)
        return;
    m_requestActive = active;
    Q_EMIT changed();
}

void VexoformsController::handleGdtRequest(QTcpSocket* connection) {
    core::AppLogger::log(QStringLiteral("Vexoforms"),
                         QStringLiteral("GDT-Anfrage erhalten; Formularaufträge sind noch nicht verfügbar."),
                         QStringLiteral("WARN"));
    connection->setParent(this);
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    if (connection->state() != QAbstractSocket::ConnectedState) {
        connection->deleteLater();
        return;
    }
    connection->write("DONE\n");
    connection->disconnectFromHost();
}

void VexoformsController::handleFhirDeepLink(const QString&) {
    // The link carries a token: it is never written to the log.
    core::AppLogger::log(QStringLiteral("Vexoforms"),
                         QStringLiteral("FHIR-Link abgelehnt: Formularaufträge sind noch nicht verfügbar."),
                         QStringLiteral("WARN"));
}

} // namespace vexo::forms
