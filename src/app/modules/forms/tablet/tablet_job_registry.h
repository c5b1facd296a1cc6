#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/pending_tablet_job.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileWorker;
}

namespace vexo::forms::tablet {

// The jobs whose answer a form run waits for, and the jobs sent to a tablet before (kept in a small
// file across restarts once load() ran), so that each completed form that comes late is put into the
// archive once and a replayed one is not.
class TabletJobRegistry {
public:
    // How many sent jobs are remembered for late results.
    static constexpr int kSentRemembered = 2000;

    enum class Delivery {
        Delivered,  // the waiting run got the PDF
        Rescue,     // nobody waits for this content: the caller puts it into the archive
        Duplicate,  // the same content was already delivered to the waiting run or rescued
        OtherTablet // the job was sent to the tablet of another pairing
    };

    // Where a job went: the pairing and the host of the tablet's base URL (empty when not known).
    struct Destination {
        QString pairingId;
        QString host;
    };

    // What tells two completed forms apart (SHA-256 of the PDF; computed off the window's thread).
    static QByteArray digestOf(const QByteArray& pdf);

    explicit TabletJobRegistry(core::Logger log);
    ~TabletJobRegistry();
    TabletJobRegistry(const TabletJobRegistry&) = delete;
    TabletJobRegistry& operator=(const TabletJobRegistry&) = delete;

    // Reads the jobs sent before from file and from now on writes every change there (on the worker).
    QCoro::Task<> load(std::shared_ptr<platform::FileWorker> files, QString file);

    // A job sent to the tablet with this pairing id at this base URL; replaces one of the same id.
    std::shared_ptr<PendingTabletJob> registerJob(const QString& jobId, const QString& pairingId,
                                                  const QString& tabletBaseUrl);
    // The run gave up waiting: the job is completed with nothing when it was not completed yet.
    void cancelJob(const QString& jobId);
    // The run has ended: the job is forgotten except for late results.
    void unregisterJob(const QString& jobId);

    // The registered job, or null.
    std::shared_ptr<PendingTabletJob> find(const QString& jobId) const;
    // A job that was sent to a tablet and is remembered (registered or not).
    bool knows(const QString& jobId) const;
    // Where a remembered job went.
    std::optional<Destination> destination(const QString& jobId) const;
    // A remembered job went to the tablet at this host.
    bool sentTo(const QString& host) const;
    // A verified completed form from the tablet of pairingId (its PDF and digestOf it). A job
    // forgotten long ago is remembered again for it; only another tablet's job is refused.
    Delivery deliver(const QString& jobId, const QString& pairingId, const QByteArray& pdf,
                     const QByteArray& digest);
    // The rescued copy could not be written: a later copy of the same content is rescued again.
    void rescueFailed(const QString& jobId, const QByteArray& digest);

private:
    const core::Logger m_log;
    struct Sent {
        QString pairingId;
        QString host;
        QList<QByteArray> rescued; // digests of the late copies in the archive, each content once
        QByteArray delivered;      // digest of what the waiting run got, in this run of the program
    };
    void remember(const QString& jobId, Sent sent);
    void save() const;

    QHash<QString, std::shared_ptr<PendingTabletJob>> m_jobs;
    QHash<QString, Sent> m_sent;
    std::deque<QString> m_sentOrder; // oldest first
    std::shared_ptr<platform::FileWorker> m_files;
    QString m_file;
};

} // namespace vexo::forms::tablet
