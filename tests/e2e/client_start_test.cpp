// A second start of the real program hands its request over without a display: the client road
// decides before any widget, font, platform plugin or setting is loaded. The test plays the running
// instance on the single-instance port and gives the process a platform plugin that does not exist.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/machine_lock.h"
#include "support/test_helpers.h"

namespace {

struct Start {
    const char* name;
    QStringList arguments;
    QByteArray expectedLine;
    QByteArray answer; // written back by the running instance
};

TEST(ClientStartTest, SecondStartsHandOverWithoutADisplay) {
    const Start starts[] = {
        {"focus", {"--focus"}, "FOCUS\n", {}},
        {"gdt", {"--gdt"}, "WAKEUP_GDT\n", "DONE\n"},
        {"link",
         {"vexooffice://fhir-context?kontextId=1"},
         "OPEN_T2MED_FHIR:" +
             QByteArray("vexooffice://fhir-context?kontextId=1").toBase64(QByteArray::Base64UrlEncoding) +
             "\n",
         {}},
    };
    const vexo::test::MachineLock portLock("single-instance-port");
    QTemporaryDir home;
    QTcpServer instance;
    ASSERT_TRUE(instance.listen(QHostAddress::LocalHost, 45123))
        << "another Vexooffice already listens on 45123";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    // A process that loaded a platform plugin would stop here.
    env.insert("QT_QPA_PLATFORM", "keine-plattform");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");

    for (const Start& start : starts) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VEXOOFFICE_BIN_PATH), start.arguments);
        ASSERT_TRUE(instance.waitForNewConnection(15000)) << start.name;
        std::unique_ptr<QTcpSocket> connection(instance.nextPendingConnection());
        ASSERT_TRUE(vexo::test::waitUntil([&]() { return connection->canReadLine(); }, 15000)) << start.name;
        EXPECT_EQ(connection->readLine(), start.expectedLine) << start.name;
        // The running instance answers a wake-up and closes every connection once it took the line.
        if (!start.answer.isEmpty()) {
            connection->write(start.answer);
            // Out before the wait below, which runs no event loop.
            connection->waitForBytesWritten(5000);
        }
        connection->disconnectFromHost();
        // Already over when the event loop ran meanwhile.
        ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(15000)) << start.name;
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << start.name;
        EXPECT_EQ(second.exitCode(), 0) << start.name << ": " << second.readAllStandardError().toStdString();
    }
    // The settings of the program are not read, let alone written, by a second start.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/data/Vexooffice/preferences.ini"));
}

} // namespace
