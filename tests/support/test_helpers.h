#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "core/app_logger.h"
#include "core/logger.h"
#include "fakes.h"
#include "platform/async.h"
#include "run_sync.h"

// Readable QString values in gtest messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace vexo::test {

// Names each row of a parameterized table after its `label` member (letters, digits and underscores),
// so the test list and a failure say which row it is.
inline constexpr auto rowLabel = [](const auto& info) {
    return std::string(info.param.label);
};

// Spins the event loop until pred holds or the limit passes; true when it held.
template <typename Pred> [[nodiscard]] bool waitUntil(Pred pred, int limitMs = 5000) {
    return QTest::qWaitFor(pred, limitMs);
}

// Sends raw bytes to a server on 127.0.0.1 and reads until it closes the connection (or the time
// runs out); the whole answer.
inline QByteArray rawExchange(quint16 port, const QByteArray& request, int limitMs = 3000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(request);
    QByteArray answer;
    // A cut answer fails the caller's comparison.
    static_cast<void>(waitUntil(
        [&]() {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        limitMs));
    return answer + socket.readAll();
}

// A fixture with temporary program folders and the application log opened in them.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::RefusalFilter::shared()->reset();
        test::runSync(core::AppLogger::init(m_paths.paths().appSupport));
    }
    void TearDown() override { core::AppLogger::shutdown(); }

    // The stored entries, oldest first, as "user|message".
    QStringList logLines(const QString& module = QStringLiteral("Alle")) {
        test::runSync(core::AppLogger::flush());
        QStringList lines;
        const auto entries = test::runSync(core::AppLogger::getLogs(module));
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            lines << it->user + QLatin1Char('|') + it->message;
        return lines;
    }

    TempPaths m_paths;
};

} // namespace vexo::test
