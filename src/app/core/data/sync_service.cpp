/*
 * Moves the folder layout of an installation between computers as one JSON document, written to or
 * read from a file, or fetched over HTTP from a server. Export collects the core settings, the
 * modules' objects and the database paths in buildDocument. Both ways in meet in applySyncData
 * after parseDocument: resolvePaths first rewrites paths that this computer can't reach, asking
 * the user for a replacement, then sections are checked, and only then applied and saved. Chosen
 * replacements are kept in the preferences and used again by later runs. Dialogs and file work
 * suspend the coroutines, so screenGone is asked again after waits before going on.
 */
#include "core/data/sync_service.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include "core/chosen_folder_memory.h"
#include "core/core_settings_controller.h"
#include "core/data/folder_sync_part.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/dialog_service.h"
#include "platform/file_layer.h"
#include "platform/http_client.h"
#include "platform/preferences.h"

namespace vexo::core::data {

namespace {

using Json = SyncService::Json;

// Takes its text by value, because replace changes the string in place and the caller still needs
// the original spelling.
QString slashed(QString text) {
    return text.replace(u'\\', u'/');
}

// A missing key, a value that isn't a string and an object that isn't one all come back as empty
// text, which applySyncData treats as "not given".
QString textOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return QString::fromStdString(object[key].get<std::string>());
}

Json str(const QString& text) {
    return Json(text.toStdString());
}

// Walks depth first in document order. Only values are looked at, not keys, and a path that occurs
// twice is listed twice; resolvePaths removes duplicates itself.
void collectPaths(const Json& value, QStringList& out) {
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (SyncService::isPath(text))
            out.append(text);
    } else if (value.is_object() || value.is_array()) {
        for (const auto& item : value)
            collectPaths(item, out);
    }
}

// The same walk as collectPaths, but rewriting in place. Strings that mapString gives no result
// for stay exactly as they were, slashes included.
void mapStrings(Json& value, const QString& serverPath, const QString& localPath) {
    if (value.is_string()) {
        if (const auto mapped = SyncService::mapString(QString::fromStdString(value.get<std::string>()),
                                                       serverPath, localPath))
            value = mapped->toStdString();
    } else if (value.is_object() || value.is_array()) {
        for (auto& item : value)
            mapStrings(item, serverPath, localPath);
    }
}

// Decides by the ending alone, without touching the disk, since the path is typically one that
// can't be reached. It selects the dialog in resolvePaths: these four endings ask for a file, the
// rest for a folder.
bool isFilePath(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".db")) || lower.endsWith(QLatin1String(".sqlite")) ||
           lower.endsWith(QLatin1String(".json")) || lower.endsWith(QLatin1String(".pdf"));
}

// Turns the false of writeAtomic into an exception that carries the path and the reason, so that
// exportJson needs only one place for its error message.
void writeFile(const platform::FileLayer& files, const QString& path, const QByteArray& bytes) {
    QString error;
    if (!files.writeAtomic(path, bytes, &error))
        throw platform::StorageError(
            QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, error));
}

} // namespace

// Recognises absolute paths of either platform: "/Volumes/x", "\\srv\x", "C:\x" and "C:/x". A
// relative "data/x" or a plain name such as a GDT receiver is no path, so it is neither checked
// nor asked about.
bool SyncService::isPath(const QString& text) {
    return text.startsWith(u'/') || text.startsWith(QLatin1String("\\\\")) ||
           text.contains(QLatin1String(":\\")) || text.contains(QLatin1String(":/"));
}

QStringList SyncService::pathsOf(const Json& document) {
    QStringList paths;
    collectPaths(document, paths);
    return paths;
}

// Cuts a path down to the part worth mapping once for everything below it. "\\srv\data\a\b" gives
// "\\srv\data", "/Volumes/Data/a" gives "/Volumes/Data", "/Users/Shared/Praxis/a" gives
// "/Users/Shared/Praxis" and "Z:/a/b" gives "Z:\a". The prefix is tested with forward slashes, so
// either spelling ends in the same branch.
QString SyncService::shareRoot(const QString& path) {
    const QString turned = slashed(path);
    const QStringList pieces = turned.split(u'/', Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1String("\\\\")) || turned.startsWith(QLatin1String("//"))) {
        if (pieces.size() >= 2)
            return QStringLiteral("\\\\") + pieces[0] + u'\\' + pieces[1];
    } else if (turned.startsWith(QLatin1String("/Volumes/"))) {
        if (pieces.size() >= 2)
            return QStringLiteral("/Volumes/") + pieces[1];
    } else if (turned.startsWith(QLatin1String("/Users/Shared/"))) {
        if (pieces.size() >= 3)
            return QStringLiteral("/Users/Shared/") + pieces[2];
    } else if (!pieces.isEmpty() && pieces[0].contains(u':')) {
        // A bare drive keeps its backslash, "Z:" becoming "Z:\", because "Z:" alone means the
        // current folder on that drive in Windows.
        return pieces.size() == 1 ? pieces[0] + u'\\' : pieces[0] + u'\\' + pieces[1];
    }
    // Also reached by the share forms above when they are too short for their branch: "\\srv" has
    // one piece and is returned unchanged, while "/Users/Shared/" has two and becomes
    // "/Users/Shared" below.
    if (pieces.size() < 2)
        return path;
    if (turned.startsWith(u'/'))
        return u'/' + pieces[0] + u'/' + pieces[1];
    return pieces[0] + u'/' + pieces[1];
}

// Gives the local spelling of value when it is serverPath or lies below it, otherwise nullopt.
// Both are compared with forward slashes and with regard to case. With "\\srv\data" mapped to
// "/Volumes/data", "\\srv\data\a\b" leaves the rest "a/b" and becomes "/Volumes/data/a/b".
std::optional<QString> SyncService::mapString(const QString& value, const QString& serverPath,
                                              const QString& localPath) {
    const QString v = slashed(value);
    const QString server = slashed(serverPath);
    if (v == server)
        return localPath;
    // The added slash makes the match end at a folder name: "/Volumes/Data" must not catch
    // "/Volumes/Database/x".
    if (!v.startsWith(server + u'/'))
        return std::nullopt;
    QString rest = v.mid(server.size() + 1);
    // The local path decides the separator of the result: a backslash anywhere in it means Windows
    // style, otherwise the rest is joined with forward slashes.
    if (localPath.contains(u'\\')) {
        QString result = localPath.endsWith(u'\\') ? localPath : localPath + u'\\';
        result += rest.replace(u'/', u'\\');
        // Doubled backslashes are reduced only when the result begins with a single one. The two
        // at the start of a network path carry meaning and must survive.
        if (result.startsWith(u'\\') && !result.startsWith(QLatin1String("\\\\")) &&
            !localPath.startsWith(QLatin1String("\\\\"))) {
            while (result.contains(QLatin1String("\\\\")))
                result.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        }
        return result;
    }
    QString result = localPath.endsWith(u'/') ? localPath : localPath + u'/';
    result += rest.replace(u'\\', u'/');
    // Repeated because one pass isn't enough for longer runs: "///" becomes "//" in the first pass
    // and "/" in the second.
    while (result.contains(QLatin1String("//")))
        result.replace(QLatin1String("//"), QLatin1String("/"));
    return result;
}

void SyncService::applyMapping(Json& document, const QString& serverPath, const QString& localPath) {
    mapStrings(document, serverPath, localPath);
}

QUrl SyncService::folderUrl(const QString& server) {
    QString text = server.trimmed();
    if (text.isEmpty())
        return {};
    text.remove(QStringLiteral("http://"));
    text.remove(QStringLiteral("https://"));
    QString host = text.section(u'/', 0, 0);
    if (host.isEmpty())
        return {};
    // A colon in the host part means that a port was given; the default is added only without one.
    if (!host.contains(u':'))
        host += QStringLiteral(":%1").arg(kDefaultPort);
    return QUrl(QStringLiteral("http://") + host + QStringLiteral("/api/folders"));
}

// Throws StorageError for text that isn't JSON. Valid JSON with another top level, such as an
// array, becomes an empty object, in which applySyncData finds no section and so applies nothing.
SyncService::Json SyncService::parseDocument(const QByteArray& bytes) {
    // The check has to come before the parser, which would skip a byte order mark without
    // complaint.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw platform::StorageError(
            QStringLiteral("Ungültiges JSON: Die Datei beginnt mit einer Byte-Order-Mark."));
    try {
        Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        return parsed.is_object() ? parsed : Json::object();
    } catch (const Json::exception& e) {
        throw platform::StorageError(QStringLiteral("Ungültiges JSON: ") + QString::fromUtf8(e.what()));
    }
}

SyncService::SyncService(SyncContext context)
    : m_context(std::move(context)) {
    // The document has its order of module objects, exported and applied in it whatever order the
    // modules were registered in.
    static const QStringList order{QStringLiteral("varodozed"), QStringLiteral("doku"),
                                   QStringLiteral("email"), QStringLiteral("vexoforms")};
    // A section that isn't in the list ranks as 4, behind the four known ones at 0 to 3. As the
    // sort is stable, several such modules keep their registration order.
    const auto rank = [](const FolderSyncPart* part) {
        const qsizetype at = order.indexOf(part->section());
        return at < 0 ? order.size() : at;
    };
    std::stable_sort(m_context.parts.begin(), m_context.parts.end(),
                     [&rank](const FolderSyncPart* a, const FolderSyncPart* b) { return rank(a) < rank(b); });
}

// Without a screen or a receiver the message is dropped, so the coroutines may report a result
// without first asking whether the window still exists.
void SyncService::tell(const QString& text, bool success) const {
    if (!m_context.screen || !m_context.messages)
        return;
    m_context.messages.tell(text, success);
}

// The index key holds the list of server paths, and each local path sits under a key of its own.
// The result is in index order, which is the order resolvePaths applies them in; an index entry
// without its value is passed over.
QList<std::pair<QString, QString>> SyncService::storedMappings() const {
    QList<std::pair<QString, QString>> mappings;
    if (!m_context.preferences)
        return mappings;
    const QStringList servers =
        m_context.preferences->value(QString::fromLatin1(kMappingIndexKey)).toStringList();
    for (const QString& server : servers) {
        const QString key = QString::fromLatin1(kMappingPrefix) + server;
        if (m_context.preferences->contains(key))
            mappings.append({server, m_context.preferences->value(key).toString()});
    }
    return mappings;
}

void SyncService::storeMapping(const QString& serverPath, const QString& localPath) {
    if (!m_context.preferences)
        return;
    const QString indexKey = QString::fromLatin1(kMappingIndexKey);
    QStringList servers = m_context.preferences->value(indexKey).toStringList();
    // Choosing again for a known server path only overwrites its value. The path keeps its place
    // in the index and isn't listed twice.
    if (!servers.contains(serverPath)) {
        servers.append(serverPath);
        m_context.preferences->setValue(indexKey, servers);
    }
    m_context.preferences->setValue(QString::fromLatin1(kMappingPrefix) + serverPath, localPath);
    m_context.log.note(
        QStringLiteral("Ordner-Sync: Zuordnung gespeichert: %1 → %2").arg(serverPath, localPath));
}

// Answers come in the order of the paths. After the time limit all of them are false, so a false
// here can also mean that another path in the same batch hung.
QCoro::Task<QList<bool>> SyncService::reachable(QStringList paths) {
    QCoro::Task<QList<bool>> checking = m_context.probe->reachable(
        std::move(paths), std::chrono::milliseconds(m_context.reachabilityTimeoutMs));
    co_return co_await std::move(checking);
}

QCoro::Task<SyncService::Json> SyncService::buildDocument() {
    // One copy serves both "core" and "databases", so they belong together even if the settings
    // change while the modules' exports are awaited in between.
    const CoreSettings s = m_context.settings->values();
    Json doc = Json::object();
    // The JSON library turns a braced list of pairs that each begin with a string into an object.
    // Encoding is written by name: "1" becomes "cp437" and any other stored value "ansi", which
    // applySyncData reads back as "2".
    doc["core"] = Json{{"gdtImportDir", str(s.gdt_import_dir)},
                       {"gdtExportDir", str(s.gdt_export_dir)},
                       {"gdtReceiver", str(s.gdt_receiver)},
                       {"gdtSender", str(s.gdt_sender)},
                       {"gdtEncoding", s.gdt_encoding == QLatin1String("1") ? "cp437" : "ansi"}};
    for (const FolderSyncPart* part : std::as_const(m_context.parts)) {
        QCoro::Task<Json> exporting = part->exportValues();
        doc[part->section().toStdString()] = co_await std::move(exporting);
    }
    doc["databases"] = Json{{"patients", str(s.patient_db_path)},
                            {"users", str(s.user_db_path)},
                            {"logs", str(s.log_db_path)},
                            {"emails", str(s.email_db_path)},
                            {"config", str(s.vexoforms_config_path)},
                            {"pipeline", str(s.pipeline_db_path)}};
    co_return doc;
}

// Returns a copy of the document with paths rewritten for this computer. Skipped or cancelled
// questions leave their paths as they are, and the import goes on with them.
QCoro::Task<SyncService::Json> SyncService::resolvePaths(Json document) {
    Json copy = document;
    if (copy.is_object()) {
        // Dropped before the paths are collected, so that nothing inside these two entries is
        // checked or asked about.
        copy.erase("shares");
        copy.erase("sourcePlatform");
    }
    if (pathsOf(copy).isEmpty())
        co_return copy;
    // Mappings run one after another on the same copy, so a later one sees what an earlier one
    // produced: with A to B and then B to C stored, "A/x" ends as "C/x".
    for (const auto& [server, local] : storedMappings())
        applyMapping(copy, server, local);
    const QStringList paths = pathsOf(copy);
    QCoro::Task<QList<bool>> checking = reachable(paths);
    const QList<bool> reach = co_await std::move(checking);
    QStringList unreachable;
    // value(i) yields false for a missing answer, so a short list counts as unreachable. Each path
    // is kept once, in document order, to avoid asking the same question twice.
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (!reach.value(i) && !unreachable.contains(paths[i]))
            unreachable.append(paths[i]);
    // The mappings chosen in this run, in order, to follow a path through them.
    QList<std::pair<QString, QString>> chosen;
    for (const QString& path : std::as_const(unreachable)) {
        const QStringList single{path};
        // Checked again alone, because one hung mount makes the whole first batch false. If three
        // paths were sent and one hung, the two good ones pass here and the user is asked only
        // about the third.
        QCoro::Task<QList<bool>> checking = reachable(single);
        const QList<bool> now = co_await std::move(checking);
        if (now.value(0))
            continue;
        // The wait above may have outlived the window, and a dialog needs it as parent. The
        // unfinished copy does no harm, as applySyncData asks the same question before using it.
        if (screenGone())
            co_return copy;
        if (isFilePath(path)) {
            platform::ConfirmRequest request;
            request.title = QStringLiteral("Datei zuordnen (Mac/Windows)");
            request.text =
                QStringLiteral("Die folgende Datei ist auf diesem PC nicht an ihrem originalen Ort "
                               "erreichbar:\n\n\"%1\"\n\nBitte wählen Sie die entsprechende Datei (z. B. "
                               "auf dem Netzlaufwerk) manuell aus.")
                    .arg(path);
            request.cancelText = QStringLiteral("Überspringen");
            request.acceptText = QStringLiteral("Datei wählen");
            const bool choose = co_await m_context.dialogs->confirm(m_context.screen, request);
            if (!choose || screenGone())
                continue;
            platform::FileRequest fileRequest;
            fileRequest.title = QStringLiteral("Datei auswählen");
            const std::optional<QString> file =
                co_await m_context.dialogs->file(m_context.screen, fileRequest);
            if (!file)
                continue;
            // An earlier folder choice may have rewritten this file's path already.
            QString current = path;
            // Follows the original path through this run's choices to the spelling now in the
            // copy. If "\\srv\data" was just mapped to "/Volumes/data", then "\\srv\data\p.db"
            // stands there as "/Volumes/data/p.db", and only the second applyMapping below can
            // find it.
            for (const auto& [server, local] : std::as_const(chosen))
                if (const auto mapped = mapString(current, server, local))
                    current = *mapped;
            storeMapping(path, *file);
            applyMapping(copy, path, *file);
            if (current != path)
                applyMapping(copy, current, *file);
            chosen.append({path, *file});
            continue;
        }
        const QString root = shareRoot(path);
        const QString trimmed = root.trimmed();
        // A root that is blank or just a slash names no share that could be mapped, so no question
        // is asked.
        if (trimmed.isEmpty() || trimmed == QLatin1String("/") || trimmed == QLatin1String("\\"))
            continue;
        // Compared with either slash: a document may write the same share both ways.
        const QString rootSlashed = slashed(root);
        const QStringList remaining = pathsOf(copy);
        const bool stillThere =
            std::any_of(remaining.cbegin(), remaining.cend(),
                        [&rootSlashed](const QString& p) { return slashed(p).contains(rootSlashed); });
        // One folder choice rewrites every path below its root. With five unreachable paths under
        // "\\srv\data", the first answer removes that root from the copy and the other four end
        // here without a dialog.
        if (!stillThere)
            continue;
        platform::ConfirmRequest request;
        request.title = QStringLiteral("Netzwerkordner zuordnen (Mac/Windows)");
        request.text =
            QStringLiteral("Der Server-Pfad \"%1\" ist auf diesem PC nicht erreichbar.\n\nTipp: Wenn Sie "
                           "hier den Hauptordner auswählen, werden in Zukunft alle darin enthaltenen "
                           "Unterordner automatisch zugeordnet!")
                .arg(root);
        request.cancelText = QStringLiteral("Überspringen");
        request.acceptText = QStringLiteral("Ordner wählen");
        const bool choose = co_await m_context.dialogs->confirm(m_context.screen, request);
        if (!choose || screenGone())
            continue;
        platform::FolderRequest folderRequest;
        const std::optional<QString> folder =
            co_await m_context.dialogs->folder(m_context.screen, folderRequest);
        if (!folder)
            continue;
        const QString folderPath = *folder;
        // Awaited before the mapping is stored: if remembering the folder throws, neither the
        // preferences nor the copy have been changed for this root.
        QCoro::Task<> remembering = core::rememberChosenFolder(m_context.sandbox, folderPath);
        co_await std::move(remembering);
        storeMapping(root, *folder);
        applyMapping(copy, root, *folder);
        chosen.append({root, *folder});
    }
    co_return copy;
}

// Returns true only when something was taken over and the settings were saved. False means that
// nothing usable was in the document or the screen had gone, and the callers then show no message;
// errors arrive as exceptions.
QCoro::Task<bool> SyncService::applySyncData(Json document) {
    QCoro::Task<Json> resolving = resolvePaths(document);
    const Json doc = co_await std::move(resolving);
    if (screenGone())
        co_return false;
    CoreSettingsController* settings = m_context.settings;
    const CoreSettings before = settings->values();
    CoreSettings after = before;
    bool applied = false;
    // Gives null for an absent section and throws for one of the wrong type. The pointer leads
    // into doc, which is const and lives as long as this coroutine, so it stays valid across the
    // awaits below.
    auto section = [&doc](const char* name) -> const Json* {
        if (!doc.is_object() || !doc.contains(name))
            return nullptr;
        const Json& value = doc[name];
        if (!value.is_object())
            throw platform::StorageError(
                QStringLiteral("Der Abschnitt '%1' ist kein Objekt.").arg(QLatin1String(name)));
        return &value;
    };
    // An empty or missing value never clears a setting. A value equal to the stored one still
    // counts as applied, so importing the same document twice reports success both times.
    auto take = [&applied, &after](const Json& object, const char* key, QString CoreSettings::*member) {
        const QString value = textOf(object, key);
        if (value.isEmpty())
            return;
        after.*member = value;
        applied = true;
    };
    // Everything is checked before anything is applied: an import changes all or nothing.
    for (const char* name : {"core", "databases"})
        section(name);
    for (FolderSyncPart* part : std::as_const(m_context.parts)) {
        const std::string name = part->section().toStdString();
        if (const Json* values = section(name.c_str())) {
            const Json copy = *values;
            QCoro::Task<> checking = part->check(copy);
            co_await std::move(checking);
        }
    }
    if (const Json* core = section("core")) {
        take(*core, "gdtImportDir", &CoreSettings::gdt_import_dir);
        take(*core, "gdtExportDir", &CoreSettings::gdt_export_dir);
        take(*core, "gdtReceiver", &CoreSettings::gdt_receiver);
        take(*core, "gdtSender", &CoreSettings::gdt_sender);
        const QString encoding = textOf(*core, "gdtEncoding").toLower();
        if (!encoding.isEmpty()) {
            // Set even for a name that isn't recognised, which leaves the stored encoding as it
            // was. "CP437" gives "1"; "ISO-8859-1", "UTF-8" and "ansi" give "2".
            applied = true;
            if (encoding.contains(QLatin1String("437")))
                after.gdt_encoding = QStringLiteral("1");
            else if (encoding.contains(QLatin1String("8859")) || encoding.contains(QLatin1String("utf")) ||
                     encoding.contains(QLatin1String("ansi")))
                after.gdt_encoding = QStringLiteral("2");
        }
    }
    for (FolderSyncPart* part : std::as_const(m_context.parts)) {
        const std::string name = part->section().toStdString();
        if (const Json* values = section(name.c_str())) {
            const Json copy = *values;
            QCoro::Task<bool> applying = part->apply(copy);
            // The await stands on the left on purpose: with "applied ||" first, the short circuit
            // would skip every module after the first success.
            applied = co_await std::move(applying) || applied;
        }
    }
    if (const Json* databases = section("databases")) {
        take(*databases, "patients", &CoreSettings::patient_db_path);
        take(*databases, "users", &CoreSettings::user_db_path);
        take(*databases, "logs", &CoreSettings::log_db_path);
        take(*databases, "emails", &CoreSettings::email_db_path);
        take(*databases, "config", &CoreSettings::vexoforms_config_path);
        take(*databases, "pipeline", &CoreSettings::pipeline_db_path);
    }
    if (!applied)
        co_return false;
    // The document comes from a server nobody signs in to: every change is on record.
    const std::pair<const char*, QString CoreSettings::*> logged[] = {
        {"gdt_import_dir", &CoreSettings::gdt_import_dir},
        {"gdt_export_dir", &CoreSettings::gdt_export_dir},
        {"gdt_receiver", &CoreSettings::gdt_receiver},
        {"gdt_sender", &CoreSettings::gdt_sender},
        {"gdt_encoding", &CoreSettings::gdt_encoding},
        {"patient_db_path", &CoreSettings::patient_db_path},
        {"user_db_path", &CoreSettings::user_db_path},
        {"log_db_path", &CoreSettings::log_db_path},
        {"email_db_path", &CoreSettings::email_db_path},
        {"vexoforms_config_path", &CoreSettings::vexoforms_config_path},
        {"pipeline_db_path", &CoreSettings::pipeline_db_path},
    };
    // Compares with the values from before the import, so settings that were sent but didn't
    // differ leave no entry.
    for (const auto& [name, member] : logged)
        if (before.*member != after.*member)
            m_context.log.note(QStringLiteral("Ordner-Sync: %1: '%2' → '%3'")
                                   .arg(QLatin1String(name), before.*member, after.*member));
    // Copies the eleven fields one by one instead of assigning the whole of after, which would
    // also write back old values of unrelated settings. A new synced field has to be added here as
    // well as in the logged table, the take calls and buildDocument.
    const CoreSettingsController::Change change = [after](CoreSettings& s) {
        s.gdt_import_dir = after.gdt_import_dir;
        s.gdt_export_dir = after.gdt_export_dir;
        s.gdt_receiver = after.gdt_receiver;
        s.gdt_sender = after.gdt_sender;
        s.gdt_encoding = after.gdt_encoding;
        s.patient_db_path = after.patient_db_path;
        s.user_db_path = after.user_db_path;
        s.log_db_path = after.log_db_path;
        s.email_db_path = after.email_db_path;
        s.vexoforms_config_path = after.vexoforms_config_path;
        s.pipeline_db_path = after.pipeline_db_path;
    };
    QCoro::Task<> saving = settings->update(change);
    co_await std::move(saving);
    co_return true;
}

QCoro::Task<> SyncService::exportJson() {
    platform::FileRequest request;
    request.mode = platform::FileRequest::Mode::Save;
    request.title = QStringLiteral("Ordnerstruktur exportieren");
    request.initialPath = QString::fromLatin1(kFileName);
    request.filter = QStringLiteral("JSON-Dateien (*.json)");
    const std::optional<QString> chosen = co_await m_context.dialogs->file(m_context.screen, request);
    if (!chosen)
        co_return;
    QString path = *chosen;
    // Compared in lower case, so "a.JSON" stays as it is, while "a" and "a.txt" become "a.json"
    // and "a.txt.json".
    if (!path.toLower().endsWith(QLatin1String(".json")))
        path += QStringLiteral(".json");
    if (screenGone())
        co_return;
    try {
        const Json doc = co_await buildDocument();
        const QByteArray bytes = QByteArray::fromStdString(doc.dump(2));
        // The lambda owns copies of path and bytes, so it doesn't depend on this coroutine's
        // locals while the file worker runs it.
        QCoro::Task<> writing = m_context.settings->fileWorker().run(
            [path, bytes](const platform::FileLayer& files) { writeFile(files, path, bytes); });
        co_await std::move(writing);
        tell(QStringLiteral("Ordnerstruktur erfolgreich exportiert nach:\n") + path, true);
    } catch (const std::exception& e) {
        tell(QStringLiteral("Fehler beim Exportieren: ") + platform::errorText(e), false);
    }
}

QCoro::Task<> SyncService::importJson() {
    platform::FileRequest request;
    request.title = QStringLiteral("Ordnerstruktur importieren");
    request.filter = QStringLiteral("JSON-Dateien (*.json)");
    const std::optional<QString> chosen = co_await m_context.dialogs->file(m_context.screen, request);
    if (!chosen)
        co_return;
    const QString path = *chosen;
    try {
        // An unreadable file has to throw rather than return empty bytes, which would be reported
        // as invalid JSON and hide the real reason.
        QCoro::Task<QByteArray> reading =
            m_context.settings->fileWorker().run([path](const platform::FileLayer& files) {
                QString error;
                std::optional<QByteArray> bytes = files.read(path, &error);
                if (!bytes)
                    throw platform::StorageError(
                        QStringLiteral("Die Datei %1 konnte nicht gelesen werden: %2").arg(path, error));
                return *std::move(bytes);
            });
        const QByteArray bytes = co_await std::move(reading);
        const Json doc = parseDocument(bytes);
        if (screenGone())
            co_return;
        QCoro::Task<bool> applying = applySyncData(doc);
        const bool applied = co_await std::move(applying);
        // No message when nothing was applied, for example with a document that has only empty
        // values.
        if (applied)
            tell(QStringLiteral("Ordnerstruktur erfolgreich importiert!"), true);
    } catch (const std::exception& e) {
        tell(QStringLiteral("Fehler beim Importieren: ") + platform::errorText(e), false);
    }
}

QCoro::Task<> SyncService::fetchFromVexoIntelligence(QString server) {
    const QUrl url = folderUrl(server);
    if (url.isEmpty())
        co_return;
    try {
        const std::unique_ptr<QNetworkAccessManager> network = platform::makeHttpClient();
        QNetworkRequest request(url);
        request.setTransferTimeout(m_context.fetchTimeoutMs);
        // Declared after network so that it is destroyed first. The manager is the parent of its
        // replies and would otherwise delete this one before the pointer does.
        std::unique_ptr<QNetworkReply> reply(network->get(request));
        co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without an HTTP answer, as with a refused connection or the transfer timeout, the
        // attribute is missing and toInt gives 0. The reason is then in the reply's error text.
        if (status == 0)
            throw platform::HttpError(reply->errorString());
        if (status != 200) {
            tell(QStringLiteral("Fehler vom Server: HTTP %1").arg(status), false);
            co_return;
        }
        const Json doc = parseDocument(reply->readAll());
        if (screenGone())
            co_return;
        QCoro::Task<bool> applying = applySyncData(doc);
        const bool applied = co_await std::move(applying);
        if (applied)
            tell(QStringLiteral("Ordnerstruktur erfolgreich synchronisiert!"), true);
    } catch (const std::exception& e) {
        const QString error = platform::errorText(e);
        // Logged as well as shown, because tell drops the message once the screen has gone. Errors
        // from parsing and applying the document also end here, with their own text as the last
        // part of the message.
        m_context.log.note(QStringLiteral("VexoIntelligence-Abruf fehlgeschlagen: ") + error);
        tell(QStringLiteral("VexoIntelligence Server nicht erreichbar. Überprüfen Sie IP/Hostname und "
                            "Netzwerkverbindung.\n") +
                 error,
             false);
    }
}

} // namespace vexo::core::data
