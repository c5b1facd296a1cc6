/*
 * Joins the parts of the tablet connection: the job registry, the callback server, the heartbeats
 * and the configured tablets. Settings, base folder and file worker come from the catalog, which
 * is held by reference and must outlive this object. Heartbeats and sent jobs together tell from
 * which hosts a form is accepted. loadJobs() has to run before sent jobs survive a restart, and
 * startCallbackServer() may be called repeatedly to follow the configured port.
 */
#include "modules/forms/tablet/tablet_link.h"

#include <QDir>

#include "modules/forms/forms_catalog.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/local_address_picker.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_callback_server.h"
#include "modules/forms/tablet/tablet_device.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/network_interfaces.h"

namespace vexo::forms::tablet {

TabletLink::TabletLink(FormsCatalog& catalog, std::shared_ptr<const platform::Clock> clock, core::Logger log,
                       QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_catalog(catalog)
    , m_jobs(m_log) {
    // The clock has to be in place before setServices({}), which takes it over for the empty set
    // and creates the form worker.
    m_services.clock = std::move(clock);
    setServices({});
}

QCoro::Task<> TabletLink::loadJobs() {
    QCoro::Task<> loading = m_jobs.load(
        m_catalog.fileWorker(), QDir(m_catalog.baseDir()).filePath(QStringLiteral("tablet_jobs.json")));
    co_await std::move(loading);
}

int TabletLink::callbackPort() const {
    // Read from the current settings at each call, so startCallbackServer() notices a changed
    // port.
    return m_catalog.currentSettings().tabletCallbackPort;
}

FormsConfigStore& TabletLink::configStore() const {
    return m_catalog.configStore();
}

QString TabletLink::baseDir() const {
    return m_catalog.baseDir();
}

const std::shared_ptr<platform::FileWorker>& TabletLink::fileWorker() const {
    return m_catalog.fileWorker();
}

// A missing clock or form worker is filled from the present services. Network interfaces have no
// such fallback: leave them out and networkInterfaces() throws. References obtained from clock()
// or networkInterfaces() should not be kept across this call.
void TabletLink::setServices(Services services) {
    if (!services.clock)
        services.clock = m_services.clock;
    if (!services.formWorker)
        services.formWorker = m_services.formWorker
                                  ? m_services.formWorker
                                  : std::make_shared<platform::WorkerThread>(QStringLiteral("tablet-forms"));
    m_services = std::move(services);
}

const std::shared_ptr<platform::WorkerThread>& TabletLink::formWorker() const {
    return m_services.formWorker;
}

const platform::Clock& TabletLink::clock() const {
    return *m_services.clock;
}

const platform::NetworkInterfaces& TabletLink::networkInterfaces() const {
    if (!m_services.interfaces)
        throw platform::StateError(
            QStringLiteral("Die Netzwerkverbindungen dieses Computers sind nicht bekannt."));
    return *m_services.interfaces;
}

// True means that a server listens on the configured port, whether started now or before. Missing
// core settings or port 0 give false without a log entry.
bool TabletLink::startCallbackServer() {
    const int port = callbackPort();
    if (!m_catalog.hasCoreSettings() || port == 0)
        return false;
    if (m_callbackServer && m_callbackServer->isListening() && m_callbackServer->port() == port)
        return true;
    if (m_callbackServer) {
        // Another port was configured: the old server goes at once, with its open connections.
        m_callbackServer->close();
        // Destruction waits for the event loop, so code of the old server that is still running
        // can finish; the pointer is cleared at once so that nothing here uses it again.
        m_callbackServer->deleteLater();
        m_callbackServer = nullptr;
    }
    QString failure;
    // Checked before the cast to 16 bits, which would silently turn 70000 into 4464.
    if (port < 1 || port > 65535) {
        failure = QStringLiteral("ungültiger Port ") + QString::number(port);
    } else {
        auto* server = new TabletCallbackServer(*this, this);
        if (server->listen(quint16(port))) {
            // Stored only after listening has worked, so a failed attempt leaves no server behind.
            // Clearing the failure lets the same error be logged again if it returns later.
            m_callbackServer = server;
            m_callbackFailure.clear();
            return true;
        }
        failure = server->errorString();
        delete server;
    }
    // The watch tries again every 5 s: the same failure is logged once.
    if (failure != m_callbackFailure)
        m_log.error(QStringLiteral("Fehler beim Starten des Callback-Servers: ") + failure);
    m_callbackFailure = failure;
    return false;
}

std::optional<quint16> TabletLink::callbackServerPort() const {
    if (m_callbackServer && m_callbackServer->isListening())
        return m_callbackServer->port();
    return std::nullopt;
}

std::shared_ptr<PendingTabletJob> TabletLink::registerJob(const QString& jobId, const QString& pairingId,
                                                          const QString& tabletBaseUrl) {
    return m_jobs.registerJob(jobId, pairingId, tabletBaseUrl);
}

void TabletLink::cancelJob(const QString& jobId) {
    m_jobs.cancelJob(jobId);
}

void TabletLink::unregisterJob(const QString& jobId) {
    m_jobs.unregisterJob(jobId);
}

std::optional<QDateTime> TabletLink::lastHeartbeatFor(const QString& pairingId) const {
    const auto it = m_lastHeartbeats.constFind(pairingId);
    if (it == m_lastHeartbeats.constEnd())
        return std::nullopt;
    return *it;
}

// Keeps only the latest time and host per pairing. A tablet that changes its address is therefore
// recognized at the new one from its next heartbeat on.
void TabletLink::recordHeartbeat(const QString& pairingId, const QString& receiverUrl) {
    m_lastHeartbeats.insert(pairingId, m_services.clock->now());
    m_heartbeatHosts.insert(pairingId, tabletHost(receiverUrl));
    Q_EMIT changed();
}

void TabletLink::refuseOversizedForm(const QString& jobId, qint64 bytes, qint64 maxBytes) {
    // Rounded up, so that a form just over the limit does not read as the limit itself.
    const auto mib = [](qint64 n) {
        // 10 MiB plus one byte gives 11, while exactly 10 MiB stays 10.
        return QString::number((n + 1024 * 1024 - 1) / (1024 * 1024));
    };
    const QString sizes =
        mib(bytes) + QStringLiteral(" MiB, höchstens ") + mib(maxBytes) + QStringLiteral(" MiB");
    // The job id comes from the sender and passes through Logger::outside for the log; the message
    // for the user leaves it out.
    m_log.refused(QStringLiteral("Formular vom Tablet für Auftrag ") + core::Logger::outside(jobId) +
                  QStringLiteral(" zu groß (") + sizes + QStringLiteral("), abgewiesen"));
    Q_EMIT formRefused(QStringLiteral("Das Tablet hat ein Formular gesendet, das zu groß ist (") + sizes +
                       QStringLiteral(")."));
}

namespace {

// An IPv4 peer can appear as an IPv6-mapped address. It is turned back into plain IPv4 text, as
// the hosts are compared as strings and would otherwise differ.
QString hostOf(const QHostAddress& peer) {
    bool mapped = false;
    const QHostAddress v4(peer.toIPv4Address(&mapped));
    return (mapped ? v4 : peer).toString();
}

} // namespace

// For a known job the peer must be the host it was sent to or the one in the latest heartbeat of
// the same pairing, which covers a tablet whose address changed since. A job no longer remembered
// has no destination, so any known tablet host will do. This looks only at the address; deliver()
// compares the pairing.
bool TabletLink::takesFormFrom(const QString& jobId, const QHostAddress& peer) const {
    const QString host = hostOf(peer);
    if (const std::optional<TabletJobRegistry::Destination> sent = m_jobs.destination(jobId))
        return (!sent->host.isEmpty() && sent->host == host) ||
               (m_heartbeatHosts.contains(sent->pairingId) &&
                m_heartbeatHosts.value(sent->pairingId) == host);
    return isTabletAddress(peer);
}

bool TabletLink::isTabletAddress(const QHostAddress& peer) const {
    const QString host = hostOf(peer);
    // Hosts of remembered jobs count too, so a tablet is recognized before its first heartbeat
    // after a restart, once the jobs are loaded.
    return m_jobs.sentTo(host) ||
           std::find(m_heartbeatHosts.cbegin(), m_heartbeatHosts.cend(), host) != m_heartbeatHosts.cend();
}

// A configuration that cannot be read gives an empty list plus a log note, so callers cannot tell
// it from having no tablets.
QCoro::Task<QList<TabletDevice>> TabletLink::getConfiguredTablets() const {
    try {
        QCoro::Task<std::optional<nlohmann::ordered_json>> reading = m_catalog.configStore().read();
        const std::optional<nlohmann::ordered_json> config = co_await std::move(reading);
        if (config)
            co_return TabletDevice::listFrom(*config);
    } catch (const std::exception& e) {
        m_log.note(QStringLiteral("Tablets konnten nicht gelesen werden: ") + platform::errorText(e));
    }
    co_return QList<TabletDevice>();
}

// Leaves out entries whose address belongs to this computer. Unlike a failed configuration read,
// unknown network interfaces are not absorbed: the StateError reaches whoever awaits the task.
QCoro::Task<QList<TabletDevice>> TabletLink::getRemoteTablets() const {
    QCoro::Task<QList<TabletDevice>> reading = getConfiguredTablets();
    const QList<TabletDevice> tablets = co_await std::move(reading);
    const QSet<QString> local = localAddressSet(networkInterfaces().list());
    QList<TabletDevice> remote;
    for (const TabletDevice& device : tablets)
        if (!isLocalTabletAddress(device.ip, local))
            remote << device;
    co_return remote;
}

} // namespace vexo::forms::tablet
