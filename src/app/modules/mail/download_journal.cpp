#include "modules/mail/download_journal.h"

#include <algorithm>

#include <QDir>
#include <QMap>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include "core/files/collision_name.h"
#include "modules/mail/attachment_saver.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::mail {

namespace {

const QString kPrefix = QStringLiteral(".vexomail-");
const QString kPlanSuffix = QStringLiteral(".plan");
constexpr qsizetype kIdLength = 16;

QString attemptOf(const QString& name) {
    return name.mid(kPrefix.size(), kIdLength);
}

// A name the plan may speak of: one plain name in the folder, nothing that leads out of it.
bool plainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

struct Plan {
    QString key;
    QList<std::pair<QString, QString>> files; // temporary name, final name
};

std::optional<Plan> readPlan(const platform::FileLayer& files, const QString& path, const QString& id) {
    const std::optional<QByteArray> bytes = files.read(path);
    if (!bytes)
        return std::nullopt;
    try {
        const nlohmann::json json = nlohmann::json::parse(bytes->toStdString());
        Plan plan;
        plan.key = QString::fromStdString(json.at("key").get<std::string>());
        for (const auto& entry : json.at("files")) {
            const QString temp = QString::fromStdString(entry.at(0).get<std::string>());
            const QString final = QString::fromStdString(entry.at(1).get<std::string>());
            // Only files of this very attempt are touched.
            if (!temp.startsWith(kPrefix) || attemptOf(temp) != id || !plainName(temp) || !plainName(final))
                return std::nullopt;
            plan.files.append({temp, final});
        }
        return plan;
    } catch (const std::exception&) {
        // Cut short by a crash while it was written: its files were never placed.
        return std::nullopt;
    }
}

bool removeIfThere(const platform::FileLayer& files, const QString& path, QStringList& failures) {
    if (!files.stat(path).exists || files.remove(path))
        return true;
    failures << path + QStringLiteral(": Löschen fehlgeschlagen");
    return false;
}

} // namespace

bool DownloadJournal::isJournalFile(const QString& name) {
    return name.startsWith(kPrefix);
}

bool DownloadJournal::hasLeftovers(const platform::FileLayer& files, const QString& folder) {
    const std::optional<QStringList> names = files.listHiddenFiles(folder);
    return names && std::any_of(names->cbegin(), names->cend(), isJournalFile);
}

DownloadJournal::DownloadJournal(const platform::FileLayer& files, QString folder, QString key)
    : m_files(files)
    , m_folder(std::move(folder))
    , m_key(std::move(key))
    , m_id(QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), int(kIdLength), 16,
                                    QLatin1Char('0'))) {}

QString DownloadJournal::pathOf(const QString& name) const {
    return QDir(m_folder).filePath(name);
}

QString DownloadJournal::planName() const {
    return kPrefix + m_id + kPlanSuffix;
}

QString DownloadJournal::freeName(const QString& name) {
    return core::files::freeDownloadName(
        m_files, m_folder, name, {QStringLiteral(".meta"), QStringLiteral(".json")}, kMaxNameBytes,
        [this](const QString& candidate) { return m_finals.contains(candidate); }, &m_nextNumbers[name]);
}

void DownloadJournal::stage(const QString& finalName, const QByteArray& bytes, const QString& attachment) {
    const QString temp = kPrefix + m_id + QLatin1Char('-') + QString::number(m_entries.size());
    m_finals.insert(finalName);
    // Listed before it is written: a write that fails halfway leaves a file that discard() removes.
    m_entries.append(Entry{temp, finalName, attachment});
    QString error;
    const platform::FileLayer::CreateResult result = m_files.createNew(pathOf(temp), bytes, &error);
    if (result == platform::FileLayer::CreateResult::Exists) {
        m_entries.removeLast();
        throw AttachmentWriteError(attachment, QStringLiteral("Datei existiert bereits: ") + pathOf(temp));
    }
    if (result != platform::FileLayer::CreateResult::Created)
        throw AttachmentWriteError(attachment, error);
}

void DownloadJournal::place() {
    if (m_entries.isEmpty())
        return;
    nlohmann::json plan;
    plan["key"] = m_key.toStdString();
    plan["files"] = nlohmann::json::array();
    for (const Entry& entry : m_entries)
        plan["files"].push_back(nlohmann::json::array({entry.temp.toStdString(), entry.final.toStdString()}));
    QString error;
    m_planWritten = true;
    if (m_files.createNew(pathOf(planName()), QByteArray::fromStdString(plan.dump()), &error) !=
        platform::FileLayer::CreateResult::Created)
        throw platform::StorageError(QStringLiteral("Download-Plan kann nicht geschrieben werden: ") + error);
    if (!m_files.syncFolder(m_folder, &error))
        throw platform::StorageError(QStringLiteral("Ordner kann nicht gesichert werden: ") + error);
    for (Entry& entry : m_entries) {
        // Never replaces: a file that took the name meanwhile stays, and the mail is tried again.
        if (!m_files.rename(pathOf(entry.temp), pathOf(entry.final)))
            throw AttachmentWriteError(
                entry.attachment, QStringLiteral("Datei kann nicht angelegt werden: ") + pathOf(entry.final));
        entry.placed = true;
    }
    if (!m_files.syncFolder(m_folder, &error))
        throw platform::StorageError(QStringLiteral("Ordner kann nicht gesichert werden: ") + error);
}

void DownloadJournal::settle() {
    // A plan left by a failure here is removed by the next recovery, which finds the mail recorded.
    if (m_planWritten)
        m_files.remove(pathOf(planName()));
    m_entries.clear();
    m_finals.clear();
    m_nextNumbers.clear();
    m_planWritten = false;
}

QStringList DownloadJournal::discard() {
    // Placed files first, then the plan, then the temporary files: as long as the plan is there, a
    // temporary file that is gone means a placed file, also for a recovery after a crash in between.
    QStringList failures;
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (it->placed)
            removeIfThere(m_files, pathOf(it->final), failures);
    if (failures.isEmpty() && m_planWritten)
        removeIfThere(m_files, pathOf(planName()), failures);
    if (failures.isEmpty())
        for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
            if (!it->placed)
                removeIfThere(m_files, pathOf(it->temp), failures);
    m_entries.clear();
    m_finals.clear();
    m_nextNumbers.clear();
    m_planWritten = false;
    return failures;
}

QStringList DownloadJournal::recover(const platform::FileLayer& files, const QString& folder,
                                     const std::function<bool(const QString& key)>& recorded) {
    QStringList failures;
    const std::optional<QStringList> names = files.listHiddenFiles(folder);
    if (!names)
        return failures;
    QMap<QString, QStringList> attempts;
    for (const QString& name : *names)
        if (isJournalFile(name))
            attempts[attemptOf(name)] << name;
    const QDir dir(folder);
    for (auto it = attempts.cbegin(); it != attempts.cend(); ++it) {
        const QString plan = kPrefix + it.key() + kPlanSuffix;
        const std::optional<Plan> read =
            it.value().contains(plan) ? readPlan(files, dir.filePath(plan), it.key()) : std::nullopt;
        QStringList stays;
        if (read) {
            const bool done = recorded(read->key);
            for (auto entry = read->files.crbegin(); entry != read->files.crend(); ++entry) {
                const QString temp = dir.filePath(entry->first);
                const QString final = dir.filePath(entry->second);
                const bool placed = !files.stat(temp).exists;
                // A recorded mail keeps every file: one still waiting takes its place when that is free.
                if (done && !placed && !files.stat(final).exists)
                    files.rename(temp, final);
                else if (!done && placed)
                    removeIfThere(files, final, stays);
            }
        }
        // In the order discard() keeps: the plan before the temporary files it speaks of.
        if (stays.isEmpty() && it.value().contains(plan))
            removeIfThere(files, dir.filePath(plan), stays);
        if (stays.isEmpty())
            for (const QString& name : it.value())
                if (name != plan)
                    removeIfThere(files, dir.filePath(name), stays);
        failures << stays;
    }
    return failures;
}

} // namespace vexo::mail
