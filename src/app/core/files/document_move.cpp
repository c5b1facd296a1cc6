#include "core/files/document_move.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/files/sidecar_store.h"
#include "core/json_file.h"
#include "core/logger.h"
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

// One name inside its folder: joined to the folder it can lead nowhere else.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

QString absoluteClean(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The folder with every link resolved; as written (made absolute) when it is not there.
QString resolved(const platform::FileLayer& files, const QString& folder) {
    const QString canonical = files.canonicalPath(folder);
    return canonical.isEmpty() ? absoluteClean(folder) : canonical;
}

// The folder among moveFolders that target is, as the caller names it: the file work then goes there
// and not through the intent's own path, whose links may be changed meanwhile. None when target is
// none of them.
std::optional<QString> ownFolder(const platform::FileLayer& files, const QString& target,
                                 const QStringList& moveFolders) {
    const QString wanted = resolved(files, target);
    const QString written = absoluteClean(target);
    for (const QString& folder : moveFolders)
        if (!folder.trimmed().isEmpty() &&
            (resolved(files, folder) == wanted || absoluteClean(folder) == written))
            return folder;
    return std::nullopt;
}

enum class Reading {
    Unreadable,   // the intent could not be read (it stays for the next try)
    NamesNothing, // cut short before it was flushed: nothing was touched yet
    Foreign,      // names a move the program never makes
    Own
};

struct Read {
    Reading kind = Reading::Unreadable;
    Intent intent;
};

// An intent the program writes holds two names and a folder path; anything much larger is none.
constexpr qint64 kMaxIntentBytes = 64 * 1024;

Read readIntent(const platform::FileLayer& files, const QString& folder, const QString& intentName,
                const QStringList& moveFolders) {
    const std::optional<QByteArray> bytes =
        files.read(QDir(folder).filePath(intentName), nullptr, 0, kMaxIntentBytes + 1);
    if (!bytes)
        return {};
    if (bytes->size() > kMaxIntentBytes)
        return {Reading::Foreign, {}};
    const std::optional<Intent> intent = decode(folder, *bytes);
    if (!intent)
        return {Reading::NamesNothing, {}};
    Read read{Reading::Foreign, *intent};
    if (!isPlainName(intent->fromName) || !isPlainName(intent->toName) ||
        intentName != DocumentMove::intentName(intent->fromName))
        return read;
    const std::optional<QString> target = ownFolder(files, intent->toFolder, moveFolders);
    if (!target)
        return read;
    read.kind = Reading::Own;
    read.intent.toFolder = *target;
    return read;
}

// Hides a foreign intent under a name no listing reads, never over another file. The log line.
QString setAside(const platform::FileLayer& files, const QString& folder, const QString& intentName,
                 const Intent& intent) {
    using core::Logger;
    const QString text = QStringLiteral("Verschiebe-Notiz %1 nicht befolgt: Sie nennt kein Verschieben "
                                        "zwischen den Ordnern des Programms (%2 nach Ordner %3 als %4).")
                             .arg(QDir(folder).filePath(intentName), Logger::outside(intent.fromName),
                                  Logger::outside(intent.toFolder), Logger::outside(intent.toName));
    QString reason;
    for (int k = 1; k <= 99; ++k) {
        QString name = QLatin1Char('.') + intentName + QStringLiteral(".abgelehnt");
        if (k > 1)
            name += QLatin1Char('-') + QString::number(k);
        const platform::FileStat taken = files.stat(QDir(folder).filePath(name));
        if (taken.exists || taken.isSymLink)
            continue;
        if (files.rename(QDir(folder).filePath(intentName), QDir(folder).filePath(name), &reason))
            return text + QStringLiteral(" Beiseitegelegt als %1.").arg(name);
        break;
    }
    return text + QStringLiteral(" Sie bleibt liegen, beiseitelegen ging nicht") +
           (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
}

// Settles an intent of the program's own; one that names nothing goes. False when it stays for a later
// try.
bool settleRead(const platform::FileLayer& files, const QString& path, const Read& read) {
    switch (read.kind) {
    case Reading::NamesNothing:
        return files.remove(path);
    case Reading::Own:
        return settle(files, path, read.intent);
    case Reading::Unreadable:
    case Reading::Foreign:
        break;
    }
    return false;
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
    if (files.stat(intentPath).exists) {
        // Only an intent of this very move is settled here; any other is the listing's to judge.
        const QStringList folders{fromFolder, toFolder};
        const Read read = readIntent(files, fromFolder, intentName(fromName), folders);
        if (read.kind == Reading::Foreign)
            throw failed(
                QStringLiteral("Daneben liegt die Notiz %1 eines anderen Verschiebens; sie wird beim "
                               "nächsten Auflisten geprüft.")
                    .arg(intentName(fromName)));
        if (!settleRead(files, intentPath, read))
            throw failed();
    }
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

DocumentMove::Recovery DocumentMove::recover(const platform::FileLayer& files, const QString& folder,
                                             const QStringList& names, const QStringList& moveFolders) {
    Recovery recovery;
    for (const QString& name : names) {
        if (!isIntent(name))
            continue;
        const Read read = readIntent(files, folder, name, moveFolders);
        if (read.kind == Reading::Foreign)
            recovery.setAside << setAside(files, folder, name, read.intent);
        else if (!settleRead(files, QDir(folder).filePath(name), read))
            recovery.unsettled << name.chopped(intentName(QString()).size());
    }
    return recovery;
}

DocumentMove::Recovery DocumentMove::recover(const platform::FileLayer& files, const QString& folder,
                                             const QStringList& moveFolders) {
    const std::optional<QStringList> names = files.listFiles(folder);
    return names ? recover(files, folder, *names, moveFolders) : Recovery();
}

} // namespace vexo::core::files
