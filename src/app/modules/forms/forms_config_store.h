#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_log.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileLayer;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms {

// The one owner of the forms configuration file config.json: where it and the templates lie (the form
// list and the form run both ask Locations), how it is read, and every write of it. Writes re-read the file
// and change it in one job on the file worker, so two writers of the program never lose each other's members,
// and each write is recorded as the program's own, so the catalog's watch does not reload for it.
class FormsConfigStore : public QObject {
    Q_OBJECT
public:
    // Where the file is looked for: plain values taken on the UI thread for the file worker.
    struct Locations {
        QString configFolder; // as configured, may be empty
        QString appSupport;
        QStringList legacyConfigFiles; // copied in, in this order, when the file is missing

        // File worker: the configuration folder, created when missing; the application-support
        // folder when the configured one can neither be found nor created.
        QString configDirectory(const platform::FileLayer& files, QStringList& notes) const;
        // File worker: config.json in that folder, a legacy copy brought in when it is missing (a copy
        // that fails is noted with the file system's reason).
        QString configFile(const platform::FileLayer& files, QStringList& notes) const;
        // File worker: the folder of the PDF templates for config, the configuration read from
        // configFile: its pdf_templates_dir when that is a text not empty after trimming; else
        // pdf_templates beside configFile, or the one in the application-support folder when only that
        // one is a folder.
        QString templatesDirectory(const platform::FileLayer& files, const QString& configFile,
                                   const nlohmann::ordered_json& config) const;
    };
    using LocationsProvider = std::function<Locations()>;
    // Changes the configuration in place on the file worker; false when there is nothing to write.
    using Edit = std::function<bool(nlohmann::ordered_json& config)>;

    FormsConfigStore(std::shared_ptr<platform::FileWorker> files, LocationsProvider where, core::Logger log,
                     QObject* parent = nullptr);

    Locations locations() const { return m_where(); }
    QCoro::Task<QString> configDirectory() const;
    QCoro::Task<QString> configFile() const;
    // The configuration as readers take it; nothing when the file is missing, unreadable or no
    // JSON object.
    QCoro::Task<std::optional<nlohmann::ordered_json>> read() const;
    // The configuration as an editor of the whole file loads it (see FormsConfigLoad).
    QCoro::Task<FormsConfigLoad> loadForEdit() const;
    // Re-reads the file, lets edit change it and writes it back atomically (four-space indent), all
    // in one job on the file worker. A missing file starts as an empty object. Completes with the
    // configuration written, or none when edit found nothing to change. Throws
    // platform::StorageError when the file exists but cannot be read (nobody writes over content
    // that would be lost) or the write fails.
    QCoro::Task<std::optional<nlohmann::ordered_json>> update(Edit edit);

Q_SIGNALS:
    // The program wrote the file; modified is its new modification time. templatesMoved: the write
    // changed pdf_templates_dir, so the template list must be read again.
    void written(const QDateTime& modified, bool templatesMoved);

private:
    using Look = QString (Locations::*)(const platform::FileLayer&, QStringList&) const;
    // Runs one look for a path on the file worker and logs what it noted.
    QCoro::Task<QString> find(Look look) const;

    const core::Logger m_log;
    std::shared_ptr<platform::FileWorker> m_files;
    LocationsProvider m_where;
};

} // namespace vexo::forms
