#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/ui/shell/message_bar.h"
#include "modules/forms/tablet/tablet_device.h"
#include "modules/forms/tablet/tablet_pairing_server.h"
#include "platform/coro.h"

namespace vexo::platform {
class DialogService;
}

namespace vexo::forms::tablet {

class TabletLink;

// Pairs a new tablet ("Neues Tablet koppeln"): picks the PC's private address, starts the pairing
// server, creates the pairing (its secret goes into the secure store), shows the QR code, waits for
// the tablet's pairing test, asks for the tablet's name and adds it to the tablet list. The pairing
// server is closed and a secret whose tablet was not added is deleted on every way out.
class TabletPairingFlow : public QObject {
    Q_OBJECT
public:
    // Messages at the bottom of the host window: text, kind, duration in ms.
    using MessageSink = std::function<void(const QString&, core::ui::shell::MessageBar::Kind, int)>;
    // Adds the paired tablet to the tablet list and writes it; the forms settings dialog puts it into
    // its own list. Without one the tablet is appended to the list in config.json.
    using AddTablet = std::function<QCoro::Task<>(TabletDevice)>;
    // Writes the records of this pairing (host, port, callback port) before the code is shown; the
    // forms settings dialog keeps them in its configuration as well. Without one they go into
    // config.json alone.
    using RecordPairing = std::function<QCoro::Task<>(nlohmann::ordered_json)>;

    TabletPairingFlow(TabletLink& link, platform::DialogService& dialogs, MessageSink messages,
                      QObject* parent = nullptr);

    void setAddTablet(AddTablet add) { m_addTablet = std::move(add); }
    void setRecordPairing(RecordPairing record) { m_recordPairing = std::move(record); }
    // Tests keep the pairing server on the loopback address and shorten the check-back.
    void setBindAddress(const QHostAddress& address) { m_bindAddress = address; }
    void setCheckBackLimit(std::chrono::milliseconds limit) { m_checkBackLimit = limit; }

    // One pairing run from the host widget (the dialogs are its children); the added tablet, or
    // nothing when none was added.
    QCoro::Task<std::optional<TabletDevice>> run(QWidget* host);

    // The pairing server while a run waits for the tablet.
    TabletPairingServer* server() const { return m_server; }

    // Appends the tablet to config.json's list (older single-tablet keys are taken into the list).
    static QCoro::Task<> appendToConfig(TabletLink& link, TabletDevice device);

private:
    TabletLink& m_link;
    platform::DialogService& m_dialogs;
    MessageSink m_messages;
    AddTablet m_addTablet;
    RecordPairing m_recordPairing;
    QHostAddress m_bindAddress{QHostAddress::AnyIPv4};
    std::chrono::milliseconds m_checkBackLimit;
    QPointer<TabletPairingServer> m_server;
};

} // namespace vexo::forms::tablet
