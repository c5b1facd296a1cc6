#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/machine_lock.h"
#include "support/test_helpers.h"

#include <signal.h>

namespace {

// The program a process runs now (after the launcher replaced itself, the full program).
QString runningProgram(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

QString fullProgram() {
    return QFileInfo(QStringLiteral(VEXOOFFICE_APP_BIN_PATH)).canonicalFilePath();
}

// The real program, started twice in a temporary home on the offscreen platform.
class TwoStartsTest : public ::testing::Test {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_DATA_HOME", m_home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    QString program() const { return QStringLiteral(VEXOOFFICE_BIN_PATH); }

    // The desktop's runtime folder, private to its owner as Qt requires.
    void makeRuntimeDir() const {
        QDir().mkpath(m_home.path() + "/run");
        QFile::setPermissions(m_home.path() + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Starts the primary instance and waits until it listens.
    void startPrimary(QProcess& primary) {
        ASSERT_FALSE(program().isEmpty());
        ASSERT_FALSE(portAnswers()) << "another Vexooffice already listens on 45123";
        makeRuntimeDir();
        primary.setProcessEnvironment(environment());
        primary.start(program(), {});
        ASSERT_TRUE(primary.waitForStarted(5000));
        ASSERT_TRUE(vexo::test::waitUntil([]() { return portAnswers(); }, 15000));
    }

    // Processes of the full program started in this test's home (by a launcher, not by the test).
    QList<qint64> fullProgramsInHome() const {
        QList<qint64> pids;
        const QByteArray home = "HOME=" + m_home.path().toUtf8();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid || runningProgram(pid) != fullProgram())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(home))
                pids << pid;
        }
        return pids;
    }

    // The messages of the log database that start with prefix; none while it cannot be read.
    QStringList loggedLines(const QString& prefix) const {
        QStringList lines;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "e2e-lines");
            db.setDatabaseName(m_home.path() + "/data/Vexooffice/vexooffice_logs.db");
            db.setConnectOptions("QSQLITE_OPEN_READONLY");
            QSqlQuery q(db);
            if (db.open() && q.exec("SELECT message FROM logs"))
                while (q.next())
                    if (q.value(0).toString().startsWith(prefix))
                        lines << q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("e2e-lines");
        return lines;
    }

    static bool portAnswers() {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 45123);
        const bool ok = probe.waitForConnected(200);
        probe.abort();
        return ok;
    }

    // The single-instance port is the program's own: one such test at a time on this machine.
    vexo::test::MachineLock m_portLock{"single-instance-port"};
    QTemporaryDir m_home;
};

TEST_F(TwoStartsTest, SecondStartWithFocusHandsOverAndExits) {
    QProcess primary;
    startPrimary(primary);

    // The command users run became the full program.
    EXPECT_EQ(runningProgram(primary.processId()), fullProgram());

    // Two hand-overs one after the other: the second is answered only once the primary has dealt with
    // the first, so a primary that the first one hurt shows here without waiting for it.
    for (int start = 0; start < 2; ++start) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(program(), {"--focus"});
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_EQ(primary.state(), QProcess::Running);
    EXPECT_EQ(fullProgramsInHome(), QList<qint64>{primary.processId()}) << "no second instance took over";
    primary.terminate();
    primary.waitForFinished(5000);

    QStringList bad;
    int rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "e2e");
        db.setDatabaseName(m_home.path() + "/data/Vexooffice/vexooffice_logs.db");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT user, message FROM logs"));
        while (q.next()) {
            ++rows;
            // The test machine has no keychain; the root state's probe says so and goes on in memory.
            const bool noKeychain = q.value(1).toString().startsWith("Schlüsselbund nicht verfügbar");
            if ((q.value(0).toString() == "WARN" || q.value(0).toString() == "ERROR") && !noKeychain)
                bad << q.value(1).toString();
        }
    }
    QSqlDatabase::removeDatabase("e2e");
    EXPECT_GE(rows, 2) << "both processes opened the log";
    EXPECT_TRUE(bad.isEmpty()) << bad.join("; ").toStdString();
}

// A program ended by a signal it can't take as a request to end (SIGHUP: the terminal it ran in went
// away) can't write to its log as it goes: the next start logs how it ended.
TEST_F(TwoStartsTest, AnEndBySignalIsLoggedAtTheNextStart) {
    const QString line = "Vexooffice wurde beim letzten Lauf am ";
    {
        QProcess primary;
        startPrimary(primary);
        ASSERT_EQ(::kill(pid_t(primary.processId()), SIGHUP), 0);
        ASSERT_TRUE(primary.waitForFinished(10000));
        EXPECT_EQ(primary.exitStatus(), QProcess::CrashExit) << "ended by the signal, as before";
        EXPECT_TRUE(primary.readAllStandardError().contains("Vexooffice endet (signal): SIGHUP"));
        ASSERT_TRUE(vexo::test::waitUntil([]() { return !portAnswers(); }, 10000));
    }
    EXPECT_TRUE(loggedLines(line).isEmpty());
    QProcess next;
    startPrimary(next);
    EXPECT_TRUE(vexo::test::waitUntil([&]() { return !loggedLines(line).isEmpty(); }, 10000));
    const QStringList logged = loggedLines(line);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].endsWith(" durch das Signal SIGHUP beendet.")) << logged[0].toStdString();
    next.terminate();
    next.waitForFinished(5000);
}

// SIGTERM (a logout, a service manager) ends the program by the road closing its window takes: it
// finishes its work and exits normally, and the port later starts look for is free.
TEST_F(TwoStartsTest, SigtermEndsTheProgramByItsOwnRoad) {
    QProcess primary;
    startPrimary(primary);
    primary.terminate();
    ASSERT_TRUE(primary.waitForFinished(15000)) << "waited for the program to end";
    EXPECT_EQ(primary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary.exitCode(), 0);
    EXPECT_FALSE(portAnswers());
}

// A link the running program refuses (70,000 characters: more than one request line may hold) ends the
// second start with a failure, and both sides' logs say why.
TEST_F(TwoStartsTest, ARefusedLinkEndsTheSecondStartWithAFailure) {
    QProcess primary;
    startPrimary(primary);
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(program(), {"vexooffice://fhir-context?kontextId=" + QString(70000, u'7')});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_EQ(primary.state(), QProcess::Running);
    EXPECT_TRUE(vexo::test::waitUntil(
        [this]() { return !loggedLines("IPC-Verbindungsfehler: Zeile zu lang").isEmpty(); }, 10000));
    EXPECT_EQ(
        loggedLines("IPC request failed after connecting: Die laufende Instanz hat die Anfrage abgelehnt: "
                    "Zeile zu lang")
            .size(),
        1);
    primary.terminate();
    primary.waitForFinished(5000);
}

// The practice system's "--gdt" start: the running program takes the request and holds the second
// process until the form job ends; a program that goes away lets it end as well.
TEST_F(TwoStartsTest, GdtStartIsHeldByTheRunningProgramUntilTheRequestEnds) {
    QProcess primary;
    startPrimary(primary);

    // The practice system leaves its request in the default GDT export folder, then starts "--gdt".
    const QString exportDir = m_home.path() + "/Documents/Vexooffice/GDT/Export";
    ASSERT_TRUE(QDir().mkpath(exportDir));
    QFile request(exportDir + "/anfrage.gdt");
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.write("01380006301\r\n01330004711\r\n");
    request.close();

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(program(), {"--gdt"});
    ASSERT_TRUE(second.waitForStarted(5000));
    // The running program has read the request: it is open on the forms screen now.
    const QString taken = "GDT Import empfangen: " + QDir(exportDir).filePath("anfrage.gdt");
    ASSERT_TRUE(vexo::test::waitUntil([&]() { return !loggedLines(taken).isEmpty(); }, 15000))
        << "the running program never took the request";
    // A hand-over after it is answered only once the running program has dealt with everything before,
    // so an answer to the GDT start would have reached it by then.
    QProcess focus;
    focus.setProcessEnvironment(environment());
    focus.start(program(), {"--focus"});
    ASSERT_TRUE(focus.waitForFinished(15000));
    EXPECT_EQ(focus.exitCode(), 0);
    // Still waiting for its answer while the request is open.
    EXPECT_FALSE(second.waitForFinished(0));
    EXPECT_EQ(second.state(), QProcess::Running);

    primary.terminate();
    ASSERT_TRUE(primary.waitForFinished(10000));
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
}

// The menu entry's "--focus" with no instance running: the launcher starts the full program, which
// becomes the running instance and takes the request.
TEST_F(TwoStartsTest, FocusWithNoInstanceRunningStartsTheFullProgram) {
    ASSERT_FALSE(portAnswers()) << "another Vexooffice already listens on 45123";
    makeRuntimeDir();

    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(program(), {"--focus"});
    EXPECT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();

    const QList<qint64> started = fullProgramsInHome();
    const bool answers = portAnswers();
    for (const qint64 pid : started)
        ::kill(pid_t(pid), SIGTERM);
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(answers);
    EXPECT_TRUE(vexo::test::waitUntil([]() { return !portAnswers(); }, 10000));
}

} // namespace
