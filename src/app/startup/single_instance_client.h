#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "platform/coro.h"

#include "core/logger.h"

class QTcpSocket;

namespace vexo {

namespace platform {
class ProcessRunner;
}

} // namespace vexo

namespace vexo::startup {

// The command line as the start-up code reads it.
struct LaunchArguments {
    std::optional<QString> link; // first "vexooffice://" or "r2oduz://" argument, unchanged
    bool fhirDirect = false;
    bool gdt = false;
    bool focus = false;

    static LaunchArguments parse(const QStringList& arguments);
    // A short-lived process that hands its request to the running instance.
    bool isClient() const { return gdt || focus || (link && !fhirDirect); }
};

std::optional<QString> findFhirDeepLink(const QStringList& arguments);

// The answer line of a running instance that does not carry a request out, followed by why.
inline constexpr char kRefusedLine[] = "REFUSED: ";

struct ClientOptions {
    quint16 port = 45123;
    int connectTimeoutMs = 2000;
    int maxAttempts = 10;
    int pauseMs = 500;
    int doneWaitMs = 5000;
    int deliveryWaitMs = 5000; // for the running instance to take a FOCUS or link line
    QString executable;        // the program itself, started when no instance answers
    std::function<std::unique_ptr<QTcpSocket>()> makeSocket; // tests make writes fail; default QTcpSocket
    // Opens the application log before a failure is written to it: a hand-over that works never
    // pays for opening the log database.
    std::function<QCoro::Task<>()> openLog;
};

// Hands the request to the running instance (starting one when needed); returns the exit status. A
// failed hand-over is written to log ("Main").
QCoro::Task<int> runSingleInstanceClient(LaunchArguments args, ClientOptions options,
                                         platform::ProcessRunner& runner, core::Logger log);

// Waits for a line holding "DONE", the peer's close, or the time limit; then drops the connection.
// Other connection errors are raised after the connection is gone.
QCoro::Task<> waitForGdtCompletion(QTcpSocket& socket, int limitMs);

} // namespace vexo::startup
