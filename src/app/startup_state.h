#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include "forms_request_handler.h"

namespace vexo {

// Requests that reach the primary instance before the forms module is ready wait here: the last
// FHIR link, and GDT wake-up connections (a cold start by "--gdt" is served once the forms module
// has been initialised, instead of letting the waiting client run into its time-out).
class StartupState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString>& pendingFhirDeepLink() const { return m_pendingLink; }
    void parkFhirDeepLink(const QString& link) { m_pendingLink = link; }
    // Hands out the parked link and forgets it.
    std::optional<QString> takePendingFhirDeepLink();

    FormsRequestHandler* formsController() const { return m_forms; }
    // Set by the root state as soon as the forms controller exists.
    void setFormsController(FormsRequestHandler* forms) { m_forms = forms; }
    // Called once the forms controller is initialised: held wake-ups still connected are handed over.
    void releaseHeldGdtRequests();

    // A "WAKEUP_GDT" connection: to the forms controller when ready, else held.
    void acceptGdtRequest(QTcpSocket* connection);
    int heldGdtRequestCount() const;

    // Every FHIR link, whatever its road, comes through here.
    void dispatchFhirDeepLink(const QString& link);

private:
    std::optional<QString> m_pendingLink;
    FormsRequestHandler* m_forms = nullptr;
    bool m_formsReady = false;
    QList<QPointer<QTcpSocket>> m_heldGdt;
};

} // namespace vexo
