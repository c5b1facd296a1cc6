/*
 * Finds the newest request file in a folder and parses it into a GDT field map. The search runs as
 * one job on the file worker, and the path it finds then goes to the parser. The returned request
 * tells three outcomes apart: no file, a file with its fields, or a file with the reason it could
 * not be parsed.
 */
#include "modules/forms/gdt_request_reader.h"

#include <QDateTime>
#include <QDir>

#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"

namespace vexo::forms {
namespace {

// File worker: the newest file of the export folder that is not a program; empty when there is none.
QString newestRequestFile(const platform::FileLayer& files, const QString& folder, const core::Logger& log) {
    // A blank folder name or a path that is no directory means "no request" and is not logged; a
    // failed listing is.
    if (folder.trimmed().isEmpty() || !files.stat(folder).isDir)
        return {};
    QString error;
    const std::optional<QStringList> names = files.listFiles(folder, &error);
    if (!names) {
        log.warn(QStringLiteral("GDT Export-Verzeichnis nicht lesbar (") + folder + QStringLiteral("): ") +
                 error);
        return {};
    }
    QString newest;
    QDateTime newestTime;
    for (const QString& name : *names) {
        const QString path = QDir(folder).filePath(name);
        if (path.endsWith(QLatin1String(".exe")))
            continue;
        const platform::FileStat info = files.stat(path);
        if (!info.isFile)
            continue;
        // The first file is taken whatever its time. After that only a strictly later time wins,
        // so of two files with equal times the one listed first stays.
        if (newest.isEmpty() || info.lastModified > newestTime) {
            newest = path;
            newestTime = info.lastModified;
        }
    }
    return newest;
}

} // namespace

GdtRequestReader::GdtRequestReader(std::shared_ptr<platform::FileWorker> files, core::Logger log)
    : m_files(std::move(files))
    , m_log(std::move(log)) {}

QCoro::Task<GdtRequestReader::Request> GdtRequestReader::readNewest(QString folder) const {
    // The local copy keeps the worker alive across both awaits, even if the reader is destroyed
    // meanwhile.
    const std::shared_ptr<platform::FileWorker> files = m_files;
    QCoro::Task<QString> finding = files->run([folder, log = m_log](const platform::FileLayer& layer) {
        return newestRequestFile(layer, folder, log);
    });
    Request request;
    request.file = co_await std::move(finding);
    if (request.file.isEmpty())
        co_return request;
    try {
        QCoro::Task<gdt::GdtFieldMap> parsing = gdt::parseGdt(*files, request.file);
        request.fields = co_await std::move(parsing);
    } catch (const std::exception& e) {
        // The file name stays set beside the failure, so a caller can tell an unreadable request
        // from none.
        request.failure = platform::errorText(e);
    }
    co_return request;
}

} // namespace vexo::forms
