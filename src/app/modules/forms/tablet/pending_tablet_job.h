#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include "platform/coro.h"

namespace vexo::platform {
class OneShot;
}

namespace vexo::forms::tablet {

// The one-shot result of a job sent to a tablet: the completed PDF, or nothing when the job was
// cancelled. Completed at most once; a waiter that comes after completion gets the value at once.
class PendingTabletJob : public std::enable_shared_from_this<PendingTabletJob> {
public:
    PendingTabletJob(QString pairingId, QString tabletHost);
    ~PendingTabletJob();
    PendingTabletJob(const PendingTabletJob&) = delete;
    PendingTabletJob& operator=(const PendingTabletJob&) = delete;

    // False when the job was already completed (the value then stays as it was).
    bool complete(std::optional<QByteArray> pdf);
    bool isCompleted() const { return m_value.has_value(); }
    // Completed with a PDF, not with a cancellation.
    bool hasPdf() const { return m_value && m_value->has_value(); }

    // The completed PDF, or nothing when cancelled.
    QCoro::Task<std::optional<QByteArray>> result();

    const QString& pairingId() const { return m_pairingId; }
    const QString& tabletHost() const { return m_tabletHost; }

private:
    QString m_pairingId;
    QString m_tabletHost;
    std::optional<std::optional<QByteArray>> m_value;
    std::unique_ptr<platform::OneShot> m_done;
};

} // namespace vexo::forms::tablet
