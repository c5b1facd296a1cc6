/*
 * Finds, reads and rewrites config.json in jobs on the file worker. Each method first takes the
 * Locations as plain values, and its job works on that copy and on no member of the store.
 * Problems met while searching are collected as notes inside the job and logged after it has
 * ended. An update looks up, loads, edits and writes in a single job, then announces the write by
 * a signal.
 */
#include "modules/forms/forms_config_store.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "modules/forms/forms_log.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"

namespace vexo::forms {

namespace {

using json = nlohmann::ordered_json;

// A missing member gives JSON null, so it compares equal to one written as null; update relies on
// this to compare before and after.
json templatesMember(const json& config) {
    const auto it = config.find("pdf_templates_dir");
    return it != config.end() ? *it : json();
}

// What the update job hands back. The config stays empty when the edit had nothing to change;
// modified and templatesMoved count only when it is set, while the notes are logged in both cases.
struct Updated {
    std::optional<json> config;
    QDateTime modified;
    bool templatesMoved = false;
    QStringList notes;
};

} // namespace

QString FormsConfigStore::Locations::configDirectory(const platform::FileLayer& files,
                                                     QStringList& notes) const {
    // makePath also serves as the test whether the folder can be reached. When it fails, the
    // fallback holds for this call only: the next call tries the configured folder again.
    if (!configFolder.isEmpty()) {
        QString error;
        if (files.makePath(configFolder, &error))
            return configFolder;
        notes << QStringLiteral("Vexoforms: Netzwerkpfad nicht erreichbar (") + error +
                     QStringLiteral("). Wechsle auf lokalen Speicher.");
    }
    files.makePath(appSupport);
    return appSupport;
}

QString FormsConfigStore::Locations::configFile(const platform::FileLayer& files, QStringList& notes) const {
    const QString file = QDir(configDirectory(files, notes)).filePath(QStringLiteral("config.json"));
    // An existing config.json ends the search, so a legacy copy is never put over it.
    if (files.stat(file).exists)
        return file;
    // Cleaned and absolute, because the comparison below is one of plain text: it keeps the file
    // from being copied onto itself when a legacy path names the same place.
    const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    for (const QString& candidate : legacyConfigFiles) {
        if (candidate == target || !files.stat(candidate).isFile)
            continue;
        QString reason;
        // The first copy that succeeds ends the search; a failed one is noted and the next
        // candidate gets its turn. With none left the path is still returned, and loading then
        // reports the file as Missing.
        if (files.copy(candidate, file, &reason))
            break;
        const QString text = QStringLiteral("Die Datei %1 konnte nicht nach %2 kopiert werden.")
                                 .arg(QDir::toNativeSeparators(candidate), QDir::toNativeSeparators(file));
        notes << withReason(text, reason);
    }
    return file;
}

QString FormsConfigStore::Locations::templatesDirectory(const platform::FileLayer& files,
                                                        const QString& configFile, const json& config) const {
    if (config.is_object()) {
        const auto it = config.find("pdf_templates_dir");
        if (it != config.end() && it->is_string()) {
            const QString configured = QString::fromStdString(it->get<std::string>()).trimmed();
            if (!configured.isEmpty())
                return configured;
        }
    }
    const QString beside = QFileInfo(configFile).dir().filePath(QStringLiteral("pdf_templates"));
    const QString inAppSupport = QDir(appSupport).filePath(QStringLiteral("pdf_templates"));
    // The folder in application support wins only when it exists and the one beside config.json
    // does not. With both or neither present the answer is the one beside, which therefore may not
    // exist.
    if (!files.stat(beside).isDir && files.stat(inAppSupport).isDir)
        return inAppSupport;
    return beside;
}

FormsConfigStore::FormsConfigStore(std::shared_ptr<platform::FileWorker> files, LocationsProvider where,
                                   core::Logger log, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_files(std::move(files))
    , m_where(std::move(where)) {}

QCoro::Task<QString> FormsConfigStore::configDirectory() const {
    return find(&Locations::configDirectory);
}

QCoro::Task<QString> FormsConfigStore::configFile() const {
    return find(&Locations::configFile);
}

// Shared by both path lookups: look selects the Locations method, called on the copy that the job
// holds.
QCoro::Task<QString> FormsConfigStore::find(Look look) const {
    const Locations where = locations();
    QCoro::Task<std::pair<QString, QStringList>> looking =
        m_files->run([where, look](const platform::FileLayer& files) {
            QStringList notes;
            QString found = (where.*look)(files, notes);
            return std::make_pair(found, notes);
        });
    const std::pair<QString, QStringList> found = co_await std::move(looking);
    logNotes(m_log, found.second);
    co_return found.first;
}

QCoro::Task<std::optional<json>> FormsConfigStore::read() const {
    QCoro::Task<FormsConfigLoad> loading = loadForEdit();
    FormsConfigLoad loaded = co_await std::move(loading);
    // Missing and Failed both become an empty result here; a caller that has to tell them apart
    // uses loadForEdit.
    if (loaded.state != FormsConfigLoad::State::Loaded)
        co_return std::nullopt;
    co_return std::move(loaded.config);
}

QCoro::Task<FormsConfigLoad> FormsConfigStore::loadForEdit() const {
    const Locations where = locations();
    QCoro::Task<std::pair<FormsConfigLoad, QStringList>> loading =
        m_files->run([where](const platform::FileLayer& files) {
            QStringList notes;
            const QString file = where.configFile(files, notes);
            return std::make_pair(loadFormsConfigForEdit(files, file), notes);
        });
    std::pair<FormsConfigLoad, QStringList> loaded = co_await std::move(loading);
    logNotes(m_log, loaded.second);
    co_return std::move(loaded.first);
}

QCoro::Task<std::optional<json>> FormsConfigStore::update(Edit edit) {
    QPointer<FormsConfigStore> self(this);
    const Locations where = locations();
    QCoro::Task<Updated> updating = m_files->run([where, edit](const platform::FileLayer& files) {
        Updated updated;
        const QString file = where.configFile(files, updated.notes);
        FormsConfigLoad current = loadFormsConfigForEdit(files, file);
        // Thrown before the edit runs, so the file keeps its content.
        if (current.state == FormsConfigLoad::State::Failed)
            throw platform::StorageError(QStringLiteral("Fehler beim Laden von config.json: ") +
                                         current.error);
        json config = std::move(current.config);
        // Copied before the edit, which changes config in place. Going from no pdf_templates_dir
        // to "A", or from "A" to "B", sets templatesMoved; an edit that touches only another
        // member leaves it false.
        const json templatesBefore = templatesMember(config);
        if (!edit(config))
            return updated;
        updated.modified = writeFormsConfig(files, file, config);
        updated.templatesMoved = templatesMember(config) != templatesBefore;
        updated.config = std::move(config);
        return updated;
    });
    Updated updated = co_await std::move(updating);
    logNotes(m_log, updated.notes);
    // Without a written config there is no new modification time to announce, so the signal stays
    // out when the edit returned false.
    if (self && updated.config)
        Q_EMIT self->written(updated.modified, updated.templatesMoved);
    co_return std::move(updated.config);
}

} // namespace vexo::forms
