#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <memory>

#include "modules/Vexoforms/tablet/pending_tablet_job.h"

namespace vexo::forms::tablet {

// The jobs whose answer a form run waits for, and the recently finished ones, so that a result that
// comes late is put into the archive once and a replayed one is not.
class TabletJobRegistry {
public:
    // How many finished jobs are remembered for late results.
    static constexpr int kFinishedRemembered = 500;

    enum class Delivery {
        Delivered, // the waiting run got the PDF
        Rescue,    // nobody waits for it any more: the caller puts it into the archive
        Duplicate, // the job's result was already delivered or rescued
        UnknownJob // no job of that id for that pairing
    };

    // A job sent to the tablet with this pairing id at this base URL; replaces one of the same id.
    std::shared_ptr<PendingTabletJob> registerJob(const QString& jobId, const QString& pairingId,
                                                  const QString& tabletBaseUrl);
    // The run gave up waiting: the job is completed with nothing when it was not completed yet.
    void cancelJob(const QString& jobId);
    // The run has ended: the job is forgotten except for late results.
    void unregisterJob(const QString& jobId);

    // The registered job, or null.
    std::shared_ptr<PendingTabletJob> find(const QString& jobId) const;
    // A completed form from the tablet of pairingId.
    Delivery deliver(const QString& jobId, const QString& pairingId, const QByteArray& pdf);

private:
    QHash<QString, std::shared_ptr<PendingTabletJob>> m_jobs;
    QHash<QString, std::shared_ptr<PendingTabletJob>> m_finished;
    std::deque<QString> m_finishedOrder;
};

} // namespace vexo::forms::tablet
