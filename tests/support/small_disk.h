#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexo::test {

// A small memory file system mounted for one test, to fill it to the last block: a really full disk.
// mount() answers false where the machine doesn't allow mounting; the test then skips (and fails under
// CI=true, support/ci_skip.h).
class SmallDisk {
public:
    ~SmallDisk() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_mountPoint.path()});
    }
    bool mount(const QString& size = QStringLiteral("256k")) {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {"-t", "tmpfs", "-o", QStringLiteral("size=") + size, "tmpfs", m_mountPoint.path()});
        m_mounted = m_mountPoint.isValid() && mount.waitForFinished(10000) &&
                    mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        return m_mounted && QDir().mkpath(folder());
    }
    // Mounts it again read-only, as a share the practice may only read.
    bool makeReadOnly() const {
        return QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", m_mountPoint.path()}) == 0;
    }
    // Where the program's files go on it.
    QString folder() const { return m_mountPoint.path() + QStringLiteral("/praxis"); }
    // The folder it is mounted on: empty again once it is unmounted, as a share that went away.
    QString mountPoint() const { return m_mountPoint.path(); }
    bool unmount() {
        m_mounted = m_mounted && QProcess::execute(QStringLiteral("umount"), {m_mountPoint.path()}) != 0;
        return !m_mounted;
    }
    // Takes every block that is left.
    void fill() const {
        QFile filler(m_mountPoint.path() + QStringLiteral("/fueller"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

private:
    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
};

} // namespace vexo::test
