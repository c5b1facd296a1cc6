/*
 * Keeps requests that come before the forms module can take them and passes them on later. GDT
 * connections wait in m_heldGdt until releaseHeldGdtRequests() marks the module ready; a FHIR link
 * waits in m_pendingLink until deliverParkedFhirDeepLink(). Links handed on go through
 * handToForms(), which checks them against the configured address first.
 */
#include "startup/startup_state.h"

#include "core/core_settings_controller.h"
#include "core/fhir/t2med_launch_bridge.h"
#include "core/logger.h"

namespace vexo::startup {

StartupState::StartupState(core::Logger log, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log)) {}

std::optional<QString> StartupState::takePendingFhirDeepLink() {
    std::optional<QString> link;
    // Swapping leaves m_pendingLink without a value; moving from it would leave it engaged with a
    // moved-from string.
    link.swap(m_pendingLink);
    return link;
}

void StartupState::releaseHeldGdtRequests() {
    m_formsReady = true;
    // The list is emptied before the loop, so a request accepted during a hand-over can't change
    // what is being walked through.
    const QList<QPointer<QTcpSocket>> held = std::exchange(m_heldGdt, {});
    for (const QPointer<QTcpSocket>& socket : held) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState && m_forms) {
            m_forms->handleGdtRequest(answerDoneWhenFinished(socket, this));
        } else if (socket)
            socket->deleteLater();
    }
}

std::function<void()> StartupState::answerDoneWhenFinished(QTcpSocket* connection, QObject* owner) {
    // A held connection already has this parent and its deleteLater handler from
    // acceptGdtRequest(), so neither is set a second time.
    if (connection->parent() != owner) {
        connection->setParent(owner);
        QObject::connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    }
    QPointer<QTcpSocket> client(connection);
    return [client]() {
        if (!client)
            return;
        if (client->state() == QAbstractSocket::ConnectedState) {
            client->write("DONE\n");
            client->disconnectFromHost();
        } else {
            client->deleteLater();
        }
    };
}

void StartupState::acceptGdtRequest(QTcpSocket* connection) {
    // A controller that is set but not yet initialised is not enough; until both conditions hold
    // the connection waits.
    if (m_forms && m_formsReady) {
        m_forms->handleGdtRequest(answerDoneWhenFinished(connection, this));
        return;
    }
    connection->setParent(this);
    // A client that gave up waiting closes its end; nothing is left to answer then.
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    m_heldGdt.append(connection);
}

int StartupState::heldGdtRequestCount() const {
    int n = 0;
    for (const auto& s : m_heldGdt)
        n += s ? 1 : 0;
    return n;
}

std::optional<QString> StartupState::configuredFhirBaseUrl() const {
    if (!m_coreSettings)
        return std::nullopt;
    return m_coreSettings->values().fhir_base_url;
}

void StartupState::dispatchFhirDeepLink(const QString& link) {
    if (!m_forms) {
        // There is one place only: a second link before the controller is set replaces the first.
        m_pendingLink = link;
        return;
    }
    handToForms(link);
}

void StartupState::deliverParkedFhirDeepLink() {
    if (!m_forms)
        return;
    if (const std::optional<QString> link = takePendingFhirDeepLink())
        handToForms(*link);
}

// Callers must have checked m_forms. While no settings are set, the check gets an empty address.
void StartupState::handToForms(const QString& link) {
    // A link for another practice system (or a web page posing as one) never reaches the forms module.
    const std::optional<QString> mismatch =
        fhir::checkLaunchLinkBaseUrl(link, configuredFhirBaseUrl().value_or(QString()));
    if (mismatch) {
        m_log.warn(QStringLiteral("Ungültiger T2med-FHIR-Deep-Link: ") + *mismatch);
        return;
    }
    m_forms->handleFhirDeepLink(link);
}

} // namespace vexo::startup
