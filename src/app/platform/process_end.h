#pragma once

#include <chrono>

#include <QObject>
#include <QSocketNotifier>

namespace vexo::platform {

// SIGTERM and SIGINT end the program by the road closing the window takes (the event loop returns and
// the host ends its work), instead of ending the process on the spot: a thread that waits in a share
// that does not answer would keep such a process, and its ports, alive until the share answers. One
// at a time; the handlers before it are restored when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    // On the thread it lives in, once per signal that arrived.
    void received(int signalNumber);

private:
    void readSignals();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

// Ends the process at once, for when a worker still waits in a share: its files (listening sockets
// among them) are closed first, as the thread that waits would otherwise keep them open.
[[noreturn]] void endProcessNow(int status);
// Ends the process as endProcessNow does unless it has ended by itself within the limit: for the
// program's last steps, which may meet a share that stopped answering only then.
void endProcessAfter(std::chrono::milliseconds limit, int status);

} // namespace vexo::platform
