#include "modules/forms/run/form_archive.h"

#include "modules/forms/run/form_run_files.h"
#include "platform/async.h"
#include "platform/file_worker.h"

namespace vexo::forms::run {

QCoro::Task<QString> moveToArchive(platform::FileWorker& files, QString workingFile, QString archivedForm,
                                   std::chrono::milliseconds retryWait) {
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
        co_await std::move(again);
    }
    auto moving = files.run([workingFile, archivedForm](const platform::FileLayer& layer) {
        if (layer.rename(workingFile, archivedForm))
            return archivedForm;
        if (layer.copy(workingFile, archivedForm) && layer.remove(workingFile))
            return archivedForm;
        return workingFile;
    });
    co_return co_await std::move(moving);
}

} // namespace vexo::forms::run
