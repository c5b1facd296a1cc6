#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/tablet_job_registry.h"
#include "modules/forms/tablet/tablet_jobs.h"
#include "platform/coro.h"
#include "platform/http_server.h"

namespace vexo::core {
class SecretStore;
}

namespace vexo::platform {
class Clock;
class FileWorker;
class NetworkInterfaces;
class WorkerThread;
} // namespace vexo::platform

namespace vexo::forms {
class FormsCatalog;
class FormsConfigStore;
} // namespace vexo::forms

namespace vexo::forms::tablet {

class TabletCallbackServer;
struct TabletDevice;

// The computer's side of the paired tablets: the callback server they answer to, the jobs a form
// run waits for, the last heartbeat of each tablet and the tablets of config.json.
class TabletLink : public QObject, public TabletJobs {
    Q_OBJECT

public:
    // What the tablet link needs from outside; without a secret store every tablet is refused.
    struct Services {
        core::SecretStore* secrets = nullptr;
        std::shared_ptr<const platform::NetworkInterfaces> interfaces; // needed to pair a tablet
        std::shared_ptr<const platform::Clock> clock;                  // the link's own when empty
        // How fast a body must reach the callback server (the product's pace by default).
        platform::HttpServer::BodyPace callbackPace{};
        // Where completed forms are parsed, verified and opened; one of the link's own when empty.
        std::shared_ptr<platform::WorkerThread> formWorker{};
    };

    TabletLink(FormsCatalog& catalog, std::shared_ptr<const platform::Clock> clock, core::Logger log,
               QObject* parent = nullptr);

    void setServices(Services services);
    // Reads the jobs sent before this start (tablet_jobs.json in the base folder): call before the
    // callback server starts, so that their late results are known.
    QCoro::Task<> loadJobs();
    const Services& services() const { return m_services; }
    core::SecretStore* secretStore() const { return m_services.secrets; }
    const platform::Clock& clock() const;
    const platform::NetworkInterfaces& networkInterfaces() const;
    // tablet_callback_port; 0 without core settings.
    int callbackPort() const;

    // config.json, the base folder (late results go to its "archiv") and the file worker.
    FormsConfigStore& configStore() const;
    QString baseDir() const;
    const std::shared_ptr<platform::FileWorker>& fileWorker() const;
    // A completed form is megabytes to parse and verify: that runs here, apart from the file worker
    // every module and the heartbeats wait on, and apart from the window's thread.
    const std::shared_ptr<platform::WorkerThread>& formWorker() const;
    const core::Logger& log() const { return m_log; }

    // Starts the callback server on tablet_callback_port when none runs there; a server on another
    // port is closed first. Failures are logged; true when a server runs afterwards.
    bool startCallbackServer();
    bool ensureCallbackServerRunning() { return startCallbackServer(); }
    // The port the callback server listens on, when it runs.
    std::optional<quint16> callbackServerPort() const;

    // The jobs a form run waits for. registerJob records the tablet (pairing id and base URL) the
    // job went to: only that tablet can answer or cancel it.
    TabletJobRegistry& jobs() { return m_jobs; }
    std::shared_ptr<PendingTabletJob> registerJob(const QString& jobId, const QString& pairingId,
                                                  const QString& tabletBaseUrl) override;
    void cancelJob(const QString& jobId) override;
    void unregisterJob(const QString& jobId) override;

    std::optional<QDateTime> lastHeartbeatFor(const QString& pairingId) const;
    // An accepted heartbeat; receiverUrl is the tablet's base URL as it signed it.
    void recordHeartbeat(const QString& pairingId, const QString& receiverUrl);
    // Whether a completed form (a large body) for the job may come from this peer: from the address
    // the job went to or the one its tablet's heartbeats name; for a job no longer remembered, from
    // the address of any paired tablet. Anyone else gets no more read than a cancel needs.
    bool takesFormFrom(const QString& jobId, const QHostAddress& peer) const;
    // An address a job went to or a paired tablet's heartbeats name.
    bool isTabletAddress(const QHostAddress& peer) const;
    // A completed form the job's tablet announced larger than the server takes: logged (repeats
    // filtered), and the forms screen tells the user, who would otherwise wait for it in vain.
    void refuseOversizedForm(const QString& jobId, qint64 bytes, qint64 maxBytes);

    // The tablets of config.json; the remote ones are those whose address is not this computer.
    QCoro::Task<QList<TabletDevice>> getConfiguredTablets() const;
    QCoro::Task<QList<TabletDevice>> getRemoteTablets() const;

Q_SIGNALS:
    // A heartbeat was accepted.
    void changed();
    // A form the tablet sent could not be taken; the text is for the user.
    void formRefused(const QString& text);

private:
    const core::Logger m_log;
    FormsCatalog& m_catalog;
    Services m_services;
    TabletCallbackServer* m_callbackServer = nullptr;
    QString m_callbackFailure; // the last start failure, logged once
    TabletJobRegistry m_jobs;
    QHash<QString, QDateTime> m_lastHeartbeats;
    QHash<QString, QString> m_heartbeatHosts; // pairing id -> the host its last heartbeat named
};

} // namespace vexo::forms::tablet
