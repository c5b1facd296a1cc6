#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <future>
#include <limits>

#include "fakes/fake_tablet.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/tablet/tablet_callback_server.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "modules/forms/tablet_test_support.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/async.h"
#include "platform/file_worker.h"
#include "platform/one_shot.h"
#include "support/fixed_clock.h"
#include "support/recording_file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using tablet_test::readJson;
using test::FakeTablet;
using test::TabletReply;

const QString kId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kSecret = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8");
const QString kOtherId = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZQ");
const QString kOtherSecret = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
constexpr qint64 kNow = 1700000000000;

class TabletCallbackServerTest : public test::LoggedTest {
protected:
    void SetUp() override {
        test::LoggedTest::SetUp();
        m_settings.tabletCallbackPort = tablet_test::freePort();
        test_files::writeFile(configPath(),
                              QByteArray::fromStdString(json{
                                  {"pdf_templates_dir", ""},
                                  {"tablets", json::array({json{{"id", kId.toStdString()},
                                                                {"name", "Wartezimmer"},
                                                                {"ip", "http://192.168.1.30:8080"}}})},
                                  {"unbekannt",
                                   json{{"bleibt", true}}}}.dump(4)));
        m_secrets.entries.insert("vexoforms_tablet_pairing_" + kId, kSecret);
        m_secrets.entries.insert("vexoforms_tablet_pairing_" + kOtherId, kOtherSecret);
        startController();
        ASSERT_EQ(m_controller->tablets().callbackServerPort(), quint16(m_settings.tabletCallbackPort));

        ASSERT_TRUE(m_tablet.start());
        m_tablet.pairingId = kId;
        m_tablet.secret = kSecret;
        m_tablet.pcBaseUrl = pcBaseUrl();
    }

    // A new controller (after the old one has gone) whose callback server keeps bodies to this pace.
    void startController(platform::HttpServer::BodyPace pace = {}) {
        m_controller.reset();
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_settings; }, m_files, m_clock, logger("Vexoforms"), 60000ms);
        m_controller->tablets().setServices({&m_secrets, {}, m_clock, pace});
        test::runSync(m_controller->initialize());
    }

    // The paired tablet, listening and sending at an address of its own.
    bool pairedAt(FakeTablet& tablet, const char* address) const {
        tablet.pairingId = kId;
        tablet.secret = kSecret;
        tablet.pcBaseUrl = pcBaseUrl();
        return tablet.start(QHostAddress(QString::fromLatin1(address)));
    }

    QString configPath() const { return QDir(m_paths.paths().appSupport).filePath("config.json"); }
    QString pcBaseUrl() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_settings.tabletCallbackPort);
    }
    QString resultUrl(const QString& job) const { return pcBaseUrl() + "/result/" + job; }
    // A paired tablet at an address of its own sends heartbeats and a completed form while four other
    // addresses hold every place with heartbeats of `perTick` bytes every 20 ms (0: ahead of the pace).
    void tabletGetsThroughAFlood(int perTick);
    QStringList rescued() const {
        return QDir(QDir(m_controller->catalog().baseDir()).filePath("archiv"))
            .entryList({"Wiederhergestellt_*.pdf"}, QDir::Files);
    }
    TabletReply post(const QString& url, const json& body) {
        return test::runSync(m_tablet.post(url, QByteArray::fromStdString(body.dump())));
    }
    TabletReply heartbeat(const QString& receiverUrl, qint64 stamp) {
        return test::runSync(m_tablet.heartbeat(receiverUrl, stamp));
    }

    FormsCoreSettings m_settings;
    test::MemorySecretStore m_secrets;
    std::shared_ptr<test::FixedClock> m_clock =
        std::make_shared<test::FixedClock>(QDateTime::fromMSecsSinceEpoch(kNow));
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
    std::unique_ptr<VexoformsController> m_controller;
    FakeTablet m_tablet;
};

TEST_F(TabletCallbackServerTest, HeartbeatTable) {
    const QString receiver = QStringLiteral("http://192.168.1.30:8080");
    json missing = json::object();
    missing["receiverUrl"] = receiver.toStdString();
    missing["timestamp"] = kNow;
    missing["mac"] = "x";
    const TabletReply noId = post(pcBaseUrl() + "/heartbeat", missing);
    EXPECT_EQ(noId.status, 400);
    EXPECT_EQ(json::parse(noId.body.toStdString())["error"],
              "Ungültiger Heartbeat (pairingId/receiverUrl/timestamp/mac)");

    EXPECT_EQ(heartbeat(receiver, kNow - 301000).status, 401);
    EXPECT_EQ(heartbeat(receiver, kNow + 301000).status, 401);
    EXPECT_FALSE(m_controller->tablets().lastHeartbeatFor(kId));
    const TabletReply ok = heartbeat(receiver, kNow - 299000);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"status\":\"ok\"}");
    EXPECT_EQ(m_controller->tablets().lastHeartbeatFor(kId), m_clock->now());
    EXPECT_EQ(heartbeat(receiver, kNow + 299000).status, 200);

    for (const char* bad : {"http://tablet.local:8080", "http://192.168.1.30", "http://127.0.0.1:8080",
                            "http://[fe80::1]:8080"})
        EXPECT_EQ(heartbeat(bad, kNow).status, 400) << bad;

    // Timestamps the tablet never sends; each with the MAC of its own value where it has one.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Stamp {
        const char* name;
        json value;
        int status;
    } stamps[] = {
        {"null counts as missing", nullptr, 400},
        {"text", std::to_string(kNow), 500},
        {"lowest", kMin, 401},
        {"above the lowest", kMin + 1, 401},
        {"so far back that now - timestamp wraps to the lowest", kMin + kNow, 401},
        {"highest", kMax, 401},
        {"beyond the signed range", std::numeric_limits<std::uint64_t>::max(), 401},
    };
    for (const Stamp& c : stamps) {
        json body = json::object();
        body["pairingId"] = kId.toStdString();
        body["receiverUrl"] = receiver.toStdString();
        body["timestamp"] = c.value;
        const qint64 signedValue = c.value.is_number_integer() ? c.value.get<qint64>() : kNow;
        body["mac"] = FakeTablet::heartbeatMac(kSecret, kId, receiver, signedValue).toStdString();
        const TabletReply reply = post(pcBaseUrl() + "/heartbeat", body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status == 400) {
            EXPECT_EQ(reply.body,
                      "{\"error\":\"Ungültiger Heartbeat (pairingId/receiverUrl/timestamp/mac)\"}")
                << c.name;
        }
    }
    // A flood of broken heartbeats is one log line, not one per request.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(test::runSync(m_tablet.post(pcBaseUrl() + "/heartbeat", "kein json")).status, 500);
    EXPECT_EQ(logLines().filter("Heartbeat fehlgeschlagen").size(), 1);

    json badMac = json::object();
    badMac["pairingId"] = kId.toStdString();
    badMac["receiverUrl"] = receiver.toStdString();
    badMac["timestamp"] = kNow;
    badMac["mac"] = FakeTablet::heartbeatMac(kOtherSecret, kId, receiver, kNow).toStdString();
    EXPECT_EQ(post(pcBaseUrl() + "/heartbeat", badMac).status, 403);

    // A secret but no tablet in config.json (paired, then removed from the list).
    m_tablet.pairingId = kOtherId;
    m_tablet.secret = kOtherSecret;
    const TabletReply unknown = heartbeat(receiver, kNow);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.body, "{\"error\":\"Tablet not registered\"}");
    // No secret stored for the id.
    m_tablet.pairingId = QStringLiteral("bm9zZWNyZXRub3NlY3JldA");
    const TabletReply noSecret = heartbeat(receiver, kNow);
    EXPECT_EQ(noSecret.status, 401);
    EXPECT_TRUE(noSecret.body.isEmpty());
}

TEST_F(TabletCallbackServerTest, NewAddressIsWrittenWithoutAReload) {
    QSignalSpy changed(m_controller.get(), &VexoformsController::changed);
    EXPECT_EQ(heartbeat("http://192.168.1.44:8080", kNow).status, 200);
    const json config = readJson(configPath());
    EXPECT_EQ(config["tablets"][0]["ip"], "http://192.168.1.44:8080");
    EXPECT_EQ(config["unbekannt"]["bleibt"], true);
    EXPECT_EQ(m_controller->catalog().configLastModified(), QFileInfo(configPath()).lastModified());
    EXPECT_TRUE(logLines("Vexoforms")
                    .contains("System|Tablet \"Wartezimmer\" (" + kId +
                              ") meldet neue IP: http://192.168.1.44:8080"));
    EXPECT_EQ(changed.count(), 1); // the heartbeat, no reload
    QFile file(configPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\n    \"pdf_templates_dir\""));
}

TEST_F(TabletCallbackServerTest, SealedJobRoundTripWithTheTablet) {
    m_tablet.autoAnswer = FakeTablet::AutoAnswer::Result;
    const auto job = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    json body = json::object();
    body["pdf_bytes"] = QByteArray("%PDF-1.7 leer").toBase64().toStdString();
    body["config"] = json{{"custom_name", "Anamnese"}};
    const json envelope =
        tablet::TabletTransferSecurity::encryptRequest(body, kId, kSecret, "job-1", resultUrl("job-1"));
    const TabletReply sent = post(m_tablet.baseUrl() + "/process", envelope);
    ASSERT_EQ(sent.status, 200);
    ASSERT_EQ(m_tablet.openedBodies.size(), 1);
    EXPECT_EQ(m_tablet.openedBodies[0], body);
    EXPECT_EQ(test::runSync(job->result()), m_tablet.completedPdf);
    ASSERT_TRUE(test::waitUntil([&] { return !m_tablet.autoAnswerReplies.isEmpty(); }));
    EXPECT_EQ(m_tablet.autoAnswerReplies[0].status, 200);
    // A waiter that comes after completion gets the value too.
    EXPECT_EQ(test::runSync(job->result()), m_tablet.completedPdf);
}

TEST_F(TabletCallbackServerTest, ResultTable) {
    const QByteArray pdf = "%PDF-1.7 ausgefuellt";
    const auto sealed = [&](const QString& job) {
        return FakeTablet::sealResponse(kId, kSecret, job, pdf);
    };

    // Valid: the bytes arrive once; a duplicate while the run still holds the job changes nothing.
    const auto job1 = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1")).status, 200);
    EXPECT_EQ(test::runSync(job1->result()), pdf);
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1")).status, 200);
    EXPECT_TRUE(rescued().isEmpty());
    // After unregister a replay is rescued once, never twice.
    m_controller->tablets().unregisterJob("job-1");
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1")).status, 200);
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1")).status, 200);
    ASSERT_EQ(rescued().size(), 1);
    QFile rescuedFile(QDir(m_controller->catalog().baseDir()).filePath("archiv/" + rescued()[0]));
    ASSERT_TRUE(rescuedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(rescuedFile.readAll(), pdf);
    EXPECT_EQ(rescued()[0], "Wiederhergestellt_" + QString::number(kNow) + ".pdf");

    // The run gave up (fell back to the viewer) while the job was still registered: rescued, not dropped.
    const auto job2 = m_controller->tablets().registerJob("job-2", kId, m_tablet.baseUrl());
    m_controller->tablets().cancelJob("job-2");
    EXPECT_EQ(post(resultUrl("job-2"), sealed("job-2")).status, 200);
    EXPECT_EQ(test::runSync(job2->result()), std::nullopt);
    EXPECT_EQ(rescued().size(), 2);
    EXPECT_TRUE(
        logLines("Vexoforms").filter("Nachzügler-Dokument empfangen und in Archiv gerettet: ").size() == 2);

    // Cancel without MAC: only from the job's own tablet.
    const auto job3 = m_controller->tablets().registerJob("job-3", kId, m_tablet.baseUrl());
    EXPECT_EQ(post(resultUrl("job-3"), json{{"status", "cancelled"}}).status, 200);
    EXPECT_EQ(test::runSync(job3->result()), std::nullopt);
    const auto job4 = m_controller->tablets().registerJob("job-4", kId, "http://192.168.1.30:8080");
    EXPECT_EQ(post(resultUrl("job-4"), json{{"status", "cancelled"}}).status, 403);
    EXPECT_FALSE(job4->isCompleted());
    // With the tablet's MAC from anywhere; a MAC of another pairing or job is refused.
    EXPECT_EQ(post(resultUrl("job-4"), FakeTablet::signedCancel(kId, kOtherSecret, "job-4")).status, 403);
    EXPECT_EQ(post(resultUrl("job-4"), FakeTablet::signedCancel(kId, kSecret, "job-3")).status, 403);
    EXPECT_FALSE(job4->isCompleted());
    EXPECT_EQ(post(resultUrl("job-4"), FakeTablet::signedCancel(kId, kSecret, "job-4")).status, 200);
    EXPECT_EQ(test::runSync(job4->result()), std::nullopt);
    EXPECT_EQ(post(resultUrl("never-registered"), json{{"status", "cancelled"}}).status, 200);

    // Tampered, unknown pairing, someone else's job.
    const auto job5 = m_controller->tablets().registerJob("job-5", kId, m_tablet.baseUrl());
    json tampered = sealed("job-5");
    tampered["ciphertext"] = "AAAA" + tampered["ciphertext"].get<std::string>().substr(4);
    EXPECT_EQ(post(resultUrl("job-5"), tampered).status, 400);
    EXPECT_EQ(test::runSync(m_tablet.post(resultUrl("job-5"), "{kaputt")).status, 400);
    json noPairing = sealed("job-5");
    noPairing.erase("pairingId");
    EXPECT_EQ(post(resultUrl("job-5"), noPairing).status, 401);
    EXPECT_EQ(
        post(resultUrl("job-5"), FakeTablet::sealResponse("bm9zZWNyZXRub3NlY3JldA", kSecret, "job-5", pdf))
            .status,
        401);
    EXPECT_EQ(post(resultUrl("job-5"), FakeTablet::sealResponse(kOtherId, kOtherSecret, "job-5", pdf)).status,
              404);
    EXPECT_FALSE(job5->isCompleted());
    EXPECT_EQ(post(resultUrl("job-5") + "/extra?x=1", sealed("job-5")).status, 200);
    EXPECT_EQ(test::runSync(job5->result()), pdf);
    EXPECT_EQ(rescued().size(), 2);

    // Other paths and methods.
    EXPECT_EQ(test::runSync(m_tablet.get(pcBaseUrl() + "/heartbeat")).status, 404);
    EXPECT_EQ(test::runSync(m_tablet.post(pcBaseUrl() + "/result", "{}")).status, 404);
    EXPECT_EQ(test::runSync(m_tablet.post(pcBaseUrl() + "/result/", "{}")).status, 404);
    EXPECT_EQ(test::runSync(m_tablet.post(pcBaseUrl() + "/other", "{}")).status, 404);
}

TEST_F(TabletCallbackServerTest, TheHeadDecidesBeforeTheBodyIsRead) {
    // Sent to a tablet elsewhere: here, at 127.0.0.1, is nobody the forms came from yet.
    m_controller->tablets().registerJob("job-1", kId, "http://127.0.0.9:8080");
    // Heads only: a refusal comes without the body ever being sent.
    const QByteArray largest = QByteArray::number(48 * 1024 * 1024);
    const QByteArray small = QByteArray::number(16 * 1024 + 1);
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray status;
    } cases[] = {
        {"heartbeat of a form's size", "POST /heartbeat HTTP/1.1\r\nContent-Length: " + largest, "413"},
        {"heartbeat beyond a small body", "POST /heartbeat HTTP/1.1\r\nContent-Length: " + small, "413"},
        {"result of a job never sent", "POST /result/job-x HTTP/1.1\r\nContent-Length: " + largest, "413"},
        {"result of a job never sent, beyond a small body",
         "POST /result/job-x HTTP/1.1\r\nContent-Length: " + small, "413"},
        {"result beyond the largest form",
         "POST /result/job-1 HTTP/1.1\r\nContent-Length: " + QByteArray::number(48 * 1024 * 1024 + 1), "413"},
        {"other path", "POST /status HTTP/1.1\r\nContent-Length: " + largest, "404"},
        {"other method", "PUT /result/job-1 HTTP/1.1\r\nContent-Length: " + largest, "404"},
        {"GET", "GET /heartbeat HTTP/1.1\r\nContent-Length: " + largest, "404"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(test::rawExchange(m_settings.tabletCallbackPort, c.head + "\r\n\r\n")
                        .startsWith("HTTP/1.1 " + c.status + " "))
            << c.name;

    // A job that was sent takes a completed form of any size up to the largest.
    QByteArray pdf(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < pdf.size(); ++i)
        pdf[i] = char(i * 7919 % 251);
    const auto job2 = m_controller->tablets().registerJob("job-2", kId, m_tablet.baseUrl());
    EXPECT_EQ(post(resultUrl("job-2"), FakeTablet::sealResponse(kId, kSecret, "job-2", pdf)).status, 200);
    EXPECT_EQ(test::runSync(job2->result()), pdf);
}

// The job's own tablet sending a form beyond the largest: refused before the body, and not in
// silence, or the user waits for a form that never comes.
TEST_F(TabletCallbackServerTest, AFormTooLargeFromItsTabletIsLoggedAndShown) {
    m_controller->tablets().registerJob("job-big", kId, m_tablet.baseUrl());
    QSignalSpy refused(&m_controller->tablets(), &tablet::TabletLink::formRefused);
    const QByteArray head =
        "POST /result/job-big HTTP/1.1\r\nContent-Length: " + QByteArray::number(qint64(49) * 1024 * 1024) +
        "\r\n\r\n";
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_TRUE(test::rawExchange(m_settings.tabletCallbackPort, head).startsWith("HTTP/1.1 413 "));
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(
        refused.at(0).at(0).toString(),
        QStringLiteral("Das Tablet hat ein Formular gesendet, das zu groß ist (49 MiB, höchstens 48 MiB)."));
    // The tablet sends again and again: one line, the repeats counted.
    EXPECT_EQ(
        logLines("Vexoforms")
            .filter("Formular vom Tablet für Auftrag job-big zu groß (49 MiB, höchstens 48 MiB), abgewiesen")
            .size(),
        1);
}

TEST_F(TabletCallbackServerTest, TwoFormsAtOnceAreHeldAndAThirdIsAskedToComeBack) {
    m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    const QByteArray head =
        "POST /result/job-1 HTTP/1.1\r\nContent-Length: " + QByteArray::number(48 * 1024 * 1024) + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(std::make_unique<QTcpSocket>());
        uploads.back()->connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
        ASSERT_TRUE(uploads.back()->waitForConnected(2000));
        uploads.back()->write(head);
    }
    const auto answered = [&]() {
        return std::count_if(uploads.begin(), uploads.end(),
                             [](const auto& s) { return s->bytesAvailable() > 0; });
    };
    ASSERT_TRUE(test::waitUntil([&]() { return answered() == 1; }));
    // Whichever came last; the two others wait for their bodies.
    const auto refused =
        std::find_if(uploads.begin(), uploads.end(), [](const auto& s) { return s->bytesAvailable() > 0; });
    EXPECT_TRUE((*refused)->readAll().startsWith("HTTP/1.1 503 "));
    EXPECT_EQ(answered(), 0);
}

TEST_F(TabletCallbackServerTest, ASlowUploadCompletesWhileIdleConnectionsFloodIn) {
    const auto job = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    QByteArray pdf(60 * 1024, 'p');
    const QByteArray body =
        QByteArray::fromStdString(FakeTablet::sealResponse(kId, kSecret, "job-1", pdf).dump());
    constexpr int kRounds = 10;
    const qsizetype chunk = body.size() / kRounds + 1;
    QTcpSocket upload;
    upload.connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
    ASSERT_TRUE(upload.waitForConnected(2000));
    upload.write("POST /result/job-1 HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n");
    ASSERT_TRUE(upload.waitForBytesWritten(2000));
    // Answered only after the upload's head was read: from here on it is a body on its way.
    ASSERT_TRUE(test::rawExchange(m_settings.tabletCallbackPort, "GET / HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 404"));

    // The outsider shares the upload's address here, so it holds what the peer may open beside it.
    const int floodHeld = 3; // four connections per peer, the upload among them
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int round = 0; round < kRounds; ++round) {
        upload.write(body.mid(round * chunk, chunk));
        for (int i = 0; i < floodHeld; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
            ASSERT_TRUE(flood.back()->waitForConnected(2000));
        }
        const size_t gone = flood.size() - size_t(floodHeld);
        ASSERT_TRUE(test::waitUntil([&]() {
            return std::all_of(flood.begin(), flood.begin() + qsizetype(gone),
                               [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        })) << "round "
            << round;
        EXPECT_EQ(upload.state(), QAbstractSocket::ConnectedState) << "round " << round;
    }
    EXPECT_EQ(test::runSync(job->result()), pdf);
    ASSERT_TRUE(test::waitUntil([&]() { return upload.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(upload.readAll().startsWith("HTTP/1.1 200 "));
}

TEST_F(TabletCallbackServerTest, AFormCompletedAfterARestartIsRescuedOnce) {
    const QByteArray pdf = "%PDF-1.7 nach dem Neustart";
    const auto sealed = [&](const QString& job) {
        return FakeTablet::sealResponse(kId, kSecret, job, pdf);
    };
    m_controller->tablets().registerJob("job-ended", kId, m_tablet.baseUrl());
    m_controller->tablets().unregisterJob("job-ended");
    m_controller->tablets().registerJob("job-waiting", kId, m_tablet.baseUrl());
    const auto restart = [&]() {
        startController();
    };
    restart();

    EXPECT_EQ(post(resultUrl("job-ended"), sealed("job-ended")).status, 200);
    EXPECT_EQ(post(resultUrl("job-waiting"), sealed("job-waiting")).status, 200);
    ASSERT_EQ(rescued().size(), 2);
    for (const QString& name : rescued()) {
        QFile file(QDir(m_controller->catalog().baseDir()).filePath("archiv/" + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), pdf);
    }
    EXPECT_EQ(logLines("Vexoforms").filter("Nachzügler-Dokument empfangen und in Archiv gerettet: ").size(),
              2);

    // A replay, in this run or the next, is never a second copy.
    EXPECT_EQ(post(resultUrl("job-ended"), sealed("job-ended")).status, 200);
    restart();
    EXPECT_EQ(post(resultUrl("job-waiting"), sealed("job-waiting")).status, 200);
    EXPECT_EQ(rescued().size(), 2);

    // Still refused: another pairing's result, a MAC that does not verify.
    m_controller->tablets().registerJob("job-new", kId, m_tablet.baseUrl());
    m_controller->tablets().unregisterJob("job-new");
    EXPECT_EQ(
        post(resultUrl("job-new"), FakeTablet::sealResponse(kOtherId, kOtherSecret, "job-new", pdf)).status,
        404);
    json tampered = sealed("job-new");
    tampered["mac"] = FakeTablet::sealResponse(kId, kOtherSecret, "job-new", pdf)["mac"];
    EXPECT_EQ(post(resultUrl("job-new"), tampered).status, 400);
    EXPECT_EQ(rescued().size(), 2);
    EXPECT_EQ(post(resultUrl("job-new"), sealed("job-new")).status, 200);
    EXPECT_EQ(rescued().size(), 3);
}

// Outsiders on the practice network, each from its own loopback address: they announce a body and
// send a byte of it now and then; one that is dropped comes back at once, as a script would.
class SlowBodyFlood {
public:
    // Each connection sends its head, then `perTick` bytes of body every 20 ms, and connects again
    // once it is dropped or answered.
    SlowBodyFlood(quint16 port, const QList<QHostAddress>& from, int perAddress, const QByteArray& head,
                  int perTick = 1)
        : m_port(port)
        , m_head(head)
        , m_piece(perTick, 'x') {
        for (const QHostAddress& address : from)
            for (int i = 0; i < perAddress; ++i)
                open(address);
        QObject::connect(&m_trickle, &QTimer::timeout, &m_owner, [this]() {
            for (QTcpSocket* socket : m_owner.findChildren<QTcpSocket*>())
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(m_piece);
        });
        m_trickle.start(20);
    }
    ~SlowBodyFlood() { m_stopped = true; }

    int connected() const {
        const auto sockets = m_owner.findChildren<QTcpSocket*>();
        return int(std::count_if(sockets.begin(), sockets.end(), [](const QTcpSocket* s) {
            return s->state() == QAbstractSocket::ConnectedState;
        }));
    }
    int dropped() const { return m_dropped; }

private:
    void open(const QHostAddress& from) {
        auto* socket = new QTcpSocket(&m_owner);
        EXPECT_TRUE(socket->bind(from)) << from.toString().toStdString();
        QObject::connect(socket, &QTcpSocket::connected, socket, [this, socket]() { socket->write(m_head); });
        QObject::connect(socket, &QTcpSocket::disconnected, &m_owner, [this, socket, from]() {
            socket->deleteLater();
            ++m_dropped;
            if (!m_stopped)
                QTimer::singleShot(5, &m_owner, [this, from]() { open(from); });
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    const quint16 m_port;
    const QByteArray m_head;
    const QByteArray m_piece;
    QObject m_owner;
    QTimer m_trickle;
    int m_dropped = 0;
    bool m_stopped = false;
};

QList<QHostAddress> loopbackAddresses(int first, int count) {
    QList<QHostAddress> addresses;
    for (int i = first; i < first + count; ++i)
        addresses << QHostAddress(QStringLiteral("127.0.0.%1").arg(i));
    return addresses;
}

// A PDF of the given size whose bytes differ from one form to the next.
QByteArray formOf(qsizetype size, int seed) {
    QByteArray pdf(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        pdf[i] = char((i + seed) * 7919 % 251);
    return pdf;
}

void TabletCallbackServerTest::tabletGetsThroughAFlood(int perTick) {
    FakeTablet tablet;
    ASSERT_TRUE(pairedAt(tablet, "127.0.0.6"));
    const auto job = m_controller->tablets().registerJob("job-1", kId, tablet.baseUrl());
    QByteArray head = "POST /heartbeat HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
                      "4000\r\n\r\n{";
    // Without a trickle, all but the last byte at once: ahead of the pace until the pace asks for the
    // whole body.
    if (perTick == 0)
        head += QByteArray(3998, 'x');
    SlowBodyFlood flood(quint16(m_settings.tabletCallbackPort), loopbackAddresses(2, 4), 4, head, perTick);
    ASSERT_TRUE(test::waitUntil([&]() { return flood.connected() == 16; })) << "every place taken";
    // A trickle falls behind the pace: it is dropped (and comes back) whoever else arrives.
    if (perTick == 1) {
        ASSERT_TRUE(test::waitUntil([&]() { return flood.dropped() >= 16; })) << "the flood dropped and back";
    } else {
        // Connected is not yet read: a moment for the server to take in every head and body, so that
        // each place holds a body ahead of the pace when the tablet comes.
        QTest::qWait(150);
    }
    for (int round = 0; round < 5; ++round) {
        const TabletReply beat = test::runSync(tablet.heartbeat("http://192.168.1.30:8080", kNow));
        EXPECT_EQ(beat.status, 200) << "heartbeat " << round;
    }
    const QByteArray pdf = formOf(400 * 1024, perTick);
    const TabletReply sent = test::runSync(
        tablet.post(resultUrl("job-1"),
                    QByteArray::fromStdString(FakeTablet::sealResponse(kId, kSecret, "job-1", pdf).dump())));
    EXPECT_EQ(sent.status, 200);
    ASSERT_TRUE(job->isCompleted());
    EXPECT_EQ(test::runSync(job->result()), pdf);
    EXPECT_GT(flood.connected(), 0) << "the flood went on meanwhile";
}

TEST_F(TabletCallbackServerTest, APairedTabletGetsThroughAFloodOfTricklingBodiesFromFourAddresses) {
    // The product's pace, scaled down so that the flood is dropped and comes back within the test (the
    // grace still long enough for a loaded sanitizer build to read the tablet's head within it).
    startController({.minBytesPerSecond = 4 * 1024, .graceMs = 500, .checkMs = 100});
    tabletGetsThroughAFlood(1);
}

// Bodies that keep the pace are never dropped for an outsider, but a paired tablet is no outsider: it
// takes a place from the flood.
TEST_F(TabletCallbackServerTest, APairedTabletGetsThroughAFloodOfBodiesThatKeepThePace) {
    startController({.minBytesPerSecond = 4 * 1024, .graceMs = 500, .checkMs = 100});
    // A heartbeat of a form's size is refused at its head: such a flood never holds a place.
    EXPECT_TRUE(test::rawExchange(m_settings.tabletCallbackPort,
                                  "POST /heartbeat HTTP/1.1\r\nContent-Length: 16000\r\n\r\n")
                    .startsWith("HTTP/1.1 413 "));
    tabletGetsThroughAFlood(0);
}

TEST_F(TabletCallbackServerTest, HeartbeatsAreAnsweredWhileALargeFormIsBeingOpened) {
    // The forms' worker held up, as by a 30 MiB form that takes seconds to verify: a form that reaches
    // it waits there. (Declared before the hold: the hold ends first, whatever the test's outcome.)
    const auto formWorker = std::make_shared<platform::WorkerThread>(QStringLiteral("forms-held"));
    std::promise<void> hold;
    formWorker->post([held = hold.get_future().share()]() { held.wait(); });
    m_controller->tablets().setServices({&m_secrets, {}, m_clock, {}, formWorker});

    const auto job = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    const QByteArray pdf = formOf(3 * 1024 * 1024, 3);
    QCoro::Task<TabletReply> sending =
        m_tablet.post(resultUrl("job-1"),
                      QByteArray::fromStdString(FakeTablet::sealResponse(kId, kSecret, "job-1", pdf).dump()));
    // Read in full and waiting at the worker (each job run there has its waiter as the worker's child).
    ASSERT_TRUE(test::waitUntil([&]() { return formWorker->findChildren<platform::OneShot*>().size() == 1; }))
        << "the form handed to the worker";
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(heartbeat("http://192.168.1.30:8080", kNow).status, 200) << "heartbeat " << round;
    EXPECT_FALSE(job->isCompleted());

    hold.set_value();
    EXPECT_EQ(test::runSync(std::move(sending)).status, 200);
    EXPECT_EQ(test::runSync(job->result()), pdf);
}

TEST_F(TabletCallbackServerTest, AFormStillBeingOpenedWhenItsJobEndsIsRescued) {
    const auto formWorker = std::make_shared<platform::WorkerThread>(QStringLiteral("forms-held"));
    std::promise<void> hold;
    formWorker->post([held = hold.get_future().share()]() { held.wait(); });
    m_controller->tablets().setServices({&m_secrets, {}, m_clock, {}, formWorker});
    const auto job = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    const QByteArray pdf = formOf(1024 * 1024, 4);
    QCoro::Task<TabletReply> sending =
        m_tablet.post(resultUrl("job-1"),
                      QByteArray::fromStdString(FakeTablet::sealResponse(kId, kSecret, "job-1", pdf).dump()));
    ASSERT_TRUE(test::waitUntil([&]() { return formWorker->findChildren<platform::OneShot*>().size() == 1; }))
        << "the form handed to the worker";

    // The run gives up and ends while the form is being opened and an outsider posts a form for the job.
    m_controller->tablets().cancelJob("job-1");
    m_controller->tablets().unregisterJob("job-1");
    QTcpSocket outsider;
    ASSERT_TRUE(outsider.bind(QHostAddress(QStringLiteral("127.0.0.7"))));
    outsider.connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
    ASSERT_TRUE(outsider.waitForConnected(2000));
    outsider.write("POST /result/job-1 HTTP/1.1\r\nContent-Length: " + QByteArray::number(47 * 1024 * 1024) +
                   "\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&]() { return outsider.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(outsider.readAll().startsWith("HTTP/1.1 413 "));

    hold.set_value();
    EXPECT_EQ(test::runSync(std::move(sending)).status, 200);
    EXPECT_EQ(test::runSync(job->result()), std::nullopt);
    ASSERT_EQ(rescued().size(), 1);
    QFile kept(QDir(m_controller->catalog().baseDir()).filePath("archiv/" + rescued().first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), pdf);
}

TEST_F(TabletCallbackServerTest, APairedTabletsFormGetsThroughWhileOthersPostFormsForItsJob) {
    FakeTablet tablet;
    ASSERT_TRUE(pairedAt(tablet, "127.0.0.6"));
    const auto job = m_controller->tablets().registerJob("job-1", kId, tablet.baseUrl());

    // Three hosts that saw the job id go by announce forms of 47 MiB (sealed with a MAC of their own
    // making, which the server would only find out once it had them all).
    std::vector<std::unique_ptr<QTcpSocket>> outsiders;
    for (const QHostAddress& from : loopbackAddresses(2, 3)) {
        auto socket = std::make_unique<QTcpSocket>();
        ASSERT_TRUE(socket->bind(from));
        socket->connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
        ASSERT_TRUE(socket->waitForConnected(2000));
        socket->write("POST /result/job-1 HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(47 * 1024 * 1024) + "\r\n\r\n");
        outsiders.push_back(std::move(socket));
    }
    const auto answered = [](const std::unique_ptr<QTcpSocket>& s) {
        return s->bytesAvailable() > 0 || s->state() == QAbstractSocket::UnconnectedState;
    };
    ASSERT_TRUE(test::waitUntil([&]() { return std::any_of(outsiders.begin(), outsiders.end(), answered); }))
        << "the server has seen the outsiders";

    const TabletReply beat = test::runSync(tablet.heartbeat("http://192.168.1.30:8080", kNow));
    EXPECT_EQ(beat.status, 200);
    const QByteArray pdf = formOf(3 * 1024 * 1024, 2);
    const TabletReply sent = test::runSync(
        tablet.post(resultUrl("job-1"),
                    QByteArray::fromStdString(FakeTablet::sealResponse(kId, kSecret, "job-1", pdf).dump())));
    EXPECT_EQ(sent.status, 200);
    ASSERT_TRUE(job->isCompleted());
    EXPECT_EQ(test::runSync(job->result()), pdf);
    // Each outsider got no more read than a cancel needs.
    for (const auto& outsider : outsiders) {
        ASSERT_TRUE(test::waitUntil([&]() { return answered(outsider); }));
        EXPECT_TRUE(outsider->readAll().startsWith("HTTP/1.1 413 "));
    }
}

TEST_F(TabletCallbackServerTest, AFormIsTakenInFullOnlyFromTheTabletItBelongsTo) {
    FakeTablet tablet;
    ASSERT_TRUE(pairedAt(tablet, "127.0.0.6"));
    const auto job = m_controller->tablets().registerJob("job-1", kId, tablet.baseUrl());
    const auto headFrom = [&](const char* from, const QByteArray& path) {
        QTcpSocket socket;
        EXPECT_TRUE(socket.bind(QHostAddress(QString::fromLatin1(from))));
        socket.connectToHost(QHostAddress::LocalHost, m_settings.tabletCallbackPort);
        EXPECT_TRUE(socket.waitForConnected(2000));
        socket.write("POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(1024 * 1024) +
                     "\r\n\r\n");
        // A refusal comes at once; a body that is let in waits for its bytes.
        static_cast<void>(test::waitUntil([&]() { return socket.bytesAvailable() > 0; }, 1000));
        return socket.readAll().left(12);
    };
    struct Case {
        const char* name;
        const char* from;
        QByteArray path;
        bool refused;
    } cases[] = {
        {"the job's own tablet", "127.0.0.6", "/result/job-1", false},
        {"another host", "127.0.0.7", "/result/job-1", true},
        // Forgotten long ago, or never sent: only a paired tablet may send a form for it.
        {"a job not remembered, from a tablet", "127.0.0.6", "/result/alt", false},
        {"a job not remembered, from another host", "127.0.0.7", "/result/alt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headFrom(c.from, c.path), c.refused ? "HTTP/1.1 413" : "") << c.name;
    EXPECT_FALSE(job->isCompleted());
    // Each refused form is one log line (a tablet whose address changed is among them until its
    // next heartbeat), naming the job and the sender.
    for (const char* job : {"job-1", "alt"})
        EXPECT_EQ(logLines("Vexoforms")
                      .filter(QStringLiteral("Formular für Auftrag %1 von 127.0.0.7 abgewiesen: die Adresse "
                                             "gehört nicht zum Tablet des Auftrags")
                                  .arg(job))
                      .size(),
                  1)
            << job;

    // The address a tablet's heartbeat names counts as well (it moved since the job went out).
    tablet::TabletLink& link = m_controller->tablets();
    EXPECT_FALSE(link.takesFormFrom("job-1", QHostAddress(QStringLiteral("192.168.1.44"))));
    link.recordHeartbeat(kId, QStringLiteral("http://192.168.1.44:8080"));
    EXPECT_TRUE(link.takesFormFrom("job-1", QHostAddress(QStringLiteral("192.168.1.44"))));
    EXPECT_TRUE(link.takesFormFrom("job-1", QHostAddress(QStringLiteral("::ffff:192.168.1.44"))));
    EXPECT_TRUE(link.takesFormFrom("alt", QHostAddress(QStringLiteral("192.168.1.44"))));
    EXPECT_FALSE(link.takesFormFrom("job-1", QHostAddress(QStringLiteral("192.168.1.45"))));
}

TEST_F(TabletCallbackServerTest, EveryDifferentLateFormIsKeptOnce) {
    const QByteArray first = "%PDF-1.7 erste Fassung";
    const QByteArray second = "%PDF-1.7 zweite Fassung";
    const QByteArray forgotten = "%PDF-1.7 zu einem vergessenen Auftrag";
    const auto sealed = [&](const QString& job, const QByteArray& pdf) {
        return FakeTablet::sealResponse(kId, kSecret, job, pdf);
    };
    const auto job = m_controller->tablets().registerJob("job-1", kId, m_tablet.baseUrl());
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1", first)).status, 200);
    EXPECT_EQ(test::runSync(job->result()), first);
    // The tablet sends the job once more with other content: answered and kept, not dropped.
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1", second)).status, 200);
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1", second)).status, 200);
    EXPECT_EQ(post(resultUrl("job-1"), sealed("job-1", first)).status, 200);
    EXPECT_EQ(rescued().size(), 1);
    // A job so old the registry no longer knows it (or one it never knew): its tablet signed it.
    EXPECT_EQ(post(resultUrl("job-alt"), sealed("job-alt", forgotten)).status, 200);
    EXPECT_EQ(post(resultUrl("job-alt"), sealed("job-alt", forgotten)).status, 200);
    ASSERT_EQ(rescued().size(), 2);
    QList<QByteArray> kept;
    for (const QString& name : rescued()) {
        QFile file(QDir(m_controller->catalog().baseDir()).filePath("archiv/" + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept << file.readAll();
    }
    EXPECT_TRUE(kept.contains(second));
    EXPECT_TRUE(kept.contains(forgotten));
    EXPECT_EQ(logLines("Vexoforms").filter("Nachzügler-Dokument empfangen und in Archiv gerettet: ").size(),
              2);
    // Another pairing's form for the job is still not taken, and the refusal is logged.
    EXPECT_EQ(
        post(resultUrl("job-1"), FakeTablet::sealResponse(kOtherId, kOtherSecret, "job-1", second)).status,
        404);
    EXPECT_EQ(
        logLines("Vexoforms")
            .filter("Tablet-Antwort für Auftrag job-1 abgelehnt: der Auftrag ging an ein anderes Tablet")
            .size(),
        1);
}

// A late form takes its name in the archive only when it is whole: written and synced under a hidden
// name beside it, then renamed. A step that fails leaves nothing under either name, and the form is
// taken when the tablet sends it again.
TEST_F(TabletCallbackServerTest, ARescuedFormTakesItsNameOnlyWhenWhole) {
    const QByteArray pdf = "%PDF-1.7 spaet";
    const auto layer = std::make_shared<test::RecordingFileLayer>();
    m_files = std::make_shared<platform::FileWorker>(layer);
    startController();
    const QString archive = QDir(m_controller->catalog().baseDir()).filePath("archiv");
    const QString named = QDir(archive).filePath("Wiederhergestellt_" + QString::number(kNow) + ".pdf");
    const auto allInArchive = [&]() {
        return QDir(archive).entryList(QDir::Files | QDir::Hidden);
    };
    // The steps in the archive (the job list is written beside them).
    const auto stepsSince = [&](int from) {
        QStringList steps = layer->lines().mid(from);
        steps.removeIf(
            [&](const QString& line) { return line.startsWith("fsync ") || !line.contains(archive); });
        return steps;
    };
    struct Case {
        const char* job;
        int cutStep; // of the rescue's steps: 0 the hidden file, 1 its rename
    };
    for (const Case& c : {Case{"job-cut-create", 0}, Case{"job-cut-rename", 1}}) {
        SCOPED_TRACE(c.job);
        // Counted from the step that creates the hidden file.
        layer->onStep([&, cutStep = c.cutStep](const QString& line) {
            if (line.startsWith("create " + archive + "/.Wiederhergestellt_"))
                layer->cutAt(layer->steps() + cutStep, test::RecordingFileLayer::Cut::Fail);
        });
        // Not 200: a tablet deletes its copy on 200, and this one was not kept.
        EXPECT_EQ(post(resultUrl(c.job), FakeTablet::sealResponse(kId, kSecret, c.job, pdf)).status, 500);
        EXPECT_TRUE(layer->cutReached());
        EXPECT_EQ(
            logLines("Vexoforms")
                .filter(QStringLiteral("Nachzügler-Dokument nicht gespeichert (Auftrag %1): ").arg(c.job))
                .size(),
            1);
        EXPECT_EQ(allInArchive(), QStringList());
        layer->onStep({});
        layer->cutAt(-1, test::RecordingFileLayer::Cut::Fail);
    }
    EXPECT_EQ(logLines("Vexoforms").filter("ERROR|Nachzügler-Dokument nicht gespeichert (Auftrag ").size(),
              2);

    // Sent again: the hidden file, synced, renamed to the free name, the folder synced.
    const int from = layer->lines().size();
    EXPECT_EQ(post(resultUrl("job-cut-rename"), FakeTablet::sealResponse(kId, kSecret, "job-cut-rename", pdf))
                  .status,
              200);
    const QStringList steps = stepsSince(from);
    ASSERT_EQ(steps.size(), 3) << steps.join('\n').toStdString();
    const QString temp = steps[0].mid(QStringLiteral("create ").size());
    EXPECT_EQ(QDir::cleanPath(QFileInfo(temp).path()), QDir::cleanPath(archive));
    EXPECT_TRUE(QFileInfo(temp).fileName().startsWith(".Wiederhergestellt_"));
    const QStringList lines = layer->lines().mid(from);
    const qsizetype renamed = lines.indexOf(steps[1]);
    EXPECT_TRUE(lines.mid(0, renamed)
                    .filter(QRegularExpression("^fsync .*/" +
                                               QRegularExpression::escape(QFileInfo(temp).fileName()) + "$"))
                    .size() == 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(steps[1], "rename " + temp + " -> " + named);
    EXPECT_EQ(steps[2], "syncFolder " + QDir::cleanPath(archive));
    EXPECT_EQ(allInArchive(), QStringList{QFileInfo(named).fileName()});
    QFile kept(named);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), pdf);
}

TEST_F(TabletCallbackServerTest, ServerFollowsThePortAndRestartsAfterAStop) {
    const quint16 first = *m_controller->tablets().callbackServerPort();
    m_settings.tabletCallbackPort = tablet_test::freePort();
    EXPECT_TRUE(m_controller->tablets().ensureCallbackServerRunning());
    EXPECT_EQ(m_controller->tablets().callbackServerPort(), quint16(m_settings.tabletCallbackPort));
    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, first);
    EXPECT_FALSE(old.waitForConnected(1000));

    // A port another program holds: logged once, tried again later.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    m_settings.tabletCallbackPort = holder.serverPort();
    EXPECT_FALSE(m_controller->tablets().ensureCallbackServerRunning());
    EXPECT_FALSE(m_controller->tablets().ensureCallbackServerRunning());
    EXPECT_EQ(logLines("Vexoforms").filter("Fehler beim Starten des Callback-Servers: ").size(), 1);
    holder.close();
    EXPECT_TRUE(m_controller->tablets().ensureCallbackServerRunning());
}

} // namespace
} // namespace vexo::forms
