/*
 * Reads and writes a configuration file as a JSON object through the file layer. Both readers
 * share one decoder: readFormsConfig folds every failure into an empty result, while
 * loadFormsConfigForEdit keeps a missing file apart from a failed one, so that an editor does not
 * take lost content for an empty start. The writer replaces the whole file and returns the
 * modification time by which the write can be recognised.
 */
#include "modules/forms/forms_config_file.h"

#include "core/json_file.h"

#include <QFileInfo>

#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::forms {

namespace {

// UTF-8 with one leading byte-order mark skipped; older installations wrote the file in Latin-1.
std::optional<nlohmann::ordered_json> decodeFormsConfig(QByteArray bytes, QString& error) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    std::optional<nlohmann::ordered_json> json = core::parseJson(bytes);
    // Latin-1 gives each byte a character, so this second try can fail only on the JSON itself. A
    // lone byte FC is no valid UTF-8; read as Latin-1 it is ü and reaches the parser as C3 BC.
    if (!json)
        json = core::parseJson(QString::fromLatin1(bytes).toUtf8());
    if (!json) {
        error = QStringLiteral("kein gültiges JSON");
        return std::nullopt;
    }
    if (!json->is_object()) {
        error = QStringLiteral("kein JSON-Objekt");
        return std::nullopt;
    }
    return json;
}

} // namespace

std::optional<nlohmann::ordered_json> readFormsConfig(const platform::FileLayer& files, const QString& file,
                                                      QString* error) {
    QString reason;
    std::optional<QByteArray> read = files.read(file, &reason);
    std::optional<nlohmann::ordered_json> json =
        read ? decodeFormsConfig(std::move(*read), reason) : std::nullopt;
    if (!json && error)
        *error = reason;
    return json;
}

QDateTime writeFormsConfig(const platform::FileLayer& files, const QString& file,
                           const nlohmann::ordered_json& config) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!files.makePath(folder))
        throw platform::StorageError(QStringLiteral("Ordner konnte nicht angelegt werden: ") + folder);
    const std::string text = config.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QString error;
    if (!files.writeAtomic(file, QByteArray::fromStdString(text), &error))
        throw platform::StorageError(QStringLiteral("config.json konnte nicht geschrieben werden: ") + error);
    return files.stat(file).lastModified;
}

FormsConfigLoad loadFormsConfigForEdit(const platform::FileLayer& files, const QString& file) {
    FormsConfigLoad load;
    // The defaults already say Missing with an empty object, so an editor can start from them.
    if (!files.stat(file).exists)
        return load;
    QString reason;
    std::optional<QByteArray> read = files.read(file, &reason);
    if (!read) {
        load.state = FormsConfigLoad::State::Failed;
        load.error = reason.isEmpty() ? QStringLiteral("Datei nicht lesbar") : reason;
        return load;
    }
    std::optional<nlohmann::ordered_json> json = decodeFormsConfig(std::move(*read), reason);
    if (!json) {
        load.state = FormsConfigLoad::State::Failed;
        load.error = reason;
        return load;
    }
    load.state = FormsConfigLoad::State::Loaded;
    load.config = std::move(*json);
    return load;
}

} // namespace vexo::forms
