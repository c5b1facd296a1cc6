/*
 * Runs one pairing from start to end as a single coroutine: it reads the configuration, opens the
 * pairing server, stores a new pairing and its records, shows the QR code, waits for the tablet
 * and asks for its name. Failures before the pairing is created end the run at once; later ones
 * are kept as text so that the cleanup at the end is still reached. The host window or the flow
 * object may disappear during a wait, so both are held through guarded pointers. The new secret
 * stays only if the tablet was added.
 */
#include "modules/forms/tablet/tablet_pairing_flow.h"

#include <QCoro/QCoroSignal>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "core/logger.h"
#include "core/secret_store.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/tablet/local_address_picker.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/tablet/tablet_name_dialog.h"
#include "modules/forms/tablet/tablet_pairing_server.h"
#include "modules/forms/tablet/tablet_qr_dialog.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"

namespace vexo::forms::tablet {

namespace {

using json = nlohmann::ordered_json;
using Kind = core::ui::shell::MessageBar::Kind;

constexpr int kDefaultCallbackPort = 8081;

// config.json as it stands; an empty object when there is none. A file that exists but cannot be
// read is not replaced by a nearly empty one.
QCoro::Task<json> readConfig(const FormsConfigStore& store) {
    QCoro::Task<FormsConfigLoad> loading = store.loadForEdit();
    FormsConfigLoad loaded = co_await std::move(loading);
    // Only the Failed state throws. Going on with an empty object here would let a later write
    // work from settings that were never read.
    if (loaded.state == FormsConfigLoad::State::Failed)
        throw platform::StorageError(QStringLiteral("config.json konnte nicht gelesen werden: ") +
                                     loaded.error);
    co_return std::move(loaded.config);
}

// The stored port the last pairing bound, parsed as a whole number; the default when there is none.
int firstPairingPort(const json& config) {
    bool ok = false;
    // "45130" gives 45130, while an empty or non-numeric text leaves ok false and gives the
    // default 45124. The range is not checked here; the server's constructor skips ports outside 1
    // to 65535.
    const int port = core::jsonText(config, "vexoforms_pairing_port").trimmed().toInt(&ok);
    return ok ? port : TabletPairingServer::kDefaultFirstPort;
}

// The text a user sees for a failure before any pairing exists.
QString startFailureText(const std::exception& e) {
    // Errors of kind State get a prefix before their message; other exceptions go through the
    // common error text.
    const auto* app = dynamic_cast<const platform::AppError*>(&e);
    if (app && app->kind() == platform::AppError::Kind::State)
        return QStringLiteral("Bad state: ") + app->message();
    return platform::errorText(e);
}

} // namespace

TabletPairingFlow::TabletPairingFlow(TabletLink& link, platform::DialogService& dialogs, MessageSink messages,
                                     QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_dialogs(dialogs)
    , m_messages(std::move(messages))
    , m_checkBackLimit(TabletPairingServer::kCheckBackLimit) {}

QCoro::Task<> TabletPairingFlow::appendToConfig(TabletLink& link, TabletDevice device) {
    // The device is captured by value, so the edit does not depend on the caller's object while
    // the update is pending.
    QCoro::Task<std::optional<json>> writing = link.configStore().update([device](json& config) {
        json tablets = json::array();
        // The list is read before the single-tablet keys are erased below, because their tablet is
        // taken into the list as well. Erasing them first would lose it.
        for (const TabletDevice& tablet : TabletDevice::listFrom(config))
            tablets.push_back(tablet.toJson());
        tablets.push_back(device.toJson());
        config["tablets"] = std::move(tablets);
        config.erase("tablet_ip");
        config.erase("tablet_pairing_id");
        return true;
    });
    co_await std::move(writing);
}

QCoro::Task<std::optional<TabletDevice>> TabletPairingFlow::run(QWidget* hostWidget) {
    // The flow object may go with its host while the run waits: everything used afterwards is
    // taken into the run first.
    QPointer<QWidget> host(hostWidget);
    // Becomes null when the flow object is destroyed during a wait; it is tested before the member
    // is written at the end.
    QPointer<TabletPairingFlow> self(this);
    TabletLink& link = m_link;
    const core::Logger log = link.log();
    platform::DialogService& dialogs = m_dialogs;
    const MessageSink messages = m_messages;
    TabletLink* linkPtr = &link;
    // The fallback captures the link and not the flow, so it can still be called after the flow
    // object is gone.
    const AddTablet addTablet = m_addTablet ? m_addTablet : AddTablet([linkPtr](TabletDevice device) {
        return appendToConfig(*linkPtr, std::move(device));
    });
    const RecordPairing recordPairing =
        m_recordPairing ? m_recordPairing : RecordPairing([linkPtr](json records) -> QCoro::Task<> {
            QCoro::Task<std::optional<json>> writing = linkPtr->configStore().update([records](json& config) {
                // Only the keys in the records are overwritten; all other settings in the
                // configuration keep their values.
                for (auto it = records.begin(); it != records.end(); ++it)
                    config[it.key()] = it.value();
                return true;
            });
            co_await std::move(writing);
        });
    // Once the host is gone, or when no sink was given, the text is dropped silently.
    const auto show = [host, messages](const QString& text, Kind kind, int ms) {
        if (host && messages)
            messages(text, kind, ms);
    };

    // A link without a port (0) gives 8081. The same number goes into the warning, the records,
    // the QR code and the answer to the tablet, so these agree with each other.
    const int callbackPort = link.callbackPort() > 0 ? link.callbackPort() : kDefaultCallbackPort;
    // A callback server that does not start only causes a warning; the pairing itself goes on.
    if (!link.ensureCallbackServerRunning())
        show(QStringLiteral("Warnung: Auto-Reconnect-Port ") + QString::number(callbackPort) +
                 QStringLiteral(" konnte auf diesem PC nicht geöffnet werden. Bitte Port/Firewall prüfen."),
             Kind::Warning, 6000);

    core::SecretStore* secrets = link.secretStore();
    std::unique_ptr<TabletPairingServer> server;
    json config;
    try {
        QCoro::Task<json> reading = readConfig(link.configStore());
        config = co_await std::move(reading);
        if (!secrets)
            throw platform::StorageError(QStringLiteral("Der sichere Speicher ist nicht verfügbar."));
        const QString address = pickLocalIpv4Address(link.networkInterfaces().list());
        server = std::make_unique<TabletPairingServer>(address, firstPairingPort(config), m_bindAddress,
                                                       nullptr, log);
        server->setCheckBackLimit(m_checkBackLimit);
    } catch (const std::exception& e) {
        show(startFailureText(e), Kind::Error, core::ui::shell::MessageBar::kDefaultDurationMs);
        // No pairing has been created yet, so there is no secret to remove and the run can end
        // here.
        co_return std::nullopt;
    }
    m_server = server.get();

    std::optional<TabletPairing> pairing;
    std::optional<TabletDevice> added;
    QString failure;
    try {
        QCoro::Task<TabletPairing> creating = TabletTransferSecurity::createPairing(*secrets);
        // From here on a secret may be stored. Every path below must reach the cleanup after the
        // try block, so none of them returns early.
        pairing = co_await std::move(creating);

        json records = json::object();
        records["vexoforms_pairing_host"] = server->host().toStdString();
        // This is the port actually bound, not the one asked for. If 45124 was taken and 45125
        // bound, 45125 is stored and the next pairing starts its search there.
        records["vexoforms_pairing_port"] = int(server->port());
        records["tablet_callback_port"] = callbackPort;
        QCoro::Task<> writing = recordPairing(std::move(records));
        co_await std::move(writing);

        // If the host went away during the waits above, no dialog is shown; the pairing is then
        // left without a tablet and its secret is removed below.
        if (host) {
            // The server has been listening since its construction but refuses every test until it
            // knows the pairing id, so the id must be set before the code can be scanned.
            server->expectPairing(pairing->pairingId, callbackPort);
            const QString qrText = QString::fromStdString(
                TabletTransferSecurity::pairingQrPayload(server->url(), *pairing, callbackPort).dump());
            QPointer<TabletQrDialog> qrDialog = new TabletQrDialog(
                qrText, dialogs,
                [show]() {
                    show(QStringLiteral("Pairing-Code in die Zwischenablage kopiert!"), Kind::Success, 2000);
                },
                host);
            TabletPairingServer* waiting = server.get();
            // "Abbrechen", Escape, or the dialog going away with its host: no tablet.
            connect(qrDialog, &QDialog::finished, waiting, &TabletPairingServer::cancel);
            connect(qrDialog, &QObject::destroyed, waiting, &TabletPairingServer::cancel);
            qrDialog->open();

            QCoro::Task<std::optional<QString>> answered = server->result();
            // Resumes on the first passed test or on a cancel, whichever comes first; the later
            // one is ignored by the server.
            const std::optional<QString> receiverUrl = co_await std::move(answered);
            // The tablet already has its answer, so the port need not stay open while the user
            // types a name.
            server->close();
            if (qrDialog) {
                disconnect(qrDialog, nullptr, waiting, nullptr);
                qrDialog->hide();
                qrDialog->deleteLater();
            }

            // The URL is missing after a cancel. The host is tested again because it may have gone
            // during the wait.
            if (host && receiverUrl && !receiverUrl->isEmpty()) {
                QCoro::Task<std::optional<QString>> naming =
                    dialogs.ask(QStringLiteral("tabletNameDialog"), [host]() {
                        return platform::awaitDialog(
                            new TabletNameDialog(host), [](TabletNameDialog& answered) {
                                // Escape means no tablet, whatever was typed.
                                return answered.result() == QDialog::Accepted ? answered.name() : QString();
                            });
                    });
                // No answer from the dialog service counts like Escape: the name is empty and no
                // tablet is added.
                const QString name = (co_await std::move(naming)).value_or(QString());
                if (host && !name.isEmpty()) {
                    TabletDevice device{pairing->pairingId, name, *receiverUrl};
                    QCoro::Task<> adding = addTablet(device);
                    co_await std::move(adding);
                    // Set only after the list was written. If adding throws, this stays empty and
                    // the secret is removed below.
                    added = device;
                    log.note(QStringLiteral("Tablet \"") + name + QStringLiteral("\" (") + device.id +
                             QStringLiteral(") gekoppelt: ") + core::Logger::outside(device.ip));
                }
            }
        }
    } catch (const std::exception& e) {
        // Only the text is kept, because co_await is not allowed inside a catch handler and the
        // cleanup below has to wait for the secret store.
        failure = platform::errorText(e);
    }
    server->close();
    if (self)
        m_server = nullptr;
    // True after a cancel, an empty name, a vanished host or an error. If creating the pairing
    // itself failed, there is no id to remove a secret for. A failure to delete is only logged and
    // does not replace the first error.
    if (pairing && !added) {
        try {
            QCoro::Task<> removing = secrets->remove(TabletTransferSecurity::secretKey(pairing->pairingId));
            co_await std::move(removing);
        } catch (const std::exception& e) {
            log.error(QStringLiteral("Pairing-Schlüssel konnte nicht gelöscht werden: ") +
                      platform::errorText(e));
        }
    }
    if (!failure.isEmpty()) {
        log.error(QStringLiteral("Tablet-Kopplung fehlgeschlagen: ") + failure);
        show(QStringLiteral("Tablet konnte nicht gekoppelt werden: ") + failure, Kind::Error,
             core::ui::shell::MessageBar::kDefaultDurationMs);
    }
    co_return added;
}

} // namespace vexo::forms::tablet
