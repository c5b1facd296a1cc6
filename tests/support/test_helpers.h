#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app_logger.h"
#include "core/core_logs.h"
#include "core/logger.h"
#include "fakes.h"
#include "platform/async.h"
#include "platform/clock.h"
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

// A fixture with temporary program folders and an application log opened in them.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override { test::runSync(m_logDatabase->init(m_paths.paths().appSupport)); }
    void TearDown() override { m_logDatabase.reset(); }

    // Writes to the test's log under the module's name.
    core::Logger logger(const QString& module) const { return core::Logger(module, m_logDatabase->sink()); }
    core::Logger logger(const char* module) const { return logger(QString::fromLatin1(module)); }

    // The stored entries, oldest first, as "user|message".
    QStringList logLines(const QString& module = QStringLiteral("Alle")) {
        test::runSync(m_logDatabase->flush());
        QStringList lines;
        const auto entries = test::runSync(m_logDatabase->getLogs(module));
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            lines << it->user + QLatin1Char('|') + it->message;
        return lines;
    }

    TempPaths m_paths;
    // Made with the fixture, so that its members can be handed loggers; opened by SetUp.
    std::unique_ptr<core::AppLogger> m_logDatabase =
        std::make_unique<core::AppLogger>(std::make_shared<platform::SystemClock>());
};

} // namespace vexo::test
