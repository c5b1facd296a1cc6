#include "modules/mail/mail_inbox.h"

#include "core/files/document_name_scheme.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include "core/files/collision_name.h"
#include "core/json_file.h"
#include "platform/file_layer.h"

namespace vexo::mail {

namespace {

const QString kMeta = QStringLiteral(".meta");
const QString kInfo = QStringLiteral(".json");

QString textOf(const nlohmann::ordered_json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

QString metaText(const nlohmann::ordered_json& meta, const char* key) {
    return meta.is_object() && meta.contains(key) ? textOf(meta[key]) : QString();
}

bool isSidecar(const QString& name) {
    const QString lower = name.toLower();
    return lower.endsWith(kMeta) || lower.endsWith(kInfo);
}

nlohmann::ordered_json readMeta(const QString& path) {
    std::optional<nlohmann::ordered_json> meta = core::readJsonFile(path);
    return meta && meta->is_object() ? *meta : nlohmann::ordered_json::object();
}

bool removeIfThere(const QString& path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// Copies, then removes the source; false (source kept) when the copy fails.
bool carry(const QString& from, const QString& to) {
    return QFile::copy(from, to) && QFile::remove(from);
}

} // namespace

MailInbox::MailInbox(platform::WorkerThread& worker)
    : m_worker(worker) {}

EmailFile MailInbox::parse(const QString& fileName, const nlohmann::ordered_json& meta,
                           const QString& inboxFolder, const QString& archiveFolder) {
    EmailFile file;
    file.fileName = fileName;
    file.inboxFolder = inboxFolder;
    file.archiveFolder = archiveFolder;
    // Patient, title and flags by the documents' name rules; the date is the mail's own.
    const core::files::DocumentName name =
        core::files::DocumentNameScheme::parse(fileName, meta, QDateTime());
    file.patientId = name.patientId;
    file.lastName = name.lastName;
    file.firstName = name.firstName;
    file.dob = name.dob;
    file.description = name.description;
    file.manuallyRenamed = name.manuallyRenamed;
    const QString sender = metaText(meta, "sender");
    if (!sender.isEmpty())
        file.sender = sender;
    if (meta.contains("emailDate") && !meta["emailDate"].is_null()) {
        const QDateTime date = QDateTime::fromString(textOf(meta["emailDate"]), Qt::ISODateWithMs);
        if (date.isValid())
            file.emailDate = date;
    }
    return file;
}

QCoro::Task<QList<EmailFile>> MailInbox::list(QList<EmailAccount> accounts) {
    auto job = [accounts]() {
        QList<EmailFile> files;
        QSet<QString> seen;
        const platform::FileLayer layer;
        for (const EmailAccount& account : accounts) {
            for (const EmailFolderConfig& mailbox : account.folders) {
                if (seen.contains(mailbox.inboxFolder))
                    continue;
                seen.insert(mailbox.inboxFolder);
                const std::optional<QStringList> names = layer.listFiles(mailbox.inboxFolder);
                if (!names)
                    continue;
                const QDir dir(mailbox.inboxFolder);
                for (const QString& name : *names) {
                    if (isSidecar(name))
                        continue;
                    files << parse(name, readMeta(dir.filePath(name + kMeta)), mailbox.inboxFolder,
                                   mailbox.destinationFolder);
                }
            }
        }
        std::stable_sort(files.begin(), files.end(), [](const EmailFile& a, const EmailFile& b) {
            return a.fileName.toLower() < b.fileName.toLower();
        });
        return files;
    };
    QCoro::Task<QList<EmailFile>> listing = m_worker.run(std::move(job));
    QList<EmailFile> files = co_await std::move(listing);
    co_return files;
}

QCoro::Task<bool> MailInbox::deleteFile(EmailFile file) {
    auto job = [file]() {
        const QString path = QDir(file.inboxFolder).filePath(file.fileName);
        return removeIfThere(path) && removeIfThere(path + kMeta) && removeIfThere(path + kInfo);
    };
    QCoro::Task<bool> deleting = m_worker.run(std::move(job));
    const bool deleted = co_await std::move(deleting);
    co_return deleted;
}

QCoro::Task<QString> MailInbox::moveFile(EmailFile file, QString targetFolder) {
    auto job = [file, targetFolder]() {
        if (!QDir().mkpath(targetFolder))
            return QString();
        const platform::FileLayer layer;
        const QString source = QDir(file.inboxFolder).filePath(file.fileName);
        const QString target = core::files::freeName(layer, targetFolder, file.fileName, {kMeta, kInfo});
        const QString targetPath = QDir(targetFolder).filePath(target);
        if (!carry(source, targetPath))
            return QString();
        for (const QString& suffix : {kMeta, kInfo})
            if (QFileInfo::exists(source + suffix) && !carry(source + suffix, targetPath + suffix))
                return QString();
        return target;
    };
    QCoro::Task<QString> moving = m_worker.run(std::move(job));
    QString target = co_await std::move(moving);
    co_return target;
}

QCoro::Task<bool> MailInbox::renameFile(EmailFile file, QString newName, nlohmann::ordered_json updates) {
    auto job = [file, newName, updates]() {
        const QDir dir(file.inboxFolder);
        const QString oldPath = dir.filePath(file.fileName);
        const QString newPath = dir.filePath(newName);
        const bool differ = file.fileName != newName;
        if (differ && QFileInfo::exists(newPath))
            return false;
        if (differ && !QFile::rename(oldPath, newPath))
            return false;
        nlohmann::ordered_json meta = readMeta(oldPath + kMeta);
        if (differ && QFileInfo::exists(oldPath + kMeta) && !QFile::rename(oldPath + kMeta, newPath + kMeta))
            return false;
        for (const auto& [key, value] : updates.items())
            meta[key] = value;
        core::writeJsonFile(newPath + kMeta, meta);
        if (differ && QFileInfo::exists(oldPath + kInfo)) {
            std::optional<nlohmann::ordered_json> info = core::readJsonFile(oldPath + kInfo);
            bool rewritten = false;
            if (info && info->is_object()) {
                (*info)["attachment"] = newName.toStdString();
                try {
                    core::writeJsonFile(newPath + kInfo, *info);
                    rewritten = QFile::remove(oldPath + kInfo);
                } catch (const std::exception&) {
                    rewritten = false;
                }
            }
            if (!rewritten && QFileInfo::exists(oldPath + kInfo)) {
                QFile::remove(newPath + kInfo);
                QFile::rename(oldPath + kInfo, newPath + kInfo);
            }
        }
        return true;
    };
    try {
        QCoro::Task<bool> renaming = m_worker.run(std::move(job));
        const bool renamed = co_await std::move(renaming);
        co_return renamed;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> MailInbox::updatePatientId(EmailFile file, QString patientId) {
    auto job = [file, patientId]() {
        const QString metaPath = QDir(file.inboxFolder).filePath(file.fileName + kMeta);
        nlohmann::ordered_json meta = nlohmann::ordered_json::object();
        if (QFileInfo::exists(metaPath)) {
            std::optional<nlohmann::ordered_json> read = core::readJsonFile(metaPath);
            if (!read || !read->is_object())
                return false; // a broken .meta is left as it is
            meta = *read;
        }
        meta["patientId"] = patientId.toStdString();
        core::writeJsonFile(metaPath, meta);
        return true;
    };
    try {
        QCoro::Task<bool> updating = m_worker.run(std::move(job));
        const bool updated = co_await std::move(updating);
        co_return updated;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QString> MailInbox::viewingCopy(EmailFile file, QString tempFolder) {
    auto job = [file, tempFolder]() {
        const QString source = QDir(file.inboxFolder).filePath(file.fileName);
        QString safe = file.fileName;
        static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9.\\-_]"));
        safe.replace(unsafe, QStringLiteral("_"));
        const QString copy =
            QDir(tempFolder)
                .filePath(QStringLiteral("email_%1_%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(safe));
        if (!QDir().mkpath(tempFolder) || !QFile::copy(source, copy))
            return source;
        const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
        const QDir temp(tempFolder);
        for (const QFileInfo& old : temp.entryInfoList({QStringLiteral("email_*")}, QDir::Files))
            if (old.lastModified() <= hourAgo)
                QFile::remove(old.filePath());
        return copy;
    };
    QCoro::Task<QString> copying = m_worker.run(std::move(job));
    QString path = co_await std::move(copying);
    co_return path;
}

} // namespace vexo::mail
