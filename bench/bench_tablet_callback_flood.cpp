// A paired tablet's heartbeat (real MAC) at the forms callback server, with nothing else going on and
// while eight outsiders' 48 MB bodies arrive, half at /result/<a job never sent>, half at /heartbeat:
// before each heartbeat the eight connect and send until the kernel takes no more. The outsiders send
// from their own threads with blocking sockets, from another loopback address than the tablet, as a
// second machine on the practice network would. Aim: under attack the heartbeat is answered within 2x
// its idle time, and the memory stays flat.
//
// And the slowest of the heartbeats a tablet sends one after the other while its own 30 MiB form
// arrives, is opened and handed over. Aim: within 2x the idle heartbeat.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_logger.h"
#include "core/secret_store.h"
#include "modules/forms/tablet/tablet_callback_server.h"
#include "modules/forms/tablet/tablet_crypto.h"
#include "modules/forms/tablet/tablet_protocol.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "support/fixed_clock.h"
#include "support/test_services.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using vexo::forms::tablet::TabletCallbackServer;
using vexo::forms::tablet::TabletTransferSecurity;

const QString kId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kSecret = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8");
const QString kReceiver = QStringLiteral("http://192.168.1.30:8080");
constexpr qint64 kNow = 1700000000000;

class Secrets final : public vexo::core::SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (key == TabletTransferSecurity::secretKey(kId))
            co_return kSecret;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

double peakResidentMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// The forms controller with one paired tablet in config.json and its callback server listening.
struct Link {
    Link() {
        vexo::platform::runSync(log.init(dir.path()));
        paths = vexo::platform::AppPaths::underRoot(dir.path());
        settings.tabletCallbackPort = freePort();
        QDir().mkpath(paths.appSupport);
        QFile config(QDir(paths.appSupport).filePath(QStringLiteral("config.json")));
        config.open(QIODevice::WriteOnly);
        config.write(QByteArray::fromStdString(
            json{{"tablets",
                  json::array({json{
                      {"id", kId.toStdString()}, {"name", "Wartezimmer"}, {"ip", kReceiver.toStdString()}}})}}
                .dump(4)));
        config.close();
        controller = std::make_unique<vexo::forms::VexoformsController>(
            paths, [this]() { return settings; }, files, clock, vexo::test::quietLogger("Vexoforms"),
            60000ms);
        controller->tablets().setServices(
            {&secrets, std::make_shared<vexo::platform::SystemNetworkInterfaces>(), clock});
        vexo::platform::runSync(controller->initialize());
    }
    ~Link() { controller.reset(); }

    QTemporaryDir dir;
    // The log the forms module writes to while it is open.
    vexo::core::AppLogger log{std::make_shared<vexo::platform::SystemClock>()};
    vexo::platform::AppPaths paths;
    vexo::forms::FormsCoreSettings settings;
    Secrets secrets;
    std::shared_ptr<vexo::test::FixedClock> clock =
        std::make_shared<vexo::test::FixedClock>(QDateTime::fromMSecsSinceEpoch(kNow));
    std::shared_ptr<vexo::platform::FileWorker> files = std::make_shared<vexo::platform::FileWorker>();
    std::unique_ptr<vexo::forms::VexoformsController> controller;
};

// Outsiders, each on its own thread: at every wave each connects, sends a head and then its 48 MB
// body until the server refuses or drops it.
class Attack {
public:
    Attack(quint16 port, int count)
        : m_count(count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, i]() { push(port, i % 2 ? "/heartbeat" : "/result/x"); });
    }
    ~Attack() {
        m_stop = true;
        ++m_wave;
        m_wave.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // Starts a wave and returns once every outsider is connected and sending.
    void wave() {
        const int before = m_sending;
        ++m_wave;
        m_wave.notify_all();
        for (int now = m_sending; now < before + m_count; now = m_sending)
            m_sending.wait(now);
    }
    qint64 bytesSent() const { return m_bytes; }

private:
    void push(quint16 port, const char* path) {
        const std::string head =
            std::string("POST ") + path +
            " HTTP/1.1\r\nHost: pc\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(TabletCallbackServer::kMaxBodyBytes) + "\r\n\r\n";
        const std::string junk(64 * 1024, 'A');
        int seen = 0;
        while (true) {
            // Waiting without spinning: the server's thread has the processor to itself meanwhile.
            m_wave.wait(seen);
            seen = m_wave;
            if (m_stop)
                return;
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            ++m_sending;
            m_sending.notify_all();
            for (qsizetype sent = 0; open && sent < TabletCallbackServer::kMaxBodyBytes;
                 sent += qsizetype(junk.size())) {
                open = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0;
                if (open)
                    m_bytes += qint64(junk.size());
            }
            ::close(fd);
        }
    }

    const int m_count;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_wave = 0;
    std::atomic<int> m_sending = 0;
    std::atomic<qint64> m_bytes = 0;
};

// The paired tablet's heartbeat with its real MAC, as it goes on the wire.
QByteArray heartbeatRequest() {
    json body = json::object();
    body["pairingId"] = kId.toStdString();
    body["receiverUrl"] = kReceiver.toStdString();
    body["timestamp"] = kNow;
    body["mac"] = TabletTransferSecurity::heartbeatMac(kSecret, kId, kReceiver, kNow).toStdString();
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    return "POST /heartbeat HTTP/1.1\r\nHost: pc\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
}

// The tablet's answer for a job: the PDF sealed into a response envelope, as JSON text.
QByteArray sealedForm(const QString& jobId, const QByteArray& pdf) {
    using namespace vexo::forms::tablet;
    const TransferKeys keys = TabletTransferSecurity::deriveKeys(kId, kSecret);
    const QByteArray nonce = randomBytes(kNonceBytes);
    const GcmSealed sealed = aesGcmSeal(keys.encryptionKey, nonce, kId.toUtf8(), pdf);
    json envelope = json::object();
    envelope["v"] = kEnvelopeVersion;
    envelope["pairingId"] = kId.toStdString();
    envelope["jobId"] = jobId.toStdString();
    envelope["nonce"] = base64Url(nonce).toStdString();
    envelope["ciphertext"] = base64Url(sealed.ciphertext).toStdString();
    envelope["tag"] = base64Url(sealed.tag).toStdString();
    const QByteArray bar = "|";
    const QByteArray mac =
        hmacSha256(keys.macKey, {QByteArray(kResponseMacLabel.data(), kResponseMacLabel.size()), "2", bar,
                                 kId.toUtf8(), bar, jobId.toUtf8(), bar, base64Url(nonce), bar,
                                 base64Url(sealed.ciphertext), bar, base64Url(sealed.tag)});
    envelope["mac"] = base64Url(mac).toStdString();
    return QByteArray::fromStdString(envelope.dump());
}

// One heartbeat over its own connection; the time until the whole answer is there, or nothing.
std::optional<double> heartbeatSeconds(quint16 port, const QByteArray& request) {
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    QEventLoop loop;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    loop.exec();
    answer += socket.readAll();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!answer.startsWith("HTTP/1.1 200 "))
        return std::nullopt;
    return seconds;
}

void BM_HeartbeatUnderAttack(benchmark::State& state) {
    Link link;
    const quint16 port = quint16(link.settings.tabletCallbackPort);
    const QByteArray request = heartbeatRequest();
    Attack attack(port, int(state.range(0)));
    int failed = 0;
    for (auto _ : state) {
        // The bodies are on their way (the outsiders wait for the server to read) when the tablet sends.
        if (state.range(0) > 0)
            attack.wave();
        const std::optional<double> seconds = heartbeatSeconds(port, request);
        if (!seconds)
            ++failed;
        state.SetIterationTime(seconds.value_or(10.0));
    }
    state.counters["failed"] = failed;
    state.counters["hostile_mb_taken_per_wave"] =
        double(attack.bytesSent()) / double(std::max<int64_t>(state.iterations(), 1)) / (1024.0 * 1024.0);
    state.counters["peak_rss_mb"] = peakResidentMb();
}
void BM_HeartbeatWhileAFormArrives(benchmark::State& state) {
    Link link;
    const quint16 port = quint16(link.settings.tabletCallbackPort);
    const QByteArray heartbeat = heartbeatRequest();
    const QByteArray pdf = vexo::forms::tablet::randomBytes(30 * 1024 * 1024);
    const QByteArray form = sealedForm(QStringLiteral("job-1"), pdf);
    const std::string upload = "POST /result/job-1 HTTP/1.1\r\nHost: pc\r\nContent-Type: application/json\r\n"
                               "Content-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form.toStdString();
    int failed = 0;
    for (auto _ : state) {
        // The tablet's address is the one the job went to.
        const auto job = link.controller->tablets().registerJob(QStringLiteral("job-1"), kId,
                                                                QStringLiteral("http://127.0.0.1:8080"));
        std::atomic<bool> done = false;
        std::string answer;
        std::thread tablet([&]() {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                for (size_t sent = 0; sent < upload.size();) {
                    const ssize_t n = ::send(fd, upload.data() + sent, upload.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                    answer.append(buffer, size_t(n));
            }
            ::close(fd);
            done = true;
        });
        double slowest = 0;
        while (!done) {
            const std::optional<double> seconds = heartbeatSeconds(port, heartbeat);
            if (!seconds)
                ++failed;
            slowest = std::max(slowest, seconds.value_or(10.0));
        }
        tablet.join();
        if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || !job->isCompleted())
            ++failed;
        link.controller->tablets().unregisterJob(QStringLiteral("job-1"));
        state.SetIterationTime(slowest);
    }
    state.counters["failed"] = failed;
    state.counters["peak_rss_mb"] = peakResidentMb();
}
BENCHMARK(BM_HeartbeatWhileAFormArrives)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_HeartbeatUnderAttack)
    ->ArgName("outsiders")
    ->Arg(0)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
