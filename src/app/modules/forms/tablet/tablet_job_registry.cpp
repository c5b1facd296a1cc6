/*
 * Matches completed forms coming from tablets with the runs that wait for them, and decides what
 * happens to late ones. m_jobs holds the jobs of current runs, while m_sent remembers where jobs
 * went and which late contents were rescued; m_sentOrder lists the keys of m_sent by age, so both
 * must change together through remember(). A job is registered, perhaps delivered or cancelled,
 * then unregistered, but stays in m_sent for late results. After load() has finished, changes to
 * the remembered jobs are written through the file worker.
 */
#include "modules/forms/tablet/tablet_job_registry.h"

#include <QCryptographicHash>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/detach.h"
#include "core/json_file.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_address.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"

namespace vexo::forms::tablet {

namespace {
using json = nlohmann::ordered_json;
}

TabletJobRegistry::TabletJobRegistry(core::Logger log)
    : m_log(std::move(log)) {}
TabletJobRegistry::~TabletJobRegistry() = default;

// The object must outlive this coroutine, which uses its members after the wait.
QCoro::Task<> TabletJobRegistry::load(std::shared_ptr<platform::FileWorker> files, QString file) {
    // Runs on the worker and so touches no members. A missing, unreadable or unparsable file gives
    // nothing, and the registry then starts without stored jobs.
    auto reading = [file](const platform::FileLayer& layer) -> std::optional<json> {
        if (!layer.stat(file).isFile)
            return std::nullopt;
        const std::optional<QByteArray> bytes = layer.read(file);
        return bytes ? core::parseJson(*bytes) : std::nullopt;
    };
    QCoro::Task<std::optional<json>> loading = files->run(reading);
    const std::optional<json> stored = co_await std::move(loading);
    // Jobs registered meanwhile are newer than the stored ones.
    const QHash<QString, Sent> meanwhile = std::exchange(m_sent, {});
    // Both members are emptied so that the stored jobs go in first and the newer ones behind them.
    // This keeps the order oldest first, and trimming drops stored jobs before new ones.
    const std::deque<QString> meanwhileOrder = std::exchange(m_sentOrder, {});
    if (stored && stored->is_object() && stored->contains("jobs") && (*stored)["jobs"].is_array()) {
        for (const json& entry : (*stored)["jobs"]) {
            const QString jobId = entry.is_object() ? core::jsonText(entry, "id") : QString();
            if (jobId.isEmpty())
                continue;
            // The delivered digest stays empty, as it is not kept in the file.
            Sent sent{core::jsonText(entry, "pairingId"), core::jsonText(entry, "host"), {}, {}};
            const auto rescued = entry.find("rescued");
            if (rescued != entry.end() && rescued->is_array())
                for (const json& digest : *rescued)
                    if (digest.is_string())
                        sent.rescued.append(
                            QByteArray::fromHex(QByteArray::fromStdString(digest.get<std::string>())));
            remember(jobId, std::move(sent));
        }
    }
    for (const QString& jobId : meanwhileOrder)
        remember(jobId, meanwhile.value(jobId));
    // Set last: until then save() does nothing, so a half-loaded list cannot replace the file.
    m_files = std::move(files);
    m_file = file;
}

std::shared_ptr<PendingTabletJob>
TabletJobRegistry::registerJob(const QString& jobId, const QString& pairingId, const QString& tabletBaseUrl) {
    auto job = std::make_shared<PendingTabletJob>(pairingId, tabletHost(tabletBaseUrl));
    m_jobs.insert(jobId, job);
    // A repeated id gets a fresh entry here, without the digests noted for the earlier one.
    remember(jobId, Sent{pairingId, job->tabletHost(), {}, {}});
    save();
    return job;
}

// The job stays registered until unregisterJob(). A form arriving in between finds it already
// completed, and deliver() treats the form as late.
void TabletJobRegistry::cancelJob(const QString& jobId) {
    if (const auto job = m_jobs.value(jobId))
        job->complete(std::nullopt);
}

void TabletJobRegistry::unregisterJob(const QString& jobId) {
    m_jobs.remove(jobId);
}

std::shared_ptr<PendingTabletJob> TabletJobRegistry::find(const QString& jobId) const {
    return m_jobs.value(jobId);
}

bool TabletJobRegistry::knows(const QString& jobId) const {
    return m_jobs.contains(jobId) || m_sent.contains(jobId);
}

// The registered job is asked first, because its entry in m_sent may have been pushed out by newer
// jobs while the run still waits.
std::optional<TabletJobRegistry::Destination> TabletJobRegistry::destination(const QString& jobId) const {
    if (const std::shared_ptr<PendingTabletJob> job = m_jobs.value(jobId))
        return Destination{job->pairingId(), job->tabletHost()};
    const auto sent = m_sent.constFind(jobId);
    if (sent == m_sent.constEnd())
        return std::nullopt;
    return Destination{sent->pairingId, sent->host};
}

bool TabletJobRegistry::sentTo(const QString& host) const {
    // Entries with an unknown host store an empty text, which an empty argument would otherwise
    // match.
    if (host.isEmpty())
        return false;
    return std::any_of(m_sent.cbegin(), m_sent.cend(), [&](const Sent& sent) { return sent.host == host; });
}

QByteArray TabletJobRegistry::digestOf(const QByteArray& pdf) {
    return QCryptographicHash::hash(pdf, QCryptographicHash::Sha256);
}

// The caller must act on the answer: for Rescue it archives the PDF, and calls rescueFailed() if
// that does not work. The pairing is checked before anything is changed, so a refused form leaves
// no trace.
TabletJobRegistry::Delivery TabletJobRegistry::deliver(const QString& jobId, const QString& pairingId,
                                                       const QByteArray& pdf, const QByteArray& digest) {
    const std::shared_ptr<PendingTabletJob> job = m_jobs.value(jobId);
    const std::optional<Destination> sentTo = destination(jobId);
    if (sentTo && sentTo->pairingId != pairingId)
        return Delivery::OtherTablet;
    // Sent so long ago that it was forgotten: the envelope names the job and its tablet signed it.
    if (!m_sent.contains(jobId))
        remember(jobId, Sent{pairingId, job ? job->tabletHost() : QString(), {}, {}});
    Sent& sent = m_sent[jobId];
    if (job && job->complete(pdf)) {
        // No save here, since the file does not hold this digest.
        sent.delivered = digest;
        return Delivery::Delivered;
    }
    // A run that still holds the job has this content; anything else that comes late (a second,
    // different form for the same job, or any form after the run ended or fell back) goes into the
    // archive, each content once.
    if ((job && job->hasPdf() && sent.delivered == digest) || sent.rescued.contains(digest))
        return Delivery::Duplicate;
    // Noted before the caller has written the archive copy, so a second copy arriving meanwhile is
    // already a duplicate.
    sent.rescued.append(digest);
    save();
    return Delivery::Rescue;
}

void TabletJobRegistry::rescueFailed(const QString& jobId, const QByteArray& digest) {
    const auto sent = m_sent.find(jobId);
    // Writes the file only when the digest was really there and has been removed.
    if (sent != m_sent.end() && sent->rescued.removeOne(digest))
        save();
}

void TabletJobRegistry::remember(const QString& jobId, Sent sent) {
    // A known id keeps its place in the order and only its entry is replaced; pushing it again
    // would list it twice, and trimming would then remove a live entry.
    if (!m_sent.contains(jobId))
        m_sentOrder.push_back(jobId);
    m_sent.insert(jobId, std::move(sent));
    // With 2000 jobs remembered, a new one makes 2001 and the oldest is dropped from both
    // containers.
    while (int(m_sentOrder.size()) > kSentRemembered) {
        m_sent.remove(m_sentOrder.front());
        m_sentOrder.pop_front();
    }
}

void TabletJobRegistry::save() const {
    if (!m_files)
        return;
    json jobs = json::array();
    for (const QString& jobId : m_sentOrder) {
        // In a const method this operator returns a copy, which the reference keeps alive for the
        // loop body.
        const Sent& sent = m_sent[jobId];
        json rescued = json::array();
        for (const QByteArray& digest : sent.rescued)
            rescued.push_back(digest.toHex().toStdString());
        jobs.push_back(json{{"id", jobId.toStdString()},
                            {"pairingId", sent.pairingId.toStdString()},
                            {"host", sent.host.toStdString()},
                            {"rescued", std::move(rescued)}});
    }
    // The list is turned into bytes here, so the worker gets its own snapshot and never reads
    // m_sent.
    const QByteArray bytes = QByteArray::fromStdString(json{{"jobs", std::move(jobs)}}.dump());
    // The worker runs jobs in order: the last write holds the newest list.
    auto writing = [file = m_file, bytes](const platform::FileLayer& files) {
        QString error;
        if (!files.writeAtomic(file, bytes, &error))
            throw platform::StorageError(
                QStringLiteral("Liste der Tablet-Aufträge konnte nicht geschrieben werden: ") + error);
    };
    // Nobody waits for the write, so callers of save() do not learn whether it succeeded.
    core::detach(m_files->run(writing), m_log);
}

} // namespace vexo::forms::tablet
