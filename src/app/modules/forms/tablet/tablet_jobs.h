#pragma once

#include <QString>

#include <memory>

namespace vexo::forms::tablet {

class PendingTabletJob;

// The jobs a form run sends to a tablet: registered before the form goes out, cancelled when the run
// gives up, forgotten when it ends.
class TabletJobs {
public:
    virtual ~TabletJobs() = default;

    // A job sent to the tablet of this pairing at this base URL; only that tablet may answer it. The
    // job gives the completed PDF, or nothing when cancelled.
    virtual std::shared_ptr<PendingTabletJob> registerJob(const QString& jobId, const QString& pairingId,
                                                          const QString& tabletBaseUrl) = 0;
    // Completes the job's pending completion with nothing.
    virtual void cancelJob(const QString& jobId) = 0;
    // Forgets the job id except for late results.
    virtual void unregisterJob(const QString& jobId) = 0;
};

} // namespace vexo::forms::tablet
