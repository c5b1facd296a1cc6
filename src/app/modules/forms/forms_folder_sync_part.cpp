/*
 * Carries two folder settings of the forms configuration, for templates and transfer, out to JSON
 * values and back in. Export reads them from config.json, check tests beforehand whether the
 * folder can be written to, and apply stores them through the config store and reloads the
 * catalog. An empty value means "leave as it is" in both check and apply.
 */
#include "modules/forms/forms_folder_sync_part.h"

#include <QFileInfo>

#include "core/json_file.h"
#include "core/logger.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_config_store.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"

namespace vexo::forms {

namespace {

using json = nlohmann::ordered_json;

} // namespace

// Without a readable configuration an empty object stands in, so both keys are still present in
// the result.
QCoro::Task<json> FormsFolderSyncPart::exportValues() const {
    QCoro::Task<std::optional<json>> reading = m_catalog.configStore().read();
    const json config = (co_await std::move(reading)).value_or(json::object());
    co_return json{{"templates", core::jsonText(config, "pdf_templates_dir").toStdString()},
                   {"transfer", core::jsonText(config, "tablet_transfer_dir").toStdString()}};
}

QCoro::Task<> FormsFolderSyncPart::check(json values) {
    // With both values empty apply writes nothing, so a read-only folder is no obstacle.
    if (text(values, "templates").isEmpty() && text(values, "transfer").isEmpty())
        co_return;
    QCoro::Task<QString> finding = m_catalog.getConfigFile();
    const QString file = co_await std::move(finding);
    QCoro::Task<bool> looking = m_catalog.fileWorker()->run([file](const platform::FileLayer& files) {
        // The folder is tested, not config.json, which may not exist yet.
        const platform::FileStat folder = files.stat(QFileInfo(file).absolutePath());
        return folder.isDir && folder.writable;
    });
    if (!co_await std::move(looking))
        throw platform::StorageError(
            QStringLiteral("Der Ordner der Formular-Konfiguration ist nicht beschreibbar: %1")
                .arg(QFileInfo(file).absolutePath()));
}

QCoro::Task<bool> FormsFolderSyncPart::apply(json values) {
    const QString templates = text(values, "templates");
    const QString transfer = text(values, "transfer");
    if (templates.isEmpty() && transfer.isEmpty())
        co_return false;
    QCoro::Task<FormsConfigLoad> loading = m_catalog.configStore().loadForEdit();
    const FormsConfigLoad loaded = co_await std::move(loading);
    QCoro::Task<QString> finding = m_catalog.getConfigFile();
    const QString file = co_await std::move(finding);
    // Looked at before the update, which would throw StorageError for such a file; here the
    // outcome is a note and false. A file that turns bad only after this look still makes the
    // update throw.
    if (loaded.state == FormsConfigLoad::State::Failed) {
        m_log.note(QStringLiteral("Ordner-Sync: %1 ist kein gültiges JSON-Objekt und bleibt unverändert.")
                       .arg(file));
        co_return false;
    }
    // Only the values given are set: with templates "A" and an empty transfer, tablet_transfer_dir
    // keeps its old value. Returning true writes the file even when the values were already the
    // same.
    QCoro::Task<std::optional<json>> writing =
        m_catalog.configStore().update([templates, transfer](json& config) {
            if (!templates.isEmpty())
                config["pdf_templates_dir"] = templates.toStdString();
            if (!transfer.isEmpty())
                config["tablet_transfer_dir"] = transfer.toStdString();
            return true;
        });
    co_await std::move(writing);
    m_log.note(QStringLiteral("Ordner-Sync: Formular-Ordner in %1 gesetzt: Vorlagen %2, Übergabe %3")
                   .arg(file, templates, transfer));
    // Awaited, so the templates have been read from the new folder by the time the caller gets
    // true.
    QCoro::Task<> reloading = m_catalog.reloadConfigAndTemplates();
    co_await std::move(reloading);
    co_return true;
}

} // namespace vexo::forms
