#pragma once

#include <functional>

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include "core/logger.h"
#include "core/request_handler.h"

namespace vexo {

namespace core {
class CoreSettingsController;
}

} // namespace vexo

namespace vexo::startup {

// Requests that reach the primary instance before the forms module is ready wait here: the last
// FHIR link, and GDT wake-up connections (a cold start by "--gdt" is served once the forms module
// has been initialised, instead of letting the waiting client run into its time-out).
class StartupState : public QObject {
    Q_OBJECT
public:
    explicit StartupState(core::Logger log, QObject* parent = nullptr);

    const std::optional<QString>& pendingFhirDeepLink() const { return m_pendingLink; }
    void parkFhirDeepLink(const QString& link) { m_pendingLink = link; }
    // Hands out the parked link and forgets it.
    std::optional<QString> takePendingFhirDeepLink();

    core::RequestHandler* formsController() const { return m_forms; }
    // Set by the root state as soon as the forms controller exists.
    void setFormsController(core::RequestHandler* forms) { m_forms = forms; }
    // Called once the forms controller is initialised: held wake-ups still connected are handed over.
    void releaseHeldGdtRequests();

    // A "WAKEUP_GDT" connection: to the forms controller when ready, else held.
    void acceptGdtRequest(QTcpSocket* connection);
    // What tells the waiting process of a wake-up that its request ended: "DONE" on its connection,
    // which owner keeps until then (a client that gave up closes it, and nothing is written).
    static std::function<void()> answerDoneWhenFinished(QTcpSocket* connection, QObject* owner);
    int heldGdtRequestCount() const;

    // Set by the root state once the core settings are loaded; the launch bridge and the link rule
    // read the configured practice-system address from them.
    core::CoreSettingsController* coreSettings() const { return m_coreSettings; }
    void setCoreSettings(core::CoreSettingsController* settings) { m_coreSettings = settings; }
    std::optional<QString> configuredFhirBaseUrl() const;

    // Every FHIR link, whatever its road, comes through here: parked while the forms module is not
    // there, else checked against the configured practice system and handed on.
    void dispatchFhirDeepLink(const QString& link);
    // The root state hands over the parked link once the forms module is initialised.
    void deliverParkedFhirDeepLink();

private:
    std::optional<QString> m_pendingLink;
    void handToForms(const QString& link);

    core::RequestHandler* m_forms = nullptr;
    core::CoreSettingsController* m_coreSettings = nullptr;
    bool m_formsReady = false;
    const core::Logger m_log;
    QList<QPointer<QTcpSocket>> m_heldGdt;
};

} // namespace vexo::startup
