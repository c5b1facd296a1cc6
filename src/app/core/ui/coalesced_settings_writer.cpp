/*
 * Collects settings changes and writes them together once no new one has come for the set delay.
 * Scheduling restarts the single-shot timer, whose timeout runs flush(); the destructor flushes
 * what is left. With a delay of 500 ms, changes at 0 and 300 ms are written together at 800 ms.
 */
#include "core/ui/settings/coalesced_settings_writer.h"

#include <QTimer>

#include "core/core_settings_controller.h"
#include "core/detach.h"

namespace vexo::core::ui::settings {

CoalescedSettingsWriter::CoalescedSettingsWriter(CoreSettingsController& settings, int delayMs,
                                                 QObject* parent, Logger log)
    : QObject(parent)
    , m_log(std::move(log))
    , m_settings(settings)
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setInterval(delayMs);
    connect(m_timer, &QTimer::timeout, this, [this]() { detach(flush(), m_log); });
}

CoalescedSettingsWriter::~CoalescedSettingsWriter() {
    // The controller lives for the whole program, so the last write may finish after the dialog.
    if (hasPending())
        detach(flush(), m_log);
}

// A later change under the same key replaces the earlier one, so only the last is applied;
// different keys are kept side by side.
void CoalescedSettingsWriter::schedule(const QString& key, std::function<void(CoreSettings&)> change) {
    m_pending.insert(key, std::move(change));
    m_timer->start();
}

void CoalescedSettingsWriter::scheduleClientSecret(const QString& secret) {
    m_secret = secret;
    m_timer->start();
}

// Empties the members before the first wait and uses only locals afterwards, so it can finish
// after this object is destroyed, and changes scheduled meanwhile fall to the next flush.
QCoro::Task<> CoalescedSettingsWriter::flush() {
    m_timer->stop();
    const QList<std::function<void(CoreSettings&)>> changes = m_pending.values();
    m_pending.clear();
    const std::optional<QString> secret = std::exchange(m_secret, std::nullopt);
    CoreSettingsController& settings = m_settings;
    if (secret) {
        const QString value = *secret;
        co_await settings.setFhirClientSecret(value);
    }
    if (!changes.isEmpty()) {
        auto applyAll = [changes](CoreSettings& s) {
            for (const auto& change : changes)
                change(s);
        };
        co_await settings.update(applyAll);
    }
}

} // namespace vexo::core::ui::settings
