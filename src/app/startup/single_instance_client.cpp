/*
 * Sends the request of a second start as one line over a loopback connection and waits for the
 * other side's reaction. Attempts are repeated only while no connection comes about; once
 * connected, the first outcome is final: 0 when the wait ends without an error, 1 after a logged
 * failure. A GDT request waits for its completion, the other requests only until the line has been
 * taken.
 */
#include "startup/single_instance_client.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include "core/logger.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/process_runner.h"

namespace vexo::startup {

namespace {

// The running instance stopped answering on the single-instance connection.
class ConnectionError : public platform::HttpError {
public:
    using platform::HttpError::HttpError;
};

// A false flush() alone is no failure, as it also reports that nothing was left to write; only
// bytes still waiting make it one.
QCoro::Task<> writeLine(QTcpSocket& socket, const QByteArray& line) {
    if (socket.write(line + '\n') < 0)
        throw ConnectionError(socket.errorString());
    // Small lines go out at once; what the kernel took is delivered even after we close.
    if (!socket.flush() && socket.bytesToWrite() > 0)
        throw ConnectionError(socket.errorString());
    co_return;
}

// Why the running instance refused the request, from its answer line; none when it did not.
std::optional<QString> refusal(const QByteArray& received) {
    // Without a line end the answer may be incomplete, so the caller reads on and asks again.
    const qsizetype end = received.indexOf('\n');
    if (end < 0 || !received.startsWith(kRefusedLine))
        return std::nullopt;
    // sizeof counts the terminating zero, hence the - 1. kRefusedLine must stay an array, since
    // for a pointer this would be the pointer's size.
    const qsizetype from = qsizetype(sizeof(kRefusedLine) - 1);
    return QString::fromUtf8(received.mid(from, end - from)).trimmed();
}

// The running instance closes the connection once it has taken the line, or answers why it refuses
// it. A connection it never took (an instance out of descriptors leaves it in the kernel's queue)
// stays open: the request was not delivered.
QCoro::Task<> waitForDelivery(QTcpSocket& socket, int limitMs) {
    // One deadline covers all waits, so data arriving in pieces does not extend the limit.
    const QDeadlineTimer deadline(limitMs);
    QByteArray received;
    std::optional<QString> refused;
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        received += socket.readAll();
        if ((refused = refusal(received)))
            break;
        const int remainingMs = int(deadline.remainingTime());
        co_await platform::waitForSocketActivity(socket, remainingMs);
    }
    // A refusal can arrive together with the close that ends the loop; without this last read it
    // would pass for a delivery.
    received += socket.readAll();
    if (!refused)
        refused = refusal(received);
    // Must be read before abort(), which itself leaves the connected state.
    const bool taken = socket.state() != QAbstractSocket::ConnectedState;
    socket.abort();
    if (refused)
        throw ConnectionError(QStringLiteral("Die laufende Instanz hat die Anfrage abgelehnt: ") + *refused);
    if (!taken)
        throw ConnectionError(QStringLiteral("Die laufende Instanz hat die Anfrage nicht angenommen."));
}

} // namespace

std::optional<QString> findFhirDeepLink(const QStringList& arguments) {
    for (const QString& arg : arguments) {
        const QString lower = arg.toLower();
        if (lower.startsWith(QLatin1String("r2oduz://")) || lower.startsWith(QLatin1String("vexooffice://")))
            return arg;
    }
    return std::nullopt;
}

LaunchArguments LaunchArguments::parse(const QStringList& arguments) {
    LaunchArguments a;
    a.link = findFhirDeepLink(arguments);
    a.fhirDirect = arguments.contains(QLatin1String("--fhir-direct"));
    a.gdt = arguments.contains(QLatin1String("--gdt"));
    a.focus = arguments.contains(QLatin1String("--focus"));
    return a;
}

// Returns normally on "DONE", on a closed connection and also when the time runs out; only a new
// socket error with nothing left to read throws.
QCoro::Task<> waitForGdtCompletion(QTcpSocket& socket, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    QByteArray received;
    std::exception_ptr failure;
    while (true) {
        received.append(socket.readAll());
        // "DONE" holds no line end, so a line containing it is the same as the text containing it.
        const bool done = received.contains("DONE");
        if (done || socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            break;
        // error() keeps its last value, so only a change during this wait counts as a new failure.
        const QAbstractSocket::SocketError before = socket.error();
        const int remainingMs = int(deadline.remainingTime());
        co_await platform::waitForSocketActivity(socket, remainingMs);
        if (socket.error() != before && socket.error() != QAbstractSocket::RemoteHostClosedError &&
            socket.bytesAvailable() == 0) {
            failure = std::make_exception_ptr(ConnectionError(socket.errorString()));
            break;
        }
    }
    // The failure is kept until here so that the socket is closed on every way out of the loop.
    socket.abort();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<int> runSingleInstanceClient(LaunchArguments args, ClientOptions options,
                                         platform::ProcessRunner& runner, core::Logger log) {
    int failedAttempts = 0;
    const QHostAddress loopback(QHostAddress::LocalHost);
    while (failedAttempts < options.maxAttempts) {
        // Each attempt gets a fresh socket, so no state of a failed connection carries over.
        std::unique_ptr<QTcpSocket> ownedSocket =
            options.makeSocket ? options.makeSocket() : std::make_unique<QTcpSocket>();
        QTcpSocket& socket = *ownedSocket;
        const bool connected =
            co_await platform::connectWithin(socket, loopback, options.port, options.connectTimeoutMs);
        if (connected) {
            QString failure;
            try {
                if (args.gdt) {
                    const QByteArray line("WAKEUP_GDT");
                    co_await writeLine(socket, line);
                    co_await waitForGdtCompletion(socket, options.doneWaitMs);
                } else if (args.focus) {
                    const QByteArray line("FOCUS");
                    co_await writeLine(socket, line);
                    co_await waitForDelivery(socket, options.deliveryWaitMs);
                } else {
                    // Base64url keeps line ends in the link from cutting the request line short:
                    // "a" is sent as "YQ==". Without a link nothing follows the colon.
                    const QByteArray payload =
                        args.link.value_or(QString()).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
                    const QByteArray line = "OPEN_T2MED_FHIR:" + payload;
                    co_await writeLine(socket, line);
                    co_await waitForDelivery(socket, options.deliveryWaitMs);
                }
                co_return 0;
            } catch (const std::exception& e) {
                // A catch block cannot co_await, so the text is saved and the log opened after it.
                failure = platform::errorText(e);
            }
            if (options.openLog) {
                QCoro::Task<> opening = options.openLog();
                co_await std::move(opening);
            }
            log.warn(QStringLiteral("IPC request failed after connecting: ") + failure);
            co_return 1;
        }
        socket.abort();
        ++failedAttempts;
        // With a link and three attempts, the first two failures only pause; the third starts the
        // program with the link and returns 0 without waiting for it.
        if (args.link && failedAttempts == options.maxAttempts) {
            // Nobody answers: a new instance opens the link itself.
            runner.startDetached(options.executable, {QStringLiteral("--fhir-direct"), *args.link});
            co_return 0;
        }
        // Without a link the program is started once, after the first failure; the remaining
        // attempts give it time to come up and take the request.
        if (!args.link && failedAttempts == 1)
            runner.startDetached(options.executable, {});
        co_await platform::sleepFor(options.pauseMs);
    }
    co_return 1;
}

} // namespace vexo::startup
