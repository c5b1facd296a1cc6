#pragma once

#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "fakes/fake_tablet.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/tablet/tablet_name_dialog.h"
#include "modules/forms/tablet/tablet_pairing_flow.h"
#include "modules/forms/tablet/tablet_qr_dialog.h"
#include "modules/forms/tablet_test_support.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/real_dialogs.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

// A pairing flow over a forms controller, with the tablet app as a fake; the tablet's name is asked
// in the real dialog.
namespace vexo::forms::tablet {

// An IPv4 address of this machine that is not loopback: the tablet must be reachable at one.
inline std::optional<QHostAddress> ownAddress() {
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress& a : all)
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
            return a;
    return std::nullopt;
}

struct Message {
    QString text;
    core::ui::shell::MessageBar::Kind kind;
    int ms;
};

class TabletPairingFlowTest : public test::LoggedTest {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        test::LoggedTest::SetUp();
        m_settings.tabletCallbackPort = tablet_test::freePort();
        m_interfaces->entries = {{"docker0", {QHostAddress("172.17.0.1")}},
                                 {"wlan0", {QHostAddress("192.168.77.5")}}};
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_settings; }, m_files,
            std::make_shared<platform::SystemClock>(), logger("Vexoforms"), 60000ms);
        m_controller->tablets().setServices({&m_secrets, m_interfaces, {}});
        // Never the launch bridge's port of a real installation, which the default pairing port is.
        m_pairingPort = tablet_test::freePort();
        test_files::writeFile(configPath(),
                              QStringLiteral(R"({"vexoforms_pairing_port":%1})").arg(m_pairingPort).toUtf8());
        test::runSync(m_controller->initialize());
        m_flow = std::make_unique<TabletPairingFlow>(
            m_controller->tablets(), m_dialogs,
            [this](const QString& t, core::ui::shell::MessageBar::Kind k, int ms) {
                m_messages.append({t, k, ms});
            });
        m_flow->setBindAddress(QHostAddress(QHostAddress::LocalHost));
        m_flow->setCheckBackLimit(500ms);
        m_dialogs.real << QStringLiteral("tabletNameDialog");
    }

    QString configPath() const { return QDir(m_paths.paths().appSupport).filePath("config.json"); }

    // Starts a run over the host (m_host by default) and waits for its QR dialog; the tablet reads the code
    // (the pairing server listens on loopback here, so the tablet is pointed there).
    TabletQrDialog* startAndScan(std::optional<QCoro::Task<std::optional<TabletDevice>>>& run,
                                 QWidget* host = nullptr) {
        QWidget* over = host ? host : &m_host;
        run.emplace(m_flow->run(over));
        if (!test::waitUntil([&] { return over->findChild<TabletQrDialog*>() != nullptr; }))
            return nullptr;
        auto* dialog = over->findChild<TabletQrDialog*>();
        if (!m_tablet.adoptQrText(dialog->qrText().toUtf8()))
            return nullptr;
        m_tablet.pairingTestUrl.replace("192.168.77.5", "127.0.0.1");
        return dialog;
    }
    test::TabletReply pairingTest(const QString& receiver) {
        return test::runSync(m_tablet.pairingTest(receiver));
    }
    void nameTablet(const QString& name) {
        ASSERT_TRUE(test::waitUntil([&] { return m_host.findChild<TabletNameDialog*>() != nullptr; }));
        auto* dialog = m_host.findChild<TabletNameDialog*>();
        auto* field = dialog->findChild<QLineEdit*>("tabletNameField");
        ASSERT_NE(field, nullptr);
        test::typeText(field, name);
        dialog->findChild<QPushButton*>("saveTabletNameButton")->click();
    }
    bool pairingPortOpen(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1000);
    }

    FormsCoreSettings m_settings;
    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    std::shared_ptr<tablet_test::FixedInterfaces> m_interfaces =
        std::make_shared<tablet_test::FixedInterfaces>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
    std::unique_ptr<VexoformsController> m_controller;
    quint16 m_pairingPort = 0;
    std::unique_ptr<TabletPairingFlow> m_flow;
    QList<Message> m_messages;
    QWidget m_host;
    test::FakeTablet m_tablet;
};

} // namespace vexo::forms::tablet
