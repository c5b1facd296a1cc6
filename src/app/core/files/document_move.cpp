#include "core/files/document_move.h"

#include <QDir>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/files/sidecar_store.h"
#include "core/json_file.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::core::files {

namespace {

struct Intent {
    QString fromFolder;
    QString fromName;
    QString toFolder;
    QString toName;
    DocumentMove::Sidecars sidecars = DocumentMove::Sidecars::Move;
    SidecarStore::Set set = SidecarStore::Set::Document;
};

QByteArray encode(const Intent& intent) {
    nlohmann::ordered_json object{
        {"from", intent.fromName.toStdString()},
        {"toFolder", intent.toFolder.toStdString()},
        {"to", intent.toName.toStdString()},
        {"sidecars", intent.sidecars == DocumentMove::Sidecars::Move ? "move" : "drop"}};
    // Written only for attachments, so intents of older versions still read as documents.
    if (intent.set == SidecarStore::Set::Attachment)
        object["set"] = "attachment";
    return QByteArray::fromStdString(object.dump());
}

std::optional<Intent> decode(const QString& folder, const QByteArray& bytes) {
    const std::optional<nlohmann::ordered_json> object = parseJson(bytes);
    if (!object || !object->is_object())
        return std::nullopt;
    const auto text = [&object](const char* key) {
        const auto it = object->find(key);
        return it != object->end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                      : QString();
    };
    Intent intent{folder,
                  text("from"),
                  text("toFolder"),
                  text("to"),
                  text("sidecars") == QLatin1String("drop") ? DocumentMove::Sidecars::Drop
                                                            : DocumentMove::Sidecars::Move,
                  text("set") == QLatin1String("attachment") ? SidecarStore::Set::Attachment
                                                             : SidecarStore::Set::Document};
    if (intent.fromName.isEmpty() || intent.toFolder.isEmpty() || intent.toName.isEmpty())
        return std::nullopt;
    return intent;
}

// The document to its new place. A file left at the target by a copy cut short is replaced; the
// source goes only once the copy is whole.
bool transfer(const platform::FileLayer& files, const Intent& intent, QString* error) {
    const QString from = QDir(intent.fromFolder).filePath(intent.fromName);
    const QString to = QDir(intent.toFolder).filePath(intent.toName);
    if (from == to)
        return true;
    if (files.stat(to).exists && !files.remove(to, error))
        return false;
    if (QDir::cleanPath(intent.fromFolder) == QDir::cleanPath(intent.toFolder))
        return files.rename(from, to, error);
    return files.copy(from, to, error) && files.remove(from, error);
}

// Takes the move back while the document is still in its folder, else lets the sidecars follow it;
// the intent goes last. False when a file could not be handled (the intent stays); error says why.
bool settle(const platform::FileLayer& files, const QString& intentPath, const Intent& intent,
            QString* error = nullptr) {
    const QString from = QDir(intent.fromFolder).filePath(intent.fromName);
    const QString to = QDir(intent.toFolder).filePath(intent.toName);
    if (files.stat(from).exists) {
        if (to != from && files.stat(to).exists && !files.remove(to, error))
            return false;
        return files.remove(intentPath, error);
    }
    const QStringList left =
        intent.sidecars == DocumentMove::Sidecars::Drop
            ? SidecarStore::removeSidecars(files, intent.fromFolder, intent.fromName, intent.set, error)
            : SidecarStore::moveSidecars(files, intent.fromFolder, intent.fromName, intent.toFolder,
                                         intent.toName, intent.set, error);
    return left.isEmpty() && files.remove(intentPath, error);
}

bool settleIntent(const platform::FileLayer& files, const QString& folder, const QString& intentName) {
    const QString path = QDir(folder).filePath(intentName);
    const std::optional<QByteArray> bytes = files.read(path);
    if (!bytes)
        return false;
    const std::optional<Intent> intent = decode(folder, *bytes);
    // An intent cut short before it was flushed names nothing that was touched yet.
    if (!intent)
        return files.remove(path);
    return settle(files, path, *intent);
}

} // namespace

void DocumentMove::move(const platform::FileLayer& files, const QString& fromFolder, const QString& fromName,
                        const QString& toFolder, const QString& toName, Sidecars sidecars,
                        SidecarStore::Set set) {
    const QString intentPath = QDir(fromFolder).filePath(intentName(fromName));
    // With the reason when the file system gave one the user can act on (a full or read-only folder).
    const auto failed = [&fromName](const QString& reason = QString()) {
        const QString text = QStringLiteral("Die Datei %1 konnte nicht verschoben werden.").arg(fromName);
        return platform::StorageError(reason.isEmpty() ? text : text + QLatin1Char(' ') + reason);
    };
    if (files.stat(intentPath).exists && !settleIntent(files, fromFolder, intentName(fromName)))
        throw failed();
    const Intent intent{fromFolder, fromName, toFolder, toName, sidecars, set};
    QString reason;
    if (files.createNew(intentPath, encode(intent), &reason) != platform::FileLayer::CreateResult::Created)
        throw failed(reason);
    const bool moved = transfer(files, intent, &reason);
    QString settleReason;
    const bool settled = settle(files, intentPath, intent, &settleReason);
    if (!moved)
        throw failed(reason);
    if (!settled) {
        const QString text = QStringLiteral("Begleitdateien von %1 nicht verschoben.").arg(fromName);
        throw platform::StorageError(settleReason.isEmpty() ? text : text + QLatin1Char(' ') + settleReason);
    }
}

QString DocumentMove::remove(const platform::FileLayer& files, const QString& folder, const QString& fileName,
                             SidecarStore::Set set) {
    const QString path = QDir(folder).filePath(fileName);
    QString reason;
    const bool document = !files.stat(path).exists || files.remove(path, &reason);
    const bool sidecars =
        SidecarStore::removeSidecars(files, folder, fileName, set, reason.isEmpty() ? &reason : nullptr)
            .isEmpty();
    if (document && sidecars)
        return {};
    const QString text = QStringLiteral("Die Datei %1 konnte nicht gelöscht werden.").arg(fileName);
    return reason.isEmpty() ? text : text + QLatin1Char(' ') + reason;
}

QStringList DocumentMove::recover(const platform::FileLayer& files, const QString& folder,
                                  const QStringList& names) {
    QStringList unsettled;
    for (const QString& name : names)
        if (isIntent(name) && !settleIntent(files, folder, name))
            unsettled << name.chopped(intentName(QString()).size());
    return unsettled;
}

QStringList DocumentMove::recover(const platform::FileLayer& files, const QString& folder) {
    const std::optional<QStringList> names = files.listFiles(folder);
    return names ? recover(files, folder, *names) : QStringList();
}

} // namespace vexo::core::files
