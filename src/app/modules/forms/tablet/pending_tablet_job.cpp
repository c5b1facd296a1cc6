#include "modules/forms/tablet/pending_tablet_job.h"

#include <QCoro/QCoroSignal>

#include "platform/one_shot.h"

namespace vexo::forms::tablet {

PendingTabletJob::PendingTabletJob(QString pairingId, QString tabletHost)
    : m_pairingId(std::move(pairingId))
    , m_tabletHost(std::move(tabletHost))
    , m_done(std::make_unique<platform::OneShot>()) {}

PendingTabletJob::~PendingTabletJob() = default;

bool PendingTabletJob::complete(std::optional<QByteArray> pdf) {
    if (m_value)
        return false;
    m_value.emplace(std::move(pdf));
    m_done->fire();
    return true;
}

QCoro::Task<std::optional<QByteArray>> PendingTabletJob::result() {
    // Holds the job while waiting, so that unregistering it does not pull it away under the waiter.
    const std::shared_ptr<PendingTabletJob> self = shared_from_this();
    if (!m_value) {
        platform::OneShot* done = m_done.get();
        co_await qCoro(done, &platform::OneShot::fired);
    }
    // A copy: every waiter gets the value, the job keeps it.
    std::optional<QByteArray> value = *self->m_value;
    co_return value;
}

} // namespace vexo::forms::tablet
