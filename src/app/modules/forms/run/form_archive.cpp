/*
 * Moves a finished form into the archive in up to three awaited steps on the file worker: clear
 * the target name, clear it again after a pause, then move. Just the move decides the outcome, and
 * its result pair carries the path that now holds the form and a failure text that is empty on
 * success.
 */
#include "modules/forms/run/form_archive.h"

#include "modules/forms/forms_log.h"
#include "modules/forms/run/form_run_files.h"
#include "platform/async.h"
#include "platform/file_worker.h"

#include <QDir>

#include <utility>

namespace vexo::forms::run {

QCoro::Task<QString> moveToArchive(platform::FileWorker& files, QString workingFile, QString archivedForm,
                                   std::chrono::milliseconds retryWait, core::Logger log) {
    auto clearing = files.run([archivedForm](const platform::FileLayer& layer) {
        return form_run_files::removeIfExists(layer, archivedForm);
    });
    const bool cleared = co_await std::move(clearing);
    if (!cleared) {
        auto waiting = platform::sleepFor(retryWait);
        co_await std::move(waiting);
        auto again = files.run([archivedForm](const platform::FileLayer& layer) {
            return form_run_files::removeIfExists(layer, archivedForm);
        });
        // The second result is ignored: if the old file is still there, the move below shows
        // whether that matters.
        co_await std::move(again);
    }
    auto moving = files.run([workingFile, archivedForm](const platform::FileLayer& layer) {
        if (layer.rename(workingFile, archivedForm))
            return std::make_pair(archivedForm, QString());
        QString reason;
        // The copy must succeed before the working file is deleted, so a failed copy leaves the
        // form where it was.
        if (layer.copy(workingFile, archivedForm, &reason) && layer.remove(workingFile, &reason))
            return std::make_pair(archivedForm, QString());
        const QString text = QStringLiteral("Die Datei %1 konnte nicht ins Archiv verschoben werden.")
                                 .arg(QDir::toNativeSeparators(workingFile));
        return std::make_pair(workingFile, withReason(text, reason));
    });
    const std::pair<QString, QString> moved = co_await std::move(moving);
    if (!moved.second.isEmpty())
        log.warn(moved.second);
    co_return moved.first;
}

} // namespace vexo::forms::run
