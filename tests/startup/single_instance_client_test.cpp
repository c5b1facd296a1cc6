/*
 * Tests the short-lived client that hands its request to a running instance over a local TCP
 * connection, or starts an instance when none listens. FakeInstance plays the other end: it
 * collects what arrives until a line is complete, records it, and then replies, closes or stays
 * silent. The tests check the line sent, the exit code and the processes started through the fake
 * runner. The GDT request differs from the others in that the client stays connected after
 * sending, until an answer, a close or its time limit.
 */
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "startup/single_instance_client.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using namespace vexo::startup;
using vexo::test::runSync;

namespace {

// Plays the running instance: records the first line of each connection and answers as told.
class FakeInstance : public QObject {
public:
    // Silent keeps the connection open, Reply writes the bytes and leaves it open, and Close ends
    // it from this side. Close is the default, so a waiting client is released at once.
    enum class Answer { Silent, Reply, Close };
    Answer answer = Answer::Close;
    QByteArray reply;
    QList<QByteArray> received;
    int droppedByClient = 0; // connections the client closed

    // Port 0 lets the system pick a free port, which port() then tells. A test that needs a known
    // port passes it in.
    bool listen(quint16 port = 0) {
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // One signal can stand for several waiting connections, so the loop takes them all.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::disconnected, this, [this, s]() {
                    // The signal also comes when this side has closed the connection, so those
                    // sockets are left out of the count.
                    if (!m_closing.contains(s))
                        ++droppedByClient;
                });
                connect(s, &QTcpSocket::readyRead, this, [this, s]() {
                    // TCP may deliver the line in pieces, so they are gathered per socket until
                    // the line end is there.
                    m_buffer[s] += s->readAll();
                    if (!m_buffer[s].contains('\n'))
                        return;
                    received.append(m_buffer[s]);
                    m_last = s;
                    respond(s);
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, port);
    }
    quint16 port() const { return m_server.serverPort(); }

    // Answers the last connection now, as told, where it was held without an answer.
    void answerNow(Answer now, const QByteArray& bytes) {
        answer = now;
        reply = bytes;
        ASSERT_TRUE(m_last) << "no connection to answer";
        respond(m_last);
    }

private:
    void respond(QTcpSocket* s) {
        if (answer == Answer::Reply) {
            s->write(reply);
            s->flush();
        } else if (answer == Answer::Close) {
            // Noted before the call, because disconnectFromHost may emit disconnected before it
            // returns.
            m_closing.insert(s);
            s->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffer;
    QSet<QTcpSocket*> m_closing;
    QPointer<QTcpSocket> m_last;
};

// Binds a port chosen by the system and releases it again, so that a connection to it finds no
// listener.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

class SingleInstanceClientTest : public test::LoggedTest {
protected:
    // The short limits keep the failing cases quick. Tests that depend on timing change their own
    // copy.
    ClientOptions options(quint16 port) {
        ClientOptions o;
        o.port = port;
        o.connectTimeoutMs = 500;
        o.pauseMs = 5;
        o.doneWaitMs = 400;
        o.executable = "/opt/vexooffice";
        return o;
    }
    int run(const QStringList& args, const ClientOptions& o) {
        return runSync(
            runSingleInstanceClient(LaunchArguments::parse(args), o, m_runner, logger(core::kMainModule)));
    }
    test::FakeProcessRunner m_runner;
};

// The scheme matches in any case, but the link keeps its spelling. The first link wins, other
// words are skipped, and the scheme must stand at the start of the argument. With --fhir-direct
// the link is kept while the process is not a client, so it opens the link itself instead of
// passing it on.
TEST(LaunchArgumentsTest, LinkAndModes) {
    struct Case {
        QStringList args;
        std::optional<QString> link;
        bool client;
    } cases[] = {
        {{}, std::nullopt, false},
        {{"--focus"}, std::nullopt, true},
        {{"--gdt", "--focus"}, std::nullopt, true},
        {{"VexoOffice://fhir-context?a=1"}, QString("VexoOffice://fhir-context?a=1"), true},
        {{"x", "r2oduz://eins", "vexooffice://zwei"}, QString("r2oduz://eins"), true},
        {{"--fhir-direct", "vexooffice://x"}, QString("vexooffice://x"), false},
        {{"http://vexooffice://"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const LaunchArguments a = LaunchArguments::parse(c.args);
        EXPECT_EQ(a.link, c.link) << c.args.join(' ').toStdString();
        EXPECT_EQ(a.isClient(), c.client) << c.args.join(' ').toStdString();
    }
}

TEST_F(SingleInstanceClientTest, SendsTheRightLine) {
    FakeInstance instance;
    ASSERT_TRUE(instance.listen());
    const QString link = "VEXOOFFICE://fhir-context?kontextId=7";
    EXPECT_EQ(run({"--focus"}, options(instance.port())), 0);
    // The GDT request takes precedence over --focus. Its wait is short here because the fake
    // closes the connection after the line.
    EXPECT_EQ(run({"--gdt", "--focus"}, options(instance.port())), 0);
    EXPECT_EQ(run({link}, options(instance.port())), 0);
    // The client can be done before the fake has read the last line, hence the wait.
    ASSERT_TRUE(test::waitUntil([&]() { return instance.received.size() == 3; }));
    EXPECT_EQ(instance.received[0], "FOCUS\n");
    EXPECT_EQ(instance.received[1], "WAKEUP_GDT\n");
    // The link travels as URL-safe Base64 of its UTF-8 bytes, so nothing in it can break the
    // one-line request.
    EXPECT_EQ(instance.received[2],
              "OPEN_T2MED_FHIR:" + link.toUtf8().toBase64(QByteArray::Base64UrlEncoding) + "\n");
    EXPECT_TRUE(m_runner.started.isEmpty());
}

// The wait for the practice system's import ends on the instance's answer: the client still waits once
// its line has arrived, under a limit of minutes, and ends when the instance answers.
TEST_F(SingleInstanceClientTest, GdtWaitEndsOnDoneOrOnClose) {
    struct Case {
        const char* name;
        FakeInstance::Answer answer;
        QByteArray reply;
    } cases[] = {
        {"DONE inside a longer line", FakeInstance::Answer::Reply, "xxDONEyy\n"},
        {"peer closes", FakeInstance::Answer::Close, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstance instance;
        instance.answer = FakeInstance::Answer::Silent;
        ASSERT_TRUE(instance.listen());
        ClientOptions o = options(instance.port());
        // Ten minutes is far beyond the test's own waits, so an end by the limit cannot pass for
        // an end by the answer.
        o.doneWaitMs = 10 * 60 * 1000;
        // The task is kept and not waited for, so that the test can answer while the client is
        // suspended.
        QCoro::Task<int> client = runSingleInstanceClient(LaunchArguments::parse({"--gdt"}), o, m_runner,
                                                          logger(core::kMainModule));
        ASSERT_TRUE(test::waitUntil([&]() { return instance.received.size() == 1; }))
            << "the WAKEUP_GDT line";
        EXPECT_FALSE(client.isReady()) << "ended before the instance answered";
        instance.answerNow(c.answer, c.reply);
        EXPECT_EQ(runSync(std::move(client), "the client's end after the instance answered"), 0);
    }
}

// An instance that never answers: the wait ends at its limit, and the client lets the connection go.
TEST_F(SingleInstanceClientTest, GdtWaitWithoutAnswerEndsAtTheLimit) {
    FakeInstance instance;
    instance.answer = FakeInstance::Answer::Silent;
    ASSERT_TRUE(instance.listen());
    ClientOptions o = options(instance.port());
    o.doneWaitMs = 50;
    // The line was delivered, so a missing answer is no failure and the exit code stays 0.
    EXPECT_EQ(run({"--gdt"}, o), 0);
    EXPECT_EQ(instance.received, QList<QByteArray>{"WAKEUP_GDT\n"});
    EXPECT_TRUE(test::waitUntil([&]() { return instance.droppedByClient == 1; }))
        << "the client closing its connection";
}

// The client goes on trying after it has started a process, but it does not start a second one.
// The new process gets no arguments, so it comes up as an instance and not as another client.
TEST_F(SingleInstanceClientTest, NoInstanceWithoutLinkStartsOneOnceThenGivesUp) {
    EXPECT_EQ(run({"--focus"}, options(closedPort())), 1);
    ASSERT_EQ(m_runner.started.size(), 1);
    EXPECT_EQ(m_runner.started[0].program, "/opt/vexooffice");
    EXPECT_TRUE(m_runner.started[0].arguments.isEmpty());
}

// Here the new process receives the link itself, so the client is done and exits with 0. Without
// --fhir-direct the new process would count as a client again.
TEST_F(SingleInstanceClientTest, NoInstanceWithLinkHandsItToAFhirDirectStart) {
    const QString link = "vexooffice://fhir-context?kontextId=1";
    EXPECT_EQ(run({link}, options(closedPort())), 0);
    ASSERT_EQ(m_runner.started.size(), 1);
    EXPECT_EQ(m_runner.started[0].arguments, QStringList({"--fhir-direct", link}));
}

TEST_F(SingleInstanceClientTest, KeepsTryingUntilTheStartedInstanceListens) {
    const quint16 port = closedPort();
    FakeInstance instance;
    ClientOptions o = options(port);
    o.pauseMs = 30;
    // The instance the client starts comes up a little later.
    QTimer::singleShot(100, &instance, [&]() { instance.listen(port); });
    EXPECT_EQ(run({"--focus"}, o), 0);
    EXPECT_EQ(m_runner.started.size(), 1);
    ASSERT_TRUE(test::waitUntil([&]() { return instance.received.size() == 1; }));
}

// Connects like an ordinary socket but fails on writing, which puts the error after the connection
// has been made.
class FailingSocket : public QTcpSocket {
protected:
    qint64 writeData(const char*, qint64) override {
        setErrorString("Schreibfehler");
        return -1;
    }
};

TEST_F(SingleInstanceClientTest, FailureAfterConnectingExitsWithOneAndLogs) {
    FakeInstance instance;
    ASSERT_TRUE(instance.listen());
    ClientOptions o = options(instance.port());
    o.makeSocket = []() {
        return std::make_unique<FailingSocket>();
    };
    // The log is opened only now, for the failure.
    int opened = 0;
    o.openLog = [&opened]() -> QCoro::Task<> {
        ++opened;
        co_return;
    };
    EXPECT_EQ(run({"--focus"}, o), 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(logLines("Main").filter("WARN|IPC request failed after connecting: ").size(), 1);

    // Without a factory the client uses a socket of its own. The other options stay the same, so
    // the failing write alone accounts for the different result.
    o.makeSocket = {};
    EXPECT_EQ(run({"--focus"}, o), 0);
    EXPECT_EQ(opened, 1) << "a hand-over that works leaves the log closed";
}

} // namespace
