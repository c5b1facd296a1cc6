#include "modules/forms/tablet/tablet_job_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "core/detach.h"
#include "core/json_file.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_json.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"

namespace vexo::forms::tablet {

namespace {
using json = nlohmann::ordered_json;
}

TabletJobRegistry::TabletJobRegistry(core::Logger log)
    : m_log(std::move(log)) {}
TabletJobRegistry::~TabletJobRegistry() = default;

QCoro::Task<> TabletJobRegistry::load(std::shared_ptr<platform::FileWorker> files, QString file) {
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
    const std::deque<QString> meanwhileOrder = std::exchange(m_sentOrder, {});
    if (stored && stored->is_object() && stored->contains("jobs") && (*stored)["jobs"].is_array()) {
        for (const json& entry : (*stored)["jobs"]) {
            const QString jobId = entry.is_object() ? jsonText(entry, "id") : QString();
            if (!jobId.isEmpty())
                remember(jobId, Sent{jsonText(entry, "pairingId"), entry.value("rescued", json()) == true});
        }
    }
    for (const QString& jobId : meanwhileOrder)
        remember(jobId, meanwhile.value(jobId));
    m_files = std::move(files);
    m_file = file;
}

std::shared_ptr<PendingTabletJob>
TabletJobRegistry::registerJob(const QString& jobId, const QString& pairingId, const QString& tabletBaseUrl) {
    auto job = std::make_shared<PendingTabletJob>(pairingId, tabletHost(tabletBaseUrl));
    m_jobs.insert(jobId, job);
    remember(jobId, Sent{pairingId, false});
    save();
    return job;
}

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

TabletJobRegistry::Delivery TabletJobRegistry::deliver(const QString& jobId, const QString& pairingId,
                                                       const QByteArray& pdf) {
    const std::shared_ptr<PendingTabletJob> job = m_jobs.value(jobId);
    const auto sent = m_sent.find(jobId);
    const QString sentTo = job ? job->pairingId() : sent != m_sent.end() ? sent->pairingId : QString();
    if (sentTo.isEmpty() || sentTo != pairingId)
        return Delivery::UnknownJob;
    if (job && job->complete(pdf))
        return Delivery::Delivered;
    // A run that fell back or ended keeps the first late copy, never a second.
    if ((job && job->hasPdf()) || sent == m_sent.end() || sent->rescued)
        return Delivery::Duplicate;
    sent->rescued = true;
    save();
    return Delivery::Rescue;
}

void TabletJobRegistry::remember(const QString& jobId, Sent sent) {
    if (!m_sent.contains(jobId))
        m_sentOrder.push_back(jobId);
    m_sent.insert(jobId, std::move(sent));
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
        const Sent& sent = m_sent[jobId];
        jobs.push_back(json{{"id", jobId.toStdString()},
                            {"pairingId", sent.pairingId.toStdString()},
                            {"rescued", sent.rescued}});
    }
    const QByteArray bytes = QByteArray::fromStdString(json{{"jobs", std::move(jobs)}}.dump());
    // The worker runs jobs in order: the last write holds the newest list.
    auto writing = [file = m_file, bytes](const platform::FileLayer& files) {
        QString error;
        if (!files.writeAtomic(file, bytes, &error))
            throw platform::StorageError(
                QStringLiteral("Liste der Tablet-Aufträge konnte nicht geschrieben werden: ") + error);
    };
    core::detach(m_files->run(writing), m_log);
}

} // namespace vexo::forms::tablet
