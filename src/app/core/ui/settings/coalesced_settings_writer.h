#pragma once

#include <functional>
#include <optional>

#include <QMap>
#include <QObject>
#include <QString>

#include "core/core_settings.h"
#include "core/logger.h"
#include "platform/coro.h"

class QTimer;

namespace vexo::core {
class CoreSettingsController;
}

namespace vexo::core::ui::settings {

// Text fields of the settings dialogs change a setting on every keystroke; this gathers the changes
// and writes them in one save shortly after typing stops (and at the latest when it goes away), so a
// name typed on a network share is not a dozen file replacements.
class CoalescedSettingsWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultDelayMs = 400;

    CoalescedSettingsWriter(CoreSettingsController& settings, int delayMs, QObject* parent, Logger log);
    ~CoalescedSettingsWriter() override;

    // The latest change per key wins.
    void schedule(const QString& key, std::function<void(CoreSettings&)> change);
    void scheduleClientSecret(const QString& secret);
    bool hasPending() const { return !m_pending.isEmpty() || m_secret.has_value(); }

    // Writes what is pending now, in one save; completes when it is written.
    QCoro::Task<> flush();

private:
    const Logger m_log;
    CoreSettingsController& m_settings;
    QTimer* m_timer;
    QMap<QString, std::function<void(CoreSettings&)>> m_pending;
    std::optional<QString> m_secret;
};

} // namespace vexo::core::ui::settings
