/*
 * Drives the pairing flow with a fake tablet: the run shows a QR code, the tablet reads its
 * payload and posts a test to the pairing server, the PC calls the tablet's address back, and a
 * name entered at the end completes the entry. The run is a coroutine task kept in an optional
 * while the test plays tablet and user, and it is moved into runSync last to get its result. The
 * config file, secret store and port are then checked for what success, cancel, an empty name or a
 * failed start leaves behind. Further tests cover the server's choice of port and the QR dialog by
 * themselves.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWidget>

#include "modules/forms/tablet/qr_code_view.h"
#include "modules/forms/tablet/tablet_name_dialog.h"
#include "modules/forms/tablet/tablet_pairing_flow.h"
#include "modules/forms/tablet/tablet_pairing_server.h"
#include "modules/forms/tablet/tablet_qr_dialog.h"
#include "modules/forms/tablet_pairing_fixture.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"
#include "support/accessible_names.h"
#include "support/ci_skip.h"
#include "support/fits_screen.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"
#include "support/test_services.h"

namespace vexo::forms::tablet {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using tablet_test::readJson;
using test::FakeTablet;
using test::TabletReply;

// The order of steps is fixed: scan the code, pass the pairing test, enter the name. What is
// checked in between is the state at that stage, so moving a check can change its outcome.
TEST_F(TabletPairingFlowTest, PairsATabletAndAddsItWithItsSecret) {
    const std::optional<QHostAddress> address = ownAddress();
    if (!address)
        VEXO_SKIP_OUTSIDE_CI("no non-loopback IPv4 address on this machine");
    ASSERT_TRUE(m_tablet.start(*address));
    // Written before the run starts, because the run reads it. It holds one tablet in the
    // single-tablet keys, which must become the first entry of the list, and a key "x" that must
    // survive the rewriting of the file.
    test_files::writeFile(configPath(),
                          QStringLiteral(R"({"tablet_ip":"192.168.1.9:8080","tablet_pairing_id":"alt",)"
                                         R"("x":1,"vexoforms_pairing_port":%1})")
                              .arg(m_pairingPort)
                              .toUtf8());

    // startAndScan fills this through the reference. The task is still waiting for the tablet when
    // the call returns, so it has to stay alive here until it is moved into runSync.
    std::optional<QCoro::Task<std::optional<TabletDevice>>> run;
    TabletQrDialog* dialog = startAndScan(run);
    ASSERT_NE(dialog, nullptr);
    // Two servers are named in the payload: url is the pairing server with the port it really got,
    // which may differ from the stored one, and pcBaseUrl is the callback server with its own
    // port.
    EXPECT_EQ(m_tablet.qrPayload["url"],
              QStringLiteral("http://192.168.77.5:%1").arg(m_flow->server()->port()).toStdString());
    EXPECT_EQ(m_tablet.qrPayload["pcBaseUrl"],
              QStringLiteral("http://192.168.77.5:%1").arg(m_settings.tabletCallbackPort).toStdString());
    // The secret is stored as soon as the code is shown, before the tablet has answered. Every
    // ending without a new tablet therefore has to remove it again, as the tests below check.
    EXPECT_EQ(m_secrets.entries.value("vexoforms_tablet_pairing_" + m_tablet.pairingId), m_tablet.secret);
    json written = readJson(configPath());
    EXPECT_EQ(written["vexoforms_pairing_host"], "192.168.77.5");
    EXPECT_EQ(written["vexoforms_pairing_port"], m_flow->server()->port());
    EXPECT_EQ(written["tablet_callback_port"], m_settings.tabletCallbackPort);

    // The code goes to the clipboard marked as a secret.
    dialog->findChild<QPushButton*>("copyPairingCodeButton")->click();
    EXPECT_EQ(m_dialogs.clipboard, dialog->qrText());
    EXPECT_TRUE(m_dialogs.clipboardSecret);
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(m_messages.last().text, "Pairing-Code in die Zwischenablage kopiert!");
    EXPECT_EQ(m_messages.last().ms, 2000);

    // Read now, while the server is running, because the check that the port is closed comes after
    // the run has ended.
    const quint16 pairingPort = m_flow->server()->port();
    const QString receiver = m_tablet.baseUrl().mid(7); // without scheme: kept that way
    const TabletReply reply = pairingTest(receiver);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.body, QStringLiteral("{\"status\":\"paired\",\"pcBaseUrl\":\"http://192.168.77.5:%1\"}")
                              .arg(m_settings.tabletCallbackPort)
                              .toUtf8());
    // The 200 was given after one status request to the tablet: the PC has called the receiver
    // address back itself.
    EXPECT_EQ(m_tablet.statusRequests, 1);
    nameTablet("  Behandlungsraum 1 ");
    const std::optional<TabletDevice> added = test::runSync(std::move(*run));
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, (TabletDevice{m_tablet.pairingId, "Behandlungsraum 1", receiver}));
    written = readJson(configPath());
    // Comparing the dumps also fixes the order of the entries and of their members. The old tablet
    // keeps its id and address, gets the name "Standard-Tablet" and comes before the new one; its
    // old key is gone from the file.
    EXPECT_EQ(written["tablets"].dump(),
              json::array({json{{"id", "alt"}, {"name", "Standard-Tablet"}, {"ip", "192.168.1.9:8080"}},
                           added->toJson()})
                  .dump());
    EXPECT_FALSE(written.contains("tablet_ip"));
    EXPECT_EQ(written["x"], 1);
    EXPECT_TRUE(m_secrets.entries.contains("vexoforms_tablet_pairing_" + m_tablet.pairingId));
    EXPECT_FALSE(pairingPortOpen(pairingPort));
    EXPECT_EQ(m_host.findChild<TabletQrDialog*>(), nullptr);

    // The new tablet's heartbeat is accepted by the callback server.
    m_tablet.pcBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_settings.tabletCallbackPort);
    EXPECT_EQ(
        test::runSync(m_tablet.heartbeat(m_tablet.baseUrl(), QDateTime::currentMSecsSinceEpoch())).status,
        200);
}

// A refused request does not end the run: the same server goes on answering the next one, and the
// run is still waiting when the cancel button is clicked.
TEST_F(TabletPairingFlowTest, RefusedTestsKeepWaitingAndCancelCleansUp) {
    std::optional<QCoro::Task<std::optional<TabletDevice>>> run;
    TabletQrDialog* dialog = startAndScan(run);
    ASSERT_NE(dialog, nullptr);
    const quint16 port = m_flow->server()->port();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // Wrong id: 401.
    EXPECT_EQ(test::runSync(m_tablet.post(base + "/pairing-test?pairingId=falsch",
                                          R"({"receiverUrl":"192.168.1.30:8080"})"))
                  .status,
              401);
    // GET with the right id and no body: no receiver address.
    const TabletReply get =
        test::runSync(m_tablet.get(base + "/pairing-test?pairingId=" + m_tablet.pairingId));
    EXPECT_EQ(get.status, 400);
    // The parentheses are empty because the message quotes the received address, and a request
    // without a body has none.
    EXPECT_EQ(json::parse(get.body.toStdString())["error"],
              "Ungültige Tablet-Adresse (). Bitte prüfen, ob das Tablet mit dem WLAN verbunden ist.");
    // Unreachable receiver (nobody listens there): 400 with the checklist, after the check-back.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Closing the socket again leaves a number on which
    // nobody listens, without relying on a fixed port.
    ASSERT_TRUE(closed.listen(QHostAddress::AnyIPv4, 0));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    const std::optional<QHostAddress> own = ownAddress();
    const QString unreachable =
        QStringLiteral("%1:%2").arg(own ? own->toString() : "192.0.2.1").arg(deadPort);
    const TabletReply dead = pairingTest(unreachable);
    EXPECT_EQ(dead.status, 400);
    EXPECT_TRUE(QString::fromStdString(json::parse(dead.body.toStdString())["error"].get<std::string>())
                    .startsWith("Der PC kann das Tablet (" + unreachable +
                                ") nicht erreichen!\n\nBitte prüfen:\n1. "));
    // A body that is no JSON is answered at once.
    EXPECT_EQ(test::runSync(m_tablet.post(m_tablet.pairingTestUrl, "{kaputt")).status, 400);
    EXPECT_EQ(test::runSync(m_tablet.get(base + "/anders")).status, 404);

    // The cancel has to undo what showing the code has set up: the secret is removed and the port
    // closed. No list of tablets may have been written.
    dialog->findChild<QPushButton*>("cancelPairingButton")->click();
    EXPECT_EQ(test::runSync(std::move(*run)), std::nullopt);
    EXPECT_FALSE(m_secrets.entries.contains("vexoforms_tablet_pairing_" + m_tablet.pairingId));
    EXPECT_FALSE(pairingPortOpen(port));
    EXPECT_FALSE(readJson(configPath()).contains("tablets"));
}

// Here the tablet has already passed its test, so a successful check alone must not add it. A name
// of blanks counts as empty and ends the run like a cancel.
TEST_F(TabletPairingFlowTest, EmptyNameAndClosedHostAddNothing) {
    const std::optional<QHostAddress> address = ownAddress();
    if (!address)
        VEXO_SKIP_OUTSIDE_CI("no non-loopback IPv4 address on this machine");
    ASSERT_TRUE(m_tablet.start(*address));
    std::optional<QCoro::Task<std::optional<TabletDevice>>> run;
    ASSERT_NE(startAndScan(run), nullptr);
    ASSERT_EQ(pairingTest(m_tablet.baseUrl()).status, 200);
    nameTablet("   ");
    EXPECT_EQ(test::runSync(std::move(*run)), std::nullopt);
    EXPECT_TRUE(m_secrets.entries.isEmpty());
    const json written = readJson(configPath());
    // Just the pairing host, the pairing port and the callback port, which are written when the
    // code is shown. A "tablets" member would make it four.
    EXPECT_EQ(written.size(), 3u);
    EXPECT_TRUE(written.contains("vexoforms_pairing_port"));

    // The host (the settings dialog) goes away while the code is shown.
    auto host = std::make_unique<QWidget>();
    // Runs the same flow object again, so the first run must have left it usable. The host is a
    // separate widget because it is deleted while the run is waiting.
    std::optional<QCoro::Task<std::optional<TabletDevice>>> second;
    second.emplace(m_flow->run(host.get()));
    ASSERT_TRUE(test::waitUntil([&] { return host->findChild<TabletQrDialog*>() != nullptr; }));
    const quint16 port = m_flow->server()->port();
    // Deletes the dialog along with its parent while the task is suspended. The run must notice
    // this and finish with no tablet, instead of waiting for a click that can no longer come.
    host.reset();
    EXPECT_EQ(test::runSync(std::move(*second)), std::nullopt);
    EXPECT_TRUE(m_secrets.entries.isEmpty());
    EXPECT_FALSE(pairingPortOpen(port));
}

TEST_F(TabletPairingFlowTest, StartFailuresShowTheirMessageAndCreateNoPairing) {
    // Gives the raw bytes, so that a mere rewriting of the file counts as a change. A missing file
    // reads as empty, which makes the comparison work without a config as well.
    const auto configText = [this]() {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = configText();
    m_interfaces->entries = {{"eth0", {QHostAddress("8.8.8.8")}}};
    EXPECT_EQ(test::runSync(m_flow->run(&m_host)), std::nullopt);
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(m_messages.last().text, "Bad state: Keine lokale private IP gefunden.");
    EXPECT_TRUE(m_secrets.entries.isEmpty());
    EXPECT_EQ(configText(), before);

    // A stored port beyond the range: the ports above 65535 are skipped, not wrapped.
    m_interfaces->entries = {{"wlan0", {QHostAddress("192.168.77.5")}}};
    // 65536 cut to 16 bits would be 0, and listening on port 0 takes any free port. The run would
    // then succeed on a port nobody asked for instead of reporting that none is free.
    test_files::writeFile(configPath(), R"({"vexoforms_pairing_port":65536})");
    EXPECT_EQ(test::runSync(m_flow->run(&m_host)), std::nullopt);
    EXPECT_EQ(m_messages.last().text, "Bad state: Kein freier Pairing-Port gefunden.");
    EXPECT_TRUE(m_secrets.entries.isEmpty());
}

TEST(TabletPairingServerTest, MovesOnFromAPortHeldOnLoopback) {
    // The launch bridge holds its port on 127.0.0.1; the pairing server on all interfaces takes the next.
    QTcpServer bridge;
    ASSERT_TRUE(bridge.listen(QHostAddress::LocalHost, 0));
    TabletPairingServer server("192.168.77.5", bridge.serverPort(), vexo::test::quietLogger("Vexoforms"));
    // Greater, not exactly one more: the next port may be in use on the machine as well. The URL
    // must name the port taken in the end.
    EXPECT_GT(server.port(), bridge.serverPort());
    EXPECT_EQ(server.url(), QStringLiteral("http://192.168.77.5:%1").arg(server.port()));
}

TEST(TabletQrCodeTest, EncodedPayloadDecodesBack) {
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (zbarimg.isEmpty())
        VEXO_SKIP_OUTSIDE_CI("zbarimg missing (scripts/setup-deps installs zbar-tools)");
    const QByteArray payload =
        R"({"v":2,"url":"http://192.168.77.5:45124","pcBaseUrl":"http://192.168.77.5:8081","callbackPort":8081,)"
        R"("pairingTestUrl":"http://192.168.77.5:45124/pairing-test?pairingId=AAECAwQFBgcICQoLDA0ODw",)"
        R"("pairingId":"AAECAwQFBgcICQoLDA0ODw","secret":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8"})";
    test::FakeDialogService dialogs;
    QWidget host;
    TabletQrDialog dialog(QString::fromUtf8(payload), dialogs, {}, &host);
    QrCodeView* view = dialog.codeView();
    // The view is never shown, so it gets its size here; grab() then draws it at 280 by 280
    // without a window on the screen.
    view->resize(280, 280);
    QTemporaryDir dir;
    const QString png = dir.filePath("qr.png");
    ASSERT_TRUE(view->grab().toImage().save(png));
    QProcess zbar;
    // --raw prints the content without the symbol type, -q leaves out the statistics, and -Sbinary
    // stops the tool from converting the bytes. The trim below removes a line end around the
    // output.
    zbar.start(zbarimg, {"--raw", "-q", "-Sbinary", png});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(zbar.readAllStandardOutput().trimmed(), payload);
    // Crisp: only black and white pixels.
    const QImage image = view->grab().toImage();
    // Every third pixel in both directions is looked at, which is a ninth of the picture. A grey
    // one would come from smoothing or uneven scaling. The assertion stops at the first, so a
    // blurred picture does not print thousands of failures.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb p = image.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
        }
}

// The pairing dialog shows the code, never the raw data behind it (it carries the pairing secret).
TEST(TabletQrCodeTest, DialogShowsTheCodeNotItsTextAndNamesItsControls) {
    test::FakeDialogService dialogs;
    QWidget host;
    TabletQrDialog dialog(QStringLiteral(R"({"pairingId":"AAEC","secret":"c2VjcmV0"})"), dialogs, {}, &host);
    dialog.show();
    // Searches for the member name "secret", which would appear in a label if the payload were
    // shown as text.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("secret")) << label->text().toStdString();
    test::expectFitsItsScreen(dialog);
    test::expectEveryControlNamed(dialog);
}

} // namespace
} // namespace vexo::forms::tablet
