#include "platform/exit_notes.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vexo::platform {

namespace {

// What the handlers below may touch: set once at the start, read from any thread and signal handler.
int g_noteFd = -1;
volatile std::sig_atomic_t g_noted = 0; // this end has its line already (an abort after a fatal error)
std::atomic<bool> g_normalEnd{false};
std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessages = nullptr;

// A fault from a stack that ran over still gets its line: the handler runs on a stack of its own.
alignas(16) char g_signalStack[64 * 1024];

// The signals whose default action ends the program, apart from SIGKILL, which nobody can catch,
// SIGPIPE, which is ignored, and SIGTRAP, which belongs to debuggers.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP,  SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                  SIGILL,  SIGSYS, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM};

// Requests from outside to end (a shut-down, a logout, Ctrl+C); the others are faults.
bool isRequest(const QByteArray& name) {
    return name == "SIGTERM" || name == "SIGINT" || name == "SIGHUP" || name == "SIGQUIT";
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGABRT:
        return "SIGABRT";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGSYS:
        return "SIGSYS";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGALRM:
        return "SIGALRM";
    default:
        return "SIG?";
    }
}

// One line put together without allocating: safe in a signal handler. Longer text is cut.
class Line {
public:
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(const char* text, size_t size) {
        for (size_t i = 0; i < size && m_size < sizeof(m_text) - 1; ++i)
            m_text[m_size++] = (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
    }
    void addNumber(long long value) {
        char digits[24];
        size_t n = 0;
        const bool negative = value < 0;
        unsigned long long rest =
            negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[n++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest > 0 && n < sizeof(digits));
        if (negative)
            add("-");
        while (n > 0)
            add(&digits[--n], 1);
    }
    // Ends the line: a line that was cut still ends with its line feed.
    void end() { m_text[m_size++] = '\n'; }
    void writeTo(int fd) const {
        size_t written = 0;
        while (written < m_size) {
            const ssize_t n = ::write(fd, m_text + written, m_size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            written += size_t(n);
        }
    }

private:
    char m_text[1024];
    size_t m_size = 0;
};

// "<seconds since 1970> <kind> <detail>" to the note file, and the same in words to stderr.
void note(const char* kind, const char* detail, size_t detailSize) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Line line;
    line.addNumber(now.tv_sec);
    line.add(" ");
    line.add(kind);
    line.add(" ");
    line.add(detail, detailSize);
    line.end();
    if (g_noteFd >= 0)
        line.writeTo(g_noteFd);
    Line words;
    words.add("Vexooffice endet (");
    words.add(kind);
    words.add(detailSize > 0 ? "): " : ")");
    words.add(detail, detailSize);
    words.end();
    words.writeTo(STDERR_FILENO);
    g_noted = 1;
}

void onSignal(int signal) {
    const int savedErrno = errno;
    if (!g_noted) {
        const char* name = signalName(signal);
        note("signal", name, std::strlen(name));
    }
    // The handler was reset on entry: the signal, pending until the handler returns, then ends the
    // program as it would have without us (a fault with its core file).
    ::raise(signal);
    errno = savedErrno;
}

[[noreturn]] void onTerminate() {
    const char* what = "";
    // Keeps the exception, and with it the text, alive; nothing here allocates (it may be bad_alloc).
    const std::exception_ptr current = std::current_exception();
    if (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "unbekannte Ausnahme";
        }
    }
    note("terminate", what, std::strlen(what));
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const QByteArray text = message.toUtf8();
        note("fatal", text.constData(), size_t(text.size()));
    }
    if (g_previousMessages)
        g_previousMessages(type, context, message);
}

void onExit() {
    if (!g_normalEnd.load() && !g_noted)
        note("exit", "", 0);
}

ExitNote toLogLine(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    const qint64 seconds = parts.value(0).toLongLong(&ok);
    const QByteArray kind = parts.value(1);
    const QString detail = QString::fromUtf8(line.mid(parts.value(0).size() + kind.size() + 2)).trimmed();
    const QString when = ok ? QDateTime::fromSecsSinceEpoch(seconds).toString(
                                  QStringLiteral("'am 'dd.MM.yyyy' um 'HH:mm:ss' '"))
                            : QString();
    const QString ended = QStringLiteral("Vexooffice wurde beim letzten Lauf ") + when;
    if (kind == "signal")
        return {ended + QStringLiteral("durch das Signal ") + detail + QStringLiteral(" beendet."),
                !isRequest(detail.toLatin1())};
    if (kind == "terminate")
        return {ended + QStringLiteral("wegen eines nicht abgefangenen Fehlers beendet: ") + detail, true};
    if (kind == "fatal")
        return {ended + QStringLiteral("wegen eines schweren Qt-Fehlers beendet: ") + detail, true};
    if (kind == "exit")
        return {ended + QStringLiteral("durch einen exit-Aufruf einer Bibliothek beendet."), true};
    return {ended + QStringLiteral("beendet: ") + QString::fromUtf8(line), true};
}

// Everything the file holds, which is then emptied.
QByteArray takeAll(int fd) {
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    if (::ftruncate(fd, 0) != 0)
        qWarning("Exit-Notizen konnten nicht geleert werden: %s", std::strerror(errno));
    return all;
}

} // namespace

QList<ExitNote> takeExitNotes(const QString& notePath) {
    QList<ExitNote> left;
    const QByteArray name = QFile::encodeName(notePath);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return left; // no run has left a note yet
    for (const QByteArray& line : takeAll(fd).split('\n'))
        if (!line.trimmed().isEmpty())
            left << toLogLine(line);
    ::close(fd);
    return left;
}

void installExitNotes(const QString& notePath) {
    const QByteArray name = QFile::encodeName(notePath);
    g_noteFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_noteFd < 0)
        qWarning("Exit-Notizen nicht verfügbar (%s): %s", name.constData(), std::strerror(errno));

    // Only signals nobody else has taken: one that is ignored on purpose (nohup's SIGHUP) or handled by a
    // library stays so.
    const auto untouched = [](int signal) {
        struct sigaction current {};
        return ::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
               current.sa_handler == SIG_DFL;
    };
    if (untouched(SIGPIPE))
        std::signal(SIGPIPE, SIG_IGN);
    stack_t stack{};
    stack.ss_sp = g_signalStack;
    stack.ss_size = sizeof(g_signalStack);
    const bool ownStack = ::sigaltstack(&stack, nullptr) == 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | (ownStack ? SA_ONSTACK : 0);
    for (const int signal : kEndingSignals)
        if (untouched(signal))
            ::sigaction(signal, &action, nullptr);
    g_previousTerminate = std::set_terminate(onTerminate);
    g_previousMessages = qInstallMessageHandler(onMessage);
    std::atexit(onExit);
}

void markNormalEnd() {
    g_normalEnd.store(true);
}

} // namespace vexo::platform
