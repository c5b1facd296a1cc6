/*
 * Carries signals out of the handler into Qt's event loop: the handler writes the signal number as
 * one byte into a socket pair, and the notifier at the other end reads it and emits received().
 * The handler reaches the pair only through g_writeFd, which the whole process shares. The
 * functions at the end leave through _exit, so no destructors or atexit handlers run.
 */
#include "platform/process_end.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexo::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// The handler's only way out: one write, safe inside a signal handler.
std::atomic<int> g_writeFd{-1};
struct sigaction g_previous[std::size(kSignals)];

void onSignal(int number) {
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const char byte = char(number);
        (void)!::write(fd, &byte, 1);
    }
    // The interrupted code may be about to read errno, which write can change.
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    // Non-blocking at both ends: a full pair cannot stall the handler, and the read loop stops
    // once the pair is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    g_writeFd.store(m_fds[0]);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (m_fds[0] < 0)
        return;
    // Handlers go back and the descriptor is withdrawn before the sockets close; a later signal
    // would otherwise write to a closed or reused number.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd.store(-1);
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignals::readSignals() {
    char numbers[16];
    ssize_t got = 0;
    while ((got = ::read(m_fds[1], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(int(numbers[i]));
    }
}

void endProcessNow(int status) {
    // _exit does not flush stdio buffers.
    std::fflush(nullptr);
    if (::close_range(3, ~0U, 0) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd)
            ::close(fd);
    }
    ::_exit(status);
}

void endProcessAfter(std::chrono::milliseconds limit, int status) {
    std::thread([limit, status]() {
        std::this_thread::sleep_for(limit);
        endProcessNow(status);
    }).detach();
}

} // namespace vexo::platform
